/*
 * Checks how parseCommandLine sorts an argument list into StartOptions, ReplacementRequest or
 * UnrecognisedArgument. The first element is the program's own name and is not read as an option.
 * A table covers the accepted start options, and the other tests pin that replacement mode
 * tolerates no further arguments and that one bad argument rejects the whole list.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

struct StartCase {
    const char* name;
    std::vector<std::wstring> arguments;
    // An absent value means the option was not given, which is different from an option given with
    // an empty value.
    std::optional<std::wstring> configPath;
    std::optional<std::wstring> screenshotPath;
    bool headless;
};

// An option that takes a value consumes the next argument unread: in the list --config --update
// the file is named --update and headless stays false.
const StartCase startCases[] = {
    {"no arguments: window mode, embedded configuration", {L"L.exe"}, {}, {}, false},
    {"update", {L"L.exe", L"--update"}, {}, {}, true},
    {"repeated update", {L"L.exe", L"--update", L"--update"}, {}, {}, true},
    {"config and update in any order", {L"L.exe", L"--update", L"--config", L"a.ini"}, L"a.ini", {}, true},
    {"later config wins", {L"L.exe", L"--config", L"a.ini", L"--config", L"b.ini"}, L"b.ini", {}, false},
    {"screenshot", {L"L.exe", L"--screenshot", L"s.png", L"--config", L"c.ini"}, L"c.ini", L"s.png", false},
    {"later screenshot wins", {L"L.exe", L"--screenshot", L"a.png", L"--screenshot", L"b.png"}, {}, L"b.png", false},
    {"a value may look like an option", {L"L.exe", L"--config", L"--update"}, L"--update", {}, false},
    {"an empty value is still a value", {L"L.exe", L"--config", L""}, L"", {}, false},
    {"no arguments at all", {}, {}, {}, false},
};

TEST(CommandLine, StartOptions)
{
    for (const auto& c : startCases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseCommandLine(c.arguments);
        const auto* options = std::get_if<StartOptions>(&parsed);
        // Stops the test before a null pointer is dereferenced when the parser returned another
        // alternative.
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options->configPath, c.configPath);
        EXPECT_EQ(options->screenshotPath, c.screenshotPath);
        EXPECT_EQ(options->headless, c.headless);
    }
}

TEST(CommandLine, ReplacementModeIsTheWholeCommandLine)
{
    const auto parsed = parseCommandLine({L"helper.exe", L"--apply-launcher-update", L"1234"});
    const auto* request = std::get_if<ReplacementRequest>(&parsed);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->handleText, L"1234");

    const auto unchecked = parseCommandLine({L"helper.exe", L"--apply-launcher-update", L"not a handle"});
    ASSERT_TRUE(std::holds_alternative<ReplacementRequest>(unchecked)) << "the value is checked later";
}

TEST(CommandLine, UnrecognisedArguments)
{
    // The lists cover an option without its value, a replacement option with too few or too many
    // companions, wrong letter case, wrong prefix, an empty argument and a stray word. A valid
    // --update in front does not rescue the rest.
    const std::vector<std::wstring> cases[] = {
        {L"L.exe", L"--config"},
        {L"L.exe", L"--update", L"--screenshot"},
        {L"L.exe", L"--apply-launcher-update", L"5", L"--update"},
        {L"L.exe", L"--apply-launcher-update"},
        {L"L.exe", L"--update", L"--apply-launcher-update", L"5"},
        {L"L.exe", L"--UPDATE"},
        {L"L.exe", L"-update"},
        {L"L.exe", L"/update"},
        {L"L.exe", L""},
        {L"L.exe", L"--update", L"extra"},
    };
    for (const auto& arguments : cases) {
        // Calling back() needs a non-empty list, so a case added here must have at least the
        // program name.
        SCOPED_TRACE(::testing::PrintToString(arguments.size()) + " arguments, last: " +
                     ::testing::PrintToString(arguments.back()));
        EXPECT_TRUE(std::holds_alternative<UnrecognisedArgument>(parseCommandLine(arguments)));
    }
}

} // namespace
} // namespace Zelto
