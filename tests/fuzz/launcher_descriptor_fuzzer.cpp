// Fuzzes parseLauncherDescriptor: every input is refused with one of the descriptor sentences,
// or accepted as a build number, size and digest within the launcher's limits that, written out
// again, parse back unchanged.
#include "FuzzInvariants.h"

#include "selfupdate/LauncherDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Works in two stages: the parser's verdict on the raw input is checked first, then a descriptor
// rebuilt from the accepted fields must give the same three values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    // The length comes from size, since the input has no terminating zero, and zero bytes inside
    // it stay part of the text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto descriptor = Fuzz::acceptedOrRefused([&] { return parseLauncherDescriptor(text); }, {
        "Invalid launcher update descriptor.", "Unsupported launcher update descriptor.",
        "Invalid launcher build sequence.", "Invalid launcher update file record.",
        "Launcher update exceeds its supported limits.",
    });
    if (!descriptor)
        return 0;
    Fuzz::require(size <= maxLauncherDescriptorSize, "accepted descriptors are at most 4,096 bytes");
    // The upper bound is 10^16 - 1, the largest number of 16 digits; build 0 fails the lower one.
    Fuzz::require(descriptor->build >= 1 && descriptor->build <= 9999999999999999u, "builds are 1 to 16 digits");
    Fuzz::require(descriptor->size >= 1 && descriptor->size <= maxLauncherSize, "sizes are 1 byte to 64 MiB");
    Fuzz::require(Fuzz::isLowerHexText(descriptor->digest, 64), "digests are 64 lowercase hexadecimal digits");

    const std::string again = std::string(launcherDescriptorHeader) + std::to_string(descriptor->build) + "\nF\t" +
                              descriptor->digest + "\t" + std::to_string(descriptor->size) + "\t" +
                              std::string(launcherExecutableName) + "\n";
    // This parse runs outside acceptedOrRefused, so a refusal here, even with a listed sentence,
    // does not count as an ordinary refusal of the input.
    const LauncherDescriptor reparsed = parseLauncherDescriptor(again);
    Fuzz::require(reparsed.build == descriptor->build && reparsed.size == descriptor->size &&
                      reparsed.digest == descriptor->digest,
                  "a written-out descriptor parses back unchanged");
    return 0;
}
