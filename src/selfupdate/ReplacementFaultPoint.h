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
    HelperSwapped,        // live = new, backup beside it = old
    HelperVerified,       // live checked against the descriptor
    HelperRetired,        // backup moved into previous.exe, new launcher not yet started
    StartupRecovered,     // a normal start has run its launcher update recovery
};

// Called at each step. The launcher's definition, alone in ReplacementFaultPoint.cpp, does
// nothing; crash tests link their own definition in its place (an object of the executable wins
// over the library member) to stop the process there.
void atReplacementStep(ReplacementStep step);

} // namespace Zelto
