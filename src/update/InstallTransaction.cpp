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

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

struct InstallStep {
    fs::path staged; // cache/download/path
    fs::path target; // client folder/path
    fs::path backup; // cache/backup/path
};

// A folder the install creates below one that exists, with the install-set files it will hold.
// Its staged copy goes into place with one rename when it holds exactly those files: a fresh
// install of thousands of files then costs a rename per top folder instead of one per file.
struct NewFolder {
    std::string path;                       // manifest path
    std::unordered_set<std::wstring> files; // relative to the folder, '/' between names
    enum class Move { notTriedYet, whole, fileByFile } move = Move::notTriedYet;
};
constexpr std::size_t noNewFolder = std::size_t(-1);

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
        newFolderOf_.assign(installSet_.size(), noNewFolder);
        lines.reserve(installSet_.size());
        const bool staleBackupsRemain = removeStaleBackups();
        // Creates nothing: a folder missing at the first look stays missing for the whole
        // preparation (a fresh install asks once per new folder, not once per file).
        CheckedFolders checked(MissingFolders::remembered);
        for (std::size_t i = 0; i < installSet_.size(); ++i) {
            throwIfCancelled(cancel_);
            const ManifestEntry& entry = installSet_[i];
            const InstallStep step = stepFor(entry);
            if (staleBackupsRemain && checked.refuseReparsePoints(step.backup) && existsChecked(step.backup))
                removeChecked(step.backup);
            const bool targetExisted = checked.refuseReparsePoints(step.target) && existsChecked(step.target);
            if (!targetExisted) {
                if (const auto outermost = noteFoldersToCreate(entry.path, folders))
                    noteFileOfNewFolder(i, *outermost);
            }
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
    // rollback removes them again and keeps every folder that was there before. Returns the
    // outermost of them, the one that may go into place whole.
    std::optional<std::string> noteFoldersToCreate(std::string_view path, std::vector<JournalEntry>& folders)
    {
        std::optional<std::string> outermost;
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string folder(path.substr(0, slash));
            const auto [known, firstSeen] = folderIsNew_.try_emplace(folder, false);
            if (firstSeen) {
                known->second = !existsChecked(clientFolder_ / relativePathFromManifest(folder));
                if (known->second)
                    folders.push_back({false, folder, true});
            }
            if (known->second && !outermost)
                outermost = folder;
        }
        return outermost;
    }

    void noteFileOfNewFolder(std::size_t entry, const std::string& folder)
    {
        const auto [found, added] = newFolderIndex_.try_emplace(folder, newFolders_.size());
        if (added)
            newFolders_.push_back({folder, {}});
        NewFolder& newFolder = newFolders_[found->second];
        newFolder.files.insert(toWide(std::string_view(installSet_[entry].path).substr(folder.size() + 1)));
        newFolderOf_[entry] = found->second;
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

    // Each move refuses a link in either of its paths. An entry whose new folder went into place
    // whole was committed with it.
    void commit()
    {
        CheckedFolders folders;
        for (std::size_t i = 0; i < installSet_.size(); ++i) {
            if (!committedWithItsFolder(i)) {
                const InstallStep step = stepFor(installSet_[i]);
                if (targetExisted_[i])
                    moveFileDurable(step.target, step.backup, folders);
                moveFileDurable(step.staged, step.target, folders);
            }
            afterInstallStepCommitted(i + 1, installSet_.size());
            report(L"Installing verified files...", toWide(installSet_[i].path),
                   double(i + 1) / double(installSet_.size()));
        }
    }

    // The rename of a new folder is tried at its first entry. Its files go one by one when its
    // staged copy holds anything else, or when the rename fails (another volume, a name that
    // appeared since the journal was written, a file held open below it); the file moves then
    // report any cause that persists.
    bool committedWithItsFolder(std::size_t entry)
    {
        if (newFolderOf_[entry] == noNewFolder)
            return false;
        NewFolder& folder = newFolders_[newFolderOf_[entry]];
        if (folder.move == NewFolder::Move::notTriedYet)
            folder.move = tryMoveWhole(folder) ? NewFolder::Move::whole : NewFolder::Move::fileByFile;
        return folder.move == NewFolder::Move::whole;
    }

    bool tryMoveWhole(const NewFolder& folder) const
    {
        const auto relative = relativePathFromManifest(folder.path);
        const auto staged = cacheFolder_ / CacheEntry::download / relative;
        const auto target = clientFolder_ / relative;
        refuseReparsePoints(staged);
        refuseReparsePoints(target);
        return moveFolderWhole(staged, target, folder.files);
    }

    const fs::path& clientFolder_;
    const fs::path& cacheFolder_;
    const std::vector<ManifestEntry>& installSet_;
    const CancellationFlag& cancel_;
    Progress& progress_;
    const ProgressCallback& onProgress_;
    std::vector<std::uint8_t> targetExisted_; // by install-set index
    std::unordered_map<std::string, bool> folderIsNew_; // every folder above a new file
    std::vector<NewFolder> newFolders_;
    std::unordered_map<std::string, std::size_t> newFolderIndex_;
    std::vector<std::size_t> newFolderOf_; // by install-set index: noNewFolder, or in newFolders_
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
