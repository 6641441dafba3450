#include "base/CommandLineText.h"

#include <gtest/gtest.h>

#include <stdexcept>

#ifdef _WIN32
#include "base/UniqueHandle.h"

#include <shellapi.h>
#endif

namespace Zelto {
namespace {

std::string narrow(std::wstring_view text)
{
    std::string result;
    for (const wchar_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

TEST(CommandLineText, QuotesByTheSplittingRules)
{
    const struct {
        const wchar_t* argument;
        const wchar_t* quoted;
    } cases[] = {
        {L"plain", L"\"plain\""},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"C:\\dir\\file", L"\"C:\\dir\\file\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"\\\\", L"\"\\\\\\\\\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedCommandLineArgument(c.argument), c.quoted) << narrow(c.argument);
}

TEST(CommandLineText, ComposesProgramAndArguments)
{
    EXPECT_EQ(composeCommandLine(L"C:\\L\\ZeltoLauncher.exe", {}), L"\"C:\\L\\ZeltoLauncher.exe\"");
    EXPECT_EQ(composeCommandLine(L"C:\\L\\ZeltoLauncher.exe", {L"--config", L"C:\\a b\\c.ini"}),
              L"\"C:\\L\\ZeltoLauncher.exe\" \"--config\" \"C:\\a b\\c.ini\"");
}

TEST(CommandLineText, RefusesWhatCannotBeCarried)
{
    EXPECT_THROW(quotedCommandLineArgument(std::wstring(L"a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(composeCommandLine(L"C:\\a\"b.exe", {}), std::invalid_argument);
    EXPECT_THROW(composeCommandLine(std::wstring(L"C:\\a\0.exe", 9), {}), std::invalid_argument);
    EXPECT_THROW(composeCommandLine(L"C:\\a.exe", {std::wstring(L"x\0--update", 10)}), std::invalid_argument);
}

#ifdef _WIN32
// Arguments that a naive "quote around it" would split, join or end early.
const std::wstring hostileArguments[] = {
    L"C:\\Games\\QOR Zelto\\launcher.ini",
    L"",
    L" ",
    L"C:\\cfg dir\\",
    L"C:\\cfg\\\\",
    L"a\"b",
    L"\\\"",
    L"a\\\\\"b c",
    L"\" --update \"",
    L"--update",
    L"\t\n",
    L"C:\\Spiel\u00e9\\\u6e38\u620f.ini",
    L"%PATH% ^& | <>",
};

// The platform's own splitting gives back exactly the arguments, each whole.
TEST(CommandLineText, SplitsBackIntoTheSameArguments)
{
    const std::wstring program = L"C:\\Games\\QOR Zelto\\ZeltoLauncher.exe";
    std::vector<std::wstring> arguments(std::begin(hostileArguments), std::end(hostileArguments));
    const std::wstring commandLine = composeCommandLine(program, arguments);
    int count = 0;
    const UniqueLocalMemory list(CommandLineToArgvW(commandLine.c_str(), &count));
    ASSERT_TRUE(list);
    const auto* const* argv = static_cast<wchar_t**>(list.get());
    ASSERT_EQ(count, static_cast<int>(arguments.size() + 1));
    EXPECT_EQ(argv[0], program);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(argv[i + 1], arguments[i]) << "argument " << i << ": " << narrow(arguments[i]);
}
#endif

} // namespace
} // namespace Zelto
