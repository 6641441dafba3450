/*
 * Pins the text rules of the game settings file: what is read from it, what a rewrite changes and
 * which values are refused. parseGameSettings turns text into seven values and rewriteGameSettings
 * puts seven values into existing text. The two must agree on what counts as a section header, a
 * key line and a line end, which is why similar odd inputs appear in both tables. The tests work
 * on strings alone, except the last, which reads files through readGameSettingsText and so covers
 * the step before parsing.
 */
#include "settings/GameSettingsText.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

// This is also the exact output for empty text. Keys stand in alphabetical order within each
// section, the order in which a rewrite adds missing ones.
constexpr char defaultFile[] = "[GRAPHIC]\n"
                               "VIDEO_HEIGHT = 720;\n"
                               "VIDEO_WIDTH = 1280;\n"
                               "WINDOW_MODE = true;\n"
                               "[SOUND]\n"
                               "BACK_VOLUME = 0.50;\n"
                               "EFFECT_VOLUME = 1.00;\n"
                               "ENV_VOLUME = 1.00;\n"
                               "MAIN_VOLUME = 1.00;\n";

// Turns an outcome into text, so that one table can hold both accepted and refused input: success
// gives "(no error)", which the range test expects for values at the limits.
std::string sentenceOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

GameSettings withResolution(std::int32_t width, std::int32_t height)
{
    GameSettings settings;
    settings.width = width;
    settings.height = height;
    return settings;
}

GameSettings withVolumes(std::int32_t master, std::int32_t music, std::int32_t effects, std::int32_t environment)
{
    GameSettings settings;
    settings.masterVolume = master;
    settings.musicVolume = music;
    settings.effectsVolume = effects;
    settings.environmentVolume = environment;
    return settings;
}

GameSettings windowed(bool flag)
{
    GameSettings settings;
    settings.windowed = flag;
    return settings;
}

// Headers and keys count only in upper case and only in their own section. [Sound] is therefore no
// header: the MAIN_VOLUME line after it still belongs to [GRAPHIC], where it means nothing, and
// the default of 100 remains.
TEST(GameSettingsText, ReadsTheSevenValuesByTheFileRules)
{
    // Volumes are fractions read as percentages: 1.5 is clamped to 100, -0.2 to 0, 0.333 gives 33,
    // and 0.125 gives 12.5, which rounds up to 13. WINDOW_MODE is true when its value contains the
    // lower-case text "true", so "untrue" reads true and 1 reads false.
    const struct {
        const char* name;
        std::string text;
        GameSettings expected;
    } cases[] = {
        {"empty text gives the defaults", "", GameSettings{}},
        {"CR LF file with every value",
         "[GRAPHIC]\r\nVIDEO_WIDTH = 1920;\r\nVIDEO_HEIGHT = 1080;\r\nWINDOW_MODE = false;\r\n"
         "[SOUND]\r\nMAIN_VOLUME = 0.80;\r\nBACK_VOLUME = 0.25;\r\nEFFECT_VOLUME = 0.05;\r\nENV_VOLUME = 0.00;\r\n",
         GameSettings{1920, 1080, false, 80, 25, 5, 0}},
        {"no blanks, a comment, indentation, no final line end",
         "  [GRAPHIC]  \n\tVIDEO_WIDTH=1600;  wide screen\nVIDEO_HEIGHT=900 ; x", withResolution(1600, 900)},
        {"lower-case key is not a key line", "[GRAPHIC]\nvideo_width = 1600;\n", GameSettings{}},
        {"lower-case section is not a header: keys stay in the section before it",
         "[GRAPHIC]\n[Sound]\nVIDEO_WIDTH = 1600;\nMAIN_VOLUME = 0.1;\n", withResolution(1600, 720)},
        {"keys before the first header are ignored", "VIDEO_WIDTH = 1600;\n[GRAPHIC]\n", GameSettings{}},
        {"keys of other sections are ignored", "[DISPLAY]\nVIDEO_WIDTH = 1600;\n[GRAPHIC]\n", GameSettings{}},
        {"the last occurrence wins",
         "[GRAPHIC]\nVIDEO_WIDTH = 1600;\n[SOUND]\n[GRAPHIC]\nVIDEO_WIDTH = 2560;\n", withResolution(2560, 720)},
        {"a byte-order mark hides the first header",
         "\xEF\xBB\xBF[GRAPHIC]\nVIDEO_WIDTH = 1600;\n", GameSettings{}},
        {"integer conversion skips blanks and ignores trailing text",
         "[GRAPHIC]\nVIDEO_WIDTH = +1600px;\nVIDEO_HEIGHT =\t 900 wide;\n", withResolution(1600, 900)},
        {"WINDOW_MODE in capitals reads false", "[GRAPHIC]\nWINDOW_MODE = TRUE;\n", windowed(false)},
        {"WINDOW_MODE holding true anywhere reads true", "[GRAPHIC]\nWINDOW_MODE = untrue;\n", windowed(true)},
        {"WINDOW_MODE 1 reads false", "[GRAPHIC]\nWINDOW_MODE = 1;\n", windowed(false)},
        {"volumes are clamped and rounded half up",
         "[SOUND]\nMAIN_VOLUME = 1.5;\nBACK_VOLUME = -0.2;\nEFFECT_VOLUME = 0.333;\nENV_VOLUME = 0.125;\n",
         withVolumes(100, 0, 33, 13)},
        {"a key line with a 100,000-byte comment",
         "[GRAPHIC]\nVIDEO_WIDTH = 1600; " + std::string(100000, 'c') + "\n", withResolution(1600, 720)},
        {"a comment may hold a CR", "[GRAPHIC]\r\nVIDEO_WIDTH = 1600;\r\r\nVIDEO_HEIGHT = 900; a\rb\n",
         withResolution(1600, 900)},
        {"CRs that end the text without a LF end its last line",
         "[GRAPHIC]\nVIDEO_WIDTH = 1600;\r\r", withResolution(1600, 720)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGameSettings(c.text), c.expected);
    }
}

