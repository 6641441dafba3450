// GCC 12 reports a false "may be used uninitialized" inside <regex>'s std::function members
// once the matcher is inlined at -O2; the report points into the library header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "settings/GameSettingsText.h"

#include "base/CheckedFileOps.h"
#include "base/UserError.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

// libstdc++'s default matcher recurses once per character of a repetition and overflows the
// stack on lines of a few thousand bytes; its breadth-first matcher (same ECMAScript results)
// keeps the depth bounded, so a long comment cannot crash the launcher.
#ifdef __GLIBCXX__
constexpr auto patternSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr auto patternSyntax = std::regex::ECMAScript;
#endif

const std::regex sectionPattern(R"(^\s*\[([A-Z]+)\]\s*$)", patternSyntax);
// Everything after the ";" is a comment, a CR included: a key line must never be mistaken for
// a line of the game's own, or a save would keep it and add the key a second time.
const std::regex keyPattern(R"(^\s*([A-Z_]+)\s*=\s*([^;]+);[\s\S]*$)", patternSyntax);

constexpr char graphicSection[] = "GRAPHIC";
constexpr char soundSection[] = "SOUND";

struct SettingsLine {
    enum class Kind { other, section, key } kind = Kind::other;
    std::string name; // section or key
    std::string value;
};

SettingsLine classify(std::string_view line)
{
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_match(line.begin(), line.end(), match, sectionPattern))
        return {SettingsLine::Kind::section, match[1].str(), {}};
    if (std::regex_match(line.begin(), line.end(), match, keyPattern))
        return {SettingsLine::Kind::key, match[1].str(), match[2].str()};
    return {};
}

// Calls visit with every line, split at LF, without its LF and one CR before it. Text after the
// last LF is a line too when it is not empty; the CRs it ends with are an unfinished line end,
// not part of it. Kept, they would meet the line end a rewrite gives that line and form a CR LF
// the text did not have, which changes the line and makes an LF text a CR LF one.
void forEachLine(std::string_view text, const std::function<void(std::string_view)>& visit)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
            while (line.ends_with('\r'))
                line.remove_suffix(1);
        } else {
            text.remove_prefix(end + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
        }
        visit(line);
    }
}

template <typename Convert>
auto convertNumber(const std::string& value, Convert convert)
{
    try {
        return convert(value);
    } catch (const std::invalid_argument&) {
        fail("The game settings contain an invalid number.");
    } catch (const std::out_of_range&) {
        fail("The game settings contain an out-of-range number.");
    }
}

std::int32_t readInteger(const std::string& value)
{
    return convertNumber(value, [](const std::string& text) { return std::stoi(text); });
}

std::int32_t readVolume(const std::string& value)
{
    const double fraction = convertNumber(value, [](const std::string& text) { return std::stod(text); });
    if (!std::isfinite(fraction))
        fail("The game settings contain an invalid volume.");
    return static_cast<std::int32_t>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5);
}

void applyKey(GameSettings& settings, const std::string& section, const SettingsLine& line)
{
    const std::string& key = line.name;
    if (section == graphicSection) {
        if (key == "VIDEO_WIDTH")
            settings.width = readInteger(line.value);
        else if (key == "VIDEO_HEIGHT")
            settings.height = readInteger(line.value);
        else if (key == "WINDOW_MODE")
            settings.windowed = line.value.find("true") != std::string::npos;
    } else if (section == soundSection) {
        if (key == "MAIN_VOLUME")
            settings.masterVolume = readVolume(line.value);
        else if (key == "BACK_VOLUME")
            settings.musicVolume = readVolume(line.value);
        else if (key == "EFFECT_VOLUME")
            settings.effectsVolume = readVolume(line.value);
        else if (key == "ENV_VOLUME")
            settings.environmentVolume = readVolume(line.value);
    }
}

// Section -> key -> value text, both in byte order, which is the order missing lines are added.
using KeyTable = std::map<std::string, std::map<std::string, std::string>>;

