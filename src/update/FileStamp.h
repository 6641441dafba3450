#pragma once

#include "app/Progress.h"

#include <filesystem>
#include <string>

// Stamps of verified client files: identity and time stamps read without touching content.
// Windows only.
namespace Zelto {

inline constexpr char cannotInspectVerifiedFileMessage[] = "Cannot inspect a verified client file.";
inline constexpr char verifiedFileRedirectedMessage[] = "A verified file is redirected or unavailable.";

// Reads target's size, file index, last write and change times and volume serial number through
// a handle opened for attributes only (a link is opened as itself, never followed). The stamp's
// path is manifestPath. Fails when target cannot be opened, or is a folder or a reparse point.
VerifiedFileStamp takeFileStamp(const std::filesystem::path& target, const std::string& manifestPath);

} // namespace Zelto
