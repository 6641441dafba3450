#pragma once

#include "Bundling.h"
#include "ClientFolder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto::Publish {

class ProgressMeter;

// Manifest text as the launcher reads it: "ZELTO\t1\t<version>" then one "digest, size, path"
// record per file; or "ZELTO\t2\t<version>" then, per bundle, its "B" record followed by the
// "F" records of its files in offset order; or, given chunked files, "ZELTO\t3\t<version>",
// the bundles as in format 2, then one "L" record per chunked file (bundles may be empty).
// Every line ends with a line feed.
std::string composeManifest(std::string_view version, const std::vector<ClientFile>& files,
                            const std::vector<PlannedBundle>* bundles,
                            const std::vector<ClientFile>* chunkedFiles = nullptr);

// Gives every file, bundle and chunk list a placeholder digest and name of the final length,
// so the manifest can be checked by the launcher's parser before any file is read.
void fillPlaceholders(std::vector<ClientFile>& files, std::vector<PlannedBundle>* bundles,
                      std::vector<ClientFile>* chunkedFiles = nullptr);

// Reads every client file once, hashing it while copying it into the staging folder: to
// "files/<path>" without bundles, or into "bundles/<name>" (hashing the bundle on the way).
// Fills in the digests and bundle names. Runs on several threads, each with one fixed buffer,
// so memory does not grow with file sizes. Reports every block and file to progress.
void buildPayload(std::vector<ClientFile>& files, std::vector<PlannedBundle>* bundles,
                  const std::filesystem::path& staging, ProgressMeter& progress);

} // namespace Zelto::Publish
