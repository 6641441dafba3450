#include "update/InstallJournal.h"

#include "base/UserError.h"
#include "manifest/ManifestPath.h"


namespace Zelto {

std::string formatJournal(std::span<const JournalEntry> entries)
{
    std::string text;
    for (const auto& entry : entries) {
        text += entry.createdFolder ? "D\t" : entry.existedBefore ? "1\t" : "0\t";
        text += entry.path;
        text += '\n';
    }
    return text;
}

std::vector<JournalEntry> parseJournal(std::string_view text)
{
    std::vector<JournalEntry> entries;
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        auto line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view{} : text.substr(lineEnd + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        if (line.size() < 3 || (line[0] != '0' && line[0] != '1' && line[0] != 'D') || line[1] != '\t')
            fail(invalidJournalMessage);
        const auto path = line.substr(2);
        const bool createdFolder = line[0] == 'D';
        if (createdFolder)
            checkManifestFolderPath(path);
        else
            checkManifestPath(path);
        entries.push_back({line[0] == '1', std::string(path), createdFolder});
    }
    return entries;
}

} // namespace Zelto
