#include "update/InstallTransaction.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/FileSystemSafety.h"
#include "base/UniqueHandle.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallCleanup.h"
#include "update/InstallFaultPoint.h"
#include "update/InstallJournal.h"
#include "update/RecoveryJournal.h"

#include <stdexcept>
#include <string_view>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

struct InstallStep {
    fs::path staged; // cache/download/path
    fs::path target; // client folder/path
    fs::path backup; // cache/backup/path
    bool targetExisted = false;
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
        afterInstallStepCommitted(0, steps_.size());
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

    // Notes what exists now and clears stale backups, so that the journal tells the replay
    // exactly which backups belong to this install.
    std::string prepare()
    {
        std::vector<JournalEntry> lines;
        steps_.reserve(installSet_.size());
        lines.reserve(installSet_.size());
        for (const auto& entry : installSet_) {
            throwIfCancelled(cancel_);
            const auto relative = relativePathFromManifest(entry.path);
            InstallStep step{cacheFolder_ / CacheEntry::download / relative, clientFolder_ / relative,
                             cacheFolder_ / CacheEntry::backup / relative};
            refuseReparsePoints(step.target);
            refuseReparsePoints(step.backup);
            if (existsChecked(step.backup))
                removeChecked(step.backup);
            step.targetExisted = existsChecked(step.target);
            lines.push_back({step.targetExisted, entry.path});
            steps_.push_back(std::move(step));
        }
        return formatJournal(lines);
    }

    // Written beside the final name and renamed over it, so a journal is either complete or
    // absent: a torn journal.next is ignored by recovery, and the client folder is still untouched.
    void writeJournal(std::string_view text) const
    {
        const auto next = cacheFolder_ / CacheEntry::journalNext;
        refuseReparsePoints(next);
        {
            const UniqueFile file(CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                              nullptr));
            if (!file)
                throw std::runtime_error("Cannot write the update journal.");
            DWORD written = 0;
            if (text.size() > MAXDWORD ||
                !WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) ||
                written != text.size() || !FlushFileBuffers(file.get()))
                throw std::runtime_error("Cannot flush the update journal.");
        }
        moveFileDurable(next, cacheFolder_ / CacheEntry::journal);
    }

    void commit()
    {
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const auto& step = steps_[i];
            refuseReparsePoints(step.target);
            refuseReparsePoints(step.backup);
            if (step.targetExisted)
                moveFileDurable(step.target, step.backup);
            moveFileDurable(step.staged, step.target);
            afterInstallStepCommitted(i + 1, steps_.size());
            report(L"Installing verified files...", toWide(installSet_[i].path),
                   double(i + 1) / double(steps_.size()));
        }
    }

    const fs::path& clientFolder_;
    const fs::path& cacheFolder_;
    const std::vector<ManifestEntry>& installSet_;
    const CancellationFlag& cancel_;
    Progress& progress_;
    const ProgressCallback& onProgress_;
    std::vector<InstallStep> steps_;
};

// Removes an empty folder cheaply; only a folder that still holds something is walked.
void removeFolderIgnoringErrors(const fs::path& folder) noexcept
{
    try {
        refuseReparsePoints(folder);
    } catch (...) {
        return;
    }
    if (RemoveDirectoryW(folder.c_str()) || GetLastError() != ERROR_DIR_NOT_EMPTY)
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

void installStagedFiles(const fs::path& clientFolder, const fs::path& cacheFolder,
                        const ReleaseManifest& release, const std::vector<ManifestEntry>& installSet,
                        const CancellationFlag& cancel, Progress& progress,
                        const ProgressCallback& onProgress)
{
    try {
        InstallRun(clientFolder, cacheFolder, installSet, cancel, progress, onProgress).run();
    } catch (...) {
        // Puts back every file already moved; if that fails too, its error is the one to show.
        recoverInterruptedUpdate(clientFolder);
        throw;
    }
    retireObsoleteLauncherFiles(clientFolder, cacheFolder, release);
    removeFolderIgnoringErrors(cacheFolder / CacheEntry::backup);
    removeFolderIgnoringErrors(cacheFolder / CacheEntry::download);
}

} // namespace Zelto
