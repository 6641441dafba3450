// The launch ticket rules, natively: tickets made and signed by the operators' tool with the
// test admission key, checked by the launcher's rules with an OpenSSL signature check.
#include "launch/LaunchTicket.h"

#include "LaunchTicket.h" // the operators' tool
#include "RsaKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace Zelto {
namespace {

// Every time in these tests is an offset from this fixed clock value, so no result depends on the
// machine's clock.
constexpr std::uint64_t now = 1'800'000'000;
// issuedTicket() writes these 32 bytes into the ticket and accepted() passes them as the expected
// identity, so the two agree unless a test changes the ticket's copy.
constexpr std::array<std::uint8_t, 32> identity = {
    0x5a, 0x45, 0x4c, 0x54, 0x4f, 0x2d, 0x54, 0x45, 0x53, 0x54, 0x2d, 0x44, 0x45, 0x50, 0x4c, 0x4f,
    0x59, 0x4d, 0x45, 0x4e, 0x54, 0x2d, 0x49, 0x44, 0x45, 0x4e, 0x54, 0x49, 0x54, 0x59, 0x21, 0x21};

// The key is read from disk at the first call and then kept, so the returned reference stays
// valid. The same private key signs the tickets and verifies them.
const Publish::RsaKey& admissionKey()
{
    static const auto key = Publish::RsaKey::loadPrivate(ZELTO_TEST_DATA_DIR "/keys/admission.pem");
    return key;
}

// The view borrows the span's memory, so the bytes must outlive it.
std::string_view bytesOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Counts the signature checks, so a test can tell a refusal before the signature from one by it.
struct SignatureCheck {
    // Stays at 0 when a ticket is refused before its signature is looked at.
    int calls = 0;
    // The returned function holds a pointer to this object, so the object must outlive it and must
    // be the one whose calls is read afterwards.
    TicketSignatureCheck function()
    {
        return [this](std::span<const std::uint8_t> signedBytes, std::span<const std::uint8_t> signature) {
            ++calls;
            return admissionKey().verify({bytesOf(signedBytes)}, signature);
        };
    }
};

// A ticket that passes every rule with the default arguments. Each filled field gets its own byte
// value, so a digest read from the wrong place shows up.
LaunchTicket issuedTicket(std::uint64_t issuedAt = now, std::uint64_t lifetime = 300)
{
    Publish::TicketFields fields;
    fields.issuedAt = issuedAt;
    fields.lifetime = lifetime;
    fields.deploymentIdentity = identity;
    fields.releaseDigest.fill(0x11);
    fields.executableDigest.fill(0x22);
    fields.issuerDataA.fill(0xA1);
    fields.issuerDataB.fill(0xB2);
    return Publish::makeLaunchTicket(fields, admissionKey());
}

// Writes the least significant byte first: 0x0102 becomes 02 01 and six zero bytes. The signature
// no longer matches afterwards, so callers go on to resigned().
void putLe64(LaunchTicket& ticket, std::size_t offset, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        ticket[offset + i] = std::uint8_t(value >> (8 * i));
}

// Signs bytes 0..259 again after a test changed them, as a rogue or careless issuer would.
LaunchTicket resigned(LaunchTicket ticket)
{
    // The signature covers the bytes as they are now, so every change to the signed part has to
    // come before this line.
    const auto signature = admissionKey().sign({bytesOf(std::span(ticket).first(TicketLayout::signedLength))});
    std::ranges::copy(signature, ticket.begin() + TicketLayout::signature);
    return ticket;
}

// Writes both times directly instead of giving the tool a lifetime, so a ticket can expire before
// it was issued. Signing again leaves the times as the only reason for a refusal.
LaunchTicket withTimes(std::uint64_t issuedAt, std::uint64_t expiresAt)
{
    LaunchTicket ticket = issuedTicket();
    putLe64(ticket, TicketLayout::issuedAt, issuedAt);
    putLe64(ticket, TicketLayout::expiresAt, expiresAt);
    return resigned(ticket);
}

bool accepted(const LaunchTicket& ticket, std::uint64_t at, SignatureCheck& check)
{
    return checkLaunchTicket(ticket, at, identity, check.function());
}

// For tests that need the verdict but not the number of signature checks.
bool accepted(const LaunchTicket& ticket, std::uint64_t at = now)
{
    SignatureCheck check;
    return accepted(ticket, at, check);
}

// The cases fix three limits: an issue time at most 30 s ahead of the clock, an expiry strictly
// after the clock, and a lifetime from 1 to 300 s. A ticket issued at now - 299 that expires at
// now + 1 lives exactly 300 s and still passes.
TEST(LaunchTicketRules, ClockWindow)
{
    struct Case {
        const char* name;
        std::uint64_t issuedAt, expiresAt, now;
        bool accepted;
    };
    // Near this value a sum such as issuedAt + 300 wraps: max - 10 + 300 becomes 289. The first
    // case at the top of the range must still pass, being 10 s ahead of its clock with a lifetime
    // of 10 s.
    constexpr auto max = UINT64_MAX;
    const Case cases[] = {
        {"issued now for 300 s", now, now + 300, now, true},
        {"issued 30 s ahead of the clock", now + 30, now + 330, now, true},
        {"issued 31 s ahead of the clock", now + 31, now + 331, now, false},
        {"expires exactly now", now - 100, now, now, false},
        {"expires one second from now", now - 299, now + 1, now, true},
        {"lifetime exactly 300 s", now - 10, now + 290, now, true},
        {"lifetime 301 s", now - 10, now + 291, now, false},
        {"expires when issued", now + 10, now + 10, now, false},
        {"expires before issued", now + 10, now + 5, now, false},
        {"expired long ago", now - 1000, now - 700, now, false},
        // Unsigned arithmetic must not wrap at the top of the range.
        {"clock near the end of time", max - 10, max, max - 20, true},
        {"issued at the end of time", max, max, max - 5, false},
        {"issued at zero, expires past the 300 s lifetime", 0, max, now, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepted(withTimes(c.issuedAt, c.expiresAt), c.now), c.accepted);
    }
}

TEST(LaunchTicketRules, TagAndIdentityAreCheckedBeforeTheSignature)
{
    LaunchTicket noZeroByte = issuedTicket();
    noZeroByte[15] = ' ';
    LaunchTicket otherVersion = issuedTicket();
    otherVersion[14] = '2';
    LaunchTicket otherIdentity = issuedTicket();
    // The lowest bit of the last identity byte here and the highest bit of the first one below
    // make sure that the comparison covers both ends.
    otherIdentity[TicketLayout::deploymentIdentity + 31] ^= 0x01;
    LaunchTicket firstIdentityBit = issuedTicket();
    firstIdentityBit[TicketLayout::deploymentIdentity] ^= 0x80;

    for (const auto& ticket : {noZeroByte, otherVersion, otherIdentity, firstIdentityBit}) {
        SignatureCheck check;
        // Signed again, these tickets would pass the signature check, so only the tag or the
        // identity can refuse them.
        EXPECT_FALSE(accepted(resigned(ticket), now, check));
        EXPECT_EQ(check.calls, 0) << "the signature was checked";
    }
}

TEST(LaunchTicketRules, EveryByteOfTheSignedPartAndTheSignatureCounts)
{
    const LaunchTicket valid = issuedTicket();
    SignatureCheck validCheck;
    ASSERT_TRUE(accepted(valid, now, validCheck));
    EXPECT_EQ(validCheck.calls, 1);

    for (std::size_t offset = 0; offset < launchTicketSize; ++offset) {
        SCOPED_TRACE(offset);
        LaunchTicket changed = valid;
        // Flipping this bit in the lowest byte of issuedAt makes it 4 s later, which the clock
        // rules allow and only the signature refuses. In the next byte it shifts the time by 1024
        // s, which the clock rules refuse first. The loop therefore asks for a signature check
        // only at the offsets picked out below.
        changed[offset] ^= 0x04;
        SignatureCheck check;
        EXPECT_FALSE(accepted(changed, now, check));
        const bool issuerData = (offset >= 32 && offset < 68) || (offset >= 228 && offset < 260);
        if (issuerData || offset >= TicketLayout::releaseDigest) {
            EXPECT_EQ(check.calls, 1) << "only the signature can catch this byte";
        }
    }
}

TEST(LaunchTicketRules, AnotherKeysSignatureIsRefused)
{
    // The signed bytes are right and the signature is a real one, so the refusal can come only
    // from checking against the admission key.
    const auto otherKey = Publish::RsaKey::loadPrivate(ZELTO_TEST_DATA_DIR "/keys/release-signing.pem");
    LaunchTicket ticket = issuedTicket();
    const auto signature = otherKey.sign({bytesOf(std::span(ticket).first(TicketLayout::signedLength))});
    std::ranges::copy(signature, ticket.begin() + TicketLayout::signature);
    EXPECT_FALSE(accepted(ticket));
}

TEST(LaunchTicketRules, DigestsAreReadAtTheirOffsets)
{
    const LaunchTicket ticket = issuedTicket();
    EXPECT_TRUE(std::ranges::all_of(ticketDigest(ticket, TicketLayout::releaseDigest), [](auto b) { return b == 0x11; }));
    EXPECT_TRUE(std::ranges::all_of(ticketDigest(ticket, TicketLayout::executableDigest), [](auto b) { return b == 0x22; }));
}

} // namespace
} // namespace Zelto
