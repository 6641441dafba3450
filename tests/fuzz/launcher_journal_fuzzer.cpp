// Fuzzes parseLauncherJournal: every input is refused with the journal's one sentence, or
// accepted as an update identifier and two digests that compose back to the same text, apart
// from the CRs forgiven on the first two lines.
#include "FuzzInvariants.h"

#include "selfupdate/LauncherJournal.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Zelto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto journal =
        Fuzz::acceptedOrRefused([&] { return parseLauncherJournal(text); }, {invalidLauncherJournalMessage});
    if (!journal)
        return 0;
    Fuzz::require(isUpdateIdentifier(journal->identifier) && Fuzz::isLowerHexText(journal->identifier, 32),
                  "identifiers are 32 lowercase hexadecimal digits");
    Fuzz::require(Fuzz::isLowerHexText(journal->oldDigest, 64) && Fuzz::isLowerHexText(journal->newDigest, 64),
                  "digests are 64 lowercase hexadecimal digits");

    const std::string composed = composeLauncherJournal(*journal);
    Fuzz::require(composed.size() <= launcherJournalLimit, "a composed journal fits the limit");
    const LauncherJournal reparsed = parseLauncherJournal(composed);
    Fuzz::require(reparsed.identifier == journal->identifier && reparsed.oldDigest == journal->oldDigest &&
                      reparsed.newDigest == journal->newDigest,
                  "a composed journal parses back unchanged");
    std::string withoutForgivenCRs(text);
    for (std::size_t at; (at = withoutForgivenCRs.find("\r\n")) != std::string::npos;)
        withoutForgivenCRs.erase(at, 1);
    Fuzz::require(composed == withoutForgivenCRs, "an accepted journal is the composed one, CRs aside");
    return 0;
}
