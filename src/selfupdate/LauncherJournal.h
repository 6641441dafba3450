#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The launcher recovery journal (pending.txt): which staged update replaces which launcher.
namespace Zelto {

inline constexpr std::size_t launcherJournalLimit = 256;
inline constexpr std::size_t updateIdentifierLength = 32;
inline constexpr char invalidLauncherJournalMessage[] = "Invalid launcher recovery journal. Preserve the update cache.";

struct LauncherJournal {
    std::string identifier; // 32 lowercase hexadecimal digits, the update folder's name
    std::string oldDigest;  // SHA-256 of the launcher being replaced
    std::string newDigest;  // SHA-256 of the signed new launcher
};

// "ZELTO-SELF-UPDATE-1", the identifier and the two digests, each line ended by LF.
std::string composeLauncherJournal(const LauncherJournal& journal);

// The inverse; one trailing CR is forgiven on the first two lines only. Fails with
// "Invalid launcher recovery journal. Preserve the update cache.".
LauncherJournal parseLauncherJournal(std::string_view text);

// An update identifier, and so the only name of a folder the launcher may prune from its
// staging root: exactly 32 lowercase hexadecimal digits.
bool isUpdateIdentifier(std::string_view name);

// 16 random bytes as an identifier.
std::string updateIdentifierFrom(const unsigned char (&random)[16]);

} // namespace Zelto