KeyTable targetTable(const GameSettings& settings)
{
    return {
        {graphicSection,
         {{"VIDEO_WIDTH", std::to_string(settings.width)},
          {"VIDEO_HEIGHT", std::to_string(settings.height)},
          {"WINDOW_MODE", settings.windowed ? "true" : "false"}}},
        {soundSection,
         {{"MAIN_VOLUME", formatVolume(settings.masterVolume)},
          {"BACK_VOLUME", formatVolume(settings.musicVolume)},
          {"EFFECT_VOLUME", formatVolume(settings.effectsVolume)},
          {"ENV_VOLUME", formatVolume(settings.environmentVolume)}}},
    };
}

std::string keyLine(const std::string& key, const std::string& value)
{
    return key + " = " + value + ";";
}

class SettingsRewriter {
public:
    SettingsRewriter(std::string_view current, const GameSettings& settings)
        : target_(targetTable(settings)), pending_(target_),
          lineEnd_(current.find("\r\n") != std::string_view::npos ? "\r\n" : "\n")
    {
    }

    void addLine(std::string_view line)
    {
        const SettingsLine parsed = classify(line);
        if (parsed.kind == SettingsLine::Kind::section) {
            flushPendingKeys();
            section_ = parsed.name;
        } else if (parsed.kind == SettingsLine::Kind::key) {
            if (const auto value = targetValue(parsed.name)) {
                pending_[section_].erase(parsed.name);
                appendLine(keyLine(parsed.name, *value));
                return;
            }
        }
        appendLine(line);
    }

    std::string finish()
    {
        flushPendingKeys();
        for (auto& [section, keys] : pending_) {
            if (keys.empty())
                continue;
            appendLine("[" + section + "]");
            section_ = section;
            flushPendingKeys();
        }
        return std::move(text_);
    }

private:
    std::optional<std::string> targetValue(const std::string& key) const
    {
        const auto section = target_.find(section_);
        if (section == target_.end())
            return std::nullopt;
        const auto entry = section->second.find(key);
        if (entry == section->second.end())
            return std::nullopt;
        return entry->second;
    }

    void flushPendingKeys()
    {
        const auto section = pending_.find(section_);
        if (section == pending_.end())
            return;
        for (const auto& [key, value] : section->second)
            appendLine(keyLine(key, value));
        section->second.clear();
    }

    void appendLine(std::string_view line)
    {
        text_ += line;
        text_ += lineEnd_;
    }

    const KeyTable target_;
    KeyTable pending_;
    const std::string_view lineEnd_;
    std::string section_; // none before the first header
    std::string text_;
};

} // namespace

std::string readGameSettingsText(const fs::path& path)
{
    if (!existsChecked(path))
        return {};
    if (fileSizeChecked(path) > maxGameSettingsFileSize)
        fail("The game settings file is unexpectedly large.");
    std::ifstream file(fileSystemPath(path), std::ios::binary);
    if (!file)
        fail("Cannot read the game settings file.");
    // The file may grow after its size was asked; read one byte beyond the limit to know.
    std::string text(maxGameSettingsFileSize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad())
        fail("Cannot read the game settings file.");
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > maxGameSettingsFileSize)
        fail("The game settings file is unexpectedly large.");
    if (text.find('\0') != std::string::npos)
        fail("Unsupported game settings encoding.");
    return text;
}

GameSettings parseGameSettings(std::string_view text)
{
    GameSettings settings;
    std::string section;
    forEachLine(text, [&](std::string_view line) {
        const SettingsLine parsed = classify(line);
        if (parsed.kind == SettingsLine::Kind::section)
            section = parsed.name;
        else if (parsed.kind == SettingsLine::Kind::key)
            applyKey(settings, section, parsed);
    });
    validateGameSettings(settings);
    return settings;
}

std::string rewriteGameSettings(std::string_view current, const GameSettings& settings)
{
    validateGameSettings(settings);
    SettingsRewriter rewriter(current, settings);
    forEachLine(current, [&](std::string_view line) { rewriter.addLine(line); });
    return rewriter.finish();
}

} // namespace Zelto
