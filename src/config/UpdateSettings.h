#pragma once

#include <string>

namespace Zelto {

// What an update run and the launcher self-update check need from the configuration.
struct UpdateSettings {
    std::wstring installationFolder; // absolute, lexically normal
    std::wstring baseUrl;
    std::wstring releaseBaseUrl;
    std::wstring launcherUpdateUrl;
    std::string manifestName = "manifest.txt";
    std::string clientExecutable = "QORH.exe";
    std::string installedExecutable;
    bool allowLoopbackHttp = false;

    // The name the game is installed and started under.
    const std::string& gameExecutable() const
    {
        return installedExecutable.empty() ? clientExecutable : installedExecutable;
    }
};

} // namespace Zelto
