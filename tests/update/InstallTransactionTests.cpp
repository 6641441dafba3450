/*
 * Drives the installer, its journal and the recovery against real folders, with the client on C:
 * and on D: so that both renames within a volume and copies between volumes are covered. A typical
 * test writes a previous client, stages files in the cache's download folder, installs them, and
 * compares a snapshot of the client with the expected one. Crash tests run the install in a helper
 * process that ends itself after a chosen number of commits, then call recoverInterruptedUpdate
 * and expect the earlier snapshot back. Others hand-write a journal and backups to reach states
 * that are hard to hit by timing. The cache lies outside the scratch folder, so the fixture has to
 * empty it itself.
 */
#include "InstallKillSwitch.h"
#include "InstallTestSupport.h"

#include "base/CheckedFileOps.h"
#include "base/DurableFile.h"
#include "base/TextEncoding.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallJournal.h"
#include "update/InstallTransaction.h"
#include "update/RecoveryJournal.h"
#include "update/UpdaterCache.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Zelto {
namespace {

using namespace TestSupport;

// Expected both when a target is held open and when a staged file is missing.
constexpr char lockedSentence[] =
    "A client file is locked or cannot be replaced. Close the game and retry.";


// A client folder on the drive under test with its real updater cache, emptied before and after.
class InstallTest : public ::testing::TestWithParam<const wchar_t*> {
protected:
    // The cache path is derived from the client path and survives the scratch folder, so a run
    // that ended before TearDown could have left files there.
    void SetUp() override
    {
        fs::remove_all(cache);
        fs::create_directories(client);
        fs::create_directories(cache);
    }
    void TearDown() override { fs::remove_all(cache); }

    // The common scenario: two replaced files, two new ones, one file the release leaves alone.
    void writePreviousClient()
    {
        writeFile(client / L"a.bin", "previous a");
        writeFile(client / L"sub" / L"b.bin", "previous b, a little longer");
        writeFile(client / L"keep.txt", "not part of the install");
    }
    // Tests pick entries by index and rely on this order: the first two replace files of
    // writePreviousClient, the last two are new, and new/c.bin alone needs a new folder.
    const std::vector<std::pair<std::string, std::string>> newFiles = {
        {"a.bin", "new a"},
        {"sub/b.bin", "new b"},
        {"new/c.bin", "new c"},
        {"d.bin", std::string(300000, 'd')},
    };

    // Manifest paths use forward slashes; make_preferred turns sub/b.bin into sub\b.bin below the
    // download folder.
    void stage(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [path, content] : files)
            writeFile(cache / L"download" / fs::path(toWide(path)).make_preferred(), content);
    }

    // Only path and size are filled in, since the install under test starts from files that are
    // already staged.
    static ReleaseManifest releaseOf(const std::vector<std::pair<std::string, std::string>>& files)
    {
        ReleaseManifest release;
        for (const auto& [path, content] : files) {
            ManifestEntry entry;
            entry.path = path;
            entry.size = content.size();
            release.files.push_back(entry);
        }
        return release;
    }

    // Passes every file of the release as the list to install. An empty callback is replaced by
    // one that does nothing, so the installer gets a callable one either way.
    void install(const ReleaseManifest& release, const ProgressCallback& onProgress = {})
    {
        Progress progress;
        installStagedFiles(client, cache, release, release.files, cancel, progress,
                           onProgress ? onProgress : [](const Progress&) {});
    }

    // Lays newFiles over a snapshot: a.bin and sub\b.bin get new content, new\c.bin and d.bin are
    // added, and keep.txt stays as it was. The keys use backslashes because readFolderState
    // produces them that way.
    FolderState expectedAfterInstall(FolderState state) const
    {
        for (const auto& [path, content] : newFiles) {
            state[fs::path(toWide(path)).make_preferred().wstring()] = content;
        }
        return state;
    }

