#include "app/InstanceLockName.h"

#include <cstdint>

namespace Zelto {

std::wstring instanceLockName(std::wstring_view installationFolder)
{
    // An FNV-1a-like hash over UTF-16 units. The start value is not the customary FNV offset
    // basis; every launcher build must keep exactly this one, so that different builds working
    // on one folder still exclude each other.
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    for (const wchar_t character : installationFolder) {
        std::uint16_t unit = static_cast<std::uint16_t>(character);
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<std::uint16_t>(unit + (u'a' - u'A'));
        hash ^= unit;
        hash *= 0x100000001B3ULL;
    }
    return L"Local\\QORZeltoLauncher_" + std::to_wstring(hash);
}

} // namespace Zelto
