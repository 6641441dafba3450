#include "selfupdate/LauncherJournal.h"

#include "base/UserError.h"
#include "selfupdate/LauncherDescriptor.h"
#include "selfupdate/SplitText.h"


namespace Zelto {
namespace {

constexpr std::string_view journalHeader = "ZELTO-SELF-UPDATE-1";

[[noreturn]] void invalidJournal()
{
    fail(invalidLauncherJournalMessage);
}

std::string_view withoutOneCarriageReturn(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

std::string composeLauncherJournal(const LauncherJournal& journal)
{
    std::string text(journalHeader);
    for (const auto* line : {&journal.identifier, &journal.oldDigest, &journal.newDigest})
        (text += '\n') += *line;
    return text += '\n';
}

LauncherJournal parseLauncherJournal(std::string_view text)
{
    if (text.size() > launcherJournalLimit || !text.ends_with('\n'))
        invalidJournal();
    text.remove_suffix(1);
    const auto lines = splitAt(text, '\n');
    if (lines.size() != 4 || withoutOneCarriageReturn(lines[0]) != journalHeader)
        invalidJournal();
    const std::string_view identifier = withoutOneCarriageReturn(lines[1]);
    if (!isUpdateIdentifier(identifier) || !isLowerHex(lines[2], 64) || !isLowerHex(lines[3], 64))
        invalidJournal();
    return {std::string(identifier), std::string(lines[2]), std::string(lines[3])};
}

bool isUpdateIdentifier(std::string_view name)
{
    return isLowerHex(name, updateIdentifierLength);
}

std::string updateIdentifierFrom(const unsigned char (&random)[16])
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : random) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace Zelto
