#include "update/TransportBundles.h"

#include "manifest/Digest.h"
#include "net/HttpStatusError.h"
#include "net/UpdateHttpClient.h"

#include "../support/FaultServer.h"
#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Staging from bundles that an earlier run left in the cache, where nothing may be fetched (the
// payload URL points at a loopback port where nothing answers), and staging that cuts such a
// bundle while the fault server serves the next one.
namespace Zelto {
namespace {

using namespace std::chrono_literals;
using TestSupport::ScratchFolder;

std::string digestOf(const std::string& content)
{
    std::uint8_t digest[32];
    EXPECT_TRUE(hashBytes(content.data(), content.size(), digest));
    return digestToHex(digest);
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Twenty files of one bundle (enough for the parallel cut) and one small file of another.
struct BundledRelease {
    ReleaseManifest release;
    std::vector<std::string> contents;
    std::string packBytes;

    BundledRelease()
    {
        std::uint64_t offset = 0;
        for (int i = 0; i < 20; ++i) {
            std::string content = i == 7 ? "" : std::string(1000 + 50'000 * i, char('a' + i));
            release.files.push_back({"data/f" + std::to_string(i) + ".bin", HexDigest(digestOf(content)), content.size(), 0, offset});
            offset += content.size();
            packBytes += content;
            contents.push_back(std::move(content));
        }
        contents.push_back("small");
        release.files.push_back({"small.txt", HexDigest(digestOf("small")), 5, 1, 0});
        release.bundles = {{"pack/one", HexDigest(digestOf(packBytes)), packBytes.size()},
                           {"two", HexDigest(digestOf("small")), 5}};
        release.version = "1";
    }
};

struct Run {
    std::vector<std::wstring> statusTexts;
    std::uint64_t totalBytes = 0;
    std::uint64_t transferredBytes = 0;
};

Run stage(const BundledRelease& bundled, const std::vector<ManifestEntry>& installSet,
          const std::filesystem::path& cache)
{
    UpdateSettings payload;
    payload.baseUrl = L"http://127.0.0.1:9/";
    payload.allowLoopbackHttp = true;
    UpdateHttpClient http;
    Progress progress;
    CancellationFlag cancel{false};
    Run run;
    stageTransportBundles(http, payload, bundled.release, installSet, cache, progress, cancel,
                          [&](const Progress& p) { run.statusTexts.push_back(p.statusText); });
    run.totalBytes = progress.totalBytes;
    run.transferredBytes = progress.transferredBytes;
    return run;
}

TEST(TransportBundles, AVerifiedStagedBundleIsCutInParallelAndDeleted)
{
    ScratchFolder cache;
    const BundledRelease bundled;
    cache.write("bundles/pack/one", bundled.packBytes);
    std::vector<ManifestEntry> installSet(bundled.release.files.begin(), bundled.release.files.begin() + 20);

    const auto run = stage(bundled, installSet, cache.path());
    EXPECT_EQ(run.totalBytes, bundled.packBytes.size()) << "the unneeded bundle is not counted";
    EXPECT_EQ(run.transferredBytes, 0u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readAll(cache.path() / "download" / "data" / ("f" + std::to_string(i) + ".bin")), bundled.contents[i]);
    EXPECT_FALSE(std::filesystem::exists(cache.path() / "bundles" / "pack" / "one"));
    ASSERT_EQ(run.statusTexts.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(run.statusTexts[i], L"Preparing client files (" + std::to_wstring(i + 1) + L" / 20)...");
}

TEST(TransportBundles, EveryFileAlreadyStagedReportsEachBundleOnceWithoutARequest)
{
    ScratchFolder cache;
    const BundledRelease bundled;
    for (std::size_t i = 0; i < bundled.release.files.size(); ++i)
        cache.write(std::filesystem::path("download") / bundled.release.files[i].path, bundled.contents[i]);

    const auto run = stage(bundled, bundled.release.files, cache.path());
    EXPECT_EQ(run.statusTexts, (std::vector<std::wstring>{L"Using verified staged files...",
                                                          L"Using verified staged files..."}));
    EXPECT_EQ(run.transferredBytes, 0u);
}

TEST(TransportBundles, OnlyInvalidStagedFilesAreCutAgain)
{
    ScratchFolder cache;
    const BundledRelease bundled;
    cache.write("bundles/pack/one", bundled.packBytes);
    cache.write("download/data/f3.bin", "damaged");
    cache.write("download/data/f4.bin", bundled.contents[4]);
    const std::vector<ManifestEntry> installSet{bundled.release.files[3], bundled.release.files[4]};

    const auto run = stage(bundled, installSet, cache.path());
    EXPECT_EQ(readAll(cache.path() / "download" / "data" / "f3.bin"), bundled.contents[3]);
    EXPECT_EQ(run.statusTexts, (std::vector<std::wstring>{L"Preparing client files (2 / 2)..."}))
        << "the valid staged file counts first";
}

// An earlier launcher staged the game executable with the attributes of its old-named copy.
// Windows refuses to open a read-only or hidden file anew, which would fail every later run;
// Wine opens it and keeps both attributes, which is what this looks at.
TEST(TransportBundles, AReadOnlyHiddenStagedLeftoverIsReplacedByAPlainFile)
{
    constexpr DWORD readOnlyHidden = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    ScratchFolder cache;
    const BundledRelease bundled;
    cache.write("bundles/pack/one", bundled.packBytes);
    const auto leftover = cache.write("download/data/f3.bin", "from an earlier release");
    ASSERT_TRUE(SetFileAttributesW(leftover.c_str(), readOnlyHidden));

    stage(bundled, {bundled.release.files[3]}, cache.path());
    EXPECT_EQ(readAll(leftover), bundled.contents[3]);
    EXPECT_EQ(GetFileAttributesW(leftover.c_str()) & readOnlyHidden, 0u);
    SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_NORMAL); // else it outlasts the scratch folder
}

TEST(TransportBundles, ADamagedStagedBundleIsFetchedAgain)
{
    ScratchFolder cache;
    const BundledRelease bundled;
    cache.write("bundles/two", "smalX");
    try {
        stage(bundled, {bundled.release.files[20]}, cache.path());
        FAIL() << "a damaged bundle was used";
    } catch (const std::runtime_error& error) {
        // The download from a port where nothing answers fails three times.
        EXPECT_STREQ(error.what(), "Cannot reach the update server. Check your connection and retry.");
    }
}

// "pack/one", left verified in the cache by an earlier run, is cut while "two" is fetched from
// the fault server.
class StagingWhileTheNextBundleIsFetched : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.reset();
        cache_.write("bundles/pack/one", bundled_.packBytes);
    }

    // The first files of "pack/one" and the file of "two".
    std::vector<ManifestEntry> installSet(std::size_t filesOfPackOne) const
    {
        std::vector<ManifestEntry> files(bundled_.release.files.begin(),
                                         bundled_.release.files.begin() + std::ptrdiff_t(filesOfPackOne));
        files.push_back(bundled_.release.files[20]);
        return files;
    }

    // The sentence the staging fails with. Once it has failed, nothing of it may run on: no
    // report comes later.
    std::string stagingFailure(const std::vector<ManifestEntry>& installSet,
                               const std::function<void(const Progress&)>& onReport)
    {
        std::atomic<int> reports{0};
        try {
            stageFrom(installSet, [&](const Progress& p) {
                ++reports;
                onReport(p);
            });
        } catch (const std::exception& error) {
            const int reportsAtFailure = reports.load();
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(reports.load(), reportsAtFailure) << "a report after the staging had failed";
            return error.what();
        }
        ADD_FAILURE() << "the staging succeeded";
        return {};
    }

    void stageFrom(const std::vector<ManifestEntry>& installSet, const std::function<void(const Progress&)>& onReport)
    {
        UpdateSettings payload;
        payload.baseUrl = server_.url();
        payload.allowLoopbackHttp = true;
        UpdateHttpClient http;
        Progress progress;
        stageTransportBundles(http, payload, bundled_.release, installSet, cache_.path(), progress, cancel_, onReport);
    }

    std::size_t requestsForTwo() const
    {
        std::size_t count = 0;
        for (const auto& request : server_.log().requests)
            count += request.line.starts_with("GET /bundles/two ");
        return count;
    }

    static bool preparing(const Progress& p) { return p.statusText.starts_with(L"Preparing client files"); }

    Testing::FaultServer server_;
    ScratchFolder cache_;
    const BundledRelease bundled_;
    CancellationFlag cancel_{false};
};

// The cut is slowed down by its own reports (15 files, cut on the calling thread) so that the
// three failed attempts end while it runs.
TEST_F(StagingWhileTheNextBundleIsFetched, AFailedFetchStopsTheCutAndEndsWithTheFetchSentence)
{
    server_.script("/bundles/two", R"([{"status": 503}, {"status": 503}, {"status": 503}])");
    int prepared = 0;
    const auto sentence = stagingFailure(installSet(15), [&](const Progress& p) {
        if (preparing(p)) {
            ++prepared;
            std::this_thread::sleep_for(400ms);
        }
    });
    EXPECT_EQ(sentence, HttpStatusError(503).what());
    EXPECT_EQ(requestsForTwo(), 3u);
    EXPECT_LT(prepared, 15) << "the cut went on after the fetch had failed";
    EXPECT_TRUE(std::filesystem::exists(cache_.path() / "bundles" / "pack" / "one")) << "kept for the next run";
}

// The server drips the bundle: the fetch only ends because the staging stops it.
TEST_F(StagingWhileTheNextBundleIsFetched, AFailedCutStopsTheFetchInFlight)
{
    server_.script("/bundles/two", R"([{"size": 5, "drip_after": 1, "drip_every_ms": 3000}])");
    std::filesystem::create_directories(cache_.path() / "download" / "data" / "f2.bin");
    const auto sentence = stagingFailure(installSet(3), [](const Progress&) {});
    EXPECT_EQ(sentence, "Cannot prepare a packaged client file.");
    EXPECT_LE(requestsForTwo(), 1u) << "a stopped fetch is not tried again";
}

// "two" arrives byte by byte while "pack/one" is cut (slowed down by its own reports): the
// reports of both go on, but their texts stay the cut's until it ends, rather than the two
// steps' texts in turn.
TEST_F(StagingWhileTheNextBundleIsFetched, TheTextsStayTheCutsWhileTheNextBundleArrivesBesideIt)
{
    server_.script("/bundles/two", R"([{"text": "small", "drip_after": 1, "drip_every_ms": 150}])");
    std::vector<std::wstring> texts;
    stageFrom(installSet(15), [&](const Progress& p) {
        texts.push_back(p.statusText);
        if (preparing(p))
            std::this_thread::sleep_for(100ms);
    });
    const auto isPreparing = [](const std::wstring& text) { return text.starts_with(L"Preparing client files"); };
    const auto first = std::ranges::find_if(texts, isPreparing);
    const auto last = std::ranges::find_if(texts.rbegin(), texts.rend(), isPreparing).base();
    EXPECT_EQ(std::count(first, last, std::wstring(L"Downloading client packages...")), 0);
    EXPECT_GT(last - first, 16) << "no report of the download came during the cut";
    EXPECT_TRUE(std::filesystem::exists(cache_.path() / "download" / bundled_.release.files[20].path));
}

TEST_F(StagingWhileTheNextBundleIsFetched, CancellingDuringTheFetchEndsItWithoutAnotherAttempt)
{
    server_.script("/bundles/two", R"([{"size": 5, "drip_after": 1, "drip_every_ms": 3000}])");
    const auto sentence = stagingFailure(installSet(3), [&](const Progress& p) {
        if (p.statusText == L"Downloading client packages...")
            cancel_ = true;
    });
    EXPECT_EQ(sentence, cancelledMessage);
    EXPECT_EQ(requestsForTwo(), 1u);
}

} // namespace
} // namespace Zelto
