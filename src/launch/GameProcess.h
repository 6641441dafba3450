#pragma once

#include "config/UpdateSettings.h"

#include <filesystem>

// Questions about running game processes, answered from the system's process list. Windows only.
namespace Zelto {

// True when a process runs whose executable file name equals targetPath's (case-insensitively).
// With matchFullPath only a process whose image is targetPath itself counts, and so does every
// same-named process that cannot be shown to run from another file. Fails with a user sentence
// when the process list cannot be read.
bool findGameProcess(const std::filesystem::path& targetPath, bool matchFullPath);

// True when the game executable runs from anywhere, or, after an executable name change, the
// old client executable runs from the installation folder.
bool anyGameClientRunning(const UpdateSettings& settings);

} // namespace Zelto