    // The staged newFiles installed by the helper process, which the kill switch ends after
    // the given number of commits (0: right after the journal). Returns its exit code.
    DWORD installKilledAfterCommits(std::size_t commits) { return installKilledAfterCommits(commits, newFiles); }
    // Only the paths go to the helper, so the caller must have staged the contents first. The
    // commit count travels in an environment variable set for that child alone; 3, for example,
    // arrives as the text "3".
    DWORD installKilledAfterCommits(std::size_t commits, const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<std::wstring> arguments = {L"install", client.wstring()};
        for (const auto& file : files)
            arguments.push_back(toWide(file.first));
        ChildProcess launcher(helperProgram(), arguments, {{killAfterCommitsVariable, std::to_wstring(commits)}});
        return launcher.waitForExit();
    }

    // Both trees are searched because a transfer can go either way: new files towards the client,
    // old files towards the backup in the cache.
    void expectNoTransferTemporaries()
    {
        EXPECT_TRUE(transferTemporariesBelow(client).empty());
        EXPECT_TRUE(transferTemporariesBelow(cache).empty());
    }

    // The updater cache lies on C:.
    bool cacheOnTheClientsVolume() const { return GetParam() == std::wstring_view(L"C:"); }

    // The order of these members matters: client is built from scratch and cache from client, and
    // members are initialized in the order of their declaration.
    DriveScratchFolder scratch{GetParam()};
    fs::path client = scratch.path() / L"client";
    fs::path cache = updaterCacheFor(client);
    CancellationFlag cancel{false};
};

// Names the instances C and D, as a test name may not contain the colon of the drive.
INSTANTIATE_TEST_SUITE_P(Drives, InstallTest, ::testing::Values(L"C:", L"D:"),
                         [](const auto& info) { return std::string(1, char(info.param[0])); });

TEST_P(InstallTest, ReplacesAndAddsFilesThroughTheJournalAndLeavesNothingBehind)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    stage(newFiles);

    std::vector<Progress> reports;
    std::string journalSeenDuringInstall;
    install(releaseOf(newFiles), [&](const Progress& progress) {
        // Reads the journal only when the status text changes. The last change is to "Installing
        // verified files...", so the string compared below is the journal as it stood at the first
        // report of that phase.
        if (reports.empty() || reports.back().statusText != progress.statusText)
            journalSeenDuringInstall = fs::exists(cache / L"journal.txt")
                                           ? readFile(cache / L"journal.txt")
                                           : std::string("(none)");
        reports.push_back(progress);
    });

    EXPECT_EQ(readFolderState(client), expectedAfterInstall(before));
    // D names a folder the install creates, 1 a file that replaces an existing one and 0 a file
    // that is new. Folders come first, and files keep the order of the release.
    EXPECT_EQ(journalSeenDuringInstall, "D\tnew\n1\ta.bin\n1\tsub/b.bin\n0\tnew/c.bin\n0\td.bin\n");
    for (const wchar_t* leftover : {L"journal.txt", L"journal.next", L"backup", L"download"})
        EXPECT_FALSE(fs::exists(cache / leftover)) << fs::path(leftover).string();
    expectNoTransferTemporaries();

    // One report for the preparation and one for each file: four files make five reports, whose
    // fractions after the first run 0.25, 0.5, 0.75 and 1.
    ASSERT_EQ(reports.size(), 1 + newFiles.size());
    EXPECT_EQ(reports[0].statusCode, StatusInstalling);
    EXPECT_EQ(reports[0].statusText, L"Preparing installation...");
    for (std::size_t i = 0; i < newFiles.size(); ++i) {
        const auto& report = reports[i + 1];
        EXPECT_EQ(report.statusCode, StatusInstalling);
        EXPECT_EQ(report.statusText, L"Installing verified files...");
        EXPECT_EQ(report.detailText, toWide(newFiles[i].first));
        EXPECT_DOUBLE_EQ(report.phaseFraction, double(i + 1) / double(newFiles.size()));
    }
}

