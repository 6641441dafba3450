/*
 * Checks the parser of chunk lists, the text that says which packs exist and which range of which
 * pack holds each piece of a file. Small builders put together lines of text, and verdict() turns
 * the parser's result into a string, so one table can hold accepted lists and exact error messages
 * side by side. The same table runs through parseChunkList() on the whole text and through
 * ChunkListReader in pieces, and both must agree. Separate tests cover the order of the parsed
 * records and the limits on chunks, packs and total size.
 */
#include "manifest/ChunkList.h"

#include "manifest/ContentChunker.h"
#include "manifest/ReleaseManifest.h" // maxChunkListSize

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto {
namespace {

// Returned in place of an error message, so a table row needs one expected string whether its list
// passes or fails.
constexpr char accepted[] = "(accepted)";

// Objects at file scope in one source file are initialised from top to bottom. These strings must
// stay above chunkListCases, which uses them while it is being built.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');
const std::string digestC(64, 'c');
const std::string header = "ZELTO-CHUNKS\t1\n";

// The size is text rather than a number, so that a case can pass a value no integer could hold,
// such as "1x".
std::string pack(const std::string& size, const std::string& digest = digestA)
{
    return "P\t" + digest + "\t" + size + "\n";
}

// Field order is digest, size, pack index, offset in the pack. The index counts P lines from 0,
// wherever they stand in the list.
std::string chunk(const std::string& size, const std::string& packIndex, const std::string& offset,
                  const std::string& digest = digestB)
{
    return "C\t" + digest + "\t" + size + "\t" + packIndex + "\t" + offset + "\n";
}

// Only std::runtime_error counts as a refusal. An exception of another kind leaves this function
// and fails the test.
std::string verdict(const std::string& text, std::uint64_t fileSize)
{
    try {
        parseChunkList(text, fileSize);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return accepted;
}

struct ChunkListCase {
    const char* name;
    std::string text;
    std::uint64_t fileSize;
    const char* expected;
};

const std::string largest = std::to_string(maxChunkSize);

// Numbers go up to 2^40, or 1099511627776, and one more is refused. As a pack index, 2^40 is a
// readable number but would become 0 if cut to 32 bits, and so name a declared pack by mistake.
// Ranges are half open: 5 bytes at offset 5 fit a pack of 10, while 5 bytes at offset 6 do not.
// Two chunks may share a range only when digest, size and offset all match, which is how a file
// repeats content: three times the same 5 bytes make a file of 15.
const ChunkListCase chunkListCases[] = {
    // Framing
    {"one chunk", header + pack("10") + chunk("10", "0", "0"), 10, accepted},
    {"CR LF lines and no final line feed", "ZELTO-CHUNKS\t1\r\nP\t" + digestA + "\t10\r\nC\t" + digestB + "\t10\t0\t0", 10, accepted},
    {"empty input", "", 0, "Invalid chunk list."},
    {"header alone", header, 0, "File chunks do not add up to the file's size."},
    {"wrong header", "ZELTO-CHUNKS\t2\n" + pack("10") + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"header with trailing text", "ZELTO-CHUNKS\t1\tx\n" + pack("10") + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"manifest header", "ZELTO\t3\t1.0\n" + pack("10") + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"blank line", header + pack("10") + "\n" + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"unknown record", header + pack("10") + "F\t" + digestB + "\t10\t0\t0\n", 10, "Invalid chunk list."},
    {"chunk with a field missing", header + pack("10") + "C\t" + digestB + "\t10\t0\n", 10, "Invalid chunk list."},
    {"chunk with a field too many", header + pack("10") + "C\t" + digestB + "\t10\t0\t0\t0\n", 10, "Invalid chunk list."},
    {"pack with a field too many", header + "P\t" + digestA + "\t10\tname\n" + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"digest too short", header + pack("10", std::string(63, 'a')) + chunk("10", "0", "0"), 10, "Invalid chunk list."},
    {"digest not hexadecimal", header + pack("10") + chunk("10", "0", "0", std::string(64, 'g')), 10, "Invalid SHA-256 digest."},
    {"size not a number", header + pack("10") + chunk("1x", "0", "0"), 10, "Invalid file size or bundle offset."},
    {"offset above 2^40", header + pack("10") + chunk("10", "0", "1099511627777"), 10, "Invalid file size or bundle offset."},
    // Sizes adding up
    {"chunks shorter than the file", header + pack("10") + chunk("9", "0", "0"), 10, "File chunks do not add up to the file's size."},
    {"chunks longer than the file", header + pack("10") + chunk("10", "0", "0"), 9, "File chunks do not add up to the file's size."},
    {"no chunk for an empty file", header + pack("10"), 0, "File chunks do not add up to the file's size."},
    {"empty chunk", header + pack("10") + chunk("0", "0", "0") + chunk("10", "0", "0"), 10, "Invalid file chunk size."},
    {"largest chunk", header + pack(largest) + chunk(largest, "0", "0"), maxChunkSize, accepted},
    {"chunk above the largest", header + pack("1000000") + chunk(std::to_string(maxChunkSize + 1), "0", "0"), maxChunkSize + 1,
     "Invalid file chunk size."},
    // Packs
    {"pack declared after its chunks", header + chunk("4", "1", "0") + chunk("6", "0", "2") + pack("8") + pack("4", digestC), 10, accepted},
    {"pack never declared", header + pack("10") + chunk("5", "0", "0") + chunk("5", "1", "0"), 10,
     "File chunk references an undeclared chunk pack."},
    {"huge pack index", header + pack("10") + chunk("10", "1099511627776", "0"), 10, "File chunk references an undeclared chunk pack."},
    {"pack declared twice", header + pack("10") + pack("20") + chunk("10", "0", "0"), 10, "Duplicate chunk pack."},
    {"pack digests differing in case only", header + pack("10") + pack("10", std::string(64, 'A')) + chunk("10", "0", "0"), 10,
     "Duplicate chunk pack."},
    {"chunk past the pack's end", header + pack("10") + chunk("5", "0", "6"), 5, "Overlapping or out-of-pack file chunk."},
    {"chunk starting past the pack's end", header + pack("10") + chunk("5", "0", "11"), 5, "Overlapping or out-of-pack file chunk."},
    {"chunk ending at the pack's end", header + pack("10") + chunk("5", "0", "5"), 5, accepted},
    {"chunk in an empty pack", header + pack("0") + chunk("1", "0", "0"), 1, "Overlapping or out-of-pack file chunk."},
    {"chunk far past a large pack", header + pack("1099511627776") + chunk("5", "0", "1099511627775"), 5,
     "Overlapping or out-of-pack file chunk."},
    {"overlapping chunks", header + pack("10") + chunk("5", "0", "0") + chunk("5", "0", "4", digestC), 10,
     "Overlapping or out-of-pack file chunk."},
    {"chunk inside another", header + pack("10") + chunk("8", "0", "0") + chunk("2", "0", "3", digestC), 10,
     "Overlapping or out-of-pack file chunk."},
    {"same range with another digest", header + pack("10") + chunk("5", "0", "0") + chunk("5", "0", "0", digestC), 10,
     "Overlapping or out-of-pack file chunk."},
    {"same range with another size", header + pack("10") + chunk("5", "0", "0") + chunk("4", "0", "0"), 9,
     "Overlapping or out-of-pack file chunk."},
    {"a repeated chunk", header + pack("10") + chunk("5", "0", "0") + chunk("5", "0", "0") + chunk("5", "0", "0"), 15, accepted},
    {"gaps and unused pack bytes", header + pack("100") + chunk("5", "0", "90") + chunk("5", "0", "10"), 10, accepted},
    {"same offsets in two packs", header + pack("10") + pack("10", digestC) + chunk("10", "0", "0") + chunk("10", "1", "0"), 20, accepted},
    // Two rules broken at once: the earlier one speaks
    {"record before sizes", header + pack("10") + chunk("9", "0", "0") + "X\n", 10, "Invalid chunk list."},
    {"sizes before packs", header + chunk("9", "3", "0"), 10, "File chunks do not add up to the file's size."},
    {"undeclared pack before duplicate pack", header + pack("10") + pack("10") + chunk("10", "2", "0"), 10,
     "File chunk references an undeclared chunk pack."},
    {"duplicate pack before ranges", header + pack("10") + pack("10") + chunk("10", "0", "5"), 10, "Duplicate chunk pack."},
};

// The message shows which rule spoke first. The last group of cases fixes the order: malformed
// records, then the sum of sizes, undeclared packs, duplicate packs, and ranges at the end.
TEST(ChunkList, RulesInOrder)
{
    for (const auto& c : chunkListCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.text, c.fileSize), c.expected);
    }
}

TEST(ChunkList, RecordsInFileOrder)
{
    // Packs and chunks alternate here to show that each kind keeps its own order. The first chunk
    // refers to pack 1 before that pack is declared and ends at 8 + 4 = 12, exactly the pack's
    // size. The upper-case "1F" must be read as the byte 0x1f.
    const std::string text = header + chunk("4", "1", "8") + pack("20", std::string(62, '0') + "1F") + chunk("6", "0", "0", digestC) +
                             pack("12", digestB);
    const ChunkList list = parseChunkList(text, 10);
    std::array<std::uint8_t, 32> first{};
    first[31] = 0x1f;
    std::array<std::uint8_t, 32> bs;
    bs.fill(0xbb);
    std::array<std::uint8_t, 32> cs;
    cs.fill(0xcc);
    EXPECT_EQ(list.packs, (std::vector<ChunkPack>{{first, 20}, {bs, 12}}));
    EXPECT_EQ(list.chunks, (std::vector<FileChunk>{{bs, 4, 1, 8}, {cs, 6, 0, 0}}));
}

// The list as it arrives from the network, in pieces of pieceSize bytes.
std::string verdictInPieces(const std::string& text, std::uint64_t fileSize, std::size_t pieceSize, ChunkList* parsed)
{
    // A broken rule may surface in feed() or only in finish(), so both are inside the try. After a
    // refusal *parsed keeps the value the caller gave it.
    try {
        ChunkListReader reader(fileSize, text.size());
        for (std::size_t at = 0; at < text.size(); at += pieceSize)
            reader.feed(text.data() + at, std::min(pieceSize, text.size() - at));
        *parsed = reader.finish();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return accepted;
}

// Lines cut anywhere between two pieces, a line's end with or without its carriage return, and a
// last line with no end: the same lists and the same first broken rule as the whole text.
TEST(ChunkList, ReadInPiecesOfAnySize)
{
    // A copy, because two more cases are added. The first ends in a carriage return without a line
    // feed, which still has to be taken as a line end.
    std::vector<ChunkListCase> cases(std::begin(chunkListCases), std::end(chunkListCases));
    cases.push_back({"carriage returns and no last line end", "ZELTO-CHUNKS\t1\r\n" + pack("10") + "C\t" + digestB + "\t10\t0\t0\r", 10, accepted});
    cases.push_back({"nothing", "", 10, "Invalid chunk list."});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList whole;
        const std::string expected = [&] {
            try {
                whole = parseChunkList(c.text, c.fileSize);
            } catch (const std::runtime_error& error) {
                return std::string(error.what());
            }
            return std::string(accepted);
        }();
        EXPECT_EQ(expected, c.expected);
        // Pieces of one byte cut every line at every place, and the last size hands over the whole
        // text at once. For an empty text feed() is never called, so finish() alone has to report
        // the error.
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, c.text.size() + 1}) {
            SCOPED_TRACE(pieceSize);
            ChunkList parsed;
            EXPECT_EQ(verdictInPieces(c.text, c.fileSize, pieceSize, &parsed), expected);
            // Holds for refused lists too: neither list was assigned, so both are still empty.
            EXPECT_EQ(parsed, whole);
        }
    }
}

