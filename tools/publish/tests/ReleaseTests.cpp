// zelto-publish release: what it writes, byte for byte, in both layouts and both formats, and
// how it treats a site that already holds releases.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Zelto::PublishTest {
namespace {

// Signed in front of the manifest but not stored in manifest.txt, so every signature check has to
// add it again. It ties the signature to this kind of document.
constexpr std::string_view manifestPrefix = "ZELTO-MANIFEST-V1\n";

struct ClientFixture : ::testing::Test {
    // Must stay declared before client and site: members are initialised in order of declaration,
    // and both paths are built from temp. GoogleTest makes a new fixture for each test, so no test
    // sees another's site.
    TempFolder temp;
    fs::path client = temp / "client";
    fs::path site = temp / "site";

    // The four files cover an upper-case name that sorts before the lower-case ones, nested
    // folders, an empty file and contents of different sizes. Expected manifests and file counts
    // below depend on exactly this set.
    void SetUp() override
    {
        writeFile(client / "QORH.exe", "game executable");
        writeFile(client / "data/Maps/ocean.map", std::string(3000, 'w'));
        writeFile(client / "empty.cfg", "");
        writeFile(client / "d3d9.dll", "loader");
    }

    // Passes neither a format nor a layout, so a call without extra tests the tool's defaults:
    // format 2 and the layout with releases and current.
    ToolRun publish(std::string_view version, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"release", "--client", client.string(), "--version", std::string(version),
                                           "--key", testKey("release-signing").string(), "--site", site.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runTool(arguments);
    }

    // Builds one format 1 line: digest, size and path, separated by tabs. It reads the client at
    // the time of the call, so a test that changes a file must build its expected manifest before
    // or after the change as needed.
    std::string record(std::string_view path) const
    {
        const std::string content = readFile(client / path);
        return sha256Hex(content) + "\t" + std::to_string(content.size()) + "\t" + std::string(path) + "\n";
    }

