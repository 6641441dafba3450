// Fuzzes the game settings text: parseGameSettings refuses with one of its sentences or reads
// valid settings, and rewriteGameSettings, with those settings and with others, writes a text
// that keeps every line that is not one of the seven key lines byte for byte and in order, adds
// nothing but those key lines and the two headers, keeps LF text free of CR LF, reads back as
// the saved settings and is left as it is by a second rewrite.
#include "FuzzInvariants.h"

#include "settings/GameSettingsText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zelto::Fuzz {
namespace {

// The file's lines as its rules define them: split at LF, one CR before a LF dropped, and the
// CRs that end a text without a last LF dropped with it.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end == std::string_view::npos)
            line.remove_suffix(line.size() - (line.find_last_not_of('\r') + 1));
        else if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Starts like a key line: blanks, upper-case letters and underscores, blanks, "=".
bool startsLikeKeyLine(std::string_view line)
{
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    const std::size_t name = at;
    while (at < line.size() && ((line[at] >= 'A' && line[at] <= 'Z') || line[at] == '_'))
        ++at;
    if (at == name)
        return false;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at < line.size() && line[at] == '=';
}

std::vector<std::string> launcherLines(const GameSettings& settings)
{
    return {"[GRAPHIC]", "[SOUND]",
            "VIDEO_WIDTH = " + std::to_string(settings.width) + ";",
            "VIDEO_HEIGHT = " + std::to_string(settings.height) + ";",
            std::string("WINDOW_MODE = ") + (settings.windowed ? "true;" : "false;"),
            "MAIN_VOLUME = " + formatVolume(settings.masterVolume) + ";",
            "BACK_VOLUME = " + formatVolume(settings.musicVolume) + ";",
            "EFFECT_VOLUME = " + formatVolume(settings.effectsVolume) + ";",
            "ENV_VOLUME = " + formatVolume(settings.environmentVolume) + ";"};
}

// Every line of the old text is in the new one, in order, unless a key line of the launcher's
// took its place; every other line of the new text is a header or key line of the launcher's.
void requireKeptLines(std::string_view before, std::string_view after, const GameSettings& settings)
{
    const auto ours = launcherLines(settings);
    const auto isOurs = [&](std::string_view line) { return std::find(ours.begin(), ours.end(), line) != ours.end(); };
    const auto old = linesOf(before);
    const auto now = linesOf(after);
    std::size_t kept = 0;
    for (const std::string_view line : now) {
        if (kept < old.size() && line == old[kept])
            ++kept;
        else if (!isOurs(line))
            violated("a rewrite adds only the launcher's headers and key lines");
        else if (kept < old.size() && startsLikeKeyLine(old[kept]) && line.size() > 2 && line[0] != '[')
            ++kept; // the key line it replaces
    }
    require(kept == old.size(), "a rewrite keeps every other line byte for byte and in order");
}

void requireSoundRewrite(std::string_view before, const GameSettings& settings)
{
    const std::string after = rewriteGameSettings(before, settings);
    const bool crlf = before.find("\r\n") != std::string_view::npos;
    require(after.empty() || after.back() == '\n', "a rewritten text ends with a line end");
    if (!crlf)
        require(after.find("\r\n") == std::string::npos, "LF text stays free of CR LF");
    else
        for (std::size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1))
            require(at > 0 && after[at - 1] == '\r', "CR LF text ends every line with CR LF");
    require(parseGameSettings(after) == settings, "a rewritten text reads back as the saved settings");
    require(rewriteGameSettings(after, settings) == after, "a second rewrite changes nothing");
    requireKeptLines(before, after, settings);
}

} // namespace
} // namespace Zelto::Fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = Fuzz::acceptedOrRefused([&] { return parseGameSettings(text); }, {
        "The game settings contain an invalid number.", "The game settings contain an out-of-range number.",
        "The game settings contain an invalid volume.", "Choose a valid game resolution.",
    });
    // The settings read, or when there are none, ones that differ from the defaults everywhere.
    if (read)
        validateGameSettings(*read);
    Fuzz::requireSoundRewrite(text, read.value_or(GameSettings{16384, 720, false, 0, 7, 99, 100}));
    return 0;
}
