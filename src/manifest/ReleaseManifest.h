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

// A chunked file of a format 3 release: its content is cut into chunks that lie in immutable
// packs, listed in a separate chunk list (ChunkList.h) that this digest and size describe.
struct ManifestChunkedFile {
    std::uint32_t file = 0; // index in ReleaseManifest::files
    HexDigest chunkList;
    std::uint64_t chunkListSize = 0;

    friend bool operator==(const ManifestChunkedFile&, const ManifestChunkedFile&) = default;
};

// The parsed release manifest. A format 1 release has no bundles; in a format 2 release every
// file's record named a declared bundle exactly (case-sensitive), which its index points to,
// and the files of each bundle tile it exactly: in (offset, size) order, without gap, overlap
// or trailing byte. A format 3 release is a format 2 release whose files may also be chunked
// instead of bundled: a chunked file has no bundle.
struct ReleaseManifest {
    std::string version;                // 1 to 64 bytes, a single path component
    std::vector<ManifestEntry> files;   // in manifest order
    std::vector<ManifestBundle> bundles; // in manifest order; empty for format 1
    std::vector<ManifestChunkedFile> chunkedFiles; // format 3 only, in manifest order

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

inline constexpr std::uint64_t maxManifestFileSize = 1099511627776;   // 2^40, also sizes of bundles and offsets
inline constexpr std::uint64_t maxReleaseSize = 4398046511104;        // 2^42, sum of file sizes
inline constexpr std::size_t maxManifestFiles = 1200000;
inline constexpr std::size_t maxManifestBundles = 1200000;

inline constexpr std::uint64_t maxChunkListSize = 134217728; // 128 MiB

// Which formats a caller can handle. Only a caller that can stage chunked files asks for
// format 3; every other caller refuses it as an unsupported format, as launchers always have.
enum class ManifestFormats { upToBundled, upToChunked };

// Parses the manifest's bytes (not yet authenticated) into the release, or fails with the
// sentence of the first broken rule (std::runtime_error). All or nothing; no side effects.
ReleaseManifest parseManifest(const char* bytes, std::size_t length,
                              ManifestFormats formats = ManifestFormats::upToBundled);
inline ReleaseManifest parseManifest(std::string_view text, ManifestFormats formats = ManifestFormats::upToBundled)
{
    return parseManifest(text.data(), text.size(), formats);
}

} // namespace Zelto
