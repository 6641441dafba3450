/*
 * Tests the parser of the embedded configuration, first on small texts and then on the file this
 * build generates. parse takes UTF-8 text and returns an object whose lookup answers with a value
 * or with the default passed in. Bad UTF-8 in a name or value already fails in parse, with a
 * runtime_error. The generated file is checked twice: as raw bytes for its mark, line ends and
 * comments, then through the same parser for its values.
 */
#include "config/EmbeddedConfiguration.h"

#include "BuildConstants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Zelto {
namespace {

// Differs from the values in the texts below, so a result equal to it means the key was not found,
// while an empty result means it was found without a value.
constexpr wchar_t fallback[] = L"<default>";

struct LookupCase {
    const char* rule;
    std::string text;
    std::wstring section;
    std::wstring key;
    std::wstring expected;
};

// Some rows look at one rule from both sides: after "[Launcher] ; x" the key BaseUrl is found
// under Event and missing under Launcher. ASCII letters alone fold, hence a small e acute in a
// section name does not match its capital. A vertical tab is not trimmed, so it becomes part of
// the key and BaseUrl is not found.
const LookupCase lookupCases[] = {
    {"section and key names ignore ASCII case; the value is trimmed",
     "[launcher]\r\nbaseurl = x \r\n", L"Launcher", L"BaseUrl", L"x"},
    {"lookup names ignore ASCII case too", "[Launcher]\nBaseUrl=x", L"LAUNCHER", L"baseURL", L"x"},
    {"everything after the first equals sign is the value", "[Launcher]\nA=b=c", L"Launcher", L"A", L"b=c"},
    {"a present empty value is empty, not the default", "[Launcher]\nBaseUrl=", L"Launcher", L"BaseUrl", L""},
    {"an absent key gives the default", "[Launcher]\nManifest=m.txt", L"Launcher", L"BaseUrl", fallback},
    {"an absent section gives the default", "[Event]\nBaseUrl=x", L"Launcher", L"BaseUrl", fallback},
    {"the later of two lines wins", "[Launcher]\nBaseUrl=first\nBaseUrl=second", L"Launcher", L"BaseUrl", L"second"},
    {"a header with a comment is no header: keys stay in the previous section",
     "[Event]\nTitle=t\n[Launcher] ; x\nBaseUrl=y", L"Event", L"BaseUrl", L"y"},
    {"... and the section it names gets nothing", "[Event]\nTitle=t\n[Launcher] ; x\nBaseUrl=y",
     L"Launcher", L"BaseUrl", fallback},
    {"semicolon comment", "[Launcher]\n;BaseUrl=x", L"Launcher", L"BaseUrl", fallback},
    {"hash comment", "[Launcher]\n#BaseUrl=x", L"Launcher", L"BaseUrl", fallback},
    {"indented comment", "[Launcher]\n \t; BaseUrl=x", L"Launcher", L"BaseUrl", fallback},
    {"a semicolon after the value belongs to it", "[Event]\nTitle=a ; b", L"Event", L"Title", L"a ; b"},
    {"quotes belong to the value", "[Event]\nTitle=\"a\"", L"Event", L"Title", L"\"a\""},
    {"inner spaces stay", "[Event]\nTitle =  a \t b  ", L"Event", L"Title", L"a \t b"},
    {"keys before the first header belong to the empty section", "Title=top\n[Event]\nTitle=e",
     L"", L"Title", L"top"},
    {"a header is trimmed inside its brackets", "[ \tLauncher \r]\nBaseUrl=x", L"Launcher", L"BaseUrl", L"x"},
    {"a line without equals sign is skipped", "[Launcher]\nBaseUrl\nBaseUrl=x\ngarbage", L"Launcher",
     L"BaseUrl", L"x"},
    {"the last line needs no line end", "[Launcher]\r\nBaseUrl=x", L"Launcher", L"BaseUrl", L"x"},
    {"only space, tab and CR are trimmed", "[Launcher]\n\vBaseUrl=x", L"Launcher", L"BaseUrl", fallback},
    {"a no-break space is kept", "[Event]\nTitle=a\xC2\xA0", L"Event", L"Title", L"a\u00A0"},
    {"UTF-8 values become UTF-16", "[Event]\nTitle=Caf\xC3\xA9 \xF0\x9F\x8E\xAE", L"Event", L"Title",
     L"Caf\u00E9 \xD83C\xDFAE"}, // a surrogate pair on every platform
    {"non-ASCII names match exactly", "[\xC3\x89v\xC3\xA9nement]\nT=x", L"\u00C9V\u00C9NEMENT", L"T",
     fallback},
    {"non-ASCII names match their own spelling", "[\xC3\x89v\xC3\xA9nement]\nT=x", L"\u00C9v\u00E9nement",
     L"t", L"x"},
    {"invalid UTF-8 in a comment is never decoded", "; \xFF\xFE\n[Launcher]\nBaseUrl=x", L"Launcher",
     L"BaseUrl", L"x"},
    {"invalid UTF-8 in a skipped line is never decoded", "\xFF\n[Launcher]\nBaseUrl=x", L"Launcher",
     L"BaseUrl", L"x"},
    {"empty text", "", L"Launcher", L"BaseUrl", fallback},
};

TEST(EmbeddedConfiguration, ParserRules)
{
    for (const auto& c : lookupCases) {
        SCOPED_TRACE(c.rule);
        const auto configuration = EmbeddedConfiguration::parse(c.text);
        EXPECT_EQ(configuration.lookup(c.section, c.key, fallback), c.expected);
    }
}

TEST(EmbeddedConfiguration, InvalidUtf8IsRefusedWithTheSentence)
{
    // The bad bytes sit in a value, in a key and in a section header, which the parser decodes,
    // unlike comments and skipped lines. \x63 is the letter c, escaped because a plain c would be
    // read as part of \x80.
    const char* const texts[] = {
        "[Launcher]\nBaseUrl=\xC0\xAF",
        "[Launcher]\nBase\xFFUrl=x",
        "[Laun\xED\xA0\x80\x63her]\nBaseUrl=x",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
            // The error has to come from parse itself; no lookup is made.
            EmbeddedConfiguration::parse(text);
            // Records the failure without leaving the function, so the remaining texts still run.
            ADD_FAILURE() << "invalid UTF-8 accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 text.");
        }
    }
}

