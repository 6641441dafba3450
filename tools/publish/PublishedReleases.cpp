#include "PublishedReleases.h"

#include "FileIo.h"
#include "LauncherRules.h"
#include "SiteWriter.h"

#include <algorithm>
#include <stdexcept>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares digit runs by value (a longer run without leading zeros is larger), the rest by byte.
bool naturallyBefore(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t aStart = i, bStart = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            std::string_view aRun = a.substr(aStart, i - aStart), bRun = b.substr(bStart, j - bStart);
            aRun.remove_prefix(std::min(aRun.find_first_not_of('0'), aRun.size()));
            bRun.remove_prefix(std::min(bRun.find_first_not_of('0'), bRun.size()));
            if (aRun.size() != bRun.size())
                return aRun.size() < bRun.size();
            if (aRun != bRun)
                return aRun < bRun;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

} // namespace

PublishedRelease readPublishedRelease(const fs::path& manifestFile)
{
    if (!fs::is_regular_file(fs::symlink_status(manifestFile)))
        throw std::runtime_error(manifestFile.string() + ": missing; no release is published there.");
    PublishedRelease published;
    published.manifest = readWholeFile(manifestFile, maxManifestSize);
    try {
        published.release = parseAsLauncher(published.manifest);
    } catch (const std::runtime_error& refusal) {
        throw std::runtime_error(manifestFile.string() + ": not a release manifest launchers accept: " + refusal.what());
    }
    return published;
}

std::optional<fs::path> currentManifestFile(const fs::path& site)
{
    for (const fs::path& candidate : {site / "current" / manifestFileName, site / manifestFileName})
        if (fs::is_regular_file(fs::symlink_status(candidate)))
            return candidate;
    return std::nullopt;
}

std::vector<std::string> publishedReleaseNames(const fs::path& site)
{
    std::vector<std::string> names;
    const fs::path releases = site / "releases";
    if (!fs::is_directory(fs::symlink_status(releases)))
        return names;
    for (const auto& entry : fs::directory_iterator(releases)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path() / manifestFileName)))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturallyBefore);
    return names;
}

} // namespace Zelto::Publish
