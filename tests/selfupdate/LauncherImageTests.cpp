#include "selfupdate/LauncherImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

constexpr std::uint64_t build = 2026121501;
constexpr char notExecutable[] = "The launcher update is not a Windows executable.";
constexpr char badHeader[] = "Invalid launcher executable header.";
constexpr char mismatch[] = "The launcher update build does not match its signed descriptor.";

void putLe(std::string& image, std::size_t offset, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        image[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A minimal image: MZ, e_lfanew = 128, "PE\0\0", the machine, then the marker further on.
std::string image(std::uint16_t machine = 0x8664, const std::string& marker = "QOR_ZELTO_LAUNCHER_BUILD_2026121501",
                  char afterMarker = '\0')
{
    std::string bytes(512, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    putLe(bytes, 60, 128, 4);
    bytes.replace(128, 4, std::string("PE\0\0", 4));
    putLe(bytes, 132, machine, 2);
    bytes.replace(300, marker.size(), marker);
    bytes[300 + marker.size()] = afterMarker;
    return bytes;
}

std::string refusal(const std::string& bytes, LauncherMachine running = LauncherMachine::x64)
{
    try {
        checkLauncherImage(bytes, build, running);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(LauncherImage, AcceptsImagesForTheRunningMachineCarryingTheirMarker)
{
    EXPECT_EQ(refusal(image(0x8664), LauncherMachine::x64), "accepted");
    EXPECT_EQ(refusal(image(0x014C), LauncherMachine::x86), "accepted");
}

TEST(LauncherImage, RefusesTheOtherMachinesBuildWithItsOwnSentence)
{
    const std::string otherMachine(otherMachineMessage);
    EXPECT_EQ(refusal(image(0x014C), LauncherMachine::x64), otherMachine);
    EXPECT_EQ(refusal(image(0x8664), LauncherMachine::x86), otherMachine);
    // A build that is not the described one says so first, whatever its machine.
    EXPECT_EQ(refusal(image(0x014C, "QOR_ZELTO_LAUNCHER_BUILD_2026112701"), LauncherMachine::x64), mismatch);
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    const char* sentence;
};

std::string withPeOffset(std::uint32_t offset)
{
    auto bytes = image();
    putLe(bytes, 60, offset, 4);
    return bytes;
}

const RefusedCase refusedCases[] = {
    {"ARM64 machine", image(0xAA64), mismatch},
    {"another build's marker", image(0x8664, "QOR_ZELTO_LAUNCHER_BUILD_2026112701"), mismatch},
    {"marker followed by a digit", image(0x8664, "QOR_ZELTO_LAUNCHER_BUILD_2026121501", '7'), mismatch},
    {"marker followed by a letter", image(0x8664, "QOR_ZELTO_LAUNCHER_BUILD_2026121501", 'x'), mismatch},
    {"no marker", image(0x8664, "something else entirely"), mismatch},
    {"no MZ", "ZM" + image().substr(2), notExecutable},
    {"shorter than 64 bytes", image().substr(0, 63), notExecutable},
    {"header offset past the end", withPeOffset(512 - 23), badHeader},
    {"header offset far out", withPeOffset(0xFFFFFFF0), badHeader},
    {"no PE signature", withPeOffset(132), badHeader},
};

TEST(LauncherImage, RefusesWhatALauncherOfThatBuildCannotBe)
{
    for (const auto& c : refusedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.bytes), c.sentence);
    }
}

} // namespace
} // namespace Zelto
