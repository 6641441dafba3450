#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Provisional: replaced by the manifest parser's own header when it is merged.
namespace Zelto {

struct ManifestEntry {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::string bundle;
    std::uint64_t offset = 0;
};

struct ReleaseManifest {
    std::string version;
    std::vector<ManifestEntry> files;
    std::vector<ManifestEntry> bundles;
};

ReleaseManifest parseManifest(const char* bytes, std::size_t length);
void checkManifestPath(const char* bytes, std::size_t length);

} // namespace Zelto
