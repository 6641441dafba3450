// zelto-publish launcher: the descriptor, its signature and the executable, and the builds it
// refuses before writing anything.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

namespace Zelto::PublishTest {
namespace {

std::string launcherImage(std::uint16_t machine, std::string_view build)
{
    return fakePortableExecutable(machine, "text QOR_ZELTO_LAUNCHER_BUILD_" + std::string(build) + std::string(1, '\0') + "more");
}

struct LauncherFixture : ::testing::Test {
    TempFolder temp;
    fs::path site = temp / "launcher-site";

    ToolRun publish(std::string_view image, std::string_view build)
    {
        writeFile(temp / "build/ZeltoLauncher.exe", image);
        return runTool({"launcher", "--exe", (temp / "build/ZeltoLauncher.exe").string(), "--build", std::string(build),
                        "--key", testKey("release-signing").string(), "--site", site.string()});
    }
};

TEST_F(LauncherFixture, DescriptorSignatureAndExecutableAreExact)
{
    const std::string image = launcherImage(0x8664, "2026120101");
    const ToolRun run = publish(image, "2026120101");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string descriptor = "ZELTO-LAUNCHER\t1\t2026120101\nF\t" + sha256Hex(image) + "\t"
        + std::to_string(image.size()) + "\tZeltoLauncher.exe\n";
    const auto files = snapshot(site);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at("current/manifest.txt"), descriptor);
    EXPECT_EQ(files.at("releases/2026120101/manifest.txt"), descriptor);
    EXPECT_EQ(files.at("releases/2026120101/ZeltoLauncher.exe"), image);
    const std::string& signature = files.at("releases/2026120101/manifest.sig");
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(signatureValid(testKey("release-signing"), "ZELTO-LAUNCHER-V1\n" + descriptor, signature));
    EXPECT_FALSE(signatureValid(testKey("release-signing"), "ZELTO-MANIFEST-V1\n" + descriptor, signature));

