#include "LauncherRules.h"

#include "manifest/ManifestPath.h"

#include <stdexcept>

namespace Zelto::Publish {

std::optional<std::string> launcherPathRefusal(std::string_view path)
{
    try {
        checkManifestPath(path);
        return std::nullopt;
    } catch (const std::runtime_error& refusal) {
        return refusal.what();
    }
}

std::optional<std::string> launcherManifestRefusal(std::string_view manifest)
{
    try {
        parseManifest(manifest, ManifestFormats::upToChunked);
        return std::nullopt;
    } catch (const std::runtime_error& refusal) {
        return refusal.what();
    }
}

ReleaseManifest parseAsLauncher(std::string_view manifest)
{
    return parseManifest(manifest, ManifestFormats::upToChunked);
}

} // namespace Zelto::Publish
