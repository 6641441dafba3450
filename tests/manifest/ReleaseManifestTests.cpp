#include "manifest/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto {
namespace {

constexpr char accepted[] = "(accepted)";

const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

std::string header1(const std::string& version = "1.0") { return "ZELTO\t1\t" + version + "\n"; }
std::string header2(const std::string& version = "1.0") { return "ZELTO\t2\t" + version + "\n"; }

// Format 1 file record.
std::string file1(const std::string& path, const std::string& size = "1", const std::string& digest = digestA)
{
    return digest + "\t" + size + "\t" + path + "\n";
}

// Format 2 bundle declaration and file record.
std::string bundle(const std::string& name, const std::string& size, const std::string& digest = digestB)
{
    return "B\t" + digest + "\t" + size + "\t" + name + "\n";
}

std::string file2(const std::string& path, const std::string& size, const std::string& bundleName,
                  const std::string& offset, const std::string& digest = digestA)
{
    return "F\t" + digest + "\t" + size + "\t" + path + "\t" + bundleName + "\t" + offset + "\n";
}

// Format 3 chunked file record.
std::string header3(const std::string& version = "1.0") { return "ZELTO\t3\t" + version + "\n"; }

std::string chunked(const std::string& path, const std::string& size, const std::string& listSize = "100",
                    const std::string& listDigest = digestB)
{
    return "L\t" + digestA + "\t" + size + "\t" + path + "\t" + listDigest + "\t" + listSize + "\n";
}

std::string verdict(const std::string& text, ManifestFormats formats = ManifestFormats::upToBundled)
{
    try {
        parseManifest(text.data(), text.size(), formats);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return accepted;
}

struct ManifestCase {
    const char* name;
    std::string text;
    const char* expected;
};

const ManifestCase manifestCases[] = {
    // Lines and header
    {"empty input", "", "The release contains no files."},
    {"header alone", header1(), "The release contains no files."},
    {"header alone without line feed", "ZELTO\t2\t1.0", "The release contains no files."},
    {"line feed alone", "\n", "Unsupported manifest format."},
    {"byte-order mark", "\xEF\xBB\xBF" + header1() + file1("a"), "Unsupported manifest format."},
    {"unknown format", "ZELTO\t3\t1.0\n" + file1("a"), "Unsupported manifest format."},
    {"lower-case magic", "zelto\t1\t1.0\n" + file1("a"), "Unsupported manifest format."},
    {"seven-byte header", "ZELTO\t1", "Unsupported manifest format."},
    {"space instead of tab", "ZELTO 1 1.0\n" + file1("a"), "Unsupported manifest format."},
    {"empty version", "ZELTO\t1\t\n" + file1("a"), "Invalid release version."},
    {"empty version at end of input", "ZELTO\t1\t", "Invalid release version."},
    {"64-byte version", header1(std::string(64, 'v')) + file1("a"), accepted},
    {"65-byte version", header1(std::string(65, 'v')) + file1("a"), "Invalid release version."},
    {"tab in version", header1("1.0\t2") + file1("a"), "Invalid release version."},
    {"version ending in two carriage returns", "ZELTO\t1\t1.0\r\r\n" + file1("a"), "Invalid release version."},
    {"version with a slash", header1("1/0") + file1("a"), "Release version must be a single path component."},
    {"version breaking path rules", header1("1..0/..") + file1("a"), "Unsafe manifest path component."},
    {"reserved version", header1("con") + file1("a"), "Reserved Windows filename in manifest."},
    {"version ending in slash", header1("1.0/") + file1("a"), "Invalid manifest path length or root."},
    {"CR LF lines", "ZELTO\t1\t1.0\r\n" + digestA + "\t1\ta\r\n", accepted},
    {"record ending in two carriage returns", header1() + digestA + "\t1\ta\r\r\n",
     "Manifest paths must be safe Windows filenames."},
    {"one line feed after the last record", header1() + file1("a"), accepted},
    {"no line feed after the last record", header1() + digestA + "\t1\ta", accepted},
    {"two line feeds after the last record", header1() + file1("a") + "\n", "Malformed manifest record."},
    {"blank line between records, format 1", header1() + file1("a") + "\n" + file1("b"), "Malformed manifest record."},
    {"blank line between records, format 2", header2() + bundle("p", "2") + "\n" + file2("a", "2", "p", "0"),
     "Invalid bundled manifest record."},
    {"carriage return line, format 1", header1() + file1("a") + "\r\n", "Malformed manifest record."},
    // Record framing
    {"digest of 63 bytes", header1() + file1("a", "1", std::string(63, 'a')), "Malformed manifest record."},
    {"digest of 65 bytes", header1() + file1("a", "1", std::string(65, 'a')), "Malformed manifest record."},
    {"no second tab", header1() + digestA + "\t1\n", "Malformed manifest record."},
    {"digest alone", header1() + digestA + "\n", "Malformed manifest record."},
    {"non-hex digest", header1() + file1("a", "1", std::string(63, 'a') + "g"), "Invalid SHA-256 digest."},
    {"digest with a space", header1() + file1("a", "1", " " + std::string(63, 'a')), "Invalid SHA-256 digest."},
    {"upper-case digest", header1() + file1("a", "1", std::string(64, 'F')), accepted},
    {"format 2 unknown kind", header2() + "X\t" + digestA + "\t1\ta\n", "Invalid bundled manifest record."},
    {"format 2 kind without tab", header2() + "F" + digestA + "\t1\ta\tp\t0\n", "Invalid bundled manifest record."},
    {"format 2 lower-case kind", header2() + "f\t" + digestA + "\t1\ta\tp\t0\n", "Invalid bundled manifest record."},
    {"format 2 kind alone", header2() + "F\n", "Invalid bundled manifest record."},
    {"format 2 kind and tab alone", header2() + "F\t\n", "Malformed manifest record."},
    {"format 1 record in format 2", header2() + file1("a"), "Invalid bundled manifest record."},
    // Sizes and offsets
    {"largest size", header1() + file1("a", "1099511627776"), accepted},
    {"size above 2^40", header1() + file1("a", "1099511627777"), "Invalid file size or bundle offset."},
    {"size far above 2^64", header1() + file1("a", "99999999999999999999999999"), "Invalid file size or bundle offset."},
    {"leading zeros", header1() + file1("a", "0000000000000000000000000000001"), accepted},
    {"plus sign", header1() + file1("a", "+1"), "Invalid file size or bundle offset."},
    {"minus sign", header1() + file1("a", "-1"), "Invalid file size or bundle offset."},
    {"trailing space", header1() + file1("a", "1 "), "Invalid file size or bundle offset."},
    {"empty size", header1() + file1("a", ""), "Invalid file size or bundle offset."},
    {"hexadecimal size", header1() + file1("a", "0x10"), "Invalid file size or bundle offset."},
    {"offset above 2^40", header2() + bundle("p", "1") + file2("a", "1", "p", "1099511627777"),
     "Invalid file size or bundle offset."},
    {"offset with trailing field", header2() + bundle("p", "1") + file2("a", "1", "p", "0\tx"),
     "Invalid file size or bundle offset."},
    // Bundle location of format 2 files
    {"file without location", header2() + "F\t" + digestA + "\t1\ta\n", "Missing bundle location for client file."},
    {"file with empty rest", header2() + "F\t" + digestA + "\t1\t\n", "Missing bundle location for client file."},
    {"nothing after the path's tab", header2() + "F\t" + digestA + "\t1\ta\t\n", "Missing bundle location for client file."},
    {"no offset field", header2() + "F\t" + digestA + "\t1\ta\tp\n", "Missing bundle location for client file."},
    {"empty offset", header2() + bundle("p", "1") + file2("a", "1", "p", ""), "Invalid file size or bundle offset."},
    {"empty bundle name", header2() + file2("a", "1", "", "0"), "Invalid manifest path length or root."},
    {"empty path", header2() + bundle("p", "1") + file2("", "1", "p", "0"), "Invalid manifest path length or root."},
    {"unsafe bundle name", header2() + file2("a", "1", "../p", "0"), "Unsafe manifest path component."},
    // Paths and keys
    {"unsafe path", header1() + file1("a/../b"), "Unsafe manifest path component."},
    {"path with a tab in format 1", header1() + file1("a\tb"), "Manifest paths must be safe Windows filenames."},
    {"invalid UTF-8 path", header1() + file1("caf\xC3"), "Manifest path is not valid UTF-8."},
    {"case-insensitive duplicate", header1() + file1("Data/A.txt") + file1("data/a.TXT"),
     "Duplicate case-insensitive manifest path."},
    {"exact duplicate", header1() + file1("a") + file1("a"), "Duplicate case-insensitive manifest path."},
    {"non-ASCII duplicate", header1() + file1("Donn\xC3\xA9" "es/\xC3\xA9t\xC3\xA9") + file1("DONN\xC3\x89" "ES/\xC3\x89T\xC3\x89"),
     "Duplicate case-insensitive manifest path."},
    {"Greek duplicate", header1() + file1("\xCE\xB1.txt") + file1("\xCE\x91.TXT"), "Duplicate case-insensitive manifest path."},
    {"Cyrillic duplicate", header1() + file1("\xD0\xB4/a") + file1("\xD0\x94/A"), "Duplicate case-insensitive manifest path."},
    {"non-ASCII names that differ", header1() + file1("\xC3\xA9") + file1("\xC3\xA8"), accepted},
    {"bundle named like a file", header2() + bundle("a", "1") + file2("a", "1", "a", "0"), accepted},
    {"case-insensitive duplicate bundles", header2() + bundle("Pack", "1") + bundle("pack", "1") + file2("a", "1", "Pack", "0"),
     "Duplicate case-insensitive manifest path."},
    {"file also a directory", header1() + file1("data") + file1("data/x"), "A manifest file is also used as a directory."},
    {"directory first, file later", header1() + file1("data/x/y") + file1("DATA/X"), "A manifest file is also used as a directory."},
    {"deep directory conflict", header1() + file1("a/b/c/d") + file1("a/b"), "A manifest file is also used as a directory."},
    {"names sorting between a file and its use as a folder", header1() + file1("data/x") + file1("data!x") + file1("data.txt") + file1("data"),
     "A manifest file is also used as a directory."},
    {"conflict below a chain of prefixes", header1() + file1("a") + file1("a-b") + file1("a-b/c"), "A manifest file is also used as a directory."},
    {"prefixes that are no folders", header1() + file1("a") + file1("ab") + file1("abc") + file1("abc.d") + file1("abcd/e"), accepted},
    {"non-ASCII file used as a folder", header1() + file1("\xC3\xA9t\xC3\xA9") + file1("\xC3\x89T\xC3\x89/x"),
     "A manifest file is also used as a directory."},
    {"name that merely starts like a folder", header1() + file1("data.x") + file1("data/x") + file1("dat/a"), accepted},
    {"bundle named like a folder of files", header2() + bundle("data", "2") + file2("data/x", "2", "data", "0"), accepted},
    // Totals and limits
    {"total of 2^42", header1() + file1("a", "1099511627776") + file1("b", "1099511627776") + file1("c", "1099511627776") + file1("d", "1099511627776"), accepted},
    {"total above 2^42", header1() + file1("a", "1099511627776") + file1("b", "1099511627776") + file1("c", "1099511627776") + file1("d", "1099511627776") + file1("e", "1"),
     "Release exceeds installation limits."},
    {"bundles only", header2() + bundle("p", "0"), "The release contains no files."},
    // Bundle tiling
    {"bundle declared after its files", header2() + file2("a", "4", "p", "0") + file2("b", "6", "p", "4") + bundle("p", "10"), accepted},
    {"bundle name differing in case", header2() + bundle("pack1", "1") + file2("a", "1", "Pack1", "0"),
     "File references an undeclared transport bundle."},
    {"bundle never declared", header2() + bundle("p", "1") + file2("a", "1", "p", "0") + file2("b", "1", "q", "0"),
     "File references an undeclared transport bundle."},
    {"members tile the bundle", header2() + bundle("p", "10") + file2("b", "6", "p", "4") + file2("a", "4", "p", "0"), accepted},
    {"gap between members", header2() + bundle("p", "10") + file2("a", "4", "p", "0") + file2("b", "5", "p", "5"),
     "Overlapping or out-of-bounds transport bundle range."},
    {"overlapping members", header2() + bundle("p", "10") + file2("a", "5", "p", "0") + file2("b", "6", "p", "4"),
     "Overlapping or out-of-bounds transport bundle range."},
    {"member past the end", header2() + bundle("p", "10") + file2("a", "4", "p", "0") + file2("b", "7", "p", "4"),
     "Overlapping or out-of-bounds transport bundle range."},
    {"member not starting at zero", header2() + bundle("p", "10") + file2("a", "10", "p", "1"),
     "Overlapping or out-of-bounds transport bundle range."},
    {"bytes after the last member", header2() + bundle("p", "10") + file2("a", "4", "p", "0"),
     "Transport bundle contains undeclared bytes."},
    {"empty file before a full one at the same offset", header2() + bundle("p", "10") + file2("b", "10", "p", "0") + file2("a", "0", "p", "0"), accepted},
    {"empty files at the end and in the middle", header2() + bundle("p", "10") + file2("a", "0", "p", "10") + file2("b", "4", "p", "0") +
     file2("c", "0", "p", "4") + file2("d", "6", "p", "4"), accepted},
    {"empty file beyond the end", header2() + bundle("p", "10") + file2("a", "10", "p", "0") + file2("b", "0", "p", "11"),
     "Overlapping or out-of-bounds transport bundle range."},
    {"bundle without members", header2() + bundle("p", "1") + file2("a", "1", "p", "0") + bundle("unused", "5"),
     "Transport bundle contains undeclared bytes."},
    {"empty bundle without members", header2() + bundle("p", "1") + file2("a", "1", "p", "0") + bundle("unused", "0"),
     "Transport bundle contains undeclared bytes."},
    {"empty bundle with an empty file", header2() + bundle("p", "0") + file2("a", "0", "p", "0"), accepted},
    {"two bundles", header2() + bundle("p", "3") + bundle("q", "2") + file2("a", "2", "q", "0") + file2("b", "3", "p", "0"), accepted},
    // Two rules broken at once: the earlier one speaks
    {"size limit before anything", std::string(maxManifestSize + 1, '\n'), "Manifest exceeds the size limit."},
    {"header before records", "ZELTO\t9\t1\n" + file1("a/../b"), "Unsupported manifest format."},
    {"version length before path rules", header1(std::string(65, '/')) + file1("a"), "Invalid release version."},
    {"path rules of the version before its slash", header1("a/con") + file1("a"), "Reserved Windows filename in manifest."},
    {"earlier line first", header1() + file1("a") + file1("A") + file1("b", "1", std::string(64, 'z')),
     "Duplicate case-insensitive manifest path."},
    {"digest before size", header1() + file1("a", "x", std::string(64, 'z')), "Invalid SHA-256 digest."},
    {"size before path", header1() + file1("a/../b", "x"), "Invalid file size or bundle offset."},
    {"framing before digest", header1() + std::string(64, 'z') + "\tx\n", "Malformed manifest record."},
    {"offset before bundle name", header2() + file2("a", "1", "../p", "x"), "Invalid file size or bundle offset."},
    {"bundle name before path", header2() + file2("a/../b", "1", "con", "0"), "Reserved Windows filename in manifest."},
    {"path before duplicate", header1() + file1("a") + file1("A/../x"), "Unsafe manifest path component."},
    {"digest of a duplicate before the duplicate", header1() + file1("a") + file1("A", "1", std::string(64, 'z')),
     "Invalid SHA-256 digest."},
    {"duplicate bundles before a later malformed record", header2() + bundle("p", "1") + bundle("P", "1") + "X\t\n",
     "Duplicate case-insensitive manifest path."},
    {"duplicate bundles before no files", header2() + bundle("p", "0") + bundle("P", "0"), "Duplicate case-insensitive manifest path."},
    {"duplicate before directory conflict", header1() + file1("a") + file1("a/b") + file1("A"), "Duplicate case-insensitive manifest path."},
    {"duplicate before undeclared bundle", header2() + bundle("p", "1") + file2("a", "1", "q", "0") + file2("A", "1", "p", "0"),
     "Duplicate case-insensitive manifest path."},
    {"duplicate before limit", header1() + file1("a", "1099511627776") + file1("b", "1099511627776") + file1("c", "1099511627776") +
     file1("d", "1099511627776") + file1("A", "1"), "Duplicate case-insensitive manifest path."},
    {"directory conflict before bundles", header2() + bundle("p", "1") + file2("a", "1", "q", "0") + file2("a/b", "1", "p", "0"),
     "A manifest file is also used as a directory."},
    {"undeclared bundle before tiling", header2() + bundle("p", "10") + file2("a", "1", "p", "0") + file2("b", "1", "q", "0"),
     "File references an undeclared transport bundle."},
    {"tiling in declaration order", header2() + bundle("p", "10") + bundle("q", "10") + file2("a", "10", "q", "1") + file2("b", "5", "p", "0"),
     "Transport bundle contains undeclared bytes."},
    {"tiling in declaration order, range error first", header2() + bundle("q", "10") + bundle("p", "10") + file2("a", "10", "q", "1") + file2("b", "5", "p", "0"),
     "Overlapping or out-of-bounds transport bundle range."},
};

// Parsed by a caller that asks for chunked files.
const ManifestCase chunkedCases[] = {
    {"formats 1 and 2 read as before", header1() + file1("a"), accepted},
    {"format 2", header2() + bundle("p", "1") + file2("a", "1", "p", "0"), accepted},
    {"chunked files only", header3() + chunked("data/world.pak", "2147483648") + chunked("b", "1"), accepted},
    {"chunked and bundled files", header3() + bundle("p", "3") + file2("a", "3", "p", "0") + chunked("b", "9"), accepted},
    {"upper-case chunk list digest", header3() + chunked("a", "1", "1", std::string(64, 'F')), accepted},
    {"largest chunk list", header3() + chunked("a", "1", "134217728"), accepted},
    {"chunk list too large", header3() + chunked("a", "1", "134217729"), "Invalid chunk list size."},
    {"empty chunk list", header3() + chunked("a", "1", "0"), "Invalid chunk list size."},
    {"chunk list size with a sign", header3() + chunked("a", "1", "+1"), "Invalid chunk list size."},
    {"chunk list size missing", header3() + chunked("a", "1", ""), "Invalid chunk list size."},
    {"chunk list size far too large", header3() + chunked("a", "1", "99999999999999999999999"), "Invalid chunk list size."},
    {"chunk list digest too short", header3() + chunked("a", "1", "1", std::string(63, 'b')), "Malformed manifest record."},
    {"chunk list digest not hexadecimal", header3() + chunked("a", "1", "1", std::string(64, 'z')), "Invalid SHA-256 digest."},
    {"no chunk list", "ZELTO\t3\t1\nL\t" + digestA + "\t1\ta\n", "Missing chunk list for client file."},
    {"chunk list without size", "ZELTO\t3\t1\nL\t" + digestA + "\t1\ta\t" + digestB + "\n", "Missing chunk list for client file."},
    {"path of a chunked file checked", header3() + chunked("a/../b", "1"), "Unsafe manifest path component."},
    {"chunked file of size zero", header3() + chunked("a", "0"), accepted},
    {"chunked and bundled file of one path", header3() + bundle("p", "1") + file2("a", "1", "p", "0") + chunked("A", "1"),
     "Duplicate case-insensitive manifest path."},
    {"chunked file used as a folder", header3() + chunked("a", "1") + chunked("a/b", "1"), "A manifest file is also used as a directory."},
    {"chunked files count toward the total", header3() + chunked("a", "1099511627776") + chunked("b", "1099511627776") +
     chunked("c", "1099511627776") + chunked("d", "1099511627776") + chunked("e", "1"), "Release exceeds installation limits."},
    {"bundles tile their files only", header3() + bundle("p", "3") + file2("a", "3", "p", "0") + chunked("b", "5"), accepted},
    {"bundle sizes against bundled files", header3() + bundle("p", "3") + file2("a", "3", "p", "0") + bundle("q", "0") +
     file2("c", "0", "q", "0") + chunked("b", "5"), accepted},
    {"a chunked file fills no bundle", header3() + bundle("p", "5") + chunked("b", "5"), "Transport bundle contains undeclared bytes."},
    {"chunked record in format 2", header2() + bundle("p", "1") + file2("a", "1", "p", "0") + chunked("b", "1"),
     "Invalid bundled manifest record."},
    {"unknown record in format 3", header3() + chunked("a", "1") + "C\t" + digestA + "\t1\t0\t0\n", "Invalid bundled manifest record."},
    {"format 1 record in format 3", header3() + file1("a"), "Invalid bundled manifest record."},
    {"format 4", "ZELTO\t4\t1.0\n" + chunked("a", "1"), "Unsupported manifest format."},
};

TEST(ReleaseManifest, RulesInOrder)
{
    for (const auto& c : manifestCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.text), c.expected);
    }
}