std::string generatedConfigurationText()
{
    // Binary mode keeps the carriage returns, which the line-end check in the next test needs.
    std::ifstream file(ZELTO_TEST_BUILD_DIR "/generated/launcher.ini", std::ios::binary);
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a
    // string. A missing file yields empty text, and the caller stops on that.
    EXPECT_TRUE(file) << "the build writes generated/launcher.ini";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedConfiguration, DefaultConfigurationOfThisBuild)
{
    const std::string text = generatedConfigurationText();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    // Visits each line feed. The check i > 0 comes first because a line feed at position 0 has no
    // byte before it.
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "line feed without carriage return at " << i;
    // Searched together with their line ends, so nothing may follow a comment on its line.
    for (const char* comment : {
             "; Explicit HTTP deployment. Patch signatures remain mandatory.\r\n",
             "; Optional immutable releases root; payload URL becomes ReleaseBaseUrl/version/.\r\n",
             "; Development only. Public HTTP is restricted to the compiled deployment address.\r\n",
             "; Show the configurable English event and news content.\r\n"})
        EXPECT_NE(text.find(comment), std::string::npos) << comment;

    const auto configuration = EmbeddedConfiguration::parse(text);
    const auto launcher = [&](const wchar_t* key) { return configuration.lookup(L"Launcher", key, fallback); };
    // The expected addresses are composed from the build's own host, so the test follows a build
    // made for another one.
    const std::wstring host = BuildConstants::deploymentHost;
    EXPECT_EQ(launcher(L"BaseUrl"), L"http://" + host + L"/zelto-client/current/");
    EXPECT_EQ(launcher(L"ReleaseBaseUrl"), L"http://" + host + L"/zelto-client/releases/");
    EXPECT_EQ(launcher(L"LauncherUpdateUrl"), L"http://" + host + L"/zelto-launcher/");
    EXPECT_EQ(launcher(L"Manifest"), L"manifest.txt");
    EXPECT_EQ(launcher(L"InstallDirectory"), L".");
    EXPECT_EQ(launcher(L"ClientExecutable"), L"QORH.exe");
    EXPECT_EQ(launcher(L"InstalledExecutable"), L"QORZelto.exe");
    EXPECT_EQ(launcher(L"AllowLoopbackHttp"), L"0");
    EXPECT_EQ(configuration.lookup(L"Skin", L"UseReferenceContent", fallback), L"0");

    // The wording of the event is left open: the title merely has to be present, and the
    // description has to contain one phrase.
    EXPECT_NE(configuration.lookup(L"Event", L"Title", fallback), fallback);
    EXPECT_NE(configuration.lookup(L"Event", L"Description", fallback).find(L"QOR Zelto"), std::wstring::npos);
    for (int row = 1; row <= 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(configuration.lookup(L"News", L"Title" + std::to_wstring(row), fallback), fallback);
        EXPECT_EQ(configuration.lookup(L"News", L"Date" + std::to_wstring(row), fallback), L"18/11/2026");
    }
    EXPECT_EQ(configuration.lookup(L"News", L"Title5", fallback), L"Press START to verify and play");
    for (const wchar_t* link : {L"Event", L"News", L"Facebook", L"Discord", L"YouTube", L"X"})
        EXPECT_EQ(configuration.lookup(L"Links", link, fallback), L"") << "present and empty";
}

} // namespace
} // namespace Zelto
