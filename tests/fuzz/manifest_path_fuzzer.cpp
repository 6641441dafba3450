// Fuzzes checkManifestPath: every input is accepted as a safe relative path or refused with
// one of the rules' sentences.
#include "FuzzInvariants.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const auto* bytes = reinterpret_cast<const char*>(data);
    try {
        checkManifestPath(bytes, size);
    } catch (const std::runtime_error& error) {
        Fuzz::requireOneOf(error.what(), Fuzz::pathSentences);
        return 0;
    }
    Fuzz::requireSafePath(std::string_view(bytes, size));
    return 0;
}
