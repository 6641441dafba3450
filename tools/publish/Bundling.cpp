/*
 * Groups a path-ordered file list into bundles in a single pass and names a bundle after its files
 * are hashed. The planner needs just paths and sizes, while bundleName also reads the digests, so
 * those must be filled in first.
 */
#include "Bundling.h"

#include "Sha256.h"

#include <cmath>

namespace Zelto::Publish {

namespace {

constexpr std::uint64_t capFactor = 4;

bool closesBundle(const ClientFile& file, std::uint64_t targetSize)
{
    if (file.size >= targetSize)
        return true;
    Sha256 hash;
    hash.update("zelto bundle boundary\n");
    hash.update(file.path);
    const Sha256Digest digest = hash.finish();
    // The first eight digest bytes form a big-endian number whose top 53 bits fit a double
    // exactly. With a target of 100, a file of size 25 closes its bundle when the draw is below
    // 0.25; an empty file does not close one.
    std::uint64_t draw = 0;
    for (int i = 0; i < 8; ++i)
        draw = draw << 8 | digest[i];
    // Both sides as exact binary fractions of 2^53: draw in [0, 1) against size / target.
    const double uniform = std::ldexp(static_cast<double>(draw >> 11), -53);
    return uniform < static_cast<double>(file.size) / static_cast<double>(targetSize);
}

} // namespace

std::vector<PlannedBundle> planBundles(const std::vector<ClientFile>& files, std::uint64_t targetSize)
{
    std::vector<PlannedBundle> bundles;
    PlannedBundle current;
    const auto close = [&] {
        if (current.count != 0)
            bundles.push_back(current);
        current = PlannedBundle{};
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ClientFile& file = files[i];
        // With a target of 100, a bundle at 380 is closed before a file of 30, as 410 exceeds 400.
        if (file.size >= targetSize || current.size + file.size > capFactor * targetSize)
            close();
        if (current.count == 0)
            current.first = i;
        ++current.count;
        current.size += file.size;
        if (closesBundle(file, targetSize))
            close();
    }
    close();
    return bundles;
}

std::string bundleName(const std::vector<ClientFile>& files, const PlannedBundle& bundle)
{
    Sha256 hash;
    for (std::size_t i = bundle.first; i < bundle.first + bundle.count; ++i)
        hash.update(files[i].path + "\t" + files[i].digest + "\t" + std::to_string(files[i].size) + "\n");
    const Sha256Digest digest = hash.finish();
    return toHex(std::span(digest).first(16)) + ".bin";
}

} // namespace Zelto::Publish
