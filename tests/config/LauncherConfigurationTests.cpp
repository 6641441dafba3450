// The readers against this test program's own copy of the embedded configuration (resource
// 203, linked in from the launcher's resource script) and against real files.
#include "config/LauncherConfiguration.h"

#include "../support/ScratchFolder.h"
#include "BuildConstants.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

namespace fs = std::filesystem;
using TestSupport::ScratchFolder;

std::string utf16File(std::wstring_view text)
{
    std::string bytes = "\xFF\xFE";
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST(LauncherConfiguration, EmbeddedConfigurationAnswersWithoutAFile)
{
    const std::wstring host = BuildConstants::deploymentHost;
    EXPECT_EQ(readLauncherSetting({}, L"Launcher", L"BaseUrl", L"-"), L"http://" + host + L"/zelto-client/current/");
    EXPECT_EQ(readLauncherSetting({}, L"launcher", L"installedexecutable", L"-"), L"QORZelto.exe");
    EXPECT_EQ(readLauncherSetting({}, L"News", L"Date3", L"-"), L"18/11/2026");
    EXPECT_EQ(readLauncherSetting({}, L"Links", L"Discord", L"-"), L"") << "present and empty";
    EXPECT_EQ(readLauncherSetting({}, L"Launcher", L"NoSuchKey", L"fallback"), L"fallback");
}

TEST(LauncherConfiguration, ExternalFileFollowsTheProfileStringRules)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini",
                                        "[launcher]\r\n"
                                        "  BaseUrl =   http://127.0.0.1:8080/current/   \r\n"
                                        "Manifest=\"quoted.txt\"\r\n"
                                        "InstalledExecutable=\r\n");
    const auto read = [&](const wchar_t* section, const wchar_t* key) {
        return readLauncherSetting(file, section, key, L"<default>");
    };
    EXPECT_EQ(read(L"Launcher", L"BaseUrl"), L"http://127.0.0.1:8080/current/");
    EXPECT_EQ(read(L"LAUNCHER", L"baseurl"), L"http://127.0.0.1:8080/current/");
    EXPECT_EQ(read(L"Launcher", L"Manifest"), L"quoted.txt") << "one pair of quotes removed";
    EXPECT_EQ(read(L"Launcher", L"InstalledExecutable"), L"") << "present and empty";
    EXPECT_EQ(read(L"Launcher", L"ClientExecutable"), L"<default>");
}

TEST(LauncherConfiguration, ExternalUtf16FileWithByteOrderMark)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", utf16File(L"[Event]\r\nTitle=\u0417\u0435\u043b\u044c\u0442\u043e\r\n"));
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Title", L""), L"\u0417\u0435\u043b\u044c\u0442\u043e");
}

TEST(LauncherConfiguration, ExternalFileIsReadAnewOnEveryLookup)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", "[Launcher]\r\nBaseUrl=first\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Launcher", L"BaseUrl", L""), L"first");
    scratch.write("launcher.ini", "[Launcher]\r\nBaseUrl=second\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Launcher", L"BaseUrl", L""), L"second");
}

TEST(LauncherConfiguration, LongValuesAreCutAt4095Units)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("launcher.ini", "[Event]\r\nDescription=" + std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(readLauncherSetting(file, L"Event", L"Description", L""), std::wstring(4095, L'x'));
}

TEST(LauncherConfiguration, MissingFileGivesEveryDefault)
{
    const ScratchFolder scratch;
    EXPECT_EQ(readLauncherSetting(scratch.path() / "missing.ini", L"Launcher", L"Manifest", L"manifest.txt"),
              L"manifest.txt");
}

TEST(LauncherConfiguration, UpdateSettingsFromAFileNeverMixInTheEmbeddedValues)
{
    const ScratchFolder scratch;
    const fs::path file = scratch.write("cfg/launcher.ini", utf16File(
        L"[Launcher]\r\n"
        L"InstallDirectory=client\r\n"
        L"BaseUrl=http://127.0.0.1/current/\r\n"
        L"ReleaseBaseUrl=http://127.0.0.1/releases/\r\n"
        L"LauncherUpdateUrl=http://127.0.0.1/launcher/\r\n"
        L"Manifest=\u00e9t\u00e9.txt\r\n"
        L"AllowLoopbackHttp=1\r\n"));
    const UpdateSettings settings = loadUpdateSettings(file, file.parent_path());
    EXPECT_EQ(settings.installationFolder, (file.parent_path() / L"client").wstring());
    EXPECT_EQ(settings.baseUrl, L"http://127.0.0.1/current/");
    EXPECT_EQ(settings.releaseBaseUrl, L"http://127.0.0.1/releases/");
    EXPECT_EQ(settings.launcherUpdateUrl, L"http://127.0.0.1/launcher/");
    EXPECT_EQ(settings.manifestName, "\xC3\xA9t\xC3\xA9.txt") << "UTF-16 to UTF-8";
    EXPECT_EQ(settings.clientExecutable, "QORH.exe");
    EXPECT_EQ(settings.installedExecutable, "") << "the embedded QORZelto.exe does not leak in";
    EXPECT_EQ(settings.gameExecutable(), "QORH.exe");
    EXPECT_TRUE(settings.allowLoopbackHttp);

    const UpdateSettings headless = readUpdateSettings(file, L"C:\\Client", LauncherUpdateUrl::Skip);
    EXPECT_EQ(headless.installationFolder, L"C:\\Client");
    EXPECT_EQ(headless.launcherUpdateUrl, L"");
    EXPECT_EQ(headless.baseUrl, L"http://127.0.0.1/current/");
}

