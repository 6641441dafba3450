#pragma once

#include "ClientFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelto::Publish {

struct PlannedBundle {
    std::size_t first = 0;  // index of its first file in the path-ordered file list
    std::size_t count = 0;  // its files are first .. first + count - 1, in that order
    std::uint64_t size = 0;
    std::string name;       // known once its files are hashed
    std::string digest;
};

// Splits the files (in path order) into consecutive runs, one run per bundle:
// - a file of at least the target size travels alone;
// - a bundle is closed before a file that would take it past four times the target;
// - otherwise every file closes its bundle with probability (its size / target), decided by
//   a hash of its path alone, so bundles hold about the target size on average.
// Bundle ends depend only on each file's own path and size (the cap aside, which a bundle
// reaches with a probability of about e^-4), never on the bytes before it, so
// a file whose content changes touches only its own bundle, and adding, removing or resizing a
// file moves at most the ends of the bundles around it: the other bundles keep the same files
// and, with unchanged content, the same name and bytes.
std::vector<PlannedBundle> planBundles(const std::vector<ClientFile>& files, std::uint64_t targetSize);

// The bundle's name: derived from its files' paths, sizes and digests, so equal bundles of two
// releases carry equal names and different ones never do.
std::string bundleName(const std::vector<ClientFile>& files, const PlannedBundle& bundle);

} // namespace Zelto::Publish