TEST(ReleaseManifest, ChunkedFileRulesWhenAskedFor)
{
    for (const auto& c : chunkedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.text, ManifestFormats::upToChunked), c.expected);
    }
}

// Launchers that cannot stage chunked files see format 3 as every earlier launcher does.
TEST(ReleaseManifest, Format3OnlyWhenAskedFor)
{
    for (const auto& c : chunkedCases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.text).starts_with("ZELTO\t3\t")) {
            EXPECT_EQ(verdict(c.text), std::string("Unsupported manifest format."));
        }
    }
}

TEST(ReleaseManifest, Format3RecordsKeepManifestOrder)
{
    const std::string listDigest = std::string(32, 'C') + std::string(32, '1');
    const std::string text = header3("v3") + chunked("data/world.pak", "2147483648", "4096", listDigest) +
                             file2("a.txt", "4", "p", "0") + bundle("p", "4") + chunked("data/sky.pak", "7", "90");
    const ReleaseManifest release = parseManifest(text, ManifestFormats::upToChunked);
    EXPECT_EQ(release.version, "v3");
    ASSERT_EQ(release.files.size(), 3u);
    EXPECT_EQ(release.files[0], (ManifestEntry{"data/world.pak", HexDigest(digestA), 2147483648, {}, 0}));
    EXPECT_EQ(release.files[1], (ManifestEntry{"a.txt", HexDigest(digestA), 4, 0, 0}));
    EXPECT_EQ(release.files[2], (ManifestEntry{"data/sky.pak", HexDigest(digestA), 7, {}, 0}));
    ASSERT_EQ(release.bundles.size(), 1u);
    const std::vector<ManifestChunkedFile> expected = {
        {0, HexDigest(std::string(32, 'c') + std::string(32, '1')), 4096},
        {2, HexDigest(digestB), 90},
    };
    EXPECT_EQ(release.chunkedFiles, expected);
}

