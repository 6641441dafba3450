#include "update/RecoveryJournal.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "update/InstallJournal.h"
#include "update/UpdaterCache.h"

#include <string>
#include <vector>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

std::string readJournalText(const fs::path& journal)
{
    constexpr char readFailure[] = "Cannot read the recovery journal.";
    const UniqueFile file(CreateFileW(fileSystemPath(journal).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        failWithLastError(readFailure, journal);
    std::string text;
    std::vector<char> block(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), block.data(), DWORD(block.size()), &read, nullptr))
            failWithLastError(readFailure, journal);
        if (read == 0)
            return text;
        text.append(block.data(), read);
    }
}

bool sameContent(const fs::path& a, const fs::path& b)
{
    return isRegularFileChecked(a) && fileSizeChecked(a) == fileSizeChecked(b) &&
           hashFile(a, nullptr) == hashFile(b, nullptr);
}

void restoreFromBackup(const fs::path& target, const fs::path& backup)
{
    // Already restored by an earlier, interrupted replay: the backup is only a spare copy.
    if (sameContent(target, backup)) {
        removeChecked(backup);
        return;
    }
    if (onDifferentVolumes(backup, target) && isRegularFileChecked(target))
        removeChecked(target);
    moveFileDurable(backup, target);
}

void undoEntry(const fs::path& clientFolder, const fs::path& backupFolder,
               const JournalEntry& entry)
{
    const auto relative = relativePathFromManifest(entry.path);
    const auto target = clientFolder / relative;
    const auto backup = backupFolder / relative;
    refuseReparsePoints(target);
    if (entry.createdFolder) {
        // Only an emptied folder goes; one holding files of the player stays.
        RemoveDirectoryW(fileSystemPath(target).c_str());
        return;
    }
    refuseReparsePoints(backup);

    if (entry.existedBefore) {
        // Without a backup the previous version was never moved away: the target still is it.
        if (existsChecked(backup))
            restoreFromBackup(target, backup);
    } else if (existsChecked(target)) {
        removeChecked(target);
    }
    removeIgnoringErrors(transferTemporaryFor(target));
    removeIgnoringErrors(transferTemporaryFor(backup));
}

// Collects the legacy folder's files, refusing links and anything that is neither a file nor a
// folder before a single file has moved.
void collectLegacyFiles(const fs::path& folder, std::vector<fs::path>& files)
{
    for (const auto& entry : folderEntriesChecked(folder)) {
        refuseReparsePoints(entry);
        if (isRegularFileChecked(entry))
            files.push_back(entry);
        else if (isFolderChecked(entry))
            collectLegacyFiles(entry, files);
        else
            fail("The old update folder contains an unsupported entry.", {.path = entry});
    }
}

std::vector<fs::path> legacyFiles(const fs::path& legacy)
{
    std::vector<fs::path> files;
    collectLegacyFiles(legacy, files);
    return files;
}

void migrateLegacyFolder(const fs::path& legacy, const fs::path& cache)
{
    refuseReparsePoints(legacy);
    refuseReparsePoints(cache);
    for (const auto& file : legacyFiles(legacy))
        moveFileDurable(file, cache / file.lexically_relative(legacy));

    // Only emptied folders are left: whatever stays could not be removed.
    removeTreeIgnoringErrors(legacy);
    if (existsChecked(legacy))
        throw fs::filesystem_error("remove_all", legacy, std::make_error_code(std::errc::directory_not_empty));
}

} // namespace

bool journalPending(const fs::path& clientFolder)
{
    return existsChecked(updaterCacheFor(clientFolder) / CacheEntry::journal) ||
           existsChecked(clientFolder / legacyUpdateFolderName / CacheEntry::journal);
}

void replayJournal(const fs::path& clientFolder, const fs::path& journalFolder)
{
    refuseReparsePoints(clientFolder);
    refuseReparsePoints(journalFolder);
    const auto journal = journalFolder / CacheEntry::journal;
    if (!existsChecked(journal))
        return;

    // Every line is read and checked before the first file is touched.
    const auto entries = parseJournal(readJournalText(journal));
    const auto backupFolder = journalFolder / CacheEntry::backup;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        undoEntry(clientFolder, backupFolder, *entry);

    refuseReparsePoints(journal);
    removeChecked(journal);
}

void recoverInterruptedUpdate(const fs::path& clientFolder)
{
    const auto cache = updaterCacheFor(clientFolder);
    const auto legacy = clientFolder / legacyUpdateFolderName;
    const bool separate = !sameNormalPath(cache, legacy);

    if (separate && existsChecked(cache / CacheEntry::journal) &&
        existsChecked(legacy / CacheEntry::journal))
        fail(
            "Two recovery journals exist. Preserve both updater folders for recovery.");

    replayJournal(clientFolder, legacy);
    if (!separate)
        return;
    replayJournal(clientFolder, cache);
    if (existsChecked(legacy))
        migrateLegacyFolder(legacy, cache);
}

} // namespace Zelto
