// The environment block of a started game: inherited entries without any launch-context entry,
// the one new entry, in the platform's case-insensitive order.
#include "launch/LaunchEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zelto {
namespace {

// The entries of a built block, checking its double-zero end on the way.
std::vector<std::wstring> entriesOf(const std::wstring& block)
{
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
    std::vector<std::wstring> entries;
    for (const auto entry : environmentEntries(block.c_str()))
        entries.emplace_back(entry);
    return entries;
}

struct EnvironmentCase {
    const char* name;
    std::vector<std::wstring_view> inherited;
    std::vector<std::wstring> expected;
};

const EnvironmentCase environmentCases[] = {
    {"nothing inherited", {}, {L"ZELTO_LAUNCH_CONTEXT=1234"}},
    {"entries are sorted around the new one",
     {L"windir=C:\\windows", L"PATH=C:\\x", L"ALLUSERSPROFILE=C:\\p"},
     {L"ALLUSERSPROFILE=C:\\p", L"PATH=C:\\x", L"windir=C:\\windows", L"ZELTO_LAUNCH_CONTEXT=1234"}},
    {"an inherited entry of the same name in another letter case is replaced",
     {L"Zelto_Launch_Context=77", L"PATH=C:\\x", L"zelto_launch_context=", L"ZELTO_LAUNCH_CONTEXT=9"},
     {L"PATH=C:\\x", L"ZELTO_LAUNCH_CONTEXT=1234"}},
    {"names that only begin like it stay",
     {L"ZELTO_LAUNCH_CONTEXTS=1", L"ZELTO_LAUNCH_CONTEX=2", L"XZELTO_LAUNCH_CONTEXT=3"},
     {L"XZELTO_LAUNCH_CONTEXT=3", L"ZELTO_LAUNCH_CONTEX=2", L"ZELTO_LAUNCH_CONTEXT=1234",
      L"ZELTO_LAUNCH_CONTEXTS=1"}},
    {"per-drive folder entries stay and sort before letters",
     {L"PATH=C:\\x", L"=C:=C:\\games", L"=ExitCode=00000000"},
     {L"=C:=C:\\games", L"=ExitCode=00000000", L"PATH=C:\\x", L"ZELTO_LAUNCH_CONTEXT=1234"}},
    // _wcsicmp folds to lower case, so "_" (0x5F) sorts before letters ("b" is 0x62); folding
    // to upper case would put it after them ("B" is 0x42).
    {"punctuation between the two alphabets sorts as against lower case",
     {L"AB=1", L"A_B=2", L"a[=3"},
     {L"a[=3", L"A_B=2", L"AB=1", L"ZELTO_LAUNCH_CONTEXT=1234"}},
};

TEST(LaunchEnvironment, KeepsInheritedEntriesAddsOneContextEntryAndSorts)
{
    for (const auto& c : environmentCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entriesOf(buildLaunchEnvironment(c.inherited, 1234)), c.expected);
    }
}

TEST(LaunchEnvironment, HandleValueIsPlainDecimal)
{
    EXPECT_EQ(entriesOf(buildLaunchEnvironment({}, 0xFFFFFFFFFFFFFFFFull)),
              std::vector<std::wstring>{L"ZELTO_LAUNCH_CONTEXT=18446744073709551615"});
    EXPECT_EQ(entriesOf(buildLaunchEnvironment({}, 4)), std::vector<std::wstring>{L"ZELTO_LAUNCH_CONTEXT=4"});
}

TEST(LaunchEnvironment, EntriesOfABlockEndAtTheEmptyOne)
{
    const wchar_t block[] = L"A=1\0=C:=C:\\\0B=\0\0C=ignored\0";
    const auto entries = environmentEntries(block);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], L"A=1");
    EXPECT_EQ(entries[1], L"=C:=C:\\");
    EXPECT_EQ(entries[2], L"B=");
    EXPECT_TRUE(environmentEntries(L"").empty());
}

TEST(LaunchEnvironment, OrderFoldsOnlyAsciiLetters)
{
    EXPECT_FALSE(environmentEntryLess(L"path=1", L"PATH=1"));
    EXPECT_FALSE(environmentEntryLess(L"PATH=1", L"path=1"));
    EXPECT_TRUE(environmentEntryLess(L"A", L"AB"));
    EXPECT_TRUE(environmentEntryLess(L"Z=1", L"\u00e9=1")); // U+00E9 is above every ASCII unit
    EXPECT_TRUE(environmentEntryLess(L"=D:", L"A"));
}

} // namespace
} // namespace Zelto
