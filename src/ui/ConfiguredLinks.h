#pragma once

#include "ui/LauncherWindow.h"

#include <string_view>

namespace Zelto {

// Opens the address configured under [Links] key, read at the moment of the click, with the
// shell; any value that is not an https:// address shows a not-available box instead.
void openConfiguredLink(LauncherWindow& window, std::wstring_view key);

} // namespace Zelto
