#include "LauncherBuild.h"

#include "CommandLine.h"

#include <stdexcept>
#include <vector>

namespace Zelto::Publish {

namespace {

std::uint32_t readLe(std::string_view bytes, std::size_t offset, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

bool isLowerHexDigest(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

[[noreturn]] void badDescriptor(const std::string& why)
{
    throw std::runtime_error("Invalid launcher descriptor: " + why + ".");
}

} // namespace

std::string composeLauncherDescriptor(const LauncherBuildRecord& record)
{
    return std::string(launcherDescriptorHeader) + std::to_string(record.build) + "\nF\t" + record.digest + "\t"
        + std::to_string(record.size) + "\t" + std::string(launcherExecutableName) + "\n";
}

LauncherBuildRecord parseLauncherDescriptorText(std::string_view descriptor)
{
    if (descriptor.size() > maxLauncherDescriptorSize || descriptor.find('\0') != std::string_view::npos)
        badDescriptor("larger than 4096 bytes or holding a zero byte");
    const auto firstEnd = descriptor.find('\n');
    if (firstEnd == std::string_view::npos)
        badDescriptor("fewer than two lines");
    const std::string_view first = descriptor.substr(0, firstEnd);
    std::string_view second = descriptor.substr(firstEnd + 1);
    if (second.ends_with('\n'))
        second.remove_suffix(1);
    if (second.find('\n') != std::string_view::npos)
        badDescriptor("more than two lines");
    if (!first.starts_with(launcherDescriptorHeader))
        badDescriptor("it does not begin with \"ZELTO-LAUNCHER\\t1\\t\"");
    const std::string_view buildText = first.substr(launcherDescriptorHeader.size());
    const auto build = parseDecimal(buildText);
    if (!build || buildText.size() > 16 || *build == 0)
        badDescriptor("the build number is not 1 to 16 digits or is 0");
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto tab = second.find('\t', start);
        fields.push_back(second.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() == 5 && fields[4].empty())
        fields.pop_back(); // one trailing tab after the name is tolerated
    const auto size = fields.size() == 4 ? parseDecimal(fields[2]) : std::nullopt;
    if (fields.size() != 4 || fields[0] != "F" || !isLowerHexDigest(fields[1]) || !size || fields[2].size() > 9
        || fields[3] != launcherExecutableName)
        badDescriptor("the file record is not \"F\", a lowercase digest, 1 to 9 size digits and ZeltoLauncher.exe");
    if (*size == 0 || *size > maxLauncherSize)
        badDescriptor("the executable size is 0 or above 64 MiB");
    return {*build, std::string(fields[1]), *size};
}

LauncherMachine checkLauncherExecutable(std::string_view image, std::uint64_t build)
{
    if (image.empty() || image.size() > maxLauncherSize)
        throw std::runtime_error("The launcher executable must hold 1 byte to 64 MiB; launchers refuse anything larger.");
    if (image.size() < 64 || !image.starts_with("MZ"))
        throw std::runtime_error("The launcher executable is not a Windows executable (no MZ header).");
    const std::uint32_t peOffset = readLe(image, 60, 4);
    if (peOffset > image.size() - 24 || image.substr(peOffset, 4) != std::string_view("PE\0\0", 4))
        throw std::runtime_error("The launcher executable has no valid PE header.");
    const auto machine = static_cast<LauncherMachine>(readLe(image, peOffset + 4, 2));
    if (machine != LauncherMachine::x86 && machine != LauncherMachine::x64)
        throw std::runtime_error("The launcher executable is not built for x86 or x64; launchers refuse it.");
    const std::string marker = "QOR_ZELTO_LAUNCHER_BUILD_" + std::to_string(build) + std::string(1, '\0');
    if (image.find(marker) == std::string_view::npos)
        throw std::runtime_error("The launcher executable does not carry the marker of build " + std::to_string(build)
                                 + " (QOR_ZELTO_LAUNCHER_BUILD_" + std::to_string(build)
                                 + " and a zero byte); launchers refuse it. Build it with that build number.");
    return machine;
}

std::string_view machineName(LauncherMachine machine)
{
    return machine == LauncherMachine::x86 ? "x86" : "x64";
}

std::filesystem::path machineSiteFolder(const std::filesystem::path& site, LauncherMachine machine)
{
    // The launcher's URL prefix ends with a separator, or is empty for the site's top.
    return (site / std::string(launcherSiteFolder(machine))).parent_path();
}

} // namespace Zelto::Publish
