/*
 * Fixes the rules for handling Windows paths as text: finding the root, joining, normalising,
 * trimming and adding the extended-length prefix. Each test walks a table of inputs and expected
 * strings, so the paths need not exist. What counts as the root matters throughout: it decides how
 * a join treats its second part, where a parent step stops and how far trailing separators may be
 * trimmed.
 */
#include "base/WindowsPath.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

// Lets the wide inputs label a failure in SCOPED_TRACE.
std::string narrow(std::wstring_view text)
{
    return std::string(text.begin(), text.end()); // the cases are ASCII
}

TEST(WindowsPath, RootNames)
{
    // A drive alone does not make a path absolute: C: and D:Games lack the separator after the
    // colon and depend on that drive's current folder. For a network path the root name is the
    // server without the share. Three leading separators, or a digit before the colon, give no
    // root name.
    const struct {
        const wchar_t* path;
        const wchar_t* rootName;
        bool absolute;
    } cases[] = {
        {L"C:\\Games", L"C:", true},
        {L"c:/Games", L"c:", true},
        {L"C:\\", L"C:", true},
        {L"D:Games", L"D:", false},
        {L"C:", L"C:", false},
        {L"\\Games", L"", false},
        {L"/Games", L"", false},
        {L"Games", L"", false},
        {L".", L"", false},
        {L"", L"", false},
        {L"\\\\server\\share\\Games", L"\\\\server", true},
        {L"//server/share", L"//server", true},
        {L"\\\\server", L"\\\\server", true},
        {L"\\\\?\\C:\\Games", L"\\\\?", true},
        {L"\\\\.\\pipe\\x", L"\\\\.", true},
        {L"\\\\\\x", L"", false},
        {L"1:\\x", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(windowsRootName(c.path), c.rootName);
        EXPECT_EQ(isAbsoluteWindowsPath(c.path), c.absolute);
    }
}

TEST(WindowsPath, Join)
{
    // An absolute value, or one naming another drive, replaces the base. One that starts with a
    // single separator keeps just the base's root name, so \\server\share\cfg and \Games give
    // \\server\Games. D:Games on a base on D: is appended; the drive letter is compared without
    // case and spelled as in the base. Nothing is normalised, so .. stays.
    const struct {
        const wchar_t* base;
        const wchar_t* value;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\cfg", L".", L"C:\\cfg\\."},
        {L"C:\\cfg", L"client", L"C:\\cfg\\client"},
        {L"C:\\cfg\\", L"client\\", L"C:\\cfg\\client\\"},
        {L"C:\\", L"client", L"C:\\client"},
        {L"C:\\cfg", L"..\\client", L"C:\\cfg\\..\\client"},
        {L"C:\\cfg", L"D:\\Games", L"D:\\Games"},
        {L"C:\\cfg", L"C:\\Games", L"C:\\Games"},
        {L"C:\\cfg", L"\\Games", L"C:\\Games"},
        {L"C:\\cfg", L"/Games", L"C:/Games"},
        {L"\\\\server\\share\\cfg", L"\\Games", L"\\\\server\\Games"},
        {L"C:\\cfg", L"D:Games", L"D:Games"},
        {L"D:\\cfg", L"D:Games", L"D:\\cfg\\Games"},
        {L"D:\\cfg", L"d:Games", L"D:\\cfg\\Games"},
        {L"C:\\cfg", L"\\\\server\\share\\Games", L"\\\\server\\share\\Games"},
        {L"\\\\server\\share\\cfg", L"client", L"\\\\server\\share\\cfg\\client"},
        {L"C:\\cfg", L"\\\\?\\C:\\Games", L"\\\\?\\C:\\Games"},
        {L"C:\\cfg", L"", L"C:\\cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.base) + " + " + narrow(c.value));
        EXPECT_EQ(joinWindowsPath(c.base, c.value), c.joined);
    }
}

TEST(WindowsPath, LexicallyNormal)
{
    // Under a root a surplus .. is dropped; in a relative path it has to stay. In ..\a\..\..\b the
    // a cancels the next .., the one after finds nothing to cancel, and ..\..\b remains. A
    // relative path that cancels out completely becomes a dot.
    const struct {
        const wchar_t* path;
        const wchar_t* normal;
    } cases[] = {
        {L"C:\\Games\\Client", L"C:\\Games\\Client"},
        {L"C:/Games//Client/", L"C:\\Games\\Client\\"},
        {L"C:\\Games\\.\\Client\\.", L"C:\\Games\\Client\\"},
        {L"C:\\Games\\x\\..\\Client", L"C:\\Games\\Client"},
        {L"C:\\Games\\Client\\x\\..", L"C:\\Games\\Client\\"},
        {L"C:\\..\\Games", L"C:\\Games"},
        {L"C:\\Games\\..", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"C:/", L"C:\\"},
        {L"c:\\games", L"c:\\games"},
        {L"\\\\server\\share\\x\\..\\y\\", L"\\\\server\\share\\y\\"},
        {L"//server/share//Games", L"\\\\server\\share\\Games"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\b"},
        {L"..\\a\\..\\..\\b", L"..\\..\\b"},
        {L"a\\..", L"."},
        {L"", L"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(lexicallyNormalWindowsPath(c.path), c.normal);
    }
}

TEST(WindowsPath, TrailingSeparatorsGoUpToTheRoot)
{
    const struct {
        const wchar_t* path;
        const wchar_t* trimmed;
    } cases[] = {
        {L"C:\\Games\\Client\\", L"C:\\Games\\Client"},
        {L"C:\\Games\\Client\\\\/", L"C:\\Games\\Client"},
        {L"C:\\Games\\Client", L"C:\\Games\\Client"},
        {L"C:\\", L"C:\\"},
        {L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"\\\\server\\", L"\\\\server\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(withoutTrailingSeparators(c.path), c.trimmed);
    }
}

TEST(WindowsPath, ExtendedLengthForm)
{
    const struct {
        const wchar_t* path;
        const wchar_t* extended;
    } cases[] = {
        {L"C:\\Games\\Client", L"\\\\?\\C:\\Games\\Client"},
        {L"d:\\", L"\\\\?\\d:\\"},
        {L"C:\\Games\\Client\\", L"\\\\?\\C:\\Games\\Client\\"},
        {L"\\\\server\\share\\Games", L"\\\\?\\UNC\\server\\share\\Games"},
        {L"\\\\?\\C:\\Games", L"\\\\?\\C:\\Games"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        // Not absolute: the platform must still resolve these against the current folder.
        {L"Games\\Client", L"Games\\Client"},
        {L"\\Games", L"\\Games"},
        {L"C:Games", L"C:Games"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(extendedLengthPath(c.path), c.extended);
    }
}

} // namespace
} // namespace Zelto
