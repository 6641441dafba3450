#pragma once

#include "config/UpdateSettings.h"
#include "settings/GameSettings.h"

#include <filesystem>

// The game's settings file "user\SystemEnv.txt" of an installation. Windows only.
namespace Zelto {

// The file's path below the installation folder. Fails with "Game settings cannot use a
// symbolic link or junction." when the "user" folder or the file is a reparse point.
std::filesystem::path gameSettingsPath(const std::filesystem::path& installationFolder);

// The installation's game settings; the defaults when the file does not exist. Fails with a
// user sentence (see GameSettingsText.h) or a file-system error.
GameSettings loadGameSettings(const UpdateSettings& installation);

// Writes the settings into the installation's file, keeping every line that is not one of
// the seven, and the previous file as SystemEnv.txt.launcher.bak. The new text goes to a
// flushed temporary file that replaces the old one with a write-through rename, so a failure
// leaves the old file as it was and no temporary file. The new file stays hidden (or system)
// when the old one was; a read-only file is not replaced ("Cannot replace the game settings
// file."). A hidden, system or read-only backup is overwritten all the same. Fails with a user
// sentence.
void saveGameSettings(const UpdateSettings& installation, const GameSettings& settings);

} // namespace Zelto
