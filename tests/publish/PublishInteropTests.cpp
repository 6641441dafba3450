// Files signed by the operators' tool (zelto-publish, OpenSSL) are accepted by the launcher's
// own CNG checks with the compiled-in keys, and refused after any one changed byte.
#include "manifest/Digest.h"
#include "manifest/ManifestAuthentication.h"
#include "manifest/ReleaseManifest.h"

#include "BuildConstants.h"
#include "../support/HostPath.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

using KeyBlob = std::array<std::uint8_t, 283>;

std::string readInterop(const std::string& relative)
{
    const auto path = TestSupport::hostPath(std::string(ZELTO_PUBLISH_INTEROP_DIR) + "/" + relative);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing " + path.string() + " (made by the publish_interop_fixture test)");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool verify(std::span<const std::uint8_t> key, const std::string& message, const std::string& signature)
{
    return verifySignature(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                           message.size(), reinterpret_cast<const std::uint8_t*>(signature.data()),
                           signature.size());
}

std::string changedAt(std::string text, std::size_t offset)
{
    text.at(offset) ^= 0x01;
    return text;
}

// Positions at the start, in the middle and at the end of a text.
std::array<std::size_t, 3> spreadOver(const std::string& text)
{
    return {0, text.size() / 2, text.size() - 1};
}

// Accepted as signed over prefix + text, and refused when any probed byte of the text or of the
// signature changes, or under another prefix.
void expectSignedExactly(std::span<const std::uint8_t> key, std::string_view prefix, std::string_view otherPrefix,
                         const std::string& text, const std::string& signature)
{
    const std::string message = std::string(prefix) + text;
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_TRUE(verify(key, message, signature));
    for (const std::size_t offset : spreadOver(text))
        EXPECT_FALSE(verify(key, std::string(prefix) + changedAt(text, offset), signature)) << "text byte " << offset;
    for (const std::size_t offset : spreadOver(signature))
        EXPECT_FALSE(verify(key, message, changedAt(signature, offset))) << "signature byte " << offset;
    EXPECT_FALSE(verify(key, std::string(otherPrefix) + text, signature));
}

TEST(PublishInterop, ReleaseManifestIsAuthenticatedByTheLauncher)
{
    const std::string manifest = readInterop("release-site/current/manifest.txt");
    const std::string signature = readInterop("release-site/releases/1.0 interop/manifest.sig");
    ASSERT_TRUE(manifest.starts_with("ZELTO\t2\t1.0 interop\n"));
    expectSignedExactly(BuildConstants::releaseSigningPublicKey, "ZELTO-MANIFEST-V1\n", "ZELTO-LAUNCHER-V1\n",
                        manifest, signature);

    const ReleaseManifest release = parseManifest(manifest);
    EXPECT_EQ(release.version, "1.0 interop");
    EXPECT_EQ(release.files.size(), 3u);
    EXPECT_FALSE(release.bundles.empty());

    std::uint8_t digest[32];
    ASSERT_TRUE(hashBytes(manifest.data(), manifest.size(), digest));
    EXPECT_EQ(authenticateManifest(manifest, signature), digestToHex(digest));
    EXPECT_THROW(authenticateManifest(changedAt(manifest, manifest.size() - 2), signature), std::runtime_error);
}

TEST(PublishInterop, LauncherDescriptorIsAuthenticatedByTheLauncher)
{
    const std::string descriptor = readInterop("launcher-site/current/manifest.txt");
    const std::string signature = readInterop("launcher-site/releases/2026121501/manifest.sig");
    ASSERT_TRUE(descriptor.starts_with("ZELTO-LAUNCHER\t1\t2026121501\nF\t"));
    expectSignedExactly(BuildConstants::releaseSigningPublicKey, "ZELTO-LAUNCHER-V1\n", "ZELTO-MANIFEST-V1\n",
                        descriptor, signature);
}

TEST(PublishInterop, LaunchTicketIsSignedWithTheAdmissionKey)
{
    const std::string ticket = readInterop("ticket.bin");
    ASSERT_EQ(ticket.size(), 516u);
    const std::string signedPart = ticket.substr(0, 260);
    const std::string signature = ticket.substr(260);
    const auto& key = BuildConstants::admissionPublicKey;
    EXPECT_TRUE(verify(key, signedPart, signature));
    EXPECT_FALSE(verify(BuildConstants::releaseSigningPublicKey, signedPart, signature));
    for (const std::size_t offset : {std::size_t{0}, std::size_t{40}, std::size_t{100}, std::size_t{259}})
        EXPECT_FALSE(verify(key, changedAt(signedPart, offset), signature)) << "ticket byte " << offset;
    EXPECT_FALSE(verify(key, signedPart, changedAt(signature, 0)));
    EXPECT_FALSE(verify(key, signedPart, changedAt(signature, 255)));

    EXPECT_EQ(ticket.substr(0, 16), std::string("ZELTO-LAUNCH-V1\0", 16));
    EXPECT_EQ(ticket.substr(68, 32), std::string(BuildConstants::deploymentIdentity.begin(),
                                                  BuildConstants::deploymentIdentity.end()));
    std::uint8_t releaseDigest[32];
    const std::string manifest = readInterop("release-site/current/manifest.txt");
    ASSERT_TRUE(hashBytes(manifest.data(), manifest.size(), releaseDigest));
    EXPECT_EQ(ticket.substr(100, 32), std::string(std::begin(releaseDigest), std::end(releaseDigest)));
}

TEST(PublishInterop, KeygenBlobIsAKeyTheLauncherImports)
{
    const std::string blobText = readInterop("fresh.blob");
    ASSERT_EQ(blobText.size(), 283u);
    KeyBlob blob;
    std::copy(blobText.begin(), blobText.end(), blob.begin());
    const std::string manifest = readInterop("fresh-site/manifest.txt");
    const std::string signature = readInterop("fresh-site/manifest.sig");
    expectSignedExactly(blob, "ZELTO-MANIFEST-V1\n", "ZELTO-LAUNCHER-V1\n", manifest, signature);
    EXPECT_NO_THROW(authenticateManifest(manifest, signature, blob));
    EXPECT_FALSE(verify(BuildConstants::releaseSigningPublicKey, "ZELTO-MANIFEST-V1\n" + manifest, signature));
}

} // namespace
} // namespace Zelto
