#pragma once

#include "config/UpdateSettings.h"

#include <string_view>

namespace Zelto {

// Byte-wise comparison that folds only the ASCII letters A-Z onto a-z.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The game is installed under another name than the release's client executable.
bool executableNameChanged(const UpdateSettings& settings);

} // namespace Zelto
