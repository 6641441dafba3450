#pragma once

#include "manifest/ReleaseManifest.h"

#include <optional>
#include <string>
#include <string_view>

// The launcher's own manifest parser and path rules, applied by the publisher to everything it
// is about to write, so that a site never carries a manifest the launcher would refuse. The
// tool reads every format a launcher that stages chunked files reads: 1, 2 and 3.
namespace Zelto::Publish {

// Nothing when the launcher accepts the path; otherwise the launcher's sentence.
std::optional<std::string> launcherPathRefusal(std::string_view path);

// Nothing when the launcher accepts the manifest; otherwise the launcher's sentence.
std::optional<std::string> launcherManifestRefusal(std::string_view manifest);

// The launcher's parse of a manifest; fails with the launcher's sentence.
ReleaseManifest parseAsLauncher(std::string_view manifest);

} // namespace Zelto::Publish
