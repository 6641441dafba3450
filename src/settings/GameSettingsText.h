#pragma once

#include "settings/GameSettings.h"

#include <filesystem>
#include <string>
#include <string_view>

// The text of the game's settings file "SystemEnv.txt": bytes in lines separated by LF or
// CR LF (the CRs at the end of a text without a final LF end its last line), "[SECTION]"
// headers and "KEY = value;" lines, whose text after the ";" is a comment of any bytes. Only the
// seven keys of GameSettings in the sections GRAPHIC and SOUND belong to the launcher; every
// other byte belongs to the game.
namespace Zelto {

inline constexpr std::uintmax_t maxGameSettingsFileSize = 1048576;

// The file's bytes, empty when it does not exist. Fails with "The game settings file is
// unexpectedly large." above maxGameSettingsFileSize, "Cannot read the game settings file.",
// "Unsupported game settings encoding." when it holds a zero byte, or a file-system error.
std::string readGameSettingsText(const std::filesystem::path& path);

// The settings the text holds, the defaults for what it lacks; the last occurrence of a key
// wins. Fails with "The game settings contain an invalid number.", "... an out-of-range
// number.", "... an invalid volume." or validateGameSettings' sentences.
GameSettings parseGameSettings(std::string_view text);

// The text with the seven key lines rewritten as "KEY = value;", missing keys added at the end
// of their section and missing sections at the end of the text; every other line keeps its
// bytes. The line end is CR LF when the text holds one anywhere, else LF, so an LF text stays
// free of CR LF. Parsing the result gives settings; rewriting it again changes nothing.
// Validates first.
std::string rewriteGameSettings(std::string_view current, const GameSettings& settings);

} // namespace Zelto
