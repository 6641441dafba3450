// zelto-publish verify: accepts what the tool published and names the first problem of a
// damaged site.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace Zelto::PublishTest {
namespace {

// Publishes version 9 of a four-file client into its own temporary folder, so a test can damage
// the result without touching another case. `temp` must stay declared before `site`, because
// members initialise in declaration order and `site` is built from it.
struct PublishedSite {
    TempFolder temp;
    fs::path site = temp / "site";

    explicit PublishedSite(std::vector<std::string> extra)
    {
        // The sizes matter to the damage offsets below: 5000 bytes of QORH.exe come first in a
        // bundle, then 70000 of data/a.bin, so bundle offset 5010 is byte 10 of a.bin. The empty
        // file covers the zero-length case.
        writeFile(temp / "client/QORH.exe", std::string(5000, 'q'));
        writeFile(temp / "client/data/a.bin", std::string(70000, 'a'));
        writeFile(temp / "client/data/empty", "");
        writeFile(temp / "client/data/z.bin", "zz");
        std::vector<std::string> arguments{"release", "--client", (temp / "client").string(), "--version", "9",
                                           "--key", testKey("release-signing").string(), "--site", site.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(arguments);
        // Throwing stops the test before it checks a site that was never published, and carries
        // the tool's own error text into the report.
        if (run.exitCode != 0)
            throw std::runtime_error(run.err);
    }

    ToolRun verify(const fs::path& key = testKey("release-signing")) const
    {
        return runTool({"verify", "--site", site.string(), "--key", key.string()});
    }

    // Takes the first directory entry, so it needs a release published with a bundle, and must be
    // called while that bundle still exists.
    fs::path onlyBundle() const
    {
        return fs::directory_iterator(site / "releases/9/bundles")->path();
    }

    // The extension includes its dot, as `path::extension()` returns it. Directory order is
    // unspecified, so the result is only predictable while a single object has that extension.
    fs::path onlyStoreObject(std::string_view extension) const
    {
        for (const auto& entry : fs::directory_iterator(site / "releases/packs"))
            if (entry.path().extension() == extension)
                return entry.path();
        throw std::runtime_error("no store object");
    }
};

// XOR with 1 changes the byte whatever its value, for example 'a' (0x61) to 0x60, and leaves the
// file size alone, so size checks cannot catch it. `at` throws if the offset is past the end.
void flipByte(const fs::path& file, std::size_t offset)
{
    std::string bytes = readFile(file);
    bytes.at(offset) ^= 1;
    writeFile(file, bytes);
}

TEST(Verify, AcceptsEveryLayoutAndFormatItPublished)
{
    // Only data/a.bin, at 70000 bytes, exceeds the 64K threshold; the next largest file has 5000.
    const std::vector<std::string> chunked{"--format", "3", "--chunk-threshold", "64K"};
    std::vector<std::string> chunkedFlat = chunked;
    chunkedFlat.insert(chunkedFlat.end(), {"--layout", "flat"});
    for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"--format", "1"}, {"--layout", "flat"},
                                                                   {"--layout", "flat", "--format", "1"}, chunked,
                                                                   chunkedFlat}) {
        const PublishedSite published(extra);
        const ToolRun run = published.verify();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Release 9 is sound"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("4 files"), std::string::npos) << run.out;
    }
}

