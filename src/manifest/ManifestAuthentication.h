#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The signed framing of the release manifest. Windows only (CNG).
namespace Zelto {

// Checks the detached 256-byte signature (manifest.sig, raw) of the manifest under the
// release-signing key and returns the manifest's own SHA-256 (without the prefix) in text
// form. Fails with "The update manifest signature is invalid. No update was installed." or
// "Cannot hash the authenticated manifest.". keyBlob defaults to the compiled-in key.
std::string authenticateManifest(std::string_view manifest, std::string_view signature);
std::string authenticateManifest(std::string_view manifest, std::string_view signature,
                                 std::span<const std::uint8_t> keyBlob);

} // namespace Zelto
