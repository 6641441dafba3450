/*
 * Checks how Windows paths are normalised and compared, and how a changed executable name is
 * detected. normalizeWindowsPath() is held to exact text with its letter case kept, while
 * sameWindowsPath() is asked only for a verdict, which ignores case as well.
 * executableNameChanged() takes its two names from an UpdateSettings and folds ASCII letters
 * alone, so an accented letter in another case is the same in a path but a change in a name.
 */
#include "launch/GameExecutable.h"
#include "launch/WindowsPathCompare.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

struct NormalCase {
    const wchar_t* path;
    const wchar_t* normal;
};

// The root of a network path is server and share together, so "..\.." after them stops there. A
// trailing backslash is dropped, except after a bare drive, where it is part of the root.
const NormalCase normalCases[] = {
    {L"C:\\Games\\Client\\QORH.exe", L"C:\\Games\\Client\\QORH.exe"},
    {L"C:/Games/Client/QORH.exe", L"C:\\Games\\Client\\QORH.exe"},
    {L"C:\\Games\\\\Client\\\\\\QORH.exe", L"C:\\Games\\Client\\QORH.exe"},
    {L"C:\\Games\\.\\Client\\QORH.exe", L"C:\\Games\\Client\\QORH.exe"},
    {L"C:\\Games\\Other\\..\\Client\\QORH.exe", L"C:\\Games\\Client\\QORH.exe"},
    {L"C:\\..\\..\\QORH.exe", L"C:\\QORH.exe"},
    {L"C:\\Games\\Client\\", L"C:\\Games\\Client"},
    {L"C:\\", L"C:\\"},
    {L"\\\\server\\share\\Games\\QORH.exe", L"\\\\server\\share\\Games\\QORH.exe"},
    {L"//server/share/../../QORH.exe", L"\\\\server\\share\\QORH.exe"},
    {L"\\\\server\\share\\a\\..\\..\\b", L"\\\\server\\share\\b"},
};

TEST(WindowsPathCompare, NormalizesSeparatorsAndDotElementsWithoutClimbingAboveTheRoot)
{
    for (const auto& c : normalCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(normalizeWindowsPath(c.path), c.normal);
    }
}

TEST(WindowsPathCompare, ComparesWithoutRegardToCaseSeparatorsOrDots)
{
    EXPECT_TRUE(sameWindowsPath(L"C:\\Games\\Client\\QORH.exe", L"c:/games/CLIENT/./qorh.EXE"));
    EXPECT_TRUE(sameWindowsPath(L"C:\\Games\\Client\\QORH.exe", L"C:\\Games\\x\\..\\Client\\QORH.exe"));
    // 0xC9 and 0xE9 are the capital and small form of one accented letter, so path folding has to
    // reach beyond ASCII.
    EXPECT_TRUE(sameWindowsPath(L"C:\\\xC9t\xE9\\a.exe", L"C:\\\xE9T\xC9\\A.EXE"));
    EXPECT_FALSE(sameWindowsPath(L"C:\\Games\\Client\\QORH.exe", L"D:\\Games\\Client\\QORH.exe"));
    EXPECT_FALSE(sameWindowsPath(L"C:\\Games\\Client\\QORH.exe", L"C:\\Games\\Client2\\QORH.exe"));
}

TEST(GameExecutable, ANameChangeIgnoresOnlyAsciiLetterCase)
{
    struct Case {
        const char* installed;
        const char* client;
        bool changed;
    };
    // With no installed name recorded there is nothing to differ from, so the empty case is no
    // change. A trailing space does count.
    const Case cases[] = {
        {"", "QORH.exe", false},
        {"QORH.exe", "QORH.exe", false},
        {"qorh.EXE", "QORH.exe", false},
        {"QORZelto.exe", "QORH.exe", true},
        {"QORH.exe ", "QORH.exe", true},
        {"\xC3\x89.exe", "\xC3\xA9.exe", true}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " / " + c.client);
        UpdateSettings settings;
        settings.installedExecutable = c.installed;
        settings.clientExecutable = c.client;
        EXPECT_EQ(executableNameChanged(settings), c.changed);
    }
}

} // namespace
} // namespace Zelto