// The volume and file index of a folder: the same folder object after a rename.
std::pair<DWORD, std::uint64_t> folderIdentity(const fs::path& folder)
{
    // Windows opens a folder handle only with FILE_FLAG_BACKUP_SEMANTICS.
    const UniqueFile handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information))
        throw std::runtime_error("cannot identify " + folder.string());
    // The index comes in two 32-bit halves. It is unique only within one volume, so the serial
    // number belongs to the identity.
    return {information.dwVolumeSerialNumber,
            (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// A fresh install stages thousands of files below a few new folders: each such folder goes into
// place with one rename when its staged copy holds exactly the install's files, and file by file
// when anything else lies in it, which then never reaches the client, or when it lies on another
// volume.
TEST_P(InstallTest, ANewFolderGoesIntoPlaceWholeOnlyWhenItsStagedCopyHoldsExactlyTheInstallsFiles)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"top.bin", "top"}, {"pack/x.bin", "x"}, {"pack/deep/y.bin", "y"}, {"pack/deep/z.bin", "z"}};
    const auto expected = [&] {
        FolderState state = readFolderState(client);
        for (const auto& [path, content] : files)
            state[fs::path(toWide(path)).make_preferred().wstring()] = content;
        return state;
    };
    struct Case {
        const char* name;
        const wchar_t* extraFile;   // below download/pack, not part of the install
        const wchar_t* extraFolder; // below download/pack, empty
        bool playerMakesTheFolder;  // client/pack with a file of the player's, once the journal is written
    };
    const Case cases[] = {
        {"exactly the install's files", nullptr, nullptr, false},
        {"a stale file of an earlier run beside them", L"deep\\stale.bin", nullptr, false},
        {"an empty folder beside them", nullptr, L"empty", false},
        {"the folder made meanwhile in the client", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scratch folder, so the client is emptied first; otherwise the pack
        // folder of the previous case would no longer count as new.
        fs::remove_all(client);
        fs::create_directories(client);
        stage(files);
        const auto stagedPack = cache / L"download" / L"pack";
        if (c.extraFile)
            writeFile(stagedPack / c.extraFile, "not in this release");
        if (c.extraFolder)
            fs::create_directories(stagedPack / c.extraFolder);
        // Taken before the install, because the staged folder is gone from the download folder
        // afterwards whichever way its files travel.
        const auto stagedIdentity = folderIdentity(stagedPack);
        FolderState after = expected();
        if (c.playerMakesTheFolder)
            after[L"pack\\mine.txt"] = "the player's";

        std::string journal;
        install(releaseOf(files), [&](const Progress&) {
            // Acts once, at the first report that finds a journal on disk. The player's file is
            // thus written after the journal has named pack as a folder to create, and before that
            // folder goes into place.
            if (!journal.empty() || !fs::exists(cache / L"journal.txt"))
                return;
            journal = readFile(cache / L"journal.txt");
            if (c.playerMakesTheFolder)
                writeFile(client / L"pack" / L"mine.txt", "the player's");
        });

        EXPECT_EQ(readFolderState(client), after);
        EXPECT_FALSE(fs::exists(client / L"pack" / L"empty"));
        // The journal is the same in all four cases: it lists parents before children and each
        // file singly, so a rollback does not depend on whether the folder was moved whole.
        EXPECT_EQ(journal, "D\tpack\nD\tpack/deep\n0\ttop.bin\n0\tpack/x.bin\n0\tpack/deep/y.bin\n0\tpack/deep/z.bin\n");
        const bool movedWhole =
            cacheOnTheClientsVolume() && !c.extraFile && !c.extraFolder && !c.playerMakesTheFolder;
        // A rename keeps the folder's identity, while moving file by file creates a new folder in
        // the client. On D: the identities differ even for the exact copy, since a rename cannot
        // cross volumes.
        EXPECT_EQ(folderIdentity(client / L"pack") == stagedIdentity, movedWhole);
        EXPECT_FALSE(fs::exists(cache / L"download"));
    }
}