TEST(ReleaseManifest, Format1Record)
{
    const std::string text = header1("2024.06-r1") + file1("Data/Maps/a.bin", "0012", std::string(32, 'A') + std::string(32, '0')) +
                             file1("game.exe", "7", digestB);
    const ReleaseManifest release = parseManifest(text);
    EXPECT_EQ(release.version, "2024.06-r1");
    ASSERT_EQ(release.files.size(), 2u);
    EXPECT_TRUE(release.bundles.empty());
    EXPECT_EQ(release.files[0], (ManifestEntry{"Data/Maps/a.bin", HexDigest(std::string(32, 'a') + std::string(32, '0')), 12, {}, 0}));
    EXPECT_EQ(release.files[1], (ManifestEntry{"game.exe", HexDigest(digestB), 7, {}, 0}));
}

TEST(ReleaseManifest, Format2RecordKeepsManifestOrder)
{
    const std::string text = "ZELTO\t2\tv2\r\n" + file2("z/last.bin", "6", "packs/one", "4") + bundle("packs/two", "3", std::string(64, 'C')) +
                             file2("a/first.bin", "4", "packs/one", "0") + bundle("packs/one", "10") +
                             file2("m/mid.bin", "3", "packs/two", "0");
    const ReleaseManifest release = parseManifest(text);
    EXPECT_EQ(release.version, "v2");
    ASSERT_EQ(release.files.size(), 3u);
    EXPECT_EQ(release.files[0], (ManifestEntry{"z/last.bin", HexDigest(digestA), 6, 1, 4}));
    EXPECT_EQ(release.files[1], (ManifestEntry{"a/first.bin", HexDigest(digestA), 4, 1, 0}));
    EXPECT_EQ(release.files[2], (ManifestEntry{"m/mid.bin", HexDigest(digestA), 3, 0, 0}));
    ASSERT_EQ(release.bundles.size(), 2u);
    EXPECT_EQ(release.bundles[0], (ManifestBundle{"packs/two", HexDigest(std::string(64, 'c')), 3}));
    EXPECT_EQ(release.bundles[1], (ManifestBundle{"packs/one", HexDigest(digestB), 10}));
}

