#include "update/Progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace Zelto {
namespace {

TEST(Progress, DefaultRecord)
{
    const Progress progress;
    EXPECT_EQ(progress.statusCode, 1u);
    EXPECT_TRUE(progress.statusText.empty());
    EXPECT_TRUE(progress.detailText.empty());
    EXPECT_EQ(progress.downloadFraction, 0.0);
    EXPECT_EQ(progress.phaseFraction, 0.0);
    EXPECT_EQ(progress.completedBytes, 0u);
    EXPECT_EQ(progress.transferredBytes, 0u);
    EXPECT_EQ(progress.totalBytes, 0u);
    EXPECT_FALSE(progress.readyToStart);
    EXPECT_FALSE(progress.failed);
    EXPECT_TRUE(progress.gameExecutableDigest.empty());
    EXPECT_TRUE(progress.manifestDigest.empty());
    EXPECT_EQ(progress.stamps, nullptr);
}

TEST(Progress, StatusCodesKeepTheirValues)
{
    // Published records are compared against these numbers by the window; no code 7 exists.
    EXPECT_EQ(StatusNotConfiguredFailure, 0u);
    EXPECT_EQ(StatusPreparing, 1u);
    EXPECT_EQ(StatusVerifying, 2u);
    EXPECT_EQ(StatusDownloading, 3u);
    EXPECT_EQ(StatusInstalling, 4u);
    EXPECT_EQ(StatusReady, 5u);
    EXPECT_EQ(StatusStarting, 6u);
    EXPECT_EQ(StatusFailed, 8u);
}

VerifiedFileStamp sampleStamp()
{
    return {"Data/Maps/a.bin", 4096, 0x0001000000001234, 133000000000000000, 133000000000000001, 0xCAFEF00D};
}

TEST(Progress, CopySharesTheStampListAndOutlivesItsSource)
{
    auto source = std::make_unique<Progress>();
    source->statusCode = StatusReady;
    source->statusText = L"Ready";
    source->stamps = std::make_shared<const std::vector<VerifiedFileStamp>>(
        std::vector<VerifiedFileStamp>{sampleStamp(), sampleStamp()});
    const std::vector<VerifiedFileStamp>* shared = source->stamps.get();

    const Progress copy = *source;
    EXPECT_EQ(copy.stamps.get(), shared) << "copies share the list, they do not duplicate it";
    source.reset();

    ASSERT_NE(copy.stamps, nullptr);
    ASSERT_EQ(copy.stamps->size(), 2u);
    EXPECT_EQ(copy.stamps->front(), sampleStamp());
    EXPECT_EQ(copy.statusText, L"Ready");
}

TEST(Progress, StampsAreEqualOnlyWhenAllSixFieldsAre)
{
    EXPECT_EQ(sampleStamp(), sampleStamp());
    const std::function<void(VerifiedFileStamp&)> changes[] = {
        [](VerifiedFileStamp& s) { s.path = "Data/Maps/A.bin"; },
        [](VerifiedFileStamp& s) { s.path += '\0'; },
        [](VerifiedFileStamp& s) { s.size += 1; },
        [](VerifiedFileStamp& s) { s.fileIndex ^= 1ULL << 63; },
        [](VerifiedFileStamp& s) { s.lastWriteTime += 1; },
        [](VerifiedFileStamp& s) { s.changeTime += 1; },
        [](VerifiedFileStamp& s) { s.volumeSerialNumber += 1; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        VerifiedFileStamp changed = sampleStamp();
        changes[i](changed);
        EXPECT_NE(changed, sampleStamp());
    }
}

TEST(Progress, CancellationStopsWithTheSentence)
{
    CancellationFlag cancel{false};
    EXPECT_NO_THROW(throwIfCancelled(cancel));
    cancel = true;
    try {
        throwIfCancelled(cancel);
        FAIL() << "a set flag did not stop";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Update cancelled. Your installed client was preserved.");
    }
}

} // namespace
} // namespace Zelto
