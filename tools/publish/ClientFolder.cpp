#include "ClientFolder.h"

#include "LauncherRules.h"
#include "base/TextEncoding.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t largestFileSize = 1ull << 40;

// The launcher's sentence for a manifest holding these (path, size) records, or nothing.
// Used to phrase conflicts between paths exactly as the launcher would.
std::optional<std::string> refusalOfRecords(std::string_view version,
                                            const std::vector<std::pair<std::string_view, std::uint64_t>>& records)
{
    std::string manifest = "ZELTO\t1\t" + std::string(version) + "\n";
    for (const auto& [path, size] : records)
        manifest += std::string(64, '0') + "\t" + std::to_string(size) + "\t" + std::string(path) + "\n";
    return launcherManifestRefusal(manifest);
}

std::optional<std::wstring> comparisonKey(std::string_view path)
{
    const auto wide = decodeUtf8(path);
    return wide ? upperCaseInvariant(*wide) : std::nullopt;
}

std::string joinLines(const std::string& headline, const std::vector<std::string>& problems)
{
    std::string text = headline;
    for (const auto& problem : problems)
        text += "\n  " + problem;
    return text;
}

} // namespace

UniqueFd openScannedFile(const ClientFile& file)
{
    UniqueFd in = openForReading(file.source, FinalLink::Refuse);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        throwErrno("status", file.source);
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != file.size)
        throwChangedWhilePublishing(file);
    return in;
}

void throwChangedWhilePublishing(const ClientFile& file)
{
    throw std::runtime_error(file.source.string() + " changed while it was being published. Publish again once "
                             "the client folder is stable.");
}

RefusalList::RefusalList(const std::string& headline, const std::vector<std::string>& problems)
    : std::runtime_error(joinLines(headline, problems))
{
}

std::vector<ClientFile> scanClientFolder(const fs::path& folder)
{
    const auto status = fs::status(folder);
    if (!fs::is_directory(status))
        throw std::runtime_error(folder.string() + " is not a folder.");
    std::vector<ClientFile> files;
    std::vector<std::string> problems;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto entryStatus = it->symlink_status();
        const std::string path = it->path().lexically_relative(folder).generic_string();
        if (fs::is_symlink(entryStatus))
            problems.push_back(path + ": a symbolic link; replace it by the file it stands for.");
        else if (fs::is_regular_file(entryStatus))
            files.push_back({path, it->path(), static_cast<std::uint64_t>(it->file_size()), {}});
        else if (!fs::is_directory(entryStatus))
            problems.push_back(path + ": not a regular file (a device, socket or pipe).");
    }
    if (!problems.empty()) {
        std::sort(problems.begin(), problems.end());
        throw RefusalList("The client folder holds entries that cannot be published:", problems);
    }
    std::sort(files.begin(), files.end(), [](const ClientFile& a, const ClientFile& b) { return a.path < b.path; });
    return files;
}

std::vector<std::string> launcherPathProblems(const std::vector<ClientFile>& files)
{
    std::vector<std::string> problems;
    std::map<std::wstring, const ClientFile*> byKey;
    for (const ClientFile& file : files) {
        if (const auto refusal = launcherPathRefusal(file.path)) {
            problems.push_back(file.path + ": " + *refusal);
            continue;
        }
        if (file.size > largestFileSize) {
            problems.push_back(file.path + ": " + refusalOfRecords("check", {{file.path, file.size}}).value_or("too large"));
            continue;
        }
        const auto key = comparisonKey(file.path);
        if (!key) {
            problems.push_back(file.path + ": " + refusalOfRecords("check", {{file.path, 0}}).value_or("cannot be compared"));
            continue;
        }
        const auto [existing, inserted] = byKey.emplace(*key, &file);
        if (!inserted) {
            const auto sentence = refusalOfRecords("check", {{existing->second->path, 0}, {file.path, 0}});
            problems.push_back(file.path + ": " + sentence.value_or("duplicate") + " (clashes with "
                               + existing->second->path + ")");
        }
    }
    for (const auto& [key, file] : byKey) {
        for (std::size_t slash = key.find(L'/'); slash != std::wstring::npos; slash = key.find(L'/', slash + 1)) {
            const auto folder = byKey.find(key.substr(0, slash));
            if (folder == byKey.end())
                continue;
            const auto sentence = refusalOfRecords("check", {{folder->second->path, 0}, {file->path, 0}});
            problems.push_back(folder->second->path + ": " + sentence.value_or("file and folder") + " (by "
                               + file->path + ")");
        }
    }
    return problems;
}

std::optional<std::string> releaseVersionProblem(std::string_view version)
{
    // A line feed would end the header line early, so the launcher could not even read it back.
    if (version.find('\n') != std::string_view::npos)
        return "A release version cannot contain a line feed.";
    return refusalOfRecords(version, {{"check", 0}});
}

} // namespace Zelto::Publish
