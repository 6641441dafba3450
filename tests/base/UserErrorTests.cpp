/*
 * Checks that an error carries the user's sentence and its technical cause separately, and that
 * cancellation keeps a type of its own. fail throws a UserError whose what() holds just the
 * sentence, while describeError appends the cause in parentheses. throwIfCancelled turns a set
 * flag into CancelledError, and the parallel loop must hand that type on unchanged.
 */
#include "base/Cancellation.h"
#include "base/ParallelForIndex.h"
#include "base/UserError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

TEST(UserError, TheMessageIsTheSentenceAloneAndTheCauseTravelsBeside)
{
    try {
        fail("Cannot write the update journal.", {ErrorCause::Source::LastError, 5, "journal.next"});
        FAIL() << "fail returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot write the update journal.");
        const auto* userError = dynamic_cast<const UserError*>(&error);
        ASSERT_NE(userError, nullptr);
        EXPECT_EQ(userError->cause().source, ErrorCause::Source::LastError);
        EXPECT_EQ(userError->cause().code, 5u);
        EXPECT_EQ(userError->cause().path, std::filesystem::path("journal.next"));
        // The reference has the base type here, so describeError has to find the cause from the
        // object's dynamic type.
        EXPECT_EQ(describeError(error), "Cannot write the update journal. (last error 5; journal.next)");
    }
}

TEST(UserError, DescriptionsNameOnlyWhatIsKnown)
{
    // Last-error codes print in decimal, NTSTATUS values in hexadecimal; an unset code or path
    // leaves no trace, and without either the parentheses vanish.
    EXPECT_EQ(describeError(UserError("Invalid UTF-8 text.")), "Invalid UTF-8 text.");
    EXPECT_EQ(describeError(UserError("A.", {.path = "x"})), "A. (x)");
    EXPECT_EQ(describeError(UserError("B.", {ErrorCause::Source::NtStatus, 0xC0000022, {}})),
              "B. (NTSTATUS 0xC0000022)");
    EXPECT_EQ(describeError(std::runtime_error("plain")), "plain");
}

TEST(Cancellation, ASetFlagRaisesItsOwnTypeWithTheSentence)
{
    CancellationFlag cancel{false};
    EXPECT_NO_THROW(throwIfCancelled(cancel));
    cancel = true;
    try {
        throwIfCancelled(cancel);
        FAIL() << "no cancellation";
    } catch (const CancelledError& error) {
        EXPECT_STREQ(error.what(), "Update cancelled. Your installed client was preserved.");
    }
}

TEST(Cancellation, KeepsItsTypeThroughTheParallelLoop)
{
    // The flag is set before the loop starts, so whichever index runs first already throws.
    CancellationFlag cancel{true};
    EXPECT_THROW(parallelForIndex(64, [&](std::uint32_t) { throwIfCancelled(cancel); }), CancelledError);
}

} // namespace
} // namespace Zelto