// Three kinds of number failure are kept apart: text that starts with no number, a number too
// large for its type, such as 12345678901 for a 32-bit value, and inf or nan, which convert but
// are no usable volume. A key that is not given keeps its valid default, so VIDEO_WIDTH = 800 is
// refused for the width alone.
TEST(GameSettingsText, RefusesValuesItCannotUse)
{
    const struct {
        const char* text;
        const char* sentence;
    } cases[] = {
        {"[SOUND]\nMAIN_VOLUME = loud;\n", "The game settings contain an invalid number."},
        {"[GRAPHIC]\nVIDEO_WIDTH = abc;\n", "The game settings contain an invalid number."},
        {"[SOUND]\nMAIN_VOLUME = inf;\n", "The game settings contain an invalid volume."},
        {"[SOUND]\nBACK_VOLUME = nan;\n", "The game settings contain an invalid volume."},
        {"[SOUND]\nBACK_VOLUME = 1e999;\n", "The game settings contain an out-of-range number."},
        {"[GRAPHIC]\nVIDEO_WIDTH = 12345678901;\n", "The game settings contain an out-of-range number."},
        {"[GRAPHIC]\nVIDEO_WIDTH = 800;\n", "Choose a valid game resolution."},
        {"[GRAPHIC]\nVIDEO_HEIGHT = 16385;\n", "Choose a valid game resolution."},
        // A bad value counts even when a later line would have replaced it.
        {"[GRAPHIC]\nVIDEO_WIDTH = x;\nVIDEO_WIDTH = 1600;\n", "The game settings contain an invalid number."},
        {"[SOUND]\nBACK_VOLUME = x;\r\r", "The game settings contain an invalid number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sentenceOf([&] { parseGameSettings(c.text); }), c.sentence);
    }
}

// A missing key goes to the end of the first section of its name, and a missing section to the end
// of the text, [GRAPHIC] before [SOUND]. In the repeated-section case both VIDEO_WIDTH lines
// become 2048, but height and window mode are added to the first [GRAPHIC] only.
TEST(GameSettingsText, RewritesOnlyTheSevenKeyLines)
{
    const struct {
        const char* name;
        // Old values are replaced without being checked: BACK_VOLUME = x, which parseGameSettings
        // refuses, is simply overwritten here.
        std::string current;
        GameSettings settings;
        // One CR LF anywhere selects CR LF for the whole text; otherwise LF is used. Only the last
        // CR before a LF belongs to the line end, so a line ending in CR CR LF keeps one CR of its
        // own, while CRs that end the text without a LF are replaced by a single line end.
        std::string expected;
    } cases[] = {
        {"empty text becomes the nine default lines", "", GameSettings{}, defaultFile},
        {"the default file is kept as it is", defaultFile, GameSettings{}, defaultFile},
        {"CR LF kept on every line, added ones included",
         "; game options\r\n[GRAPHIC]\r\nVIDEO_WIDTH = 1280;\r\nGAMMA = 1.2;\r\n[NETWORK]\r\nPORT = 4000;\r\n",
         withResolution(1920, 1080),
         "; game options\r\n[GRAPHIC]\r\nVIDEO_WIDTH = 1920;\r\nGAMMA = 1.2;\r\nVIDEO_HEIGHT = 1080;\r\n"
         "WINDOW_MODE = true;\r\n[NETWORK]\r\nPORT = 4000;\r\n[SOUND]\r\nBACK_VOLUME = 0.50;\r\n"
         "EFFECT_VOLUME = 1.00;\r\nENV_VOLUME = 1.00;\r\nMAIN_VOLUME = 1.00;\r\n"},
        {"LF kept",
         "[SOUND]\nMAIN_VOLUME = 0.3;\n[GRAPHIC]\nWINDOW_MODE = false;\n", withVolumes(5, 50, 100, 100),
         "[SOUND]\nMAIN_VOLUME = 0.05;\nBACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\n"
         "[GRAPHIC]\nWINDOW_MODE = true;\nVIDEO_HEIGHT = 720;\nVIDEO_WIDTH = 1280;\n"},
        {"indentation, missing blanks and the comment of a key line are dropped",
         "[GRAPHIC]\n  VIDEO_WIDTH=1600;  // wide\nVIDEO_HEIGHT = 720;\nWINDOW_MODE = true;\n[SOUND]\n"
         "BACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\nMAIN_VOLUME = 1.00;\n",
         withResolution(1024, 720),
         "[GRAPHIC]\nVIDEO_WIDTH = 1024;\nVIDEO_HEIGHT = 720;\nWINDOW_MODE = true;\n[SOUND]\n"
         "BACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\nMAIN_VOLUME = 1.00;\n"},
        {"a lower-case key is kept and the upper-case one added",
         "[GRAPHIC]\nvideo_width = 800;\n[SOUND]\n", GameSettings{},
         "[GRAPHIC]\nvideo_width = 800;\nVIDEO_HEIGHT = 720;\nVIDEO_WIDTH = 1280;\nWINDOW_MODE = true;\n"
         "[SOUND]\nBACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\nMAIN_VOLUME = 1.00;\n"},
        {"every occurrence of a key is rewritten, also in a repeated section",
         "[GRAPHIC]\nVIDEO_WIDTH = 1;\n[SOUND]\n[GRAPHIC]\nVIDEO_WIDTH = 2;\n", withResolution(2048, 1536),
         "[GRAPHIC]\nVIDEO_WIDTH = 2048;\nVIDEO_HEIGHT = 1536;\nWINDOW_MODE = true;\n[SOUND]\nBACK_VOLUME = 0.50;\n"
         "EFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\nMAIN_VOLUME = 1.00;\n[GRAPHIC]\nVIDEO_WIDTH = 2048;\n"},
        {"an unknown section survives byte for byte; a last line gets its line end",
         "[CHAT]\n  FONT = \xC3\xA9l\xE9gant ;  x\n\n\tjunk \x01 \r mid\nVIDEO_WIDTH = 99;\n[chat]\nlast",
         GameSettings{},
         std::string("[CHAT]\n  FONT = \xC3\xA9l\xE9gant ;  x\n\n\tjunk \x01 \r mid\nVIDEO_WIDTH = 99;\n[chat]\nlast\n") +
             defaultFile},
        {"one CR LF anywhere makes every line end CR LF",
         "[CHAT]\nA = 1;\r\r\n", GameSettings{},
         "[CHAT]\r\nA = 1;\r\r\n[GRAPHIC]\r\nVIDEO_HEIGHT = 720;\r\nVIDEO_WIDTH = 1280;\r\nWINDOW_MODE = true;\r\n"
         "[SOUND]\r\nBACK_VOLUME = 0.50;\r\nEFFECT_VOLUME = 1.00;\r\nENV_VOLUME = 1.00;\r\nMAIN_VOLUME = 1.00;\r\n"},
        {"a byte-order mark hides the first header, which stays an ordinary line",
         "\xEF\xBB\xBF[GRAPHIC]\nVIDEO_WIDTH = 1600;\n", GameSettings{},
         std::string("\xEF\xBB\xBF[GRAPHIC]\nVIDEO_WIDTH = 1600;\n") + defaultFile},
        {"a key line whose comment ends in CRs without a LF is rewritten once, LF kept",
         "[SOUND]\nBACK_VOLUME = x;\r\r", GameSettings{},
         "[SOUND]\nBACK_VOLUME = 0.50;\nEFFECT_VOLUME = 1.00;\nENV_VOLUME = 1.00;\nMAIN_VOLUME = 1.00;\n"
         "[GRAPHIC]\nVIDEO_HEIGHT = 720;\nVIDEO_WIDTH = 1280;\nWINDOW_MODE = true;\n"},
        {"the CRs that end a text without a LF become its line end",
         "[CHAT]\nA = 1\r\r", GameSettings{}, std::string("[CHAT]\nA = 1\n") + defaultFile},
        {"in CR LF text a line keeps a CR of its own", "[CHAT]\r\nA = 1\r\r\nB = 2\r\r", GameSettings{},
         "[CHAT]\r\nA = 1\r\r\nB = 2\r\n[GRAPHIC]\r\nVIDEO_HEIGHT = 720;\r\nVIDEO_WIDTH = 1280;\r\n"
         "WINDOW_MODE = true;\r\n[SOUND]\r\nBACK_VOLUME = 0.50;\r\nEFFECT_VOLUME = 1.00;\r\nENV_VOLUME = 1.00;\r\n"
         "MAIN_VOLUME = 1.00;\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewriteGameSettings(c.current, c.settings), c.expected);
    }
}

TEST(GameSettingsText, ARewrittenFileReadsBackAsTheSavedSettings)
{
    // The volumes lie at and near both limits. 7 is written as 0.07 and must come back as 7 when
    // the fraction is turned into a percentage, without losing one to rounding.
    const GameSettings saved{2560, 1440, false, 0, 7, 99, 100};
    const std::string once = rewriteGameSettings("[GRAPHIC]\r\nVIDEO_WIDTH=1;junk\r\n", saved);
    EXPECT_EQ(parseGameSettings(once), saved);
    // Saving the same settings again must change nothing. The first rewrite has already dropped
    // the junk and added the missing keys, so the second finds each line in its final form.
    EXPECT_EQ(rewriteGameSettings(once, saved), once);
}

TEST(GameSettingsText, RefusesToWriteValuesOutOfRange)
{
    // The cases stand on both sides of the limits: width 1024 to 16384, height from 720, volumes 0
    // to 100. Unlike reading, where a volume of 1.5 is clamped to 100, writing refuses 101.
    const struct {
        const char* name;
        GameSettings settings;
        const char* sentence;
    } cases[] = {
        {"smallest resolution", withResolution(1024, 720), "(no error)"},
        {"largest resolution", withResolution(16384, 16384), "(no error)"},
        {"width 1023", withResolution(1023, 720), "Choose a valid game resolution."},
        {"height 719", withResolution(1280, 719), "Choose a valid game resolution."},
        {"width 16385", withResolution(16385, 720), "Choose a valid game resolution."},
        {"volumes 0 and 100", withVolumes(0, 100, 0, 100), "(no error)"},
        {"volume 101", withVolumes(100, 100, 101, 100), "Sound volumes must be between 0 and 100."},
        {"volume 250", withVolumes(250, 100, 100, 100), "Sound volumes must be between 0 and 100."},
        {"negative volume", withVolumes(100, 100, 100, -1), "Sound volumes must be between 0 and 100."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentenceOf([&] { validateGameSettings(c.settings); }), c.sentence);
        // The current text is valid, so only the new settings can cause the error. The same
        // sentence shows that a rewrite applies the checks of validateGameSettings instead of
        // writing a value that parsing would refuse or clamp.
        EXPECT_EQ(sentenceOf([&] { rewriteGameSettings(defaultFile, c.settings); }), c.sentence);
    }
}

// Single-digit percentages need a padding zero: 5 written as 0.5 would read back as 50.
TEST(GameSettingsText, FormatsVolumesAsFractionsWithTwoDecimals)
{
    const struct {
        std::int32_t percent;
        const char* text;
    } cases[] = {{100, "1.00"}, {50, "0.50"}, {5, "0.05"}, {0, "0.00"}, {10, "0.10"}, {99, "0.99"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatVolume(c.percent), c.text) << c.percent;
}

TEST(ReadGameSettingsText, ReadsUpToOneMebibyteOfBytesWithoutZeros)
{
    const TestSupport::ScratchFolder scratch;
    const std::string largest(maxGameSettingsFileSize, 'x');
    EXPECT_EQ(readGameSettingsText(scratch.write("largest.txt", largest)), largest);
    // Bytes come back as stored, with neither CR LF translated nor the byte-order mark removed,
    // because the results of parsing and rewriting depend on both.
    EXPECT_EQ(readGameSettingsText(scratch.write("crlf.txt", "[SOUND]\r\n\xEF\xBB\xBF")), "[SOUND]\r\n\xEF\xBB\xBF");
    // A missing file or folder is no error: it gives empty text, which parseGameSettings turns
    // into the defaults.
    EXPECT_EQ(readGameSettingsText(scratch.path() / "missing.txt"), "");
    EXPECT_EQ(readGameSettingsText(scratch.path() / "no folder" / "missing.txt"), "");

    // The explicit lengths 12 and 6 keep the zero bytes in the strings; a plain literal would be
    // cut at the first one.
    const struct {
        const char* name;
        std::string content;
        const char* sentence;
    } refused[] = {
        {"one byte more", largest + "x", "The game settings file is unexpectedly large."},
        {"a zero byte", std::string("[GRAPHIC]\n\0\n", 12), "Unsupported game settings encoding."},
        {"UTF-16", std::string("\xFF\xFE[\0G\0", 6), "Unsupported game settings encoding."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto path = scratch.write(c.name, c.content);
        EXPECT_EQ(sentenceOf([&] { readGameSettingsText(path); }), c.sentence);
    }
}

} // namespace
} // namespace Zelto