// A folder moved whole commits every file below it at once; a kill right after it (or later) is
// rolled back by removing those files and the folders the journal names.
TEST_P(InstallTest, AProcessKilledAfterANewFolderWentIntoPlaceWholeIsRolledBack)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"pack/x.bin", "x"}, {"pack/deep/y.bin", "y"}, {"a.bin", "new a"}};
    // On C: one commit already brings in the whole pack folder, so y.bin, second in the list, is
    // there after a kill at 1. On D: files go singly, and y.bin is sure to be there only after all
    // 3.
    for (const std::size_t commits : {1, 3}) {
        SCOPED_TRACE("killed after " + std::to_string(commits) + " commits");
        stage(files);
        ASSERT_EQ(installKilledAfterCommits(commits, files), killedByFaultPointExitCode);
        if (cacheOnTheClientsVolume() || commits == 3) {
            EXPECT_EQ(readFile(client / L"pack" / L"deep" / L"y.bin"), "y");
        }
        ASSERT_TRUE(journalPending(client));

        recoverInterruptedUpdate(client);
        EXPECT_EQ(readFolderState(client), before);
        // Checked apart from the snapshot, which lists files only and would not show an empty
        // folder left behind.
        EXPECT_FALSE(fs::exists(client / L"pack"));
        EXPECT_FALSE(journalPending(client));
        fs::remove_all(cache / L"download");
    }
}

TEST_P(InstallTest, StaleBackupsAreClearedBeforeTheJournalNamesThem)
{
    writePreviousClient();
    // d.bin is new in this install, so it has no previous version and a backup under its name can
    // only be stale.
    writeFile(cache / L"backup" / L"d.bin", "stale backup of an earlier install");
    const auto before = readFolderState(client);
    stage(newFiles);
    install(releaseOf(newFiles));
    EXPECT_EQ(readFolderState(client), expectedAfterInstall(before));
    EXPECT_FALSE(fs::exists(cache / L"backup"));
}

// Stale backups of files the install replaces would be put back by a rollback as if they were
// those files' previous versions. A backup that cannot be removed (held open without delete
// sharing) makes the install clear the others one by one instead of all at once.
TEST_P(InstallTest, StaleBackupsNeverReachTheClientWhenTheInstallIsRolledBack)
{
    for (const bool oneBackupHeldOpen : {false, true}) {
        SCOPED_TRACE(oneBackupHeldOpen ? "one unrelated backup held open" : "every backup removable");
        writePreviousClient();
        const auto before = readFolderState(client);
        writeFile(cache / L"backup" / L"a.bin", "stale backup of a");
        writeFile(cache / L"backup" / L"sub" / L"b.bin", "stale backup of b");
        const auto held = cache / L"backup" / L"held.bin";
        writeFile(held, "held");
        UniqueFile holder;
        // Sharing only reading makes a delete by anyone else fail while this handle is open.
        if (oneBackupHeldOpen)
            holder.reset(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_EQ(bool(holder), oneBackupHeldOpen);
        stage(newFiles);

        // Killed right after the journal, so a.bin and sub/b.bin are still in place with no backup
        // of their own. Had the stale ones survived, the recovery would overwrite "previous a"
        // with "stale backup of a".
        ASSERT_EQ(installKilledAfterCommits(0), killedByFaultPointExitCode);
        EXPECT_EQ(fs::exists(held), oneBackupHeldOpen);

        recoverInterruptedUpdate(client);
        EXPECT_EQ(readFolderState(client), before);
        // The handle must go before the backup folder is removed, or remove_all would throw on
        // held.bin.
        holder.reset();
        fs::remove_all(cache / L"download");
        fs::remove_all(cache / L"backup");
    }
}

TEST_P(InstallTest, CancellationBeforeTheJournalLeavesTheClientUntouched)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    stage(newFiles);
    // Set before the install begins, so the cancellation is already pending when it first looks at
    // the flag.
    cancel = true;
    EXPECT_EQ(sentenceOf([&] { install(releaseOf(newFiles)); }),
              "Update cancelled. Your installed client was preserved.");
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
    EXPECT_FALSE(fs::exists(cache / L"journal.next"));
    EXPECT_TRUE(fs::exists(cache / L"download" / L"a.bin")) << "verified downloads are kept";
}