TEST(ReleaseManifest, ReadsOnlyTheGivenLength)
{
    const std::string text = header1() + file1("a") + file1("A");
    const std::size_t firstRecordEnd = header1().size() + file1("a").size();
    EXPECT_EQ(parseManifest(text.data(), firstRecordEnd).files.size(), 1u);
    EXPECT_THROW(parseManifest(text.data(), text.size()), std::runtime_error);
}

// The count limits need manifests of about 90 MB; built once, they also show that a
// manifest at the limit is accepted.
std::string manyFiles(std::size_t count)
{
    std::string text = header1();
    text.reserve(text.size() + count * 80);
    char path[32];
    for (std::size_t i = 0; i < count; ++i) {
        const int length = std::snprintf(path, sizeof path, "%02zu/%07zu", i % 100, i);
        text += digestA;
        text += "\t1\t";
        text.append(path, static_cast<std::size_t>(length));
        text += '\n';
    }
    return text;
}

TEST(ReleaseManifest, FileCountLimit)
{
    std::string text = manyFiles(maxManifestFiles);
    EXPECT_EQ(parseManifest(text).files.size(), maxManifestFiles);
    text += file1("one/more");
    EXPECT_EQ(verdict(text), "Release exceeds installation limits.");
}

TEST(ReleaseManifest, BundleCountLimit)
{
    std::string text = header2();
    text.reserve((maxManifestBundles + 2) * 90);
    char name[32];
    for (std::size_t i = 0; i <= maxManifestBundles; ++i) {
        const int length = std::snprintf(name, sizeof name, "b/%07zu", i);
        text += "B\t" + digestB + "\t0\t";
        text.append(name, static_cast<std::size_t>(length));
        text += '\n';
    }
    EXPECT_EQ(verdict(text), "Too many transport bundles.");
}

} // namespace
} // namespace Zelto
