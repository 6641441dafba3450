#pragma once

#include "base/UniqueHandle.h"
#include "selfupdate/LauncherDescriptor.h"
#include "selfupdate/LauncherJournal.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What the launcher self-update keeps on disk: the staging root M in the updater cache of the
// launcher's folder L, one folder U per update, the recovery journal, and the mutex that keeps
// two processes from replacing or recovering one launcher at once. Windows only.
namespace Zelto {

// The files of one replacement, all derived from L, M and the update identifier.
struct LauncherUpdatePaths {
    std::filesystem::path launcherFolder; // L
    std::filesystem::path stagingRoot;    // M = updater cache of L \ launcher-update
    std::filesystem::path live;           // L\ZeltoLauncher.exe

    std::filesystem::path journal() const { return stagingRoot / L"pending.txt"; }
    std::filesystem::path journalNext() const { return stagingRoot / L"pending.next"; }
    std::filesystem::path failureMarker() const { return stagingRoot / L"failure.txt"; }
    std::filesystem::path failedBuild() const { return stagingRoot / L"failed-build.txt"; }
    // The build whose last replacement was interrupted, in the same record format.
    std::filesystem::path interruptedBuild() const { return stagingRoot / L"interrupted-build.txt"; }
    // A journal that could be neither completed nor rolled back, kept for whoever looks into it.
    std::filesystem::path setAsideJournal() const { return stagingRoot / L"set-aside.txt"; }
    std::filesystem::path previous() const { return stagingRoot / L"previous.exe"; }
    std::filesystem::path previousNext() const { return stagingRoot / L"previous.next"; }
    std::filesystem::path updateFolder(std::string_view identifier) const;
    // L\.zelto-launcher-<id>.tmp and .bak: the new launcher on L's drive (or the old one on its
    // way back from previous.exe), and the old one right after the two-rename swap of earlier
    // builds, whose helpers may still have replaced this launcher.
    std::filesystem::path destinationStage(std::string_view identifier) const;
    std::filesystem::path swapBackup(std::string_view identifier) const;
};

// L must be absolute and lexically normal. Creates nothing.
LauncherUpdatePaths launcherUpdatePathsFor(const std::filesystem::path& launcherFolder);
// The same for an already known staging root.
LauncherUpdatePaths launcherUpdatePaths(const std::filesystem::path& launcherFolder,
                                        const std::filesystem::path& stagingRoot);

// Creates M with its parents; fails with a file-system error naming "create_directories".
void createStagingRoot(const LauncherUpdatePaths& paths);

// A whole regular file of at most limit bytes. Fails with "Invalid launcher update file." or
// "Cannot read the launcher update.".
std::string readLauncherUpdateFile(const std::filesystem::path& path, std::uint64_t limit);

// Returns when the file is the launcher the descriptor describes (size, SHA-256, PE image for
// x86 or x64 carrying the build's marker); fails with the executable sentences otherwise.
void verifyLauncherExecutable(const std::filesystem::path& path, const LauncherDescriptor& descriptor);

// True when the signature is the release-signing key's over "ZELTO-LAUNCHER-V1\n" + descriptor.
bool launcherDescriptorSignatureValid(std::string_view descriptor, std::string_view signature);

// U\manifest.txt checked against U\manifest.sig, then parsed. Fails with "The launcher update
// signature is invalid." or the file and descriptor sentences.
LauncherDescriptor readStagedDescriptor(const std::filesystem::path& updateFolder);

// M\pending.txt; fails with "Invalid launcher recovery journal. Preserve the update cache.".
LauncherJournal readLauncherJournal(const std::filesystem::path& stagingRoot);

// Creates or truncates the file, writes everything in one call and flushes it to disk. Fails
// with "Cannot stage the launcher update." or "Cannot flush the launcher update.".
void writeDurably(const std::filesystem::path& path, std::string_view bytes);

// 16 bytes of the system's preferred random generator as 32 lowercase hex digits. Fails with
// "Cannot generate a private launcher update identifier.".
std::string newUpdateIdentifier();

// SHA-256 as 64 lowercase hex digits, or empty when it cannot be computed or the file read.
std::string digestOrEmpty(const std::filesystem::path& path);
std::string digestOfBytes(std::string_view bytes);

// Removes the update folders of M that nothing refers to any more: only folders named by an
// update identifier, never the one pending.txt names, never one a check is still staging into,
// never through a link, and only the plain files inside them (a folder holding anything else
// stays). Errors leave the rest for later.
void pruneUpdateFolders(const LauncherUpdatePaths& paths) noexcept;

// One update folder U while the check fills it. It holds U open without delete sharing, so
// that another launcher's pruning passes it by, and removes it with its files when the staging
// ends before its journal was committed (a refused or failed download leaves nothing behind).
class StagingFolder {
public:
    // Creates U (refusing links); fails with a file-system error naming "create_directories" or
    // with "Cannot stage the launcher update.".
    explicit StagingFolder(std::filesystem::path folder);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    const std::filesystem::path& path() const { return folder_; }
    // The journal names U now: it stays for the replacement and its recovery.
    void keep() noexcept;

private:
    std::filesystem::path folder_;
    UniqueFile held_;
    bool kept_ = false;
};

// Records that the replacement by the executable with this digest failed now. A record that
// cannot be written is left out.
void recordFailedBuild(const LauncherUpdatePaths& paths, std::string_view digest) noexcept;

// Records that the replacement by the executable with this digest ended without a word from its
// helper (a crash, a power cut, or something that kills the helper). One interruption is retried
// at once; the second of the same executable in a row is recorded as a failed build, since
// whatever ends the helper every time would otherwise keep the player from ever reaching the old
// launcher's window. The record stays until a replacement ends otherwise, so once the day has
// passed, one more interruption holds the build back again.
void recordInterruptedBuild(const LauncherUpdatePaths& paths, std::string_view digest) noexcept;

// The last replacement ended otherwise: an interruption before it no longer counts.
void forgetInterruptedBuild(const LauncherUpdatePaths& paths) noexcept;

// True while failed-build.txt holds this digest back (see FailedLauncherBuild.h). An unreadable
// or malformed record holds nothing back.
bool failedBuildHeldBack(const LauncherUpdatePaths& paths, std::string_view digest);

// Holds "Local\QORZeltoLauncherUpdate-<installation identity of L>" for its lifetime. Waits up
// to 60 s; an abandoned mutex counts as acquired. Fails with "Another launcher update is still
// in progress.".
class UpdateMutex {
public:
    explicit UpdateMutex(const std::filesystem::path& launcherFolder);
    UpdateMutex(UpdateMutex&&) noexcept = default;
    ~UpdateMutex();

    void release() noexcept;

private:
    UniqueHandle mutex_;
};

} // namespace Zelto
