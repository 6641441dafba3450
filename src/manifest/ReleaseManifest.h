#pragma once

#include "manifest/HexDigest.h"
#include "manifest/PublishedFormats.h" // maxManifestSize

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto {

// A client file of a release. Kept small: a release may hold 1,200,000 of them.
struct ManifestEntry {
    std::string path; // UTF-8, relative to the client folder, "/" separated
    HexDigest sha256;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> bundle; // format 2: index in ReleaseManifest::bundles of the
                                         // bundle that carries it; else none
    std::uint64_t offset = 0;            // format 2: byte offset inside that bundle; else 0

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// A transport bundle of a format 2 release: the files it carries are laid end to end in it.
struct ManifestBundle {
    std::string name;
    HexDigest sha256;
    std::uint64_t size = 0;

    friend bool operator==(const ManifestBundle&, const ManifestBundle&) = default;
};

// The parsed release manifest. A format 1 release has no bundles; in a format 2 release every
// file's record named a declared bundle exactly (case-sensitive), which its index points to,
// and the files of each bundle tile it exactly: in (offset, size) order, without gap, overlap
// or trailing byte.
struct ReleaseManifest {
    std::string version;                // 1 to 64 bytes, a single path component
    std::vector<ManifestEntry> files;   // in manifest order
    std::vector<ManifestBundle> bundles; // in manifest order; empty for format 1

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

inline constexpr std::uint64_t maxManifestFileSize = 1099511627776;   // 2^40, also sizes of bundles and offsets
inline constexpr std::uint64_t maxReleaseSize = 4398046511104;        // 2^42, sum of file sizes
inline constexpr std::size_t maxManifestFiles = 1200000;
inline constexpr std::size_t maxManifestBundles = 1200000;

// Parses the manifest's bytes (not yet authenticated) into the release, or fails with the
// sentence of the first broken rule (std::runtime_error). All or nothing; no side effects.
ReleaseManifest parseManifest(const char* bytes, std::size_t length);
inline ReleaseManifest parseManifest(std::string_view text) { return parseManifest(text.data(), text.size()); }

} // namespace Zelto
