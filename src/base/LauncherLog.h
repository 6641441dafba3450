#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// launcher.log: one failure sentence a line, appended, no time stamp. Windows only.
namespace Zelto {

// Appends message and a line end (CR LF: the file is written in text mode) to launcher.log in
// folder, creating the folder with its parents if missing. The file is shared, so a log that a
// player has open stays writable. Any failure is ignored: logging never ends a run. An empty
// folder writes nothing.
void appendToLauncherLog(std::string_view message, const std::filesystem::path& folder) noexcept;

// A failure sentence for the screen. Messages from the platform's own services are not always
// valid UTF-8; those are shown with replacement characters rather than not at all.
std::wstring displayText(std::string_view message);

} // namespace Zelto
