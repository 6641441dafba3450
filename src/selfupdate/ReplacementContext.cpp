#include "selfupdate/ReplacementContext.h"

#include "base/UserError.h"
#include "base/WindowsPath.h"
#include "selfupdate/LauncherJournal.h"

#include <algorithm>
#include <limits>

namespace Zelto {
namespace {

constexpr std::string_view contextTag = "ZELTO-SELF-V2";
constexpr std::size_t parentOffset = 16;
constexpr std::size_t eventOffset = 20;
constexpr std::size_t pathOffset = 24;
constexpr std::size_t identifierOffset = pathOffset + 2 * replacementPathUnits;
constexpr std::size_t identifierField = 33;
constexpr std::size_t configurationOffset = identifierOffset + identifierField + 3;
static_assert(configurationOffset + 2 * replacementPathUnits == replacementContextSize);

void putLittleEndian(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getLittleEndian(std::span<const std::uint8_t> record, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | record[offset + i];
    return value;
}

[[noreturn]] void invalidContext()
{
    fail("Invalid launcher update context.");
}

void putPath(std::vector<std::uint8_t>& record, std::size_t offset, const std::wstring& path)
{
    for (std::size_t i = 0; i < path.size(); ++i)
        putLittleEndian(record, offset + 2 * i, static_cast<std::uint16_t>(path[i]), 2);
}

std::wstring getPath(std::span<const std::uint8_t> record, std::size_t offset)
{
    std::wstring path;
    for (std::size_t i = 0;; ++i) {
        if (i == replacementPathUnits)
            invalidContext();
        const auto unit = static_cast<wchar_t>(getLittleEndian(record, offset + 2 * i, 2));
        if (unit == 0)
            return path;
        path += unit;
    }
}

} // namespace

std::vector<std::uint8_t> encodeReplacementContext(const ReplacementContext& context)
{
    if (context.launcherFolder.size() >= replacementPathUnits || context.identifier.size() >= identifierField
        || context.configurationFile.size() >= replacementPathUnits)
        throw std::length_error("The replacement context does not hold these paths.");
    std::vector<std::uint8_t> record(replacementContextSize, 0);
    std::copy(contextTag.begin(), contextTag.end(), record.begin());
    putLittleEndian(record, parentOffset, context.parentProcess, 4);
    putLittleEndian(record, eventOffset, context.acknowledgeEvent, 4);
    putPath(record, pathOffset, context.launcherFolder);
    std::copy(context.identifier.begin(), context.identifier.end(), record.begin() + identifierOffset);
    putPath(record, configurationOffset, context.configurationFile);
    return record;
}

ReplacementContext decodeReplacementContext(std::span<const std::uint8_t, replacementContextSize> record)
{
    if (!std::equal(contextTag.begin(), contextTag.end(), record.begin()))
        invalidContext();
    ReplacementContext context;
    context.parentProcess = getLittleEndian(record, parentOffset, 4);
    context.acknowledgeEvent = getLittleEndian(record, eventOffset, 4);
    context.launcherFolder = getPath(record, pathOffset);
    const auto identifierBytes = record.subspan(identifierOffset, identifierField);
    const auto end = std::find(identifierBytes.begin(), identifierBytes.end(), 0);
    if (end == identifierBytes.end())
        invalidContext();
    context.identifier.assign(identifierBytes.begin(), end);
    if (!isUpdateIdentifier(context.identifier))
        invalidContext();
    // The restarted launcher runs from the launcher folder: a relative path would name another file.
    context.configurationFile = getPath(record, configurationOffset);
    if (!context.configurationFile.empty() && !isAbsoluteWindowsPath(context.configurationFile))
        invalidContext();
    return context;
}

std::optional<std::uint64_t> parseHandleText(std::wstring_view text)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of(L"0123456789") != std::wstring_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const wchar_t digit : text) {
        const auto d = static_cast<std::uint64_t>(digit - L'0');
        if (value > (max - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

} // namespace Zelto
