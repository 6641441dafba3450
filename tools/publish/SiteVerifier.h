#pragma once

#include "RsaKey.h"

#include <filesystem>
#include <string>

namespace Zelto::Publish {

class ProgressMeter;

// Checks a published site the way launchers will use it: the signature with the public key,
// and every object a launcher will request, by existence, size and SHA-256 (bundles as a whole
// and every file inside them, whose tiling the launcher's parser checks). The layout (releases,
// flat, or a launcher site) is recognised from the files present. Returns a one-line summary;
// fails naming the first problem found. Reports the bytes and files hashed to progress.
std::string verifySite(const std::filesystem::path& site, const RsaKey& key, ProgressMeter& progress);

// The manifest a site currently publishes: "current/manifest.txt" of a releases layout, or
// "manifest.txt" of a flat one. Fails when the site holds neither.
struct CurrentManifest {
    std::filesystem::path file;
    bool flat = false;
};
CurrentManifest currentManifest(const std::filesystem::path& site);

} // namespace Zelto::Publish
