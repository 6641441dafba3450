#pragma once

#include <filesystem>
#include <string>

namespace Zelto::TestSupport {

// A folder of the build machine as the test program sees it: unchanged natively, and under
// Wine through drive Z:, which maps the machine's root.
inline std::filesystem::path hostPath(std::string linuxPath)
{
#ifdef _WIN32
    for (auto& c : linuxPath)
        if (c == '/')
            c = '\\';
    return std::filesystem::path("Z:" + linuxPath);
#else
    return std::filesystem::path(linuxPath);
#endif
}

} // namespace Zelto::TestSupport
