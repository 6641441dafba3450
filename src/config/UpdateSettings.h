#pragma once

#include "base/AsciiCase.h"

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
    // The configuration file the launcher runs with (empty: the embedded one); its
    // launcher.log lies beside it. Clean-up of the client folder leaves both alone.
    std::wstring configurationFile;

    // The name the game is installed and started under.
    const std::string& gameExecutable() const
    {
        return installedExecutable.empty() ? clientExecutable : installedExecutable;
    }
};

// The game is installed under another name than the release's client executable: the
// installed name is set and differs beyond the letter case of ASCII letters.
inline bool executableNameChanged(const UpdateSettings& settings)
{
    return !settings.installedExecutable.empty() &&
           !equalsIgnoringAsciiCase(settings.installedExecutable, settings.clientExecutable);
}

} // namespace Zelto