    // The order is written out by hand for the files of SetUp; a test that adds a file cannot use
    // this. Since '3' sorts before 'a', d3d9.dll comes before data/Maps/ocean.map.
    std::string formatOneManifest(std::string_view version) const
    {
        // Files in byte order of their paths.
        return "ZELTO\t1\t" + std::string(version) + "\n" + record("QORH.exe") + record("d3d9.dll")
            + record("data/Maps/ocean.map") + record("empty.cfg");
    }
};

TEST_F(ClientFixture, FormatOneReleaseLayoutIsExact)
{
    const ToolRun run = publish("1.0", {"--format", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string manifest = formatOneManifest("1.0");
    const auto files = snapshot(site);
    // The signature is copied from the actual result, so the comparison proves only that the file
    // exists; its bytes are checked separately below. Comparing whole maps also catches files that
    // should not be there.
    std::map<std::string, std::string> expected{
        {"current/manifest.txt", manifest},
        {"releases/1.0/manifest.txt", manifest},
        {"releases/1.0/manifest.sig", files.at("releases/1.0/manifest.sig")},
        {"releases/1.0/files/QORH.exe", "game executable"},
        {"releases/1.0/files/d3d9.dll", "loader"},
        {"releases/1.0/files/data/Maps/ocean.map", std::string(3000, 'w')},
        {"releases/1.0/files/empty.cfg", ""},
    };
    EXPECT_EQ(files, expected);
    const std::string& signature = files.at("releases/1.0/manifest.sig");
    // 256 bytes is the signature length of a 2048-bit RSA key.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(signatureValid(testKey("release-signing"), std::string(manifestPrefix) + manifest, signature));
    // The same signature must fail without the prefix and with a different one, which proves that
    // the prefix is really part of the signed bytes.
    EXPECT_FALSE(signatureValid(testKey("release-signing"), manifest, signature));
    EXPECT_FALSE(signatureValid(testKey("release-signing"), "ZELTO-LAUNCHER-V1\n" + manifest, signature));
}

TEST_F(ClientFixture, FormatTwoBundlesTileTheFilesInPathOrder)
{
    // With a 1 MiB target the large file travels alone and splits the small ones around it.
    writeFile(client / "big.pak", std::string(1 << 20, 'B'));
    const ToolRun run = publish("2.0", {"--bundle-size", "1M"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Rebuilds one bundle independently of the tool and returns its name, its manifest lines and
    // its content. It relies on paths being given in manifest order, because both the name and the
    // offsets depend on that order.
    const auto bundleOf = [&](std::vector<std::string> paths) {
        std::string content, names, records;
        for (const auto& path : paths) {
            const std::string bytes = readFile(client / path);
            names += path + "\t" + sha256Hex(bytes) + "\t" + std::to_string(bytes.size()) + "\n";
            content += bytes;
        }
        // The name comes from the list of paths, digests and sizes, not from the joined content:
        // the first 32 hex digits of that list's digest, plus ".bin".
        const std::string name = sha256Hex(names).substr(0, 32) + ".bin";
        std::string text = "B\t" + sha256Hex(content) + "\t" + std::to_string(content.size()) + "\t" + name + "\n";
        std::uint64_t offset = 0;
        // A second pass is needed because each F line carries the bundle name, which is known only
        // after all paths have been hashed. Offsets add up the sizes before each file: in the last
        // bundle d3d9.dll (6 bytes) is at 0, ocean.map (3000) at 6 and empty.cfg at 3006.
        for (const auto& path : paths) {
            const std::string bytes = readFile(client / path);
            text += "F\t" + sha256Hex(bytes) + "\t" + std::to_string(bytes.size()) + "\t" + path + "\t" + name + "\t"
                + std::to_string(offset) + "\n";
            offset += bytes.size();
        }
        return std::pair(name, std::pair(text, content));
    };
    // Bundles are consecutive runs in path order. big.pak sorts between QORH.exe and d3d9.dll and
    // fills the target of 1048576 bytes by itself, so the 15 bytes of QORH.exe end up alone in a
    // bundle instead of joining the later small files.
    const auto first = bundleOf({"QORH.exe"});
    const auto big = bundleOf({"big.pak"});
    const auto rest = bundleOf({"d3d9.dll", "data/Maps/ocean.map", "empty.cfg"});
    const std::string manifest = "ZELTO\t2\t2.0\n" + first.second.first + big.second.first + rest.second.first;

    const auto files = snapshot(site);
    EXPECT_EQ(files.at("current/manifest.txt"), manifest);
    EXPECT_EQ(files.at("releases/2.0/manifest.txt"), manifest);
    EXPECT_TRUE(signatureValid(testKey("release-signing"), std::string(manifestPrefix) + manifest,
                               files.at("releases/2.0/manifest.sig")));
    for (const auto& bundle : {first, big, rest})
        EXPECT_EQ(files.at("releases/2.0/bundles/" + bundle.first), bundle.second.second) << bundle.first;
    // Two manifests, one signature and three bundles; a larger count would mean leftovers.
    EXPECT_EQ(files.size(), 6u);
}

TEST_F(ClientFixture, FlatLayoutHoldsOneReleaseInOneFolder)
{
    ASSERT_EQ(publish("1.0", {"--format", "1", "--layout", "flat"}).exitCode, 0);
    const std::string manifest = formatOneManifest("1.0");
    const auto files = snapshot(site);
    EXPECT_EQ(files.at("manifest.txt"), manifest);
    EXPECT_TRUE(signatureValid(testKey("release-signing"), std::string(manifestPrefix) + manifest, files.at("manifest.sig")));
    EXPECT_EQ(files.at("files/data/Maps/ocean.map"), std::string(3000, 'w'));
    // manifest.txt, manifest.sig and the four client files, so the flat layout has no current
    // folder.
    EXPECT_EQ(files.size(), 6u);

    // Publishing identical content again succeeds and says so, which makes a repeated run
    // harmless.
    const ToolRun again = publish("1.0", {"--format", "1", "--layout", "flat"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("already published"), std::string::npos);

    writeFile(client / "QORH.exe", "patched executable");
    // With changed content both the old version and a new one are refused, because a flat site has
    // room for a single release. The snapshot taken earlier proves that the refusals left each
    // byte in place.
    for (const std::string version : {"1.0", "1.1"}) {
        const ToolRun other = publish(version, {"--format", "1", "--layout", "flat"});
        EXPECT_EQ(other.exitCode, 1);
        EXPECT_NE(other.err.find("already holds another release"), std::string::npos) << other.err;
        EXPECT_EQ(snapshot(site), files);
    }
}

TEST_F(ClientFixture, PublishedReleasesNeverChangeAndRepublishingSwitchesBack)
{
    ASSERT_EQ(publish("1.0").exitCode, 0);
    const std::string firstManifest = readFile(site / "current/manifest.txt");
    const auto firstRelease = snapshot(site / "releases/1.0");

    writeFile(client / "QORH.exe", "patched executable");
    // Same version, different content: this must fail, and it must leave the release, the current
    // manifest and the site free of traces, including the .zelto-publish folder.
    const ToolRun changed = publish("1.0");
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find("already published"), std::string::npos) << changed.err;
    EXPECT_EQ(readFile(site / "current/manifest.txt"), firstManifest);
    EXPECT_EQ(snapshot(site / "releases/1.0"), firstRelease);
    EXPECT_FALSE(fs::exists(site / ".zelto-publish"));

    // A new version moves the current manifest and leaves the older release as it was.
    ASSERT_EQ(publish("1.1").exitCode, 0);
    EXPECT_NE(readFile(site / "current/manifest.txt"), firstManifest);
    EXPECT_EQ(snapshot(site / "releases/1.0"), firstRelease);

    // Restoring the old content makes the client match release 1.0 again, so publishing 1.0 is
    // accepted and works as a rollback. Without this step the tool would refuse, as it did above.
    writeFile(client / "QORH.exe", "game executable");
    const ToolRun rollback = publish("1.0");
    ASSERT_EQ(rollback.exitCode, 0) << rollback.err;
    EXPECT_EQ(readFile(site / "current/manifest.txt"), firstManifest);
    // Rolling back only switches the current manifest; release 1.1 stays available.
    EXPECT_TRUE(fs::exists(site / "releases/1.1/manifest.sig"));
}

TEST_F(ClientFixture, ReleaseFolderIsCompleteBeforeTheCurrentManifestMoves)
{
    // A current manifest that cannot be replaced (a folder in its place) fails the last step:
    // the release folder must already be complete and the old current entry untouched.
    fs::create_directories(site / "current/manifest.txt");
    const ToolRun run = publish("1.0");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(fs::is_directory(site / "current/manifest.txt"));
    const auto release = snapshot(site / "releases/1.0");
    // A lower bound, because the number of bundles depends on the default bundle size and is not
    // the subject here.
    EXPECT_GE(release.size(), 3u); // manifest, signature and the bundles
    EXPECT_TRUE(release.contains("manifest.sig"));
    EXPECT_TRUE(release.contains("manifest.txt"));
    // fs::remove deletes only an empty folder and throws otherwise, so this also shows that the
    // failed run put nothing inside.
    fs::remove(site / "current/manifest.txt");
    // The retry meets the complete release folder of the first run, accepts it as identical and
    // only has to finish the switch.
    const ToolRun retry = publish("1.0");
    ASSERT_EQ(retry.exitCode, 0) << retry.err;
    EXPECT_EQ(readFile(site / "current/manifest.txt"), readFile(site / "releases/1.0/manifest.txt"));
}

TEST_F(ClientFixture, OnePublisherAtATimeAndKilledRunsLeaveNothingBehind)
{
    // Imitates a run that was killed halfway: a staging folder with a partial file in it.
    fs::create_directories(site / ".zelto-publish/staging-1-2/releases");
    writeFile(site / ".zelto-publish/staging-1-2/half-written.bin", "left by a killed run");
    const int lock = ::open(site.c_str(), O_RDONLY | O_DIRECTORY);
    // The lock is taken on the site folder itself and belongs to this open descriptor, so the
    // tool's own attempt conflicts with it. The tool must report that at once; if it waited for
    // the lock, this test would hang. Closing the descriptor releases it.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const ToolRun busy = publish("1.0");
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.err.find("Another zelto-publish is writing"), std::string::npos) << busy.err;
    ::close(lock);

    // Keys reached through a link are fine; only client files must not be links.
    fs::create_symlink(testKey("release-signing"), temp / "linked-key.pem");
    // Calls runTool directly because publish always passes the key by its real path.
    const ToolRun run = runTool({"release", "--client", client.string(), "--version", "1.0", "--key",
                                 (temp / "linked-key.pem").string(), "--site", site.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The successful run has removed the planted staging folder along with its own.
    EXPECT_FALSE(fs::exists(site / ".zelto-publish"));
    // Two manifests, one signature and one bundle: at the default size the four small files share
    // a bundle.
    EXPECT_EQ(snapshot(site).size(), 4u);
}

TEST_F(ClientFixture, SameClientGivesTheSameBytes)
{
    ASSERT_EQ(publish("3.0", {"--layout", "flat"}).exitCode, 0);
    const auto once = snapshot(site);
    // Without removing the site, the second run would find the release already published and write
    // nothing, and the comparison would prove nothing. Equal snapshots rule out timestamps or
    // random values in the output, signature included.
    fs::remove_all(site);
    ASSERT_EQ(publish("3.0", {"--layout", "flat"}).exitCode, 0);
    EXPECT_EQ(snapshot(site), once);
}

TEST(ReleaseCommandLine, UsageErrorsExitWithTwo)
{
    TempFolder temp;
    writeFile(temp / "client/a", "a");
    // Lacks only --version, which each case supplies, so the remaining options of a case are the
    // sole reason for its failure.
    const std::vector<std::string> base{"release", "--client", (temp / "client").string(), "--key",
                                        testKey("release-signing").string(), "--site", (temp / "site").string()};
    // The cases cover an unknown format, options that do not belong to the chosen or default
    // format, sizes outside the accepted range, an unknown layout and an unknown option. Exit code
    // 2 marks a faulty command line, while refusals of the content exit with 1.
    const std::vector<std::vector<std::string>> cases{
        {"--version", "1", "--format", "4"},
        {"--version", "1", "--format", "1", "--bundle-size", "1M"},
        {"--version", "1", "--chunk-threshold", "1M"},
        {"--version", "1", "--format", "3", "--chunk-threshold", "1K"},
        {"--version", "1", "--format", "3", "--chunk-threshold", "2T"},
        {"--version", "1", "--bundle-size", "100"},
        {"--version", "1", "--layout", "nested"},
        {"--version", "1", "--frobnicate"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto arguments = base;
        arguments.insert(arguments.end(), cases[i].begin(), cases[i].end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << cases[i].back() << ": " << run.err;
        // Options are checked before the site folder is touched.
        EXPECT_FALSE(fs::exists(temp / "site")) << cases[i].back();
    }
    EXPECT_EQ(runTool({"release"}).exitCode, 2);
}

TEST(Help, EveryCommandExplainsItself)
{
    // Help is requested without any of the required options, so it has to be handled before they
    // are checked. It goes to standard output with exit code 0.
    for (const std::string command : {"keygen", "release", "launcher", "ticket", "verify", "diff"}) {
        const ToolRun run = runTool({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_TRUE(run.out.starts_with("usage: zelto-publish " + command)) << run.out;
    }
    EXPECT_NE(runTool({"release", "--help"}).out.find("How files are assigned to bundles"), std::string::npos);
    EXPECT_EQ(runTool({"--help"}).exitCode, 0);
    // An unknown command and an empty command line are usage errors, unlike the explicit request
    // for help above.
    EXPECT_EQ(runTool({"publish"}).exitCode, 2);
    EXPECT_EQ(runTool({}).exitCode, 2);
}

} // namespace
} // namespace Zelto::PublishTest
