// Fuzzes decodeReplacementContext: every record is refused with the context's one sentence, or
// decoded into handles read where the record keeps them, a folder without zero units that fits,
// and an update identifier; encoding the result again decodes to the same context.
//
// A record is 65,596 bytes, far longer than useful inputs: the input's first byte fills the
// record, its next bytes are laid from the record's start and, from 64 bytes on, its last 40
// bytes over the record's end, so inputs reach the folder, the identifier and a folder without a
// terminating zero alike.
#include "FuzzInvariants.h"

#include "selfupdate/ReplacementContext.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t tailLength = 40;

std::vector<std::uint8_t> recordFrom(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> record(Zelto::replacementContextSize, size == 0 ? 0 : data[0]);
    if (size == 0)
        return record;
    const std::size_t head = std::min(size - 1, record.size());
    std::copy(data + 1, data + 1 + head, record.begin());
    if (size >= 64)
        std::copy(data + size - tailLength, data + size, record.end() - tailLength);
    return record;
}

std::uint32_t littleEndianAt(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    return std::uint32_t(record[offset]) | std::uint32_t(record[offset + 1]) << 8 |
           std::uint32_t(record[offset + 2]) << 16 | std::uint32_t(record[offset + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const std::vector<std::uint8_t> record = recordFrom(data, size);
    const std::span<const std::uint8_t, replacementContextSize> view(record.data(), record.size());
    const auto context = Fuzz::acceptedOrRefused([&] { return decodeReplacementContext(view); },
                                                 {"Invalid launcher update context."});
    if (!context)
        return 0;
    Fuzz::require(std::equal(record.begin(), record.begin() + 13, "ZELTO-SELF-V1"), "accepted records carry the tag");
    Fuzz::require(context->parentProcess == littleEndianAt(record, 16) &&
                      context->acknowledgeEvent == littleEndianAt(record, 20),
                  "handles are the little-endian values at 16 and 20");
    Fuzz::require(context->launcherFolder.size() < replacementPathUnits &&
                      context->launcherFolder.find(L'\0') == std::wstring::npos,
                  "folders fit their field and hold no zero unit");
    Fuzz::require(Fuzz::isLowerHexText(context->identifier, 32), "identifiers are 32 lowercase hexadecimal digits");

    const std::vector<std::uint8_t> encoded = encodeReplacementContext(*context);
    const auto again = decodeReplacementContext(
        std::span<const std::uint8_t, replacementContextSize>(encoded.data(), encoded.size()));
    Fuzz::require(again.parentProcess == context->parentProcess && again.acknowledgeEvent == context->acknowledgeEvent &&
                      again.launcherFolder == context->launcherFolder && again.identifier == context->identifier,
                  "an encoded context decodes unchanged");
    return 0;
}