TEST_P(InstallTest, ATargetHeldOpenFailsWithTheLockedSentenceAndEverythingMovedIsRestored)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    stage(newFiles);
    // The last entry: a.bin, the new folder with new/c.bin and d.bin have been moved by then.
    const std::vector<std::pair<std::string, std::string>> files = {
        newFiles[0], newFiles[2], newFiles[3], newFiles[1]};
    const HeldFile game(client / L"sub" / L"b.bin");

    EXPECT_EQ(sentenceOf([&] { install(releaseOf(files)); }), lockedSentence);
    // The holder still shares reading, so the snapshot can include sub\b.bin while the file is
    // held.
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_FALSE(fs::exists(client / L"new"));
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
    expectNoTransferTemporaries();
}

// The staged copy of a new folder that lacks one of its files never goes into place whole.
TEST_P(InstallTest, AMissingStagedFileRollsBackTheFilesBeforeIt)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    auto files = newFiles;
    // The list becomes a.bin, sub/b.bin, new/c.bin, new/deep/e.bin, d.bin. The first case stages
    // indices 0, 1 and 4, so nothing of folder new exists; the second adds index 2 and lacks only
    // new/deep/e.bin.
    files.insert(files.begin() + 3, {"new/deep/e.bin", "new e"});
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {"a new folder never staged", {files[0], files[1], files[4]}},
        {"one file of a new folder never staged", {files[0], files[1], files[2], files[4]}},
    };
    for (const auto& [name, staged] : cases) {
        SCOPED_TRACE(name);
        stage(staged);
        EXPECT_EQ(sentenceOf([&] { install(releaseOf(files)); }), lockedSentence);
        EXPECT_EQ(readFolderState(client), before);
        EXPECT_FALSE(fs::exists(client / L"new"));
        EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
        // Files the failed install left staged must not fill the gap that the next case is meant
        // to have.
        fs::remove_all(cache / L"download");
    }
}

// A launcher killed after k of the n entries were committed (k = 0: right after the journal):
// the next recovery puts the folder back into its previous state, byte for byte.
TEST_P(InstallTest, AProcessKilledAfterEachCommitIsRolledBackByTheNextRecovery)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    // Runs from 0 to 4 inclusive. With k = 4 every file is in place but the journal still exists,
    // so even that install counts as unfinished and is rolled back.
    for (std::size_t k = 0; k <= newFiles.size(); ++k) {
        SCOPED_TRACE("killed after " + std::to_string(k) + " commits");
        stage(newFiles);
        ASSERT_EQ(installKilledAfterCommits(k), killedByFaultPointExitCode);

        // The kill really happened part-way: the first k entries carry their new content.
        const auto killedState = readFolderState(client);
        for (std::size_t i = 0; i < newFiles.size(); ++i) {
            const auto path = fs::path(toWide(newFiles[i].first)).make_preferred().wstring();
            const auto found = killedState.find(path);
            if (i < k) {
                ASSERT_NE(found, killedState.end()) << newFiles[i].first;
                EXPECT_EQ(found->second, newFiles[i].second) << newFiles[i].first;
            } else
                EXPECT_TRUE(found == killedState.end() || found->second == before.at(path))
                    << newFiles[i].first;
        }
        ASSERT_TRUE(journalPending(client));

        recoverInterruptedUpdate(client);
        EXPECT_EQ(readFolderState(client), before);
        EXPECT_FALSE(journalPending(client));
        expectNoTransferTemporaries();
        fs::remove_all(cache / L"download");
    }
}

TEST_P(InstallTest, AReplayInterruptedByALockedFileEndsInTheSameStateWhenRunAgain)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    stage(newFiles);
    // With three commits a.bin, sub/b.bin and new/c.bin are in place, while d.bin is still staged.
    ASSERT_EQ(installKilledAfterCommits(3), killedByFaultPointExitCode);
    // Kept for the second replay below, because a replay that succeeds deletes the journal.
    const auto journalText = readFile(cache / L"journal.txt");

    {
        // a.bin is undone last; by then the later entries have been restored.
        const HeldFile game(client / L"a.bin");
        EXPECT_ANY_THROW(recoverInterruptedUpdate(client));
        EXPECT_TRUE(journalPending(client)) << "a failed replay keeps its journal";
        // Entries are undone from last to first, so b.bin is back before the replay stops at
        // a.bin. The second run meets it with its backup already used up and must leave it alone.
        EXPECT_EQ(readFile(client / L"sub" / L"b.bin"), before.at(L"sub\\b.bin"));
    }
    recoverInterruptedUpdate(client);
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_FALSE(journalPending(client));

    // The same journal once more, after a complete replay: nothing changes.
    writeFile(cache / L"journal.txt", journalText);
    // At this point the backups have been moved back and the new files are gone. A line with 1
    // must therefore accept a missing backup, and a line with 0 a missing file.
    replayJournal(client, cache);
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
    expectNoTransferTemporaries();
}