// One pack of count bytes and one chunk for each of them, side by side. Sizes add up and no ranges
// overlap, so the number of chunks is the only thing that can be wrong.
std::string manyChunks(std::size_t count)
{
    std::string text = header + pack(std::to_string(count));
    // A chunk line takes 72 bytes plus the digits of its offset, so 80 is enough for offsets of up
    // to eight digits.
    text.reserve(text.size() + count * 80);
    for (std::size_t i = 0; i < count; ++i)
        text += chunk("1", "0", std::to_string(i));
    return text;
}

TEST(ChunkList, ChunkCountLimit)
{
    std::string text = manyChunks(maxFileChunks);
    EXPECT_EQ(parseChunkList(text, maxFileChunks).chunks.size(), maxFileChunks);
    // Repeats the first chunk exactly, which the range rule allows, and the file size below grows
    // by one to match. Only the count is left to break.
    text += chunk("1", "0", "0");
    EXPECT_EQ(verdict(text, maxFileChunks + 1), "Too many file chunks.");
}

TEST(ChunkList, PackCountLimit)
{
    std::string text = header;
    // The <= declares one pack more than allowed.
    for (std::size_t i = 0; i <= maxChunkPacks; ++i) {
        // 64 hexadecimal digits and the terminating zero. Printing the counter gives each pack its
        // own digest, so the duplicate rule cannot be what refuses the list.
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064zx", i);
        text += pack("1", digest);
    }
    EXPECT_EQ(verdict(text + chunk("1", "0", "0"), 1), "Too many file chunks.");
}

TEST(ChunkList, SizeLimit)
{
    const std::string text = header + pack("10") + chunk("10", "0", "0");
    // Line feeds pad the list to exactly the limit, so it gets past the size check and fails on
    // its blank lines. One byte more, and the size is refused before any line is read.
    EXPECT_EQ(verdict(text + std::string(maxChunkListSize - text.size(), '\n'), 10), "Invalid chunk list.");
    EXPECT_EQ(verdict(text + std::string(maxChunkListSize + 1 - text.size(), '\n'), 10), "Invalid chunk list size.");
}

} // namespace
} // namespace Zelto
