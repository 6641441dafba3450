#include "manifest/Digest.h"

#include "../support/ScratchFolder.h"
#include "../support/SentenceOf.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto {
namespace {

using TestSupport::ScratchFolder;

constexpr char emptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char abcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string hashOf(std::string_view bytes)
{
    std::uint8_t digest[32];
    if (!hashBytes(bytes.data(), bytes.size(), digest))
        throw std::runtime_error("hashBytes failed");
    return digestToHex(digest);
}

// Bytes that differ at every position of a 128 KiB block, so a lost or repeated block shows.
std::string patternedBytes(std::size_t length)
{
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
    return bytes;
}

using TestSupport::sentenceOf;

TEST(HashBytes, KnownVectors)
{
    EXPECT_EQ(hashOf(""), emptyDigest);
    EXPECT_EQ(hashOf("abc"), abcDigest);
    EXPECT_EQ(hashOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(HashBytes, NullDataWithLengthFailsAndNullEmptyInputHashes)
{
    std::uint8_t digest[32];
    EXPECT_FALSE(hashBytes(nullptr, 1, digest));
    ASSERT_TRUE(hashBytes(nullptr, 0, digest));
    EXPECT_EQ(digestToHex(digest), emptyDigest);
}

TEST(HashFile, MatchesTheDigestOfItsBytesAcrossBlockBoundaries)
{
    ScratchFolder scratch;
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{131072}, std::size_t{131073},
                                     std::size_t{3 * 131072 + 17}}) {
        SCOPED_TRACE(length);
        const std::string bytes = length == 3 ? std::string("abc") : patternedBytes(length);
        const auto file = scratch.write("data.bin", bytes);
        EXPECT_EQ(hashFile(file, nullptr), hashOf(bytes));
        std::uint8_t raw[32];
        ASSERT_TRUE(hashFileRaw(file, raw));
        EXPECT_EQ(digestToHex(raw), hashOf(bytes));
    }
    EXPECT_EQ(hashFile(scratch.write("empty", ""), nullptr), emptyDigest);
}

TEST(HashFile, SetCancellationFlagFailsBeforeReading)
{
    ScratchFolder scratch;
    const auto file = scratch.write("data.bin", "abc");
    CancellationFlag cancel{true};
    EXPECT_EQ(sentenceOf([&] { hashFile(file, &cancel); }), cancelledMessage);
    cancel = false;
    EXPECT_EQ(hashFile(file, &cancel), abcDigest);
}

TEST(HashFile, MissingFileNamesThePathInUtf8)
{
    ScratchFolder scratch;
    const auto missing = scratch.path() / L"caf\u00e9.bin";
    EXPECT_EQ(sentenceOf([&] { hashFile(missing, nullptr); }), "Cannot read file: " + toUtf8(missing.wstring()));
    EXPECT_NE(toUtf8(missing.wstring()).find("caf\xC3\xA9.bin"), std::string::npos);
    std::uint8_t raw[32];
    EXPECT_FALSE(hashFileRaw(missing, raw));
}

TEST(HashFile, ReadsAFileThatAWriterHoldsOpenWhileRawHashRefusesToShareIt)
{
    ScratchFolder scratch;
    const auto file = scratch.write("held.bin", "abc");
    const UniqueFile writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(hashFile(file, nullptr), abcDigest);
    // The raw hash re-checks modules just before launch: it must not hash a file still open
    // for writing.
    std::uint8_t raw[32];
    EXPECT_FALSE(hashFileRaw(file, raw));
}

TEST(HashFile, ThreadsHashAtTheSameTime)
{
    ScratchFolder scratch;
    const std::string bytes = patternedBytes(700000);
    const auto file = scratch.write("shared.bin", bytes);
    const std::string expected = hashOf(bytes);
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            std::string last;
            for (int round = 0; round < 5; ++round)
                last = hashFile(file, nullptr);
            return last;
        }));
    for (auto& result : results)
        EXPECT_EQ(result.get(), expected);
}

TEST(DigestText, IsLowercaseHexHighNibbleFirst)
{
    std::uint8_t digest[32] = {};
    digest[0] = 0xAB;
    digest[31] = 0x0F;
    EXPECT_EQ(digestToHex(digest), "ab" + std::string(60, '0') + "0f");
}

TEST(DigestMatchesHex, AcceptsOnlyTheExactLowercaseText)
{
    std::uint8_t digest[32];
    ASSERT_TRUE(hashBytes("abc", 3, digest));
    const std::string text = abcDigest;
    std::string upper = text;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lastDiffers = text;
    lastDiffers.back() = 'e';
    std::string firstDiffers = text;
    firstDiffers.front() = 'c';

    const struct {
        const char* name;
        std::string hex;
        bool matches;
    } cases[] = {
        {"exact", text, true},
        {"upper case", upper, false},
        {"last character differs", lastDiffers, false},
        {"first character differs", firstDiffers, false},
        {"63 characters", text.substr(0, 63), false},
        {"65 characters", text + "0", false},
        {"empty", "", false},
        {"other digest", emptyDigest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digestMatchesHex(digest, c.hex), c.matches);
    }
}

} // namespace
} // namespace Zelto
