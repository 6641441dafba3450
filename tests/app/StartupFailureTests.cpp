#include "app/StartupFailure.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace Zelto {
namespace {

HWND ownErrorBox()
{
    const HWND box = FindWindowW(L"#32770", L"QOR Zelto Launcher");
    DWORD process = 0;
    GetWindowThreadProcessId(box, &process);
    return box && process == GetCurrentProcessId() ? box : nullptr;
}

TEST(StartupFailure, TheBoxWaitsForThePlayerAfterTheWindowAskedTheThreadToQuit)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display: message boxes cannot appear (scripts/test.sh starts one)";
    const TestSupport::ScratchFolder scratch;

    // What tearing the launcher window down on the failure's way out leaves behind.
    PostQuitMessage(0);
    std::atomic<bool> shownAfterASecond{false};
    std::thread player([&] {
        HWND box = nullptr;
        for (int tries = 0; tries < 300 && !box; ++tries) {
            Sleep(100);
            box = ownErrorBox();
        }
        if (!box)
            return;
        Sleep(1000);
        shownAfterASecond = IsWindow(box) && IsWindowVisible(box);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    reportStartupFailure("Cannot present the per-pixel transparent launcher.", scratch.path(), false);
    player.join();

    EXPECT_TRUE(shownAfterASecond) << "the box closed before the player answered it";
    std::ifstream log(scratch.path() / "launcher.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
              "Cannot present the per-pixel transparent launcher.\r\n");
}

} // namespace
} // namespace Zelto
