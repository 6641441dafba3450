#include "selfupdate/LauncherImage.h"

#include "base/UserError.h"
#include "selfupdate/LauncherDescriptor.h"

#include <string>

namespace Zelto {
namespace {

constexpr std::size_t peOffsetField = 60;

std::uint32_t littleEndian(std::string_view bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

} // namespace

void checkLauncherImage(std::string_view image, std::uint64_t build, LauncherMachine machine)
{
    if (image.size() < 64 || !image.starts_with("MZ"))
        fail("The launcher update is not a Windows executable.");
    const std::uint32_t peOffset = littleEndian(image, peOffsetField, 4);
    if (peOffset > image.size() - 24 || image.substr(peOffset, 4) != std::string_view("PE\0\0", 4))
        fail("Invalid launcher executable header.");
    const auto imageMachine = static_cast<LauncherMachine>(littleEndian(image, peOffset + 4, 2));
    std::string marker(launcherBuildMarkerPrefix);
    marker += std::to_string(build);
    marker += '\0';
    if ((imageMachine != LauncherMachine::x86 && imageMachine != LauncherMachine::x64)
        || image.find(marker) == std::string_view::npos)
        fail("The launcher update build does not match its signed descriptor.");
    if (imageMachine != machine)
        fail(otherMachineMessage);
}

} // namespace Zelto
