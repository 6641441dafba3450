#include "base/CheckedFileOps.h"

#include "base/TextEncoding.h"

namespace Zelto {

namespace fs = std::filesystem;

fs::path relativePathFromManifest(std::string_view manifestPath)
{
    return fs::path(toWide(manifestPath)).make_preferred();
}

} // namespace Zelto
