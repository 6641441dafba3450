#pragma once

#include "Bundling.h"
#include "ClientFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Zelto::Publish {

// Why players could not install a format 3 release, read from the launcher site: one warning
// for each machine whose current launcher build predates the first build that reads format 3,
// or one when the site publishes no launcher build at all. Empty when every published build
// reads it.
std::vector<std::string> chunkedFormatWarnings(const std::filesystem::path& launcherSite);

// Wine's WinHTTP ends every response of this size or more one byte short, so a launcher run
// under Wine refuses the object and can never install the release; Windows is not affected.
inline constexpr std::uint64_t wineDownloadLimit = std::uint64_t{1} << 31;

// One warning for each object of the release that launchers run under Wine cannot download:
// a file of at least wineDownloadLimit (format 1, bundles null) or a bundle of that size
// (formats 2 and 3, named once written). Chunked files are fetched in ranges and never count.
std::vector<std::string> wineDownloadWarnings(const std::vector<ClientFile>& files,
                                              const std::vector<PlannedBundle>* bundles);

} // namespace Zelto::Publish