TEST_P(InstallTest, AnInvalidJournalStopsTheReplayBeforeAnyFileIsTouched)
{
    struct Case {
        const char* journal;
        const char* sentence;
    };
    // Each journal starts with a valid line that would delete new.bin. The second line then fails
    // on an unknown flag, a missing tab, a launcher control file or a path that climbs out of the
    // client. That new.bin survives shows that the whole journal is checked before the first step
    // is carried out.
    const Case cases[] = {
        {"0\tnew.bin\n2\tx.bin\n", "Invalid recovery journal. Preserve .zelto-update for support."},
        {"0\tnew.bin\n1x.bin\n", "Invalid recovery journal. Preserve .zelto-update for support."},
        {"0\tnew.bin\n0\tlauncher.ini\n", "The manifest cannot replace launcher control files."},
        {"0\tnew.bin\n0\t../../escape.bin\n", "Unsafe manifest path component."},
    };
    writeFile(client / L"new.bin", "would be removed by the first line");
    const auto before = readFolderState(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        writeFile(cache / L"journal.txt", c.journal);
        EXPECT_EQ(sentenceOf([&] { recoverInterruptedUpdate(client); }), c.sentence);
        EXPECT_EQ(readFolderState(client), before);
        // The refused journal stays byte for byte, so the pending recovery is not lost.
        EXPECT_EQ(readFile(cache / L"journal.txt"), c.journal);
    }
}

TEST_P(InstallTest, AReplayAcceptsCarriageReturnsAndRemovesTransfersCutShortByACrash)
{
    writeFile(client / L"new.bin", "installed by the interrupted update");
    writeFile(client / L"old.bin", "new content");
    // One cut-off copy lies beside the client's file and another in the backup folder. The second
    // belongs to new.bin, whose line has flag 0, so the clean-up must look in both places whatever
    // the flag is.
    writeFile(client / L"old.bin.zelto-transfer.tmp", "half a copy");
    writeFile(cache / L"backup" / L"old.bin", "old content");
    writeFile(cache / L"backup" / L"new.bin.zelto-transfer.tmp", "half a copy");
    // If the carriage return stayed in the path, the replay would look for a name ending in it and
    // find neither the file nor its backup.
    writeFile(cache / L"journal.txt", "1\told.bin\r\n0\tnew.bin\r\n");
    recoverInterruptedUpdate(client);
    EXPECT_EQ(readFolderState(client), (FolderState{{L"old.bin", "old content"}}));
    expectNoTransferTemporaries();
}

