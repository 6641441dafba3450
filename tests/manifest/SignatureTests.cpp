/*
 * Checks signature verification at two levels against fixture files read from disk. The lower one,
 * verifySignature, takes key, message and signature as pointers with lengths and answers true or
 * false. The upper one, authenticateManifest, takes strings, returns the manifest's digest as
 * hexadecimal text and throws when it refuses. The two signatures made with the release key are
 * not interchangeable: the unframed one verifies over the bare manifest bytes, and
 * authenticateManifest refuses it.
 */
#include "manifest/Digest.h"
#include "manifest/ManifestAuthentication.h"

#include "BuildConstants.h"
#include "../support/HostPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// Signatures are made by openssl with the test keys at build time (SignFixtures.cmake), never
// by the launcher's own code.
namespace Zelto {
namespace {

// Compared as a whole sentence, so rewording the launcher's message fails every refusal case
// below.
constexpr char invalidSignature[] = "The update manifest signature is invalid. No update was installed.";

std::string readFixture(const char* name)
{
    const auto path = TestSupport::hostPath(std::string(ZELTO_SIGNED_FIXTURE_DIR) + "/" + name);
    // Binary mode keeps each byte as signed; text mode on Windows would turn CR LF into LF and the
    // signature would no longer match.
    std::ifstream in(path, std::ios::binary);
    // A missing file would otherwise read as an empty string, and a test that expects a refusal
    // could pass without testing anything.
    if (!in)
        throw std::runtime_error("missing fixture " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const auto& releaseKey = BuildConstants::releaseSigningPublicKey;
const auto& admissionKey = BuildConstants::admissionPublicKey;

// The pointer is borrowed from the string and is not null even for an empty one, so the null cases
// below pass nullptr themselves.
const std::uint8_t* bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool verify(const std::string& message, const std::string& signature,
            const std::array<std::uint8_t, 283>& key = releaseKey)
{
    return verifySignature(key.data(), key.size(), bytes(message), message.size(), bytes(signature),
                           signature.size());
}

// Turns the outcome into text: a wrongly accepted case shows up as "(accepted)" in the failed
// comparison. Exceptions of other types pass through and fail the test.
std::string authenticationError(const std::string& manifest, const std::string& signature)
{
    try {
        authenticateManifest(manifest, signature);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

// "a\nb" becomes "a\r\nb"; a line feed that already follows a carriage return gets a second one.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// GoogleTest builds a new object for each test, so the files are read again each time; the members
// are const, and tests alter copies.
class Signatures : public ::testing::Test {
protected:
    const std::string manifest = readFixture("manifest.txt");
    const std::string signature = readFixture("manifest.sig");
    const std::string unframedSignature = readFixture("manifest-unframed.sig");
};

TEST_F(Signatures, VerifySignatureAcceptsTheSignedBytesOnly)
{
    // Stops the test on a wrong size, since byte 128 is indexed below.
    ASSERT_EQ(unframedSignature.size(), 256u);
    EXPECT_TRUE(verify(manifest, unframedSignature));

    std::string flippedMessage = manifest;
    flippedMessage[40] ^= 0x01;
    std::string flippedSignature = unframedSignature;
    flippedSignature[128] ^= 0x80;
    EXPECT_FALSE(verify(flippedMessage, unframedSignature));
    EXPECT_FALSE(verify(manifest, flippedSignature));
    EXPECT_FALSE(verify(manifest, unframedSignature, admissionKey));
}

TEST_F(Signatures, VerifySignatureRefusesSignaturesOfAnyOtherLength)
{
    EXPECT_FALSE(verify(manifest, unframedSignature.substr(0, 255)));
    EXPECT_FALSE(verify(manifest, unframedSignature + '\0'));
    EXPECT_FALSE(verify(manifest, ""));
    // The length is the accepted 256, so the null pointer itself has to cause the refusal.
    EXPECT_FALSE(verifySignature(releaseKey.data(), releaseKey.size(), bytes(manifest), manifest.size(),
                                 nullptr, 256));
}

TEST_F(Signatures, VerifySignatureRefusesBrokenKeysAndMessages)
{
    auto truncatedKey = releaseKey;
    // The array is still whole here; only the length passed, 200 instead of 283, cuts it short.
    EXPECT_FALSE(verifySignature(truncatedKey.data(), 200, bytes(manifest), manifest.size(),
                                 bytes(unframedSignature), 256));
    truncatedKey[0] = 'X'; // not "RSA1"
    EXPECT_FALSE(verifySignature(truncatedKey.data(), truncatedKey.size(), bytes(manifest),
                                 manifest.size(), bytes(unframedSignature), 256));
    EXPECT_FALSE(verifySignature(nullptr, 283, bytes(manifest), manifest.size(), bytes(unframedSignature), 256));
    EXPECT_FALSE(verifySignature(releaseKey.data(), releaseKey.size(), nullptr, 5,
                                 bytes(unframedSignature), 256));
}

TEST_F(Signatures, ManifestAuthenticationReturnsTheDigestOfTheManifestAlone)
{
    std::uint8_t digest[32];
    ASSERT_TRUE(hashBytes(manifest.data(), manifest.size(), digest));
    EXPECT_EQ(authenticateManifest(manifest, signature), digestToHex(digest));
    EXPECT_EQ(authenticateManifest(manifest, signature, releaseKey), digestToHex(digest));
}

TEST_F(Signatures, ManifestAuthenticationRefusesEveryChange)
{
    std::string flippedManifest = manifest;
    flippedManifest.back() ^= 0x01;
    std::string flippedSignature = signature;
    flippedSignature[0] ^= 0x01;

    const struct {
        const char* name;
        std::string manifest;
        std::string signature;
    } cases[] = {
        {"flipped manifest byte", flippedManifest, signature},
        {"flipped signature byte", manifest, flippedSignature},
        {"line endings changed after signing", withCrLf(manifest), signature},
        {"line feed appended", manifest + "\n", signature},
        {"signed without the prefix", manifest, unframedSignature},
        {"launcher descriptor prefix", manifest, readFixture("manifest-launcher-prefix.sig")},
        {"signed with the admission key", manifest, readFixture("manifest-admission-key.sig")},
        {"255-byte signature", manifest, signature.substr(0, 255)},
        {"257-byte signature", manifest, signature + '\n'},
        {"empty signature", manifest, ""},
        {"signature as hexadecimal text", manifest, std::string(512, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authenticationError(c.manifest, c.signature), invalidSignature);
    }
}

TEST_F(Signatures, ManifestAuthenticationUnderAnotherKeyFails)
{
    EXPECT_THROW(authenticateManifest(manifest, signature, admissionKey), std::runtime_error);
    // The same file is refused under the release key above, so this shows that it is a good
    // signature and that only the key decides.
    EXPECT_NO_THROW(authenticateManifest(manifest, readFixture("manifest-admission-key.sig"), admissionKey));
}

} // namespace
} // namespace Zelto
