#include "manifest/ManifestText.h"

#include "base/UserError.h"
#include "manifest/ReleaseManifest.h" // maxManifestFileSize

#include <algorithm>
#include <array>

namespace Zelto {

std::uint64_t parseSize(std::string_view text)
{
    if (text.empty())
        fail("Invalid file size or bundle offset.");
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            fail("Invalid file size or bundle offset.");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > maxManifestFileSize)
            fail("Invalid file size or bundle offset.");
    }
    return value;
}

HexDigest parseDigest(std::string_view text)
{
    std::array<char, HexDigest::length> digest;
    std::transform(text.begin(), text.end(), digest.begin(), [](char c) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            fail("Invalid SHA-256 digest.");
        return c;
    });
    return HexDigest(std::string_view(digest.data(), digest.size()));
}

} // namespace Zelto
