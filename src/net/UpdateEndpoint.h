#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where an update download may go. Kept apart from the WinHTTP client so that the URL rules
// and the endpoint policy build and run natively as well.
namespace Zelto {

// The tail of an object's URL: the bytes a-z, A-Z, 0-9, '/', '-', '_' and '.' stay as they
// are; every other byte (each byte of a multi-byte UTF-8 character too) becomes %XX with
// upper-case hexadecimal digits.
std::wstring encodeUrlPath(std::string_view utf8);

// The base URL, a '/' if it does not end with one, and the encoded relative path. Fails with
// "No update server is configured. Please contact the server administrator." when the base URL
// is empty.
std::wstring buildUpdateUrl(std::wstring_view baseUrl, std::string_view relativePath);

enum class UrlScheme { Http, Https, Other };

// Scheme, host and port of a cracked URL, the host exactly as written in the URL.
struct UpdateEndpoint {
    UrlScheme scheme = UrlScheme::Other;
    std::wstring host;
    std::uint16_t port = 0;
};

// HTTPS goes anywhere. Plain HTTP goes to the deployment host on port 80 only, or, when the
// development switch for loopback HTTP is on, to 127.0.0.1, localhost or [::1] on any port.
// Hosts are compared exactly (case-sensitive): "LOCALHOST" is not loopback here.
bool isApprovedEndpoint(const UpdateEndpoint& endpoint, bool allowLoopbackHttp,
                        std::wstring_view deploymentHost);

// isApprovedEndpoint with the compiled deployment host; fails with "Unapproved update
// endpoint. Use HTTPS or the compiled HTTP deployment address." when the endpoint is refused.
void requireApprovedEndpoint(const UpdateEndpoint& endpoint, bool allowLoopbackHttp);

} // namespace Zelto
