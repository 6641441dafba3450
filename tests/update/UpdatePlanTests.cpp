/*
 * Checks the planning steps of an update and the retry policy for downloads, with no server or
 * client folder involved. The plan tests follow the data: settings become the URLs for payload and
 * packs, flags pick the files to install, those files pick the bundles to fetch, and sizes turn
 * into the free space needed. The retry tests pass in an action that throws, count its runs and
 * set the cancellation flag at different moments.
 */
#include "update/RetryPolicy.h"
#include "update/UpdatePlan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Zelto {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

// All entries share one dummy digest, so tests can tell them apart only by path, size, bundle
// index and offset.
ManifestEntry file(std::string path, std::uint64_t size, std::optional<std::uint32_t> bundle = {},
                   std::uint64_t offset = 0)
{
    return {std::move(path), HexDigest(std::string(64, 'a')), size, bundle, offset};
}

TEST(PayloadSettings, ReleaseFolderBelowTheReleaseBaseUrl)
{
    // An empty release base URL leaves the base URL as it was. Otherwise the version becomes one
    // folder below it, percent-encoded byte by byte: the space turns into %20 and the bytes C3 A9
    // into %C3%A9. The result ends in one slash whether or not the setting had one.
    const struct {
        const wchar_t* releaseBaseUrl;
        const char* version;
        const wchar_t* expected;
    } cases[] = {
        {L"", "1.2 3", L"http://127.0.0.1:8080/current/"},
        {L"http://127.0.0.1:8080/releases", "1.2 3", L"http://127.0.0.1:8080/releases/1.2%203/"},
        {L"https://cdn.example/releases/", "v\xC3\xA9", L"https://cdn.example/releases/v%C3%A9/"},
    };
    for (const auto& c : cases) {
        UpdateSettings settings;
        settings.baseUrl = L"http://127.0.0.1:8080/current/";
        settings.releaseBaseUrl = c.releaseBaseUrl;
        settings.clientExecutable = "Game.exe";
        const auto payload = payloadSettingsFor(settings, c.version);
        EXPECT_EQ(payload.baseUrl, c.expected);
        EXPECT_EQ(payload.clientExecutable, "Game.exe") << "everything else is kept";
    }
}

TEST(ChunkStoreSettings, PacksBelowTheReleaseBaseUrlOrTheFlatFolder)
{
    // The base URL is used only when the release base URL is empty. Rows one and three lack the
    // final slash, which has to be added before packs/.
    const struct {
        const wchar_t* baseUrl;
        const wchar_t* releaseBaseUrl;
        const wchar_t* expected;
    } cases[] = {
        {L"http://127.0.0.1:8080/current/", L"http://127.0.0.1:8080/releases", L"http://127.0.0.1:8080/releases/packs/"},
        {L"http://127.0.0.1:8080/current/", L"https://cdn.example/releases/", L"https://cdn.example/releases/packs/"},
        {L"http://127.0.0.1:8080/flat", L"", L"http://127.0.0.1:8080/flat/packs/"},
    };
    for (const auto& c : cases) {
        UpdateSettings settings;
        settings.baseUrl = c.baseUrl;
        settings.releaseBaseUrl = c.releaseBaseUrl;
        settings.allowLoopbackHttp = true;
        const auto store = chunkStoreSettingsFor(settings);
        EXPECT_EQ(store.baseUrl, c.expected);
        EXPECT_TRUE(store.allowLoopbackHttp) << "everything else is kept";
    }
}

TEST(InstallSet, KeepsFlaggedEntriesInManifestOrderAndSumsTheirSizes)
{
    const std::vector<ManifestEntry> files{file("a", 1), file("b", 20), file("c", 300), file("d", 4000)};
    // Flags match files by position: dropping b leaves 1 + 300 + 4000 = 4301.
    const auto installSet = selectInstallSet(files, {1, 0, 1, 1});
    ASSERT_EQ(installSet.size(), 3u);
    EXPECT_EQ(installSet[0].path, "a");
    EXPECT_EQ(installSet[1].path, "c");
    EXPECT_EQ(installSet[2].path, "d");
    EXPECT_EQ(sumOfSizes(installSet), 4301u);
}

