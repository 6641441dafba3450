#pragma once

#include <filesystem>

// Undoing an interrupted install from its journal. Windows only.
namespace Zelto {

// True when the client's updater cache or its legacy update folder holds a journal.txt.
bool journalPending(const std::filesystem::path& clientFolder);

// Replays the journal of the updater cache and of the legacy ".zelto-update" folder, then moves
// what remains of the legacy folder into the updater cache and removes it. Refuses when both
// hold a journal. Run it only while no game client of the installation runs.
void recoverInterruptedUpdate(const std::filesystem::path& clientFolder);

// Puts every file named by journalFolder/journal.txt back into its state before the install
// (previous content from journalFolder/backup, new files removed), then deletes the journal.
// Idempotent: a replay interrupted by a failure can simply be run again.
void replayJournal(const std::filesystem::path& clientFolder,
                   const std::filesystem::path& journalFolder);

} // namespace Zelto
