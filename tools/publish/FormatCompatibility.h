#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Zelto::Publish {

// Why players could not install a format 3 release, read from the launcher site: one warning
// for each machine whose current launcher build predates the first build that reads format 3,
// or one when the site publishes no launcher build at all. Empty when every published build
// reads it.
std::vector<std::string> chunkedFormatWarnings(const std::filesystem::path& launcherSite);

} // namespace Zelto::Publish
