#include "config/LauncherConfiguration.h"

#include "base/CheckedFileOps.h"
#include "base/NormalPath.h"
#include "base/TextEncoding.h"
#include "base/UserError.h"
#include "base/WindowsPath.h"
#include "config/EmbeddedConfiguration.h"
#include "config/Utf8ProfileText.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace Zelto {
namespace {

std::string_view embeddedConfigurationText()
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(embeddedConfigurationResource),
                                         MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = resource ? SizeofResource(module, resource) : 0;
    if (!data || size == 0)
        fail("The launcher configuration resource is missing.");
    return {static_cast<const char*>(data), size};
}

// Parsed on the first lookup that needs it and kept until the process ends. A failed parse
// is not remembered: the next lookup tries again.
const EmbeddedConfiguration& embeddedConfiguration()
{
    static std::mutex mutex;
    static std::optional<EmbeddedConfiguration> configuration;
    const std::lock_guard lock(mutex);
    if (!configuration)
        configuration = EmbeddedConfiguration::parse(embeddedConfigurationText());
    return *configuration;
}

std::wstring readProfileString(const std::filesystem::path& file, std::wstring_view section,
                               std::wstring_view key, std::wstring_view fallback)
{
    wchar_t buffer[profileResultCapacity] = {};
    GetPrivateProfileStringW(std::wstring(section).c_str(), std::wstring(key).c_str(),
                             std::wstring(fallback).c_str(), buffer, profileResultCapacity, file.c_str());
    return buffer;
}

// Empty when the file cannot be read: the profile-string service then answers with the default.
std::string fileBytes(const std::filesystem::path& file)
{
    std::ifstream stream(fileSystemPath(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// A UTF-8 file is read here, every other one by the platform's profile-string service; both
// read the file anew on every lookup.
std::wstring readFileSetting(const std::filesystem::path& file, std::wstring_view section, std::wstring_view key,
                             std::wstring_view fallback)
{
    if (const auto text = utf8ProfileText(fileBytes(file)))
        return profileString(*text, section, key).value_or(std::wstring(fallback));
    return readProfileString(file, section, key, fallback);
}

std::string readUtf8Setting(const std::filesystem::path& configPath, std::wstring_view key,
                            std::wstring_view fallback)
{
    return toUtf8(readLauncherSetting(configPath, L"Launcher", key, fallback));
}

} // namespace

std::wstring readLauncherSetting(const std::filesystem::path& configPath, std::wstring_view section,
                                 std::wstring_view key, std::wstring_view fallback)
{
    if (configPath.empty())
        return embeddedConfiguration().lookup(section, key, fallback);
    return readFileSetting(configPath, section, key, fallback);
}

std::wstring resolveInstallationFolder(const std::filesystem::path& configPath,
                                       const std::filesystem::path& baseFolder)
{
    const std::wstring value = readLauncherSetting(configPath, L"Launcher", L"InstallDirectory", L".");
    return absoluteNormalPath(joinWindowsPath(baseFolder.native(), value)).native();
}

UpdateSettings readUpdateSettings(const std::filesystem::path& configPath,
                                  std::wstring installationFolder, LauncherUpdateUrl launcherUpdateUrl)
{
    UpdateSettings settings;
    settings.installationFolder = std::move(installationFolder);
    settings.baseUrl = readLauncherSetting(configPath, L"Launcher", L"BaseUrl", L"");
    settings.releaseBaseUrl = readLauncherSetting(configPath, L"Launcher", L"ReleaseBaseUrl", L"");
    if (launcherUpdateUrl == LauncherUpdateUrl::Read)
        settings.launcherUpdateUrl = readLauncherSetting(configPath, L"Launcher", L"LauncherUpdateUrl", L"");
    settings.clientExecutable = readUtf8Setting(configPath, L"ClientExecutable", L"QORH.exe");
    settings.installedExecutable = readUtf8Setting(configPath, L"InstalledExecutable", L"");
    settings.manifestName = readUtf8Setting(configPath, L"Manifest", L"manifest.txt");
    settings.allowLoopbackHttp =
        readLauncherSetting(configPath, L"Launcher", L"AllowLoopbackHttp", L"0") == L"1";
    settings.configurationFile = configPath.native();
    return settings;
}

UpdateSettings loadUpdateSettings(const std::filesystem::path& configPath,
                                  const std::filesystem::path& baseFolder)
{
    return readUpdateSettings(configPath, resolveInstallationFolder(configPath, baseFolder),
                              LauncherUpdateUrl::Read);
}

} // namespace Zelto
