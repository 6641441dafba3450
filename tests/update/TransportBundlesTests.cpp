#include "update/TransportBundles.h"

#include "manifest/Digest.h"
#include "net/UpdateHttpClient.h"

#include "../support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Staging from bundles that an earlier run left in the cache: nothing may be fetched, so the
// payload URL points at a loopback port where nothing answers.
namespace Zelto {
namespace {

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

} // namespace
} // namespace Zelto
