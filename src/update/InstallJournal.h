#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The install recovery journal as text: one line per file of an install, in install order,
// "1\t<path>\n" when something existed at the path (its previous version lies in the backup
// folder) or "0\t<path>\n" when the file is new; before them "D\t<path>\n" for each folder the
// install creates, outermost first. Portable: no file access here.
namespace Zelto {

// Names inside an updater cache (and inside the legacy update folder of older launchers).
namespace CacheEntry {
inline constexpr wchar_t journal[] = L"journal.txt";
inline constexpr wchar_t journalNext[] = L"journal.next";
inline constexpr wchar_t download[] = L"download";
inline constexpr wchar_t backup[] = L"backup";
inline constexpr wchar_t retired[] = L"retired";
inline constexpr wchar_t bundles[] = L"bundles";
inline constexpr wchar_t assembly[] = L"assembly";
inline constexpr wchar_t assemblyPrevious[] = L"assembly-previous";
} // namespace CacheEntry

// Where launchers before the per-user updater cache kept their state, inside the client folder.
inline constexpr wchar_t legacyUpdateFolderName[] = L".zelto-update";

inline constexpr char invalidJournalMessage[] =
    "Invalid recovery journal. Preserve .zelto-update for support.";

// A file the install replaces ("1") or adds ("0"), or a folder it creates ("D"). Folder lines
// come before the files inside them, so a replay, which goes backwards, meets them once the
// files are gone.
struct JournalEntry {
    bool existedBefore = false;
    std::string path; // manifest path, UTF-8 with '/' separators
    bool createdFolder = false;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

std::string formatJournal(std::span<const JournalEntry> entries);

// Accepts a carriage return before each line feed and a last line without one. Every path must
// pass the manifest path rules (their sentences apply), a created folder's those of a folder
// holding an accepted path; any other malformed line fails with invalidJournalMessage. All or
// nothing.
std::vector<JournalEntry> parseJournal(std::string_view text);

} // namespace Zelto
