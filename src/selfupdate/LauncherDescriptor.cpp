#include "selfupdate/LauncherDescriptor.h"

#include "base/UserError.h"
#include "selfupdate/SplitText.h"


namespace Zelto {
namespace {

constexpr char invalidDescriptorMessage[] = "Invalid launcher update descriptor.";
constexpr char unsupportedDescriptorMessage[] = "Unsupported launcher update descriptor.";
constexpr char invalidBuildMessage[] = "Invalid launcher build sequence.";
constexpr char invalidRecordMessage[] = "Invalid launcher update file record.";
constexpr char limitsMessage[] = "Launcher update exceeds its supported limits.";

bool isDigits(std::string_view text, std::size_t maxLength)
{
    return !text.empty() && text.size() <= maxLength
        && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Only called on at most 16 digits, which always fit.
std::uint64_t decimalValue(std::string_view digits)
{
    std::uint64_t value = 0;
    for (const char digit : digits)
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    return value;
}

} // namespace

bool isLowerHex(std::string_view text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

LauncherDescriptor parseLauncherDescriptor(std::string_view descriptor)
{
    if (descriptor.size() > maxLauncherDescriptorSize || descriptor.find('\0') != std::string_view::npos)
        fail(invalidDescriptorMessage);
    if (descriptor.ends_with('\n'))
        descriptor.remove_suffix(1);
    const auto lines = splitAt(descriptor, '\n');
    if (lines.size() != 2)
        fail(invalidDescriptorMessage);

    if (lines[0].size() < launcherDescriptorHeader.size() || !lines[0].starts_with(launcherDescriptorHeader))
        fail(unsupportedDescriptorMessage);
    const std::string_view buildText = lines[0].substr(launcherDescriptorHeader.size());
    if (!isDigits(buildText, 16))
        fail(invalidBuildMessage);

    auto fields = splitAt(lines[1], '\t');
    if (fields.size() == 5 && fields[4].empty())
        fields.pop_back();
    if (fields.size() != 4 || fields[0] != "F" || !isLowerHex(fields[1], 64) || !isDigits(fields[2], 9)
        || fields[3] != launcherExecutableName)
        fail(invalidRecordMessage);

    LauncherDescriptor result{decimalValue(buildText), decimalValue(fields[2]), std::string(fields[1])};
    if (result.build == 0 || result.size == 0 || result.size > maxLauncherSize)
        fail(limitsMessage);
    return result;
}

} // namespace Zelto
