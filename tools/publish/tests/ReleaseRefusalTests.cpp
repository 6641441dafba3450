// zelto-publish release refuses, before writing anything, every client the launcher would
// refuse, listing each offending path with the launcher's own sentence.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Zelto::PublishTest {
namespace {

// The first entry of files also labels the case in failure messages, so files must not be empty.
struct RefusalCase {
    std::vector<std::string> files;     // created in the client folder (content "x")
    std::vector<std::string> expected;  // lines the refusal must list
};

// Leaves filling the client folder to the caller and never creates the site folder, so a test can
// take the existence of site as proof that the tool wrote something.
ToolRun publishClient(const TempFolder& temp, std::string_view version = "1.0")
{
    return runTool({"release", "--client", (temp / "client").string(), "--version", std::string(version), "--key",
                    testKey("release-signing").string(), "--site", (temp / "site").string()});
}

TEST(ReleaseRefusals, EveryOffendingPathIsListedWithTheLaunchersSentence)
{
    // Some files are there to be accepted: ok.txt, and bin/launcher.ini, which shows that the name
    // Launcher.ini is refused at the root but not in a subfolder. The name of 221 bytes still fits
    // the usual 255-byte limit of Linux file systems, so it can be created and only the tool
    // objects. The last two cases hold names that differ only in case, or a file and a folder that
    // collide once case is ignored, so they need a case-sensitive temporary folder.
    const std::vector<RefusalCase> cases{
        {{"ok.txt", "CON.txt", "sub/lpt9.x", "Clock$"},
         {"CON.txt: Reserved Windows filename in manifest.", "sub/lpt9.x: Reserved Windows filename in manifest.",
          "Clock$: Reserved Windows filename in manifest."}},
        {{"ok.txt", "com\xc2\xb2.bin"}, {"com\xc2\xb2.bin: Reserved Windows device name in manifest."}},
        {{"ZeltoLauncher.EXE", "Launcher.ini", ".zelto-update/x", "data/x.zelto-transfer.tmp", "bin/launcher.ini"},
         {"ZeltoLauncher.EXE: The manifest cannot replace launcher control files.",
          "Launcher.ini: The manifest cannot replace launcher control files.",
          ".zelto-update/x: The manifest cannot replace launcher control files.",
          "data/x.zelto-transfer.tmp: The manifest cannot replace launcher control files."}},
        {{"a\\b", "what?", "tab\there", "100%"},
         {"a\\b: Manifest paths must be safe Windows filenames.", "what?: Manifest paths must be safe Windows filenames.",
          "tab\there: Manifest paths must be safe Windows filenames.",
          "100%: Manifest paths must be safe Windows filenames."}},
        {{"trailing.", "trailing ", " leading"},
         {"trailing.: Unsafe manifest path component.", "trailing : Unsafe manifest path component.",
          " leading: Unsafe manifest path component."}},
        {{"bad\xff.bin"}, {"bad\xff.bin: Manifest path is not valid UTF-8."}},
        {{std::string(221, 'n')}, {std::string(221, 'n') + ": Invalid manifest path length or root."}},
        {{"Data/A.txt", "data/a.TXT"},
         {"data/a.TXT: Duplicate case-insensitive manifest path. (clashes with Data/A.txt)"}},
        {{"Data", "data/x"}, {"Data: A manifest file is also used as a directory. (by data/x)"}},
    };
    for (const RefusalCase& refusal : cases) {
        // Each case gets its own folder; files left from an earlier case would add refusals of
        // their own.
        TempFolder temp;
        fs::create_directories(temp / "client");
        for (const auto& file : refusal.files)
            writeFile(temp / "client" / file, "x");
        const ToolRun run = publishClient(temp);
        EXPECT_EQ(run.exitCode, 1) << refusal.files.front();
        // The two-space indent and both line feeds pin the whole line, so a sentence with anything
        // added before or after it does not match.
        for (const auto& line : refusal.expected)
            EXPECT_NE(run.err.find("\n  " + line + "\n"), std::string::npos) << line << "\nin:\n" << run.err;
        // The accepted files must not be named at all. In the cases that do not create them these
        // two checks hold trivially.
        EXPECT_EQ(run.err.find("ok.txt"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("bin/launcher.ini"), std::string::npos) << run.err;
        // The refusal has to come before the site folder is created, not merely before the release
        // is complete.
        EXPECT_FALSE(fs::exists(temp / "site")) << refusal.files.front();
    }
}

TEST(ReleaseRefusals, LinksAndSpecialFilesAreRefused)
{
    TempFolder temp;
    writeFile(temp / "client/real.dll", "x");
    // The target is relative and lies inside the client, so the link resolves to an ordinary file
    // and is refused purely for being a link.
    fs::create_symlink("real.dll", temp / "client/alias.dll");
    // A walk that followed this link would take files from outside the client into the release.
    fs::create_directory_symlink("/etc", temp / "client/etc");
    // Opening a FIFO for reading normally blocks until a writer appears, so the tool has to judge
    // it by type without opening it. ASSERT stops the test if the FIFO is missing, as the check
    // for it would then mean nothing.
    ASSERT_EQ(::mkfifo((temp / "client/pipe").c_str(), 0600), 0);
    const ToolRun run = publishClient(temp);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("alias.dll: a symbolic link"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("etc: a symbolic link"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pipe: not a regular file"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(temp / "site"));
}

TEST(ReleaseRefusals, VersionsAndEmptyClientsTheLauncherRefuses)
{
    // Each version is paired with its sentence. The version becomes a folder name below releases
    // and a field of the manifest's first line, so "1/2" would nest folders and "1\n2" would end
    // that line early. The 65 nines are refused for length alone.
    const std::vector<std::pair<std::string, std::string>> versions{
        {"1/2", "Release version must be a single path component."},
        {std::string(65, '9'), "Invalid release version."},
        {"CON", "Reserved Windows filename in manifest."},
        {"..", "Unsafe manifest path component."},
        {"1\n2", "A release version cannot contain a line feed."},
    };
    for (const auto& [version, sentence] : versions) {
        TempFolder temp;
        // The client itself is valid, which leaves the version as the only reason to refuse.
        writeFile(temp / "client/a.txt", "a");
        const ToolRun run = publishClient(temp, version);
        EXPECT_EQ(run.exitCode, 1) << version;
        EXPECT_NE(run.err.find(sentence), std::string::npos) << version << ": " << run.err;
        EXPECT_FALSE(fs::exists(temp / "site"));
    }
    TempFolder temp;
    // Folders alone do not count as content: three nested ones still make an empty release.
    fs::create_directories(temp / "client/only/empty/folders");
    const ToolRun empty = publishClient(temp);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("The release contains no files."), std::string::npos) << empty.err;
    EXPECT_FALSE(fs::exists(temp / "site"));
}

// Three refusals share one temporary folder, and the order matters: the last step creates the site
// folder, which the earlier steps expect to be absent or elsewhere.
TEST(ReleaseRefusals, KeysAndFoldersThatCannotWork)
{
    TempFolder temp;
    writeFile(temp / "client/a.txt", "a");
    // Only the PEM label matters here: the expected message is about the kind of key, not about
    // its damaged body.
    writeFile(temp / "public.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    ToolRun run = runTool({"release", "--client", (temp / "client").string(), "--version", "1", "--key",
                           (temp / "public.pem").string(), "--site", (temp / "site").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("is not a private key"), std::string::npos) << run.err;

    // A site inside the client would put published files into the folder that the next release
    // reads.
    run = runTool({"release", "--client", (temp / "client").string(), "--version", "1", "--key",
                   testKey("release-signing").string(), "--site", (temp / "client/site").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("must not contain each other"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(temp / "client/site"));

    // A release folder without a manifest blocks its version: the tool neither fills it nor
    // removes it.
    fs::create_directories(temp / "site/releases/1");
    run = runTool({"release", "--client", (temp / "client").string(), "--version", "1", "--key",
                   testKey("release-signing").string(), "--site", (temp / "site").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("holds no published release"), std::string::npos) << run.err;
    // snapshot reports the empty folder as the single entry "releases/1/", so a count of one also
    // rules out a current manifest and staging leftovers.
    EXPECT_EQ(snapshot(temp / "site").size(), 1u); // the empty release folder, left alone
}

} // namespace
} // namespace Zelto::PublishTest
