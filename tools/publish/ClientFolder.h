#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Zelto::Publish {

struct ClientFile {
    std::string path;              // relative, "/"-separated, the bytes the manifest carries
    std::filesystem::path source;  // where the publisher reads it
    std::uint64_t size = 0;        // at scan time; the file must still have it when read
    std::string digest;            // 64 lowercase hex, once hashed
    std::string chunkList{};       // format 3 chunked file: its chunk list's SHA-256, once written
    std::uint64_t chunkListSize = 0;
};

// A refusal that lists every offending item, one per line, under a headline.
class RefusalList : public std::runtime_error {
public:
    RefusalList(const std::string& headline, const std::vector<std::string>& problems);
};

// Every regular file below the folder, in byte order of their paths. Symbolic links and
// special files are refused, all of them listed; empty folders carry nothing and are skipped.
std::vector<ClientFile> scanClientFolder(const std::filesystem::path& folder);

// "path: sentence" for every file the launcher would refuse, with the launcher's own sentences:
// its path rules, case-insensitive duplicates, files that are also folders, size limits.
std::vector<std::string> launcherPathProblems(const std::vector<ClientFile>& files);

// The launcher's sentence for a release version it would refuse, or nothing.
std::optional<std::string> releaseVersionProblem(std::string_view version);

} // namespace Zelto::Publish