TEST(BundleGrouping, OnlyBundlesWithNeededFilesInDeclarationOrder)
{
    ReleaseManifest release;
    release.bundles = {{"pack/b", {}, 30}, {"a", {}, 5}, {"unused", {}, 1000}, {"c", {}, 7}};
    // The third argument is an index into release.bundles. y needs bundle 3 before w needs bundle
    // 1, so finding a ahead of c proves that the declarations set the order, not the first file to
    // need a bundle. The needed sizes are 30, 5 and 7: 42 in all, 37 for the two largest.
    const std::vector<ManifestEntry> installSet{file("x", 10, 0, 0), file("y", 3, 3, 4), file("z", 20, 0, 10),
                                                file("w", 5, 1, 0)};
    const auto needed = groupByBundle(release, installSet);
    ASSERT_EQ(needed.size(), 3u);
    EXPECT_EQ(needed[0].bundle->name, "pack/b");
    ASSERT_EQ(needed[0].files.size(), 2u);
    EXPECT_EQ(needed[0].files[0]->path, "x");
    EXPECT_EQ(needed[0].files[1]->path, "z");
    EXPECT_EQ(needed[1].bundle->name, "a");
    EXPECT_EQ(needed[2].bundle->name, "c");
    EXPECT_EQ(sumOfBundleSizes(needed), 42u) << "the unused bundle is not counted";
    EXPECT_EQ(twoLargestNeededBundles(needed), 37u) << "the unused bundle is not counted";
}

