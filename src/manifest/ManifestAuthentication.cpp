/*
 * Accepts a manifest only if its detached signature verifies over manifestSignaturePrefix followed
 * by the manifest, and then returns the digest of the manifest alone.
 */
#include "manifest/ManifestAuthentication.h"

#include "BuildConstants.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "manifest/PublishedFormats.h"


namespace Zelto {

std::string authenticateManifest(std::string_view manifest, std::string_view signature)
{
    return authenticateManifest(manifest, signature, BuildConstants::releaseSigningPublicKey);
}

std::string authenticateManifest(std::string_view manifest, std::string_view signature,
                                 std::span<const std::uint8_t> keyBlob)
{
    if (!verifyPrefixedSignature(keyBlob.data(), keyBlob.size(), manifestSignaturePrefix, manifest,
                                 reinterpret_cast<const std::uint8_t*>(signature.data()),
                                 signature.size()))
        fail("The update manifest signature is invalid. No update was installed.");
    std::uint8_t digest[32];
    // A second hash is needed because the signed digest also covers the prefix, while callers get
    // the digest of the manifest's own bytes.
    if (!hashBytes(manifest.data(), manifest.size(), digest))
        fail("Cannot hash the authenticated manifest.");
    return digestToHex(digest);
}

} // namespace Zelto