TEST(Verify, NamesTheFirstProblemOfADamagedSite)
{
    // One case: `format` holds extra publish arguments, `damage` alters the finished site, and
    // `expected` is a fragment that must appear in the error output.
    struct Damage {
        std::vector<std::string> format;
        std::function<void(const PublishedSite&)> damage;
        std::string expected;
    };
    const std::vector<Damage> damages{
        {{}, [](const PublishedSite& s) { flipByte(s.onlyBundle(), 5010); }, "the bytes of data/a.bin does not match"},
        {{}, [](const PublishedSite& s) { fs::resize_file(s.onlyBundle(), 100); }, "holds 100 bytes"},
        {{}, [](const PublishedSite& s) { fs::remove(s.onlyBundle()); }, "missing"},
        {{"--format", "1"}, [](const PublishedSite& s) { flipByte(s.site / "releases/9/files/data/z.bin", 1); },
         "the file does not match"},
        {{"--format", "1"}, [](const PublishedSite& s) { fs::remove(s.site / "releases/9/files/QORH.exe"); }, "QORH.exe: missing"},
        {{}, [](const PublishedSite& s) { flipByte(s.site / "releases/9/manifest.sig", 100); }, "signature does not verify"},
        {{}, [](const PublishedSite& s) { fs::resize_file(s.site / "releases/9/manifest.sig", 255); }, "not exactly 256 bytes"},
        {{}, [](const PublishedSite& s) { fs::remove(s.site / "releases/9/manifest.sig"); }, "manifest.sig: missing"},
        {{}, [](const PublishedSite& s) {
             // Offset 12 depends on the one-digit version: the header line, as in "ZELTO\t4\t9\n",
             // takes 10 bytes, so a version of 10 would shift the digest by one. Swapping one
             // digit for another keeps the manifest well formed, leaving the signature as what
             // fails.
             std::string manifest = readFile(s.site / "current/manifest.txt");
             manifest.at(12) = manifest.at(12) == '0' ? '1' : '0'; // first digit of the first digest
             writeFile(s.site / "current/manifest.txt", manifest);
         },
         "signature does not verify"},
        {{}, [](const PublishedSite& s) { writeFile(s.site / "current/manifest.txt", "ZELTO\t4\t9\n"); },
         "launchers refuse it: Unsupported manifest format."},
        {{}, [](const PublishedSite& s) { flipByte(s.site / "releases/9/manifest.txt", 40); }, "differs from the current manifest"},
    };
    for (const Damage& damage : damages) {
        const PublishedSite published(damage.format);
        damage.damage(published);
        const ToolRun run = published.verify();
        EXPECT_EQ(run.exitCode, 1) << damage.expected;
        EXPECT_NE(run.err.find(damage.expected), std::string::npos) << damage.expected << "\nin: " << run.err;
    }
    const std::vector<std::string> chunked{"--format", "3", "--chunk-threshold", "64K"};
    const std::vector<Damage> chunkedDamages{
        {chunked, [](const PublishedSite& s) { flipByte(s.onlyStoreObject(".pack"), 69000); },
         "does not match the SHA-256 its name and the chunk lists give"},
        {chunked, [](const PublishedSite& s) { fs::resize_file(s.onlyStoreObject(".pack"), 100); }, "holds 100 bytes"},
        {chunked, [](const PublishedSite& s) { fs::remove(s.onlyStoreObject(".pack")); }, ".pack: missing"},
        {chunked, [](const PublishedSite& s) { fs::remove(s.onlyStoreObject(".chunks")); },
         ".chunks: missing; launchers cannot update data/a.bin"},
        {chunked, [](const PublishedSite& s) { flipByte(s.onlyStoreObject(".chunks"), 20); },
         "does not match its SHA-256 in the manifest"},
    };
    for (const Damage& damage : chunkedDamages) {
        const PublishedSite published(damage.format);
        damage.damage(published);
        const ToolRun run = published.verify();
        EXPECT_EQ(run.exitCode, 1) << damage.expected;
        EXPECT_NE(run.err.find(damage.expected), std::string::npos) << damage.expected << "\nin: " << run.err;
    }
    const PublishedSite published({});
    // The site is undamaged here; the different key alone must make it fail.
    EXPECT_EQ(published.verify(testKey("admission")).exitCode, 1);
    TempFolder empty;
    EXPECT_EQ(runTool({"verify", "--site", empty.path().string(), "--key", testKey("release-signing").string()}).exitCode, 1);
}

TEST(Verify, ChecksALauncherSite)
{
    TempFolder temp;
    // The explicit length of 28 counts 27 characters plus the trailing NUL, which the constructor
    // without a length would drop. The digits must agree with `--build`, and the length must
    // change if their number does.
    const std::string image = fakePortableExecutable(0x8664, std::string("QOR_ZELTO_LAUNCHER_BUILD_42\0", 28));
    writeFile(temp / "ZeltoLauncher.exe", image);
    ASSERT_EQ(runTool({"launcher", "--exe", (temp / "ZeltoLauncher.exe").string(), "--build", "42", "--key",
                       testKey("release-signing").string(), "--site", (temp / "site").string()})
                  .exitCode,
              0);
    const auto verify = [&] {
        return runTool({"verify", "--site", (temp / "site").string(), "--key", testKey("release-signing").string()});
    };
    // The untouched site has to pass first, so the later failure can be put down to the flipped
    // byte.
    ToolRun run = verify();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Launcher build 42 is sound"), std::string::npos) << run.out;
    flipByte(temp / "site/releases/42/ZeltoLauncher.exe", 100);
    run = verify();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ZeltoLauncher.exe: does not match its SHA-256"), std::string::npos) << run.err;
}

} // namespace
} // namespace Zelto::PublishTest
