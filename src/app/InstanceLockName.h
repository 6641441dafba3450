#pragma once

#include <string>
#include <string_view>

namespace Zelto {

// "Local\QORZeltoLauncher_" and a decimal 64-bit hash of the installation folder, folded to
// ASCII lower case unit by unit. Folders that differ only in ASCII letter case share one lock;
// any other difference in spelling (a trailing separator, an 8.3 name) gives another lock.
std::wstring instanceLockName(std::wstring_view installationFolder);

} // namespace Zelto