// Each row is a state a crash can leave inside the install of one file, as the journal
// "1\told.bin" (or the folders and new file of another) meets it at the next start.
TEST_P(InstallTest, AReplayRestoresEveryCrashStateInsideOneFile)
{
    struct Case {
        const char* name;
        FolderState clientBefore;
        FolderState backupBefore;
        const char* journal;
        FolderState clientAfter;
    };
    // In the first row the backup holds the only copy of the old file. In the next two both places
    // hold a file, and the backup has to win. In the last row only made and made/deep have D
    // lines, so had stays with x.bin although the new c.bin is removed from it.
    const Case cases[] = {
        {"between the two moves of a replaced file", {}, {{L"old.bin", "old"}}, "1\told.bin\n",
         {{L"old.bin", "old"}}},
        {"after the copy of the old file was renamed into the backup, before its source went",
         {{L"old.bin", "old"}}, {{L"old.bin", "old"}}, "1\told.bin\n", {{L"old.bin", "old"}}},
        {"after the new file was renamed into place, before its staged source went",
         {{L"old.bin", "new"}}, {{L"old.bin", "old"}}, "1\told.bin\n", {{L"old.bin", "old"}}},
        {"a new file in folders the install created, beside a folder that existed",
         {{L"had\\x.bin", "x"}, {L"made\\deep\\c.bin", "new"}, {L"had\\c.bin", "new"}}, {},
         "D\tmade\nD\tmade/deep\n0\tmade/deep/c.bin\n0\thad/c.bin\n", {{L"had\\x.bin", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        fs::remove_all(cache);
        // The old file is read-only wherever it lies; the new one is not.
        for (const auto& [path, content] : c.clientBefore) {
            // The content is written before the attribute is set, since a read-only file cannot be
            // opened for writing.
            writeFile(client / path, content);
            if (content == "old")
                SetFileAttributesW((client / path).c_str(), FILE_ATTRIBUTE_READONLY);
        }
        for (const auto& [path, content] : c.backupBefore) {
            writeFile(cache / L"backup" / path, content);
            SetFileAttributesW((cache / L"backup" / path).c_str(), FILE_ATTRIBUTE_READONLY);
        }
        writeFile(cache / L"journal.txt", c.journal);

        recoverInterruptedUpdate(client);
        EXPECT_EQ(readFolderState(client), c.clientAfter);
        EXPECT_FALSE(fs::exists(client / L"made")) << "a folder the install created stays";
        EXPECT_TRUE(fs::exists(client)) << "the client folder itself was taken";
        // The backup must have been moved back rather than copied: the attribute is on the
        // client's file again and the backup path is empty.
        for (const auto& [path, content] : c.backupBefore) {
            EXPECT_NE(GetFileAttributesW((client / path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u)
                << "the restored file lost its read-only attribute";
            EXPECT_FALSE(fs::exists(cache / L"backup" / path));
        }
        EXPECT_FALSE(journalPending(client));
        expectNoTransferTemporaries();
        // Takes the attribute off again before the next round or the fixture deletes these files.
        for (const auto& [path, content] : c.backupBefore)
            SetFileAttributesW((client / path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_P(InstallTest, AJournalThatCannotBeWrittenLeavesTheClientUntouched)
{
    writePreviousClient();
    const auto before = readFolderState(client);
    stage(newFiles);
    // A folder of that name cannot be opened as a file for writing, so the install has to give up
    // before its first move.
    fs::create_directories(cache / L"journal.next"); // in the way of the journal file
    EXPECT_EQ(sentenceOf([&] { install(releaseOf(newFiles)); }), "Cannot write the update journal.");
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_FALSE(fs::exists(cache / L"journal.txt"));
}

TEST_P(InstallTest, TwoJournalsStopRecoveryAndTouchNothing)
{
    // Either journal alone is valid and would delete new.bin, so its survival shows that neither
    // was replayed. The snapshot covers the journal inside the client; the one in the cache is
    // checked separately.
    writeFile(client / L"new.bin", "x");
    writeFile(client / L".zelto-update" / L"journal.txt", "0\tnew.bin\n");
    writeFile(cache / L"journal.txt", "0\tnew.bin\n");
    const auto before = readFolderState(client);
    EXPECT_EQ(sentenceOf([&] { recoverInterruptedUpdate(client); }),
              "Two recovery journals exist. Preserve both updater folders for recovery.");
    EXPECT_EQ(readFolderState(client), before);
    EXPECT_TRUE(fs::exists(cache / L"journal.txt"));
}

// The replay has to come before the move, because the journal's backup of a.bin lies in the legacy
// folder. It restores a.bin and removes added.bin. What the journal does not name, the staged
// download and stale.bin, then reappears under the same relative paths in the cache. With the
// client on D: that move also crosses volumes.
TEST_P(InstallTest, TheLegacyUpdateFolderIsReplayedThenMovedIntoTheCache)
{
    writePreviousClient();
    const auto legacy = client / L".zelto-update";
    writeFile(client / L"a.bin", "installed by an old launcher");
    writeFile(legacy / L"backup" / L"a.bin", "previous a");
    writeFile(client / L"added.bin", "new file of the interrupted install");
    writeFile(legacy / L"journal.txt", "1\ta.bin\n0\tadded.bin\n");
    writeFile(legacy / L"download" / L"data" / L"staged.bin", "a verified download");
    writeFile(legacy / L"backup" / L"stale.bin", "left over");
    EXPECT_TRUE(journalPending(client));

    recoverInterruptedUpdate(client);

    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(journalPending(client));
    EXPECT_EQ(readFolderState(client),
              (FolderState{{L"a.bin", "previous a"},
                           {L"keep.txt", "not part of the install"},
                           {L"sub\\b.bin", "previous b, a little longer"}}));
    EXPECT_EQ(readFile(cache / L"download" / L"data" / L"staged.bin"), "a verified download");
    EXPECT_EQ(readFile(cache / L"backup" / L"stale.bin"), "left over");
    expectNoTransferTemporaries();
}

TEST_P(InstallTest, MovesAcrossVolumesNeverLeaveTheTransferFileBehind)
{
    const bool acrossVolumes = GetParam() == std::wstring(L"D:");
    const auto source = cache / L"download" / L"held.bin";
    const auto destination = client / L"held.bin";
    writeFile(source, "new content");
    writeFile(destination, "old content");
    if (acrossVolumes) { // a plain rename really fails here, so every move takes the copy path
        // Shows that the two folders really lie on different volumes. If this rename worked, the
        // checks below would pass without ever using the copy path.
        EXPECT_FALSE(MoveFileExW(source.c_str(), (client / L"probe.bin").c_str(), 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SAME_DEVICE));
    }

    // A held destination fails before anything is copied.
    {
        // The inner scope ends the helper before the moves further down, which have to replace
        // this same file.
        const HeldFile game(destination);
        EXPECT_EQ(sentenceOf([&] { moveFileDurable(source, destination); }), lockedSentence);
    }
    expectNoTransferTemporaries();

    // A refused move must leave both ends as they were, so that it can be tried again.
    EXPECT_EQ(readFile(source), "new content");
    EXPECT_EQ(readFile(destination), "old content");

    if (acrossVolumes) {
        // A read-only source moves too: the destination keeps the attribute, and the source,
        // once copied, is given up.
        SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY);
        moveFileDurable(source, destination);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(readFile(destination), "new content");
        EXPECT_NE(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        // Also clears the destination.
        removeChecked(destination);
        EXPECT_FALSE(fs::exists(destination)) << "a read-only file is removed all the same";
        expectNoTransferTemporaries();
        // The move above used up the source, so it is written again for the last check, this time
        // without the read-only attribute.
        writeFile(source, "new content");
    }

    // And the ordinary move, between the cache's and the client's volume when they differ.
    moveFileDurable(source, client / L"deep" / L"er" / L"moved.bin");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(client / L"deep" / L"er" / L"moved.bin"), "new content");
    expectNoTransferTemporaries();
}

// The inner catch checks the message and rethrows, so that EXPECT_THROW can check the type as
// well; were nothing thrown, EXPECT_THROW itself would fail.
TEST(DurableFile, FlushRefusesAFileThatCannotBeOpened)
{
    DriveScratchFolder scratch(L"C:");
    EXPECT_THROW(
        {
            try {
                flushFileToDisk(scratch.path() / L"missing.bin");
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Cannot open a staged file for durable installation.");
                throw;
            }
        },
        std::runtime_error);
    writeFile(scratch.path() / L"present.bin", "x");
    EXPECT_NO_THROW(flushFileToDisk(scratch.path() / L"present.bin"));
    // The suffix is added after the whole file name, so b.bin keeps its extension within
    // b.bin.zelto-transfer.tmp. transferTemporariesBelow searches for this same ending, and the
    // checks for leftovers would find nothing if the two drifted apart.
    EXPECT_EQ(transferTemporaryFor(L"C:\\a\\b.bin"), fs::path(L"C:\\a\\b.bin.zelto-transfer.tmp"));
}

} // namespace
} // namespace Zelto
