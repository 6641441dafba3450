#pragma once

#include "base/UniqueHandle.h"
#include "selfupdate/LauncherJournal.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The two-process replacement of the launcher executable and the recovery that every start
// runs. Windows only.
namespace Zelto {

// Starts helperPath in replacement mode with a private context (the launcher folder L, the
// update identifier and the configuration file this launcher runs with, empty for the embedded
// one, in an inherited section, with this process's handle and an acknowledgment event) and
// returns once the helper has checked the staged update and acknowledged. Fails with
// "Cannot prepare the launcher replacement context.", "The launcher path is too long.",
// "Cannot initialize the launcher replacement context." or "Cannot start the launcher
// replacement helper.".
void startReplacementHelper(const std::filesystem::path& launcherFolder, const std::filesystem::path& helperPath,
                            std::string_view identifier, const std::filesystem::path& configurationFile);

// The helper copy's replacement mode, run when the command line is exactly
// "--apply-launcher-update HANDLE". Waits for the parent to end, keeps the old launcher as
// previous.exe, moves the new one over it in one write-through rename and starts it with the
// same configuration, then waits for it to report that it came up. On failure, a new launcher
// that did not come up included, restores the old one where it can, leaves failure.txt and
// starts whichever launcher is present. Returns the process exit code: 0 success, 1 failure.
int applyLauncherUpdate(std::wstring_view handleText);

// Finishes, cleans up or rolls back an interrupted replacement of the launcher in L: restores a
// missing live executable, accepts the old or the verified new launcher, retires the swap's
// backup and removes the journal; then, and also when nothing is pending (which touches and
// refuses nothing of L), removes the update folders nothing refers to any more. A journal that
// can be neither completed nor rolled back with the files at hand (another launcher live, or
// the new one live without its staged descriptor) is set aside: the result is then the line
// for launcher.log. Fails with the recovery sentences.
std::optional<std::string> recoverLauncherUpdate(const std::filesystem::path& launcherFolder);

// Copies the live launcher, which must have the journal's old digest, durably to previous.exe.
void backupPreviousLauncher(const std::filesystem::path& liveExecutable, const std::filesystem::path& stagingRoot,
                            const LauncherJournal& journal);

// Moves the swap's backup into previous.exe; true when no backup is left beside the launcher.
bool retireLauncherBackup(const std::filesystem::path& launcherFolder, const std::filesystem::path& stagingRoot,
                          const LauncherJournal& journal);

// Starts the launcher from its own folder, with "--config" and the configuration file when one
// is given, and returns its process. Fails with "The launcher could not be started again. Please
// open it again.".
UniqueHandle restartLauncher(const std::filesystem::path& executable, const std::filesystem::path& configurationFile);

} // namespace Zelto