TEST(LauncherConfiguration, LoopbackSwitchIsExactlyOne)
{
    const ScratchFolder scratch;
    const struct {
        const char* value;
        bool allowed;
    } cases[] = {{"1", true}, {" 1 ", true}, {"01", false}, {"yes", false}, {"true", false}, {"", false}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const fs::path file = scratch.write("launcher.ini", std::string("[Launcher]\r\nAllowLoopbackHttp=") + c.value + "\r\n");
        EXPECT_EQ(loadUpdateSettings(file, scratch.path()).allowLoopbackHttp, c.allowed);
    }
}

TEST(LauncherConfiguration, EmbeddedUpdateSettings)
{
    const UpdateSettings settings = loadUpdateSettings({}, L"C:\\Games\\Client");
    const std::wstring host = BuildConstants::deploymentHost;
    EXPECT_EQ(settings.installationFolder, L"C:\\Games\\Client") << "InstallDirectory \".\"";
    EXPECT_EQ(settings.releaseBaseUrl, L"http://" + host + L"/zelto-client/releases/");
    EXPECT_EQ(settings.launcherUpdateUrl, L"http://" + host + L"/zelto-launcher/");
    EXPECT_EQ(settings.manifestName, "manifest.txt");
    EXPECT_EQ(settings.gameExecutable(), "QORZelto.exe");
    EXPECT_FALSE(settings.allowLoopbackHttp);
}

TEST(LauncherConfiguration, DefaultUpdateSettings)
{
    const UpdateSettings settings;
    EXPECT_EQ(settings.installationFolder, L"");
    EXPECT_EQ(settings.baseUrl, L"");
    EXPECT_EQ(settings.manifestName, "manifest.txt");
    EXPECT_EQ(settings.clientExecutable, "QORH.exe");
    EXPECT_EQ(settings.installedExecutable, "");
    EXPECT_FALSE(settings.allowLoopbackHttp);
}

// Installation folders written every way the configuration allows, resolved from a real
// configuration file in a base folder on drive C: or D:.
TEST(InstallationFolder, Resolution)
{
    const ScratchFolder scratch;
    const fs::path base = scratch.path() / L"cfg";
    const fs::path baseOnD = L"D:\\zelto-resolution\\cfg";
    const struct {
        const wchar_t* value;
        fs::path base;
        std::wstring expected;
    } cases[] = {
        {L".", base, base.wstring()},
        {L"client", base, (base / L"client").wstring()},
        {L"client\\", base, (base / L"client\\").wstring()},
        {L"./a/../client//x/", base, (base / L"client\\x\\").wstring()},
        {L"..\\client", base, (scratch.path() / L"client").wstring()},
        {L"C:\\Games\\Client", base, L"C:\\Games\\Client"},
        {L"c:/games/client/", base, L"c:\\games\\client\\"},
        {L"\\Games", base, L"C:\\Games"},
        {L"/Games/Client", base, L"C:\\Games\\Client"},
        {L"\\Games", baseOnD, L"D:\\Games"},
        {L"D:Games", baseOnD, L"D:\\zelto-resolution\\cfg\\Games"},
        {L"D:Games", base, L"D:\\Games"},
        {L"\\\\server\\share\\Games", base, L"\\\\server\\share\\Games"},
        {L"//server/share/./Games/../Client/", base, L"\\\\server\\share\\Client\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.value).string() + " from " + c.base.string());
        const fs::path file = scratch.write("launcher.ini", "[Launcher]\r\nInstallDirectory=" + fs::path(c.value).string() + "\r\n");
        EXPECT_EQ(resolveInstallationFolder(file, c.base), c.expected);
    }
}

} // namespace
} // namespace Zelto
