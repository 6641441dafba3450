#pragma once

#include "ui/LauncherSkin.h"

#include <gtest/gtest.h>

namespace Zelto::TestSupport {

// GDI+ for the whole test program, as the window runs it for the whole launcher.
class GdiplusSession : public testing::Environment {
public:
    void SetUp() override
    {
        const Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

} // namespace Zelto::TestSupport
