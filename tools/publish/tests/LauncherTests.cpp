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

    // An x86 build with leading zeros in its number is published under the number's value.
    const std::string x86 = launcherImage(0x014C, "2026120102");
    ASSERT_EQ(publish(x86, "002026120102").exitCode, 0);
    EXPECT_EQ(readFile(site / "releases/2026120102/ZeltoLauncher.exe"), x86);
    EXPECT_TRUE(readFile(site / "current/manifest.txt").starts_with("ZELTO-LAUNCHER\t1\t2026120102\n"));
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
