#pragma once

namespace Zelto {

// The durable steps of a launcher replacement, in order, as the parent (the update check), the
// helper and the next start reach them.
enum class ReplacementStep {
    ParentStaged,         // update folder complete, journal not yet committed
    ParentCommitted,      // pending.txt committed, helper not yet started
    ParentHandedOver,     // helper acknowledged
    HelperParentEnded,    // the parent has exited
    HelperDestinationStaged, // the new launcher copied beside the live one and flushed
    HelperBackedUp,       // previous.exe holds the old launcher
    HelperSwapping,       // right before the swap
    HelperSwapped,        // live = new, previous.exe = old
    HelperVerified,       // live checked against the descriptor
    HelperRestarted,      // the new launcher started, its report awaited
    HelperRollbackStaged, // it did not come up: the old launcher copied beside it from previous.exe
    HelperRolledBack,     // live = old again, failure not yet recorded
    StartupRecovered,     // a normal start has run its launcher update recovery
    StartupReported,      // and holds its instance lock, and has reported that it came up
};

// Called at each step. The launcher's definition, alone in ReplacementFaultPoint.cpp, does
// nothing; crash tests link their own definition in its place (an object of the executable wins
// over the library member) to stop the process there.
void atReplacementStep(ReplacementStep step);

} // namespace Zelto
