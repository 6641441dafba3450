// Fuzzes parseJournal: every input is refused, all or nothing, with the journal's sentence or a
// path rule's, or accepted as entries whose paths are safe and which format back to the same
// text, apart from the CRs before line feeds and a missing last line feed. The journal that an
// install of an accepted file writes, with every folder above it new, is read back unchanged.
#include "FuzzInvariants.h"

#include "update/InstallJournal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The text as the journal writes it: LF line ends, one CR before each dropped, a last line
// ended.
std::string normalised(std::string_view text)
{
    std::string result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        (result += line) += '\n';
    }
    return result;
}

// What an install writes for a new file whose folders are all new: each folder, outermost first,
// then the file.
std::vector<Zelto::JournalEntry> installOfNewFolders(const Zelto::JournalEntry& file)
{
    std::vector<Zelto::JournalEntry> entries;
    for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1))
        entries.push_back({false, file.path.substr(0, slash), true});
    entries.push_back(file);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::vector<JournalEntry>> entries;
    try {
        entries = parseJournal(text);
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()) != invalidJournalMessage)
            Fuzz::requireOneOf(error.what(), Fuzz::pathSentences);
        return 0;
    }
    for (const auto& entry : *entries) {
        Fuzz::requireSafePath(entry.path);
        Fuzz::require(!(entry.createdFolder && entry.existedBefore), "a created folder did not exist before");
        if (entry.createdFolder)
            continue;
        const auto install = installOfNewFolders(entry);
        try {
            Fuzz::require(parseJournal(formatJournal(install)) == install, "an install's journal reads back unchanged");
        } catch (const std::runtime_error&) {
            Fuzz::violated("the journal of an accepted file's install is accepted");
        }
    }
    const std::string formatted = formatJournal(*entries);
    Fuzz::require(formatted == normalised(text), "accepted text formats back as it was written");
    Fuzz::require(parseJournal(formatted) == *entries, "a formatted journal parses back unchanged");
    return 0;
}
