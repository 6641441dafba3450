// This test program carries no embedded configuration of its own.
#include "config/LauncherConfiguration.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Zelto {
namespace {

TEST(LauncherConfiguration, MissingEmbeddedConfigurationIsReportedEveryTime)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            readLauncherSetting({}, L"Launcher", L"InstallDirectory", L".");
            FAIL() << "a configuration was read from a program without one";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The launcher configuration resource is missing.");
        }
    }
    EXPECT_EQ(readLauncherSetting(L"C:\\no-such-folder\\launcher.ini", L"Launcher", L"Manifest", L"manifest.txt"),
              L"manifest.txt")
        << "a named file does not need the embedded configuration";
}

} // namespace
} // namespace Zelto