TEST(BundleGrouping, RoomForTheTwoLargestNeededBundles)
{
    const struct {
        const char* name;
        std::vector<std::uint64_t> sizes;
        std::uint64_t expected;
    } cases[] = {
        {"no bundle", {}, 0},
        {"one bundle alone", {30}, 30},
        {"the two largest wherever they are declared", {5, 30, 7, 12}, 42},
        {"two of the same size", {9, 20, 20}, 40},
        {"the largest declared last", {3, 8, 50}, 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ManifestBundle> bundles;
        for (const auto size : c.sizes)
            bundles.push_back({"b" + std::to_string(bundles.size()), {}, size});
        // Filled only once bundles is complete, because each entry keeps a pointer into that
        // vector and a later push_back could move its elements.
        std::vector<NeededBundle> needed;
        for (const auto& bundle : bundles)
            needed.push_back({&bundle, {}});
        EXPECT_EQ(twoLargestNeededBundles(needed), c.expected);
    }
}

TEST(BundleGrouping, Format1FilesNeedNoBundle)
{
    const ReleaseManifest format1{"1", {file("a", 1), file("b", 2)}, {}, {}};
    EXPECT_TRUE(groupByBundle(format1, format1.files).empty());
}

TEST(FreeSpacePlan, TableOfVolumeLayouts)
{
    // On two volumes the expected numbers fit a walk over the files in order: the cache starts
    // with all staged bytes, gains the installed size of each replaced file, then loses its staged
    // copy, while the client folder changes by new minus old size. For the shrinking files the
    // cache goes 2, 4, 3, 5, 4 GiB, so it needs 5. With a growing by 2 GiB before b frees 3, the
    // client folder still needs 2.
    const struct {
        const char* name;
        std::vector<ManifestEntry> installSet;
        std::map<std::string, std::uint64_t> installed;
        std::uint64_t bundleRoom;
        bool differentVolumes;
        SpaceNeeds expected;
    } cases[] = {
        {"one volume: only the cache, staged bytes plus the room for bundles",
         {file("a", 2 * GiB), file("b", GiB)}, {{"a", 5 * GiB}}, 100 * MiB, false,
         {3 * GiB + 100 * MiB, 0}},
        {"other volume: 1 GiB replaced by 1.5 GiB", {file("big", 3 * GiB / 2)}, {{"big", GiB}}, 0,
         true, {5 * GiB / 2, GiB / 2}},
        {"other volume: shrinking files never need client space",
         {file("a", GiB), file("b", GiB)}, {{"a", 2 * GiB}, {"b", 2 * GiB}}, 0, true,
         {5 * GiB, 0}},
        {"other volume: the peak of the client's growth counts, not its end",
         {file("a", 2 * GiB), file("b", 0)}, {{"b", 3 * GiB}}, 0, true, {3 * GiB, 2 * GiB}},
        {"other volume: the bundle margin stays when the walk peaks lower",
         {file("new", 10)}, {}, GiB, true, {GiB + 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto needs = planFreeSpace(
            c.installSet, sumOfSizes(c.installSet), c.bundleRoom, c.differentVolumes,
            [&](const ManifestEntry& entry) {
                // A file without an installed size counts as 0 bytes, that is as new.
                const auto found = c.installed.find(entry.path);
                return found == c.installed.end() ? 0 : found->second;
            });
        EXPECT_EQ(needs.cache, c.expected.cache);
        EXPECT_EQ(needs.game, c.expected.game);
    }
}

TEST(FreeSpacePlan, SameVolumeNeverAsksForInstalledSizes)
{
    // Passes when nothing is thrown, since GoogleTest reports an escaping exception as a failure.
    // The return type is spelled out because a body that only throws would be deduced as void.
    planFreeSpace({file("a", 1)}, 1, 0, false, [](const ManifestEntry&) -> std::uint64_t {
        throw std::runtime_error("installed size read");
    });
}

TEST(DownloadRetries, TwoFailuresThenSuccess)
{
    CancellationFlag cancel{false};
    int attempts = 0;
    withDownloadRetries(cancel, [&] {
        if (++attempts < 3)
            throw std::runtime_error("flaky");
    }, 1ms);
    EXPECT_EQ(attempts, 3);
}

TEST(DownloadRetries, ThirdFailureGoesOnUnchanged)
{
    CancellationFlag cancel{false};
    int attempts = 0;
    try {
        // The message carries the attempt number, so the text checked below proves that the last
        // exception comes out, not the first.
        withDownloadRetries(cancel, [&] { throw std::runtime_error("failure " + std::to_string(++attempts)); }, 1ms);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failure 3");
    }
    EXPECT_EQ(attempts, 3);
}

TEST(DownloadRetries, AFailureWhileCancelledIsNotRetried)
{
    CancellationFlag cancel{false};
    int attempts = 0;
    try {
        withDownloadRetries(cancel, [&] {
            ++attempts;
            // Set before the throw, so the flag is already up when the policy handles this
            // failure. The caller then gets the original error, not the cancellation sentence that
            // the next test expects for a flag set during the pause.
            cancel = true;
            throw std::runtime_error("network");
        }, 1ms);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "network");
    }
    EXPECT_EQ(attempts, 1);
}

TEST(DownloadRetries, CancellingDuringThePauseEndsWithTheCancellationSentence)
{
    // Pauses of one second make the whole wait ten seconds; cancelling inside the first pause
    // must end the run at the next check, about a second later, not after all ten.
    constexpr auto pause = 1s;
    CancellationFlag cancel{false};
    std::atomic<bool> failedOnce{false};
    std::thread canceller([&] {
        // Waiting for the first attempt makes the 200 ms count from its failure, not from the
        // start of this thread.
        while (!failedOnce)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms); // well inside the first pause
        cancel = true;
    });
    int attempts = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        withDownloadRetries(cancel, [&] {
            ++attempts;
            failedOnce = true;
            throw std::runtime_error("network");
        }, pause);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), cancelledMessage);
    }
    canceller.join();
    EXPECT_EQ(attempts, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * pause) << "the pause was not cut short";
}

} // namespace
} // namespace Zelto
