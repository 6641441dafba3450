#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Zelto {

// The launcher's skin artwork is authored at this size; the window scales it.
inline constexpr int skinWidth = 1448;
inline constexpr int skinHeight = 1086;

// Merges the opaque reference image with the alpha image that carries the window's cutout.
// Pixels are 32-bit ARGB, rows top to bottom. The inner opaque area takes the reference's
// colours; the soft edge and the opaque band up to 3 pixels from the cutout keep the alpha
// image's own colours, so the reference's black surroundings never bleed into the rim.
// Throws UserError "Invalid authored launcher alpha dimensions." or
// "The launcher alpha asset has no usable cutout.".
std::vector<std::uint32_t> composeSkinAlpha(std::span<const std::uint32_t> reference,
                                            std::span<const std::uint32_t> alpha, int width,
                                            int height);

} // namespace Zelto