    // A number with leading zeros is published under the number's value.
    const std::string next = launcherImage(0x8664, "2026120102");
    ASSERT_EQ(publish(next, "002026120102").exitCode, 0);
    EXPECT_EQ(readFile(site / "releases/2026120102/ZeltoLauncher.exe"), next);
    EXPECT_TRUE(readFile(site / "current/manifest.txt").starts_with("ZELTO-LAUNCHER\t1\t2026120102\n"));
}

// x64 launchers read the top of the site, as they always have; x86 launchers read x86/ only.
TEST_F(LauncherFixture, X64AndX86BuildsOfOneNumberArePublishedSideBySide)
{
    const std::string x64 = launcherImage(0x8664, "12");
    const std::string x86 = launcherImage(0x014C, "12");
    const ToolRun first = publish(x64, "12");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(first.out.starts_with("Published launcher build 12 for x64 ")) << first.out;
    const auto x64Only = snapshot(site);
    const ToolRun second = publish(x86, "12");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(second.out.starts_with("Published launcher build 12 for x86 ")) << second.out;
    EXPECT_NE(second.out.find(" as the current x86 build of "), std::string::npos) << second.out;

    auto files = snapshot(site);
    ASSERT_EQ(files.size(), 8u);
    for (const auto& [path, content] : x64Only)
        EXPECT_EQ(files.at(path), content) << path;
    const auto describes = [](const std::string& image) {
        return "ZELTO-LAUNCHER\t1\t12\nF\t" + sha256Hex(image) + "\t" + std::to_string(image.size())
            + "\tZeltoLauncher.exe\n";
    };
    EXPECT_EQ(files.at("current/manifest.txt"), describes(x64));
    EXPECT_EQ(files.at("releases/12/ZeltoLauncher.exe"), x64);
    EXPECT_EQ(files.at("x86/current/manifest.txt"), describes(x86));
    EXPECT_EQ(files.at("x86/releases/12/manifest.txt"), describes(x86));
    EXPECT_EQ(files.at("x86/releases/12/ZeltoLauncher.exe"), x86);
    EXPECT_TRUE(signatureValid(testKey("release-signing"), "ZELTO-LAUNCHER-V1\n" + describes(x86),
                               files.at("x86/releases/12/manifest.sig")));

    // Each machine's numbers are its own: another x86 executable cannot take 12, and the next x86
    // build moves x86/ alone.
    const ToolRun reused = publish(launcherImage(0x014C, "12") + "changed", "12");
    EXPECT_EQ(reused.exitCode, 1);
    EXPECT_NE(reused.err.find("already published"), std::string::npos) << reused.err;
    EXPECT_EQ(snapshot(site), files);
    const std::string nextX86 = launcherImage(0x014C, "13");
    ASSERT_EQ(publish(nextX86, "13").exitCode, 0);
    EXPECT_TRUE(readFile(site / "x86/current/manifest.txt").starts_with("ZELTO-LAUNCHER\t1\t13\n"));
    EXPECT_EQ(readFile(site / "current/manifest.txt"), describes(x64));

    const ToolRun verify = runTool({"verify", "--site", site.string(), "--key", testKey("release-signing").string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(verify.out, "Launcher build 12 is sound: x64, signature valid, " + std::to_string(x64.size())
                              + " bytes verified.\nLauncher build 13 is sound: x86, signature valid, "
                              + std::to_string(nextX86.size()) + " bytes verified.\n");
}

TEST_F(LauncherFixture, VerifyFindsABuildInTheOtherMachinesFolder)
{
    // A site laid out by hand with an x86 build where x64 launchers look, and the reverse.
    ASSERT_EQ(publish(launcherImage(0x014C, "20"), "20").exitCode, 0);
    fs::rename(site / "x86", temp / "x86-build");
    fs::remove_all(site);
    fs::rename(temp / "x86-build", site);
    const ToolRun x86AtTheTop = runTool({"verify", "--site", site.string(), "--key", testKey("release-signing").string()});
    EXPECT_EQ(x86AtTheTop.exitCode, 1);
    EXPECT_NE(x86AtTheTop.err.find("releases/20/ZeltoLauncher.exe: an x86 build where x64 launchers look"),
              std::string::npos)
        << x86AtTheTop.err;

    fs::remove_all(site);
    ASSERT_EQ(publish(launcherImage(0x8664, "21"), "21").exitCode, 0);
    fs::rename(site, temp / "x64-build");
    fs::create_directories(site);
    fs::rename(temp / "x64-build", site / "x86");
    const ToolRun x64InX86 = runTool({"verify", "--site", site.string(), "--key", testKey("release-signing").string()});
    EXPECT_EQ(x64InX86.exitCode, 1);
    EXPECT_NE(x64InX86.err.find("x86/releases/21/ZeltoLauncher.exe: an x64 build where x86 launchers look"),
              std::string::npos)
        << x64InX86.err;
}

TEST_F(LauncherFixture, BuildNumbersAreNeverReused)
{
    const std::string image = launcherImage(0x8664, "7");
    ASSERT_EQ(publish(image, "7").exitCode, 0);
    const auto published = snapshot(site);
    ASSERT_EQ(publish(image, "7").exitCode, 0);
    EXPECT_EQ(snapshot(site), published);
    const ToolRun other = publish(launcherImage(0x8664, "7") + "changed", "7");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("already published"), std::string::npos) << other.err;
    EXPECT_EQ(snapshot(site), published);
}

TEST_F(LauncherFixture, ExecutablesLaunchersWouldRefuseAreRefusedFirst)
{
    std::string badOffset = launcherImage(0x8664, "5");
    badOffset[60] = static_cast<char>(0xF0);
    const std::vector<std::pair<std::string, std::string>> images{
        {"ZM" + launcherImage(0x8664, "5").substr(2), "no MZ header"},
        {"MZ", "no MZ header"},
        {badOffset, "no valid PE header"},
        {launcherImage(0xAA64, "5"), "not built for x86 or x64"},
        {launcherImage(0x8664, "6"), "does not carry the marker of build 5"},
        {fakePortableExecutable(0x8664, "QOR_ZELTO_LAUNCHER_BUILD_51"), "does not carry the marker of build 5"},
        {"", "1 byte to 64 MiB"},
        {launcherImage(0x8664, "5") + std::string((64 << 20) + 1, '\0'), "1 byte to 64 MiB"},
    };
    for (const auto& [image, sentence] : images) {
        const ToolRun run = publish(image, "5");
        EXPECT_EQ(run.exitCode, 1) << sentence;
        EXPECT_NE(run.err.find(sentence), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(site)) << sentence;
    }
    for (const std::string build : {"0", "12345678901234567", "x1", "-1"}) {
        const ToolRun run = publish(launcherImage(0x8664, build), build);
        EXPECT_EQ(run.exitCode, 2) << build;
        EXPECT_FALSE(fs::exists(site));
    }
}

} // namespace
} // namespace Zelto::PublishTest
