/*
 * Checks that an InstanceLock keeps out a second one for the same folder until its owner is
 * destroyed, and that it is a named mutex which can be opened from outside the class.
 */
#include "app/InstanceLock.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace Zelto {
namespace {

void expectRefused(std::wstring_view folder)
{
    try {
        InstanceLock second(folder);
        ADD_FAILURE() << "a second lock was granted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "A launcher is already using this client folder.");
    }
}

TEST(InstanceLock, OneLauncherPerFolder)
{
    // The optional lets the test end the first lock's lifetime halfway through with reset().
    std::optional<InstanceLock> first(std::in_place, L"C:\\zelto-lock-test\\Client");
    expectRefused(L"C:\\zelto-lock-test\\Client");
    expectRefused(L"c:\\ZELTO-LOCK-TEST\\client");
    EXPECT_NO_THROW(InstanceLock(L"C:\\zelto-lock-test\\Client\\")) << "another spelling, another lock";
    EXPECT_NO_THROW(InstanceLock(L"C:\\zelto-lock-test\\Other"));

    first.reset();
    EXPECT_NO_THROW(InstanceLock(L"C:\\zelto-lock-test\\Client")) << "released with its owner";
}

TEST(InstanceLock, IsANamedMutexInTheLocalNamespace)
{
    const InstanceLock lock(L"C:\\Games\\Client");
    // The name is spelled out instead of computed, so this also fails if the lock and the pinned
    // name drift apart.
    const UniqueHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QORZeltoLauncher_15430444208650872804"));
    EXPECT_TRUE(opened) << "error " << GetLastError();
}

} // namespace
} // namespace Zelto
