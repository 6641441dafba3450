#include "update/InstallTransaction.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallCleanup.h"
#include "update/InstallFaultPoint.h"
#include "update/InstallJournal.h"
#include "update/RecoveryJournal.h"

#include <string_view>
#include <unordered_set>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

struct InstallStep {
    fs::path staged; // cache/download/path
    fs::path target; // client folder/path
    fs::path backup; // cache/backup/path
};

class InstallRun {
public:
    InstallRun(const fs::path& clientFolder, const fs::path& cacheFolder,
               const std::vector<ManifestEntry>& installSet, const CancellationFlag& cancel,
               Progress& progress, const ProgressCallback& onProgress)
        : clientFolder_(clientFolder), cacheFolder_(cacheFolder), installSet_(installSet),
          cancel_(cancel), progress_(progress), onProgress_(onProgress)
    {
    }

    void run()
    {
        report(L"Preparing installation...", L"", 0.0);
        const auto journal = prepare();
        throwIfCancelled(cancel_); // the last point at which cancelling has an effect
        writeJournal(journal);
        afterInstallStepCommitted(0, installSet_.size());
        commit();
        const auto committedJournal = cacheFolder_ / CacheEntry::journal;
        refuseReparsePoints(committedJournal);
        removeChecked(committedJournal);
    }

private:
    void report(const wchar_t* status, std::wstring detail, double fraction)
    {
        progress_.statusCode = StatusInstalling;
        progress_.statusText = status;
        progress_.detailText = std::move(detail);
        progress_.phaseFraction = fraction;
        onProgress_(progress_);
    }

    // The three places of one install-set entry, made again whenever they are needed: kept for
    // every entry of a large install, they would hold several kilobytes each (a path keeps each
    // of its parts as a path of its own).
    InstallStep stepFor(const ManifestEntry& entry) const
    {
        const auto relative = relativePathFromManifest(entry.path);
        return {cacheFolder_ / CacheEntry::download / relative, clientFolder_ / relative,
                cacheFolder_ / CacheEntry::backup / relative};
    }

    // Notes what exists now and clears stale backups, so that the journal tells the replay
    // exactly which backups belong to this install.
    std::string prepare()
    {
        std::vector<JournalEntry> folders;
        std::vector<JournalEntry> lines;
        targetExisted_.reserve(installSet_.size());
        lines.reserve(installSet_.size());
        const bool staleBackupsRemain = removeStaleBackups();
        // Creates nothing: a folder missing at the first look stays missing for the whole
        // preparation (a fresh install asks once per new folder, not once per file).
        CheckedFolders checked(MissingFolders::remembered);
        for (const auto& entry : installSet_) {
            throwIfCancelled(cancel_);
            const InstallStep step = stepFor(entry);
            if (staleBackupsRemain && checked.refuseReparsePoints(step.backup) && existsChecked(step.backup))
                removeChecked(step.backup);
            const bool targetExisted = checked.refuseReparsePoints(step.target) && existsChecked(step.target);
            if (!targetExisted)
                noteFoldersToCreate(entry.path, folders);
            lines.push_back({targetExisted, entry.path});
            targetExisted_.push_back(targetExisted);
        }
        folders.insert(folders.end(), lines.begin(), lines.end());
        return formatJournal(folders);
    }

    // Recovery has run before any install, so whatever lies in the backup folder belongs to no
    // journal: removed at once rather than asked after file by file. True when something could
    // not be removed; the steps then clear their own backups one by one, each failing with its
    // own cause.
    bool removeStaleBackups() const
    {
        const auto backups = cacheFolder_ / CacheEntry::backup;
        refuseReparsePoints(backups);
        removeTreeIgnoringErrors(backups);
        return existsChecked(backups);
    }

    // The folders above a new file that do not exist yet, outermost first, each noted once: a
    // rollback removes them again and keeps every folder that was there before.
    void noteFoldersToCreate(std::string_view path, std::vector<JournalEntry>& folders)
    {
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string folder(path.substr(0, slash));
            if (foldersSeen_.contains(folder))
                continue;
            foldersSeen_.insert(folder);
            if (!existsChecked(clientFolder_ / relativePathFromManifest(folder)))
                folders.push_back({false, folder, true});
        }
    }

    // Written beside the final name and renamed over it, so a journal is either complete or
    // absent: a torn journal.next is ignored by recovery, and the client folder is still untouched.
    void writeJournal(std::string_view text) const
    {
        const auto next = cacheFolder_ / CacheEntry::journalNext;
        refuseReparsePoints(next);
        {
            const UniqueFile file(CreateFileW(fileSystemPath(next).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                              nullptr));
            if (!file)
                failWithLastError("Cannot write the update journal.", next);
            DWORD written = 0;
            if (text.size() > MAXDWORD ||
                !WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) ||
                written != text.size() || !FlushFileBuffers(file.get()))
                failWithLastError("Cannot flush the update journal.", next);
        }
        moveFileDurable(next, cacheFolder_ / CacheEntry::journal);
    }

    // Each move refuses a link in either of its paths.
    void commit()
    {
        CheckedFolders folders;
        for (std::size_t i = 0; i < installSet_.size(); ++i) {
            const InstallStep step = stepFor(installSet_[i]);
            if (targetExisted_[i])
                moveFileDurable(step.target, step.backup, folders);
            moveFileDurable(step.staged, step.target, folders);
            afterInstallStepCommitted(i + 1, installSet_.size());
            report(L"Installing verified files...", toWide(installSet_[i].path),
                   double(i + 1) / double(installSet_.size()));
        }
    }

    const fs::path& clientFolder_;
    const fs::path& cacheFolder_;
    const std::vector<ManifestEntry>& installSet_;
    const CancellationFlag& cancel_;
    Progress& progress_;
    const ProgressCallback& onProgress_;
    std::vector<std::uint8_t> targetExisted_; // by install-set index
    std::unordered_set<std::string> foldersSeen_;
};

} // namespace

void installStagedFiles(const fs::path& clientFolder, const fs::path& cacheFolder,
                        const ReleaseManifest& release, const std::vector<ManifestEntry>& installSet,
                        const CancellationFlag& cancel, Progress& progress,
                        const ProgressCallback& onProgress,
                        const std::vector<fs::path>& liveLauncherFiles)
{
    try {
        InstallRun(clientFolder, cacheFolder, installSet, cancel, progress, onProgress).run();
    } catch (...) {
        // Puts back every file already moved; if that fails too, its error is the one to show.
        recoverInterruptedUpdate(clientFolder);
        throw;
    }
    retireObsoleteLauncherFiles(clientFolder, cacheFolder, release, liveLauncherFiles);
    removeTreeIgnoringErrors(cacheFolder / CacheEntry::backup);
    removeTreeIgnoringErrors(cacheFolder / CacheEntry::download);
}

} // namespace Zelto
