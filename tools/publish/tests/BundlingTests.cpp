// The bundle assignment: sizes stay near the target, and a release that changes a few files
// changes only a few bundles.
#include "Bundling.h"
#include "FormatCompatibility.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace Zelto::Publish {
namespace {

constexpr std::uint64_t target = 1 << 20;

std::vector<ClientFile> randomClient(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<ClientFile> files;
    for (std::size_t i = 0; i < count; ++i) {
        ClientFile file;
        file.path = "data/" + std::to_string(random()) + "/file" + std::to_string(i) + ".bin";
        file.size = random() % (target / 8);
        file.digest = std::string(64, 'a' + static_cast<char>(i % 6));
        files.push_back(file);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

// Each bundle as the set of its paths.
std::set<std::vector<std::string>> memberships(const std::vector<ClientFile>& files)
{
    std::set<std::vector<std::string>> result;
    for (const PlannedBundle& bundle : planBundles(files, target)) {
        std::vector<std::string> paths;
        for (std::size_t i = bundle.first; i < bundle.first + bundle.count; ++i)
            paths.push_back(files[i].path);
        result.insert(paths);
    }
    return result;
}

std::size_t bundlesNotIn(const std::set<std::vector<std::string>>& after, const std::set<std::vector<std::string>>& before)
{
    std::size_t changed = 0;
    for (const auto& bundle : after)
        changed += before.contains(bundle) ? 0 : 1;
    return changed;
}

TEST(Bundling, BundlesTileTheFilesInOrderAndStayNearTheTarget)
{
    auto files = randomClient(4000, 1);
    files.push_back({"zz/huge.pak", {}, 3 * target, std::string(64, 'f')});
    const auto bundles = planBundles(files, target);
    std::size_t next = 0;
    std::uint64_t total = 0;
    for (const PlannedBundle& bundle : bundles) {
        EXPECT_EQ(bundle.first, next);
        ASSERT_GT(bundle.count, 0u);
        std::uint64_t size = 0;
        for (std::size_t i = bundle.first; i < bundle.first + bundle.count; ++i)
            size += files[i].size;
        EXPECT_EQ(bundle.size, size);
        if (bundle.count > 1) {
            EXPECT_LE(bundle.size, 4 * target);
        }
        next += bundle.count;
        total += size;
    }
    EXPECT_EQ(next, files.size());
    EXPECT_EQ(bundles.back().count, 1u) << "a file larger than the target travels alone";
    const double average = static_cast<double>(total - 3 * target) / static_cast<double>(bundles.size() - 1);
    EXPECT_GT(average, 0.5 * target);
    EXPECT_LT(average, 2.0 * target);
}

TEST(Bundling, ChangingAFewFilesChangesAFewBundles)
{
    const auto before = randomClient(4000, 2);
    const auto original = memberships(before);
    ASSERT_GT(original.size(), 100u);

    auto resized = before;
    for (std::size_t i = 100; i < 4000; i += 400)
        resized[i].size = resized[i].size / 2 + 1;
    EXPECT_LE(bundlesNotIn(memberships(resized), original), 2u * 10);

    auto added = before;
    added.push_back({"data/new-file.bin", {}, 12345, std::string(64, 'b')});
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_LE(bundlesNotIn(memberships(added), original), 2u);

    auto removed = before;
    removed.erase(removed.begin() + 1234);
    EXPECT_LE(bundlesNotIn(memberships(removed), original), 2u);
}

TEST(Bundling, NamesFollowContentSoUnchangedBundlesKeepTheirNames)
{
    auto files = randomClient(2000, 3);
    const auto bundles = planBundles(files, target);
    std::vector<std::string> names;
    for (const auto& bundle : bundles)
        names.push_back(bundleName(files, bundle));
    EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size());

    files[bundles[5].first].digest = std::string(64, '9');
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        EXPECT_EQ(bundleName(files, bundles[i]) == names[i], i != 5) << i;
        EXPECT_EQ(names[i].size(), 36u);
    }
}

// A response of 2 GiB or more cannot be downloaded under Wine: each object that large is named,
// by the bundle it travels in where there are bundles, and nothing below the limit is.
TEST(Bundling, ObjectsTooLargeForWineDownloadsAreNamed)
{
    const std::uint64_t limit = wineDownloadLimit;
    std::vector<ClientFile> files = {{"a.pak", {}, limit - 1, {}}, {"b.pak", {}, limit, {}},
                                     {"c/small.bin", {}, 10, {}}, {"c/tiny.bin", {}, 1, {}}};
    const auto named = [](const std::vector<std::string>& warnings) {
        std::vector<std::string> objects;
        for (const std::string& warning : warnings)
            objects.push_back(warning.substr(0, warning.find(" is ")));
        return objects;
    };

    EXPECT_EQ(named(wineDownloadWarnings(files, nullptr)), std::vector<std::string>{"files/b.pak"});

    const std::vector<PlannedBundle> bundles = {{0, 1, limit - 1, "A.bin", {}},
                                                {1, 1, limit, "B.bin", {}},
                                                {2, 2, 11, "C.bin", {}},
                                                {0, 3, limit + 10, "D.bin", {}}};
    EXPECT_EQ(named(wineDownloadWarnings(files, &bundles)),
              (std::vector<std::string>{"bundles/B.bin (b.pak)", "bundles/D.bin (a.pak and others)"}));
    EXPECT_NE(wineDownloadWarnings(files, nullptr).at(0).find(" is 2147483648 bytes, "), std::string::npos);

    files[1].size = limit - 1;
    EXPECT_TRUE(wineDownloadWarnings(files, nullptr).empty());
}

} // namespace
} // namespace Zelto::Publish
