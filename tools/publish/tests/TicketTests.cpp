// zelto-publish ticket: the 516-byte layout, its signature over bytes 0..259, and its limits.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace Zelto::PublishTest {
namespace {

// 64 hex digits for a field of 32 bytes.
const std::string identity = "5a454c544f2d544553542d4445504c4f594d454e542d4944454e544954592121";
// Each digest repeats a different digit, so swapped fields show up in the comparison. The last two
// digits differ from the rest to expose a reversed byte order.
const std::string release = std::string(62, '1') + "ab";
const std::string executable = std::string(64, '2');
const std::string d3d9 = std::string(64, '3');
// The upper-case F checks that the tool accepts digits in either case; fromHexText does so as
// well.
const std::string modules = std::string(63, '4') + "F";

// A later test replaces values by position, with the identity at index 4 and the release digest at
// index 6, so new arguments belong after these.
std::vector<std::string> ticketArguments(const fs::path& out)
{
    return {"ticket", "--key", testKey("admission").string(), "--identity", identity, "--release-digest", release,
            "--exe-digest", executable, "--d3d9-digest", d3d9, "--modules-digest", modules, "--out", out.string()};
}

// Eight bytes, lowest first: 1800000000 is 0x6B49D200 and gives 00 D2 49 6B followed by four zero
// bytes.
std::string le64(std::uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

TEST(Ticket, LayoutAndSignatureAreExact)
{
    TempFolder temp;
    auto arguments = ticketArguments(temp / "ticket.bin");
    arguments.insert(arguments.end(), {"--issued-at", "1800000000", "--lifetime", "120", "--issuer-data-1",
                                       "0102", "--issuer-data-2", std::string(64, 'e')});
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string ticket = readFile(temp / "ticket.bin");
    ASSERT_EQ(ticket.size(), 516u);
    // The explicit lengths keep zero bytes that a plain C string would lose: the 15 characters of
    // the tag plus one zero make 16. Then come the issue time, the expiry 120 seconds later, the
    // first issuer data padded with zeros from 2 to 36 bytes, five fields of 32 bytes and the
    // second issuer data of 32 bytes.
    const std::string expected = std::string("ZELTO-LAUNCH-V1\0", 16) + le64(1800000000) + le64(1800000120)
        + std::string("\x01\x02", 2) + std::string(34, '\0') + fromHexText(identity) + fromHexText(release)
        + fromHexText(executable) + fromHexText(d3d9) + fromHexText(modules) + std::string(32, '\xee');
    // Guards the expected value itself. The other 256 of the 516 bytes are the signature.
    ASSERT_EQ(expected.size(), 260u);
    EXPECT_EQ(ticket.substr(0, 260), expected);
    EXPECT_TRUE(signatureValid(testKey("admission"), expected, ticket.substr(260)));
    // Another key must fail, which shows that the check above can tell keys apart.
    EXPECT_FALSE(signatureValid(testKey("release-signing"), expected, ticket.substr(260)));
}

TEST(Ticket, DigestsOfFilesAndStandardOutput)
{
    TempFolder temp;
    writeFile(temp / "manifest.txt", "ZELTO\t1\t1\n");
    writeFile(temp / "QORZelto.exe", "exe");
    // The contents differ widely in size, from this large file down to an empty one, whose digest
    // is still well defined.
    writeFile(temp / "d3d9.dll", std::string(200000, 'd'));
    writeFile(temp / "QorModules.dll", "");
    const std::time_t before = std::time(nullptr);
    const ToolRun run = runTool({"ticket", "--key", testKey("admission").string(), "--identity", identity,
                                 "--release-manifest", (temp / "manifest.txt").string(), "--exe",
                                 (temp / "QORZelto.exe").string(), "--d3d9", (temp / "d3d9.dll").string(),
                                 "--modules", (temp / "QorModules.dll").string(), "--out", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& ticket = run.out;
    // With "-" the ticket goes to standard output as raw bytes. The exact size proves that no
    // message is mixed into it; such text would damage the ticket.
    ASSERT_EQ(ticket.size(), 516u);
    // The digests follow each other from offset 100: release manifest, executable, d3d9 and
    // modules, 32 bytes each.
    EXPECT_EQ(ticket.substr(100, 32), fromHexText(sha256Hex("ZELTO\t1\t1\n")));
    EXPECT_EQ(ticket.substr(132, 32), fromHexText(sha256Hex("exe")));
    EXPECT_EQ(ticket.substr(164, 32), fromHexText(sha256Hex(std::string(200000, 'd'))));
    EXPECT_EQ(ticket.substr(196, 32), fromHexText(sha256Hex("")));
    std::uint64_t issued = 0, expires = 0;
    // Reads both times from the highest byte down, undoing the low-byte-first order. The cast to
    // uint8_t matters: a char of 0x80 or more may be negative and would set all higher bits.
    for (int i = 7; i >= 0; --i) {
        issued = issued << 8 | static_cast<std::uint8_t>(ticket[16 + i]);
        expires = expires << 8 | static_cast<std::uint8_t>(ticket[24 + i]);
    }
    // The issue time comes from the clock, so it is checked against readings taken before and
    // after the run instead of a fixed value.
    EXPECT_GE(issued, static_cast<std::uint64_t>(before));
    EXPECT_LE(issued, static_cast<std::uint64_t>(std::time(nullptr)));
    // Without --lifetime a ticket lasts 300 seconds.
    EXPECT_EQ(expires - issued, 300u);
    EXPECT_TRUE(signatureValid(testKey("admission"), ticket.substr(0, 260), ticket.substr(260)));
}

TEST(Ticket, RefusesWhatLaunchersWouldRefuse)
{
    TempFolder temp;
    // Most cases sit just past a limit: 301 seconds where 300 is accepted, 74 hex digits (37
    // bytes) for the field of 36, and 66 digits (33 bytes) for the field of 32. "abc" has an odd
    // number of digits.
    const std::vector<std::vector<std::string>> extras{
        {"--lifetime", "301"},
        {"--lifetime", "0"},
        {"--issuer-data-1", std::string(74, 'a')},
        {"--issuer-data-2", std::string(66, 'a')},
        {"--issuer-data-2", "abc"},
        {"--exe", "/nonexistent"}, // both a digest and a file
    };
    for (const auto& extra : extras) {
        auto arguments = ticketArguments(temp / "ticket.bin");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << extra.front() << " " << extra.back() << ": " << run.err;
        EXPECT_FALSE(fs::exists(temp / "ticket.bin"));
    }
    auto shortIdentity = ticketArguments(temp / "ticket.bin");
    // Dropping two digits leaves an identity of 31 bytes.
    shortIdentity[4] = identity.substr(2);
    EXPECT_EQ(runTool(shortIdentity).exitCode, 2);
    auto badDigest = ticketArguments(temp / "ticket.bin");
    // The length stays at 64 digits, so only the invalid digit g can cause the refusal.
    badDigest[6] = std::string(63, '1') + "g";
    EXPECT_EQ(runTool(badDigest).exitCode, 2);
    EXPECT_FALSE(fs::exists(temp / "ticket.bin"));
}

// The reference admission endpoint's way: every digest from the release a site publishes now.
TEST(Ticket, DigestsFromTheSitesCurrentRelease)
{
    TempFolder temp;
    writeFile(temp / "client" / "QORH.exe", "game");
    writeFile(temp / "client" / "D3D9.DLL", "loader"); // Windows finds it as d3d9.dll
    writeFile(temp / "client" / "QorModules.dll", "modules");
    writeFile(temp / "client" / "data" / "a.bin", "data");
    ASSERT_EQ(runTool({"release", "--client", (temp / "client").string(), "--version", "2.0", "--key",
                       testKey("release-signing").string(), "--site", (temp / "site").string()}).exitCode, 0);
    auto arguments = std::vector<std::string>{"ticket", "--key", testKey("admission").string(), "--identity", identity,
                                              "--site", (temp / "site").string(), "--out", (temp / "ticket.bin").string()};
    const ToolRun run = runTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string ticket = readFile(temp / "ticket.bin");
    ASSERT_EQ(ticket.size(), 516u);
    // The release digest is taken over the bytes of the current manifest, the file that launchers
    // are pointed to, not over the copy in the release folder.
    EXPECT_EQ(ticket.substr(100, 32), fromHexText(sha256Hex(readFile(temp / "site" / "current" / "manifest.txt"))));
    EXPECT_EQ(ticket.substr(132, 32), fromHexText(sha256Hex("game")));
    EXPECT_EQ(ticket.substr(164, 32), fromHexText(sha256Hex("loader")));
    EXPECT_EQ(ticket.substr(196, 32), fromHexText(sha256Hex("modules")));
    EXPECT_TRUE(signatureValid(testKey("admission"), ticket.substr(0, 260), ticket.substr(260)));

    // The installed name differs from the release's: a release without that file has no ticket.
    arguments.insert(arguments.end(), {"--exe-name", "QORZelto.exe"});
    // Removes the ticket of the first run; otherwise the final check could not tell whether the
    // refused run wrote one.
    fs::remove(temp / "ticket.bin");
    const ToolRun renamed = runTool(arguments);
    // The command line is valid and the content does not fit it, hence 1 and not 2.
    EXPECT_EQ(renamed.exitCode, 1);
    EXPECT_NE(renamed.err.find("lists no QORZelto.exe"), std::string::npos) << renamed.err;
    EXPECT_FALSE(fs::exists(temp / "ticket.bin"));
}

// The client deliberately lacks QorModules.dll, so the published release has no digest to offer
// for the modules field.
TEST(Ticket, ASiteWithoutTheLoaderModulesOrARelease)
{
    TempFolder temp;
    writeFile(temp / "client" / "QORH.exe", "game");
    writeFile(temp / "client" / "d3d9.dll", "loader");
    ASSERT_EQ(runTool({"release", "--client", (temp / "client").string(), "--version", "1", "--key",
                       testKey("release-signing").string(), "--site", (temp / "site").string()}).exitCode, 0);
    // The second folder is never created, so it stands for a site without any release. Both must
    // fail without leaving a ticket file.
    for (const auto& site : {temp / "site", temp / "empty"}) {
        const ToolRun run = runTool({"ticket", "--key", testKey("admission").string(), "--identity", identity, "--site",
                                     site.string(), "--out", (temp / "ticket.bin").string()});
        EXPECT_EQ(run.exitCode, 1) << site;
        EXPECT_FALSE(fs::exists(temp / "ticket.bin"));
    }
    // Naming a site and a digest together is contradictory. This site would also fail with 1 for
    // its missing modules, so the 2 shows that the options are checked before the site is read.
    const ToolRun both = runTool({"ticket", "--key", testKey("admission").string(), "--identity", identity, "--site",
                                  (temp / "site").string(), "--exe-digest", executable, "--out", "-"});
    EXPECT_EQ(both.exitCode, 2);
}

} // namespace
} // namespace Zelto::PublishTest
