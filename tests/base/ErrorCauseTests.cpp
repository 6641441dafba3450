// Real platform failures carry their last error and path beside the unchanged sentence.
#include "../support/ScratchFolder.h"
#include "base/DurableFile.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

namespace Zelto {
namespace {

// The cause of the UserError that action raises; fails the test when there is none.
ErrorCause causeOf(const std::function<void()>& action, const std::string& sentence)
{
    try {
        action();
    } catch (const UserError& error) {
        EXPECT_EQ(error.what(), sentence);
        return error.cause();
    }
    ADD_FAILURE() << "no UserError";
    return {};
}

TEST(ErrorCause, AMissingFileNamesItsLastErrorAndPath)
{
    const TestSupport::ScratchFolder folder;
    const auto missing = folder.path() / "missing.bin";
    const ErrorCause cause = causeOf([&] { flushFileToDisk(missing); },
                                     "Cannot open a staged file for durable installation.");
    EXPECT_EQ(cause.source, ErrorCause::Source::LastError);
    EXPECT_EQ(cause.code, DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(cause.path, missing);
}

TEST(ErrorCause, ALockedDestinationNamesTheDestination)
{
    const TestSupport::ScratchFolder folder;
    const auto source = folder.write("new.bin", "new");
    const auto destination = folder.write("game.exe", "old");
    const UniqueFile open(CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open);
    const ErrorCause cause = causeOf([&] { moveFileDurable(source, destination); },
                                     "A client file is locked or cannot be replaced. Close the game and retry.");
    EXPECT_EQ(cause.source, ErrorCause::Source::LastError);
    EXPECT_NE(cause.code, 0u);
    EXPECT_EQ(cause.path, destination);
}

} // namespace
} // namespace Zelto
