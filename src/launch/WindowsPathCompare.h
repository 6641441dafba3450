#pragma once

#include <string>
#include <string_view>

// Comparing two absolute Win32 paths as the same file name, without touching the file system.
namespace Zelto {

// '/' becomes '\', repeated separators fold, "." elements vanish and ".." removes the element
// before it (never the root: "C:\", or "\\server\share" of a UNC path). No trailing separator
// remains after a name.
std::wstring normalizeWindowsPath(std::wstring_view path);

// Equal after normalizing and upper-casing in the invariant locale.
bool sameWindowsPath(std::wstring_view a, std::wstring_view b);

} // namespace Zelto
