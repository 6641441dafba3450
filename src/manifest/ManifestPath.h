#pragma once

#include <cstddef>
#include <string_view>

namespace Zelto {

inline constexpr std::size_t maxManifestPathLength = 220;

// The one check every relative path or name from outside (manifest, configuration, journal)
// passes before it is joined to a folder or a URL: 1 to 220 bytes of strict UTF-8 with "/" as
// the only separator, every component an ordinary Windows file name that is no device and no
// launcher control file. Returns normally or fails with the sentence of the first broken rule.
// Touches no file system; keeps no state.
void checkManifestPath(const char* bytes, std::size_t length);
inline void checkManifestPath(std::string_view path) { checkManifestPath(path.data(), path.size()); }

// The rules a folder holding an accepted path meets: the same, except that the launcher's own
// file names (launcher.ini, ZeltoLauncher.exe, a transfer-temporary name) are file names only, so
// "launcher.ini" passes here as the folder of "launcher.ini/readme.txt".
void checkManifestFolderPath(std::string_view folder);

} // namespace Zelto
