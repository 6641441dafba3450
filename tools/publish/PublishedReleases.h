#pragma once

#include "manifest/ReleaseManifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Reading back the releases a site publishes, from their manifests alone.
namespace Zelto::Publish {

struct PublishedRelease {
    std::string manifest; // the bytes launchers download
    ReleaseManifest release;
};

// The manifest file as the launcher's parser reads it; fails naming the file and the
// launcher's sentence.
PublishedRelease readPublishedRelease(const std::filesystem::path& manifestFile);

// The manifest a site serves as its current release: current/manifest.txt (releases layout)
// or manifest.txt (flat layout). Nothing when the site holds neither.
std::optional<std::filesystem::path> currentManifestFile(const std::filesystem::path& site);

// The names of the releases below site/releases/ that hold a manifest, in natural order
// (digit runs compared as numbers: 1.9 before 1.10).
std::vector<std::string> publishedReleaseNames(const std::filesystem::path& site);

} // namespace Zelto::Publish
