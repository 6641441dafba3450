/*
 * Builds one ARGB image out of two of equal size, in three passes over flat row-major arrays. The
 * alpha image's pixels are first sorted into transparent, soft and opaque; a breadth-first spread
 * then measures how near the others lie to a transparent pixel; the last pass uses both results to
 * pick each pixel's colour source. The passes share one plan whose queue serves as both the list
 * of transparent pixels and the spread's work list, so the cutout has to be counted before the
 * spread appends to it.
 */
#include "ui/SkinAlpha.h"
#include "base/UserError.h"

#include <cstddef>

namespace Zelto {

namespace {

constexpr std::uint8_t transparentAlpha = 8;
constexpr std::uint8_t opaqueAlpha = 245;
constexpr std::size_t minimumCutoutPixels = 100;
constexpr std::uint8_t edgeBand = 3;
// Has to stay above edgeBand: pixels the spread never reaches keep this value and so count as
// inner.
constexpr std::uint8_t farFromEdge = 255;
constexpr int largestDimension = 8192;

struct AlphaPlan {
    std::vector<std::uint8_t> alpha;
    std::vector<std::uint8_t> distance;
    std::vector<std::size_t> queue; // the transparent pixels first, then those the spread reaches
    std::size_t opaqueCount = 0;
};

// Snaps nearly clear and nearly solid pixels to the ends: alpha 8 becomes 0, 9 to 244 stay as they
// are, and 245 becomes 255.
AlphaPlan classifyAlpha(std::span<const std::uint32_t> alpha)
{
    AlphaPlan plan;
    plan.alpha.assign(alpha.size(), 0);
    plan.distance.assign(alpha.size(), farFromEdge);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const auto a = static_cast<std::uint8_t>(alpha[i] >> 24);
        if (a <= transparentAlpha) {
            plan.distance[i] = 0;
            plan.queue.push_back(i);
        } else if (a < opaqueAlpha) {
            plan.alpha[i] = a;
        } else {
            plan.alpha[i] = 255;
            ++plan.opaqueCount;
        }
    }
    return plan;
}

// Breadth-first spread of the 4-neighbour step count from the transparent pixels, up to the
// edge band.
void spreadEdgeDistance(AlphaPlan& plan, int width, int height)
{
    const auto reach = [&](std::size_t neighbour, std::uint8_t stepped) {
        // The queue runs in order of distance, so the first visit already sets the smallest step
        // count and a later one changes nothing. That keeps a pixel from being queued twice.
        if (plan.distance[neighbour] > stepped) {
            plan.distance[neighbour] = stepped;
            plan.queue.push_back(neighbour);
        }
    };
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t next = 0; next < plan.queue.size(); ++next) {
        const std::size_t i = plan.queue[next];
        const std::uint8_t d = plan.distance[i];
        // Pixels at distance 3 are not spread further, so one that is 4 steps away keeps 255.
        if (d >= edgeBand)
            continue;
        const auto stepped = static_cast<std::uint8_t>(d + 1);
        const std::size_t x = i % w;
        const std::size_t y = i / w;
        // The column tests stop a step from wrapping into the row above or below, as i - 1 at x =
        // 0 would.
        if (x > 0)
            reach(i - 1, stepped);
        if (x + 1 < w)
            reach(i + 1, stepped);
        if (y > 0)
            reach(i - w, stepped);
        if (y + 1 < static_cast<std::size_t>(height))
            reach(i + w, stepped);
    }
}

} // namespace

std::vector<std::uint32_t> composeSkinAlpha(std::span<const std::uint32_t> reference,
                                            std::span<const std::uint32_t> alpha, int width,
                                            int height)
{
    if (width < 1 || height < 1 || width > largestDimension || height > largestDimension
        || reference.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
        || alpha.size() != reference.size())
        fail("Invalid authored launcher alpha dimensions.");

    AlphaPlan plan = classifyAlpha(alpha);
    if (plan.queue.size() < minimumCutoutPixels || plan.opaqueCount < minimumCutoutPixels)
        fail("The launcher alpha asset has no usable cutout.");
    spreadEdgeDistance(plan, width, height);

    std::vector<std::uint32_t> merged(reference.size(), 0);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const std::uint8_t h = plan.alpha[i];
        if (h == 0)
            continue;
        // A soft pixel is never inner, however far it lies from the cutout.
        const bool inner = h == 255 && plan.distance[i] > edgeBand;
        const std::uint32_t colour = (inner ? reference[i] : alpha[i]) & 0x00FFFFFFu;
        merged[i] = (static_cast<std::uint32_t>(h) << 24) | colour;
    }
    return merged;
}

} // namespace Zelto
