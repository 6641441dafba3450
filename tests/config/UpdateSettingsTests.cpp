#include "config/UpdateSettings.h"

#include <gtest/gtest.h>

namespace Zelto {
namespace {

TEST(UpdateSettings, ANameChangeIgnoresOnlyAsciiLetterCase)
{
    struct Case {
        const char* installed;
        const char* client;
        bool changed;
    };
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
