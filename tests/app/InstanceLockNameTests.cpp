/*
 * Pins the exact mutex names made from a folder's text, so a changed hash or folding rule shows up
 * as a different number. The text is taken as it stands, and a trailing backslash or a forward
 * slash gives another name. Only the letter case of ASCII letters is ignored.
 */
#include "app/InstanceLockName.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

TEST(InstanceLockName, KnownFolders)
{
    EXPECT_EQ(instanceLockName(L"C:\\Games\\Client"), L"Local\\QORZeltoLauncher_15430444208650872804");
    EXPECT_EQ(instanceLockName(L"C:\\Games\\Client\\"), L"Local\\QORZeltoLauncher_18266054060440960424");
}

TEST(InstanceLockName, OnlyAsciiLetterCaseIsFolded)
{
    EXPECT_EQ(instanceLockName(L"c:\\games\\client"), instanceLockName(L"C:\\Games\\Client"));
    EXPECT_EQ(instanceLockName(L"C:\\GAMES\\CLIENT"), instanceLockName(L"C:\\Games\\Client"));

    // Built from code points, so the test does not depend on the encoding of the source file.
    const std::wstring upperEAcute = L"C:\\" + std::wstring(1, wchar_t(0xC9));
    const std::wstring lowerEAcute = L"C:\\" + std::wstring(1, wchar_t(0xE9));
    EXPECT_NE(instanceLockName(upperEAcute), instanceLockName(lowerEAcute));
    EXPECT_NE(instanceLockName(L"C:\\Games\\Client"), instanceLockName(L"C:/Games/Client"));
    EXPECT_NE(instanceLockName(L"C:\\Games\\Client"), instanceLockName(L"D:\\Games\\Client"));
}

TEST(InstanceLockName, EmptyFolderHashesTheStartValue)
{
    EXPECT_EQ(instanceLockName(L""), L"Local\\QORZeltoLauncher_1469598103934665603");
}

} // namespace
} // namespace Zelto
