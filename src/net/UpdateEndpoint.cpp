/*
 * Builds download URLs and decides which endpoints are acceptable, as two separate steps.
 * buildUpdateUrl checks only that the base is not empty; scheme, host and port are judged by
 * requireApprovedEndpoint, on an endpoint its caller has already split up.
 */
#include "net/UpdateEndpoint.h"

#include "BuildConstants.h"
#include "base/UserError.h"


namespace Zelto {
namespace {

bool isUnreservedPathByte(unsigned char byte)
{
    // '%' is not in this set, so text that is already encoded gets encoded again: "%20" becomes
    // "%2520".
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '/' || byte == '-' || byte == '_' || byte == '.';
}

bool isLoopbackHost(std::wstring_view host)
{
    return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]";
}

} // namespace

std::wstring encodeUrlPath(std::string_view utf8)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::wstring encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        // A plain char may be negative, and its shifted value would then index before hexDigits.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreservedPathByte(byte)) {
            encoded += static_cast<wchar_t>(byte);
        } else {
            encoded += L'%';
            // The byte 0xC3 gives 'C' from its high four bits and '3' from its low four: "%C3".
            encoded += static_cast<wchar_t>(hexDigits[byte >> 4]);
            encoded += static_cast<wchar_t>(hexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

std::wstring buildUpdateUrl(std::wstring_view baseUrl, std::string_view relativePath)
{
    // Comes before back(), which is undefined on an empty string.
    if (baseUrl.empty())
        fail("No update server is configured. Please contact the server administrator.");
    std::wstring url(baseUrl);
    if (url.back() != L'/')
        url += L'/';
    return url + encodeUrlPath(relativePath);
}

bool isApprovedEndpoint(const UpdateEndpoint& endpoint, bool allowLoopbackHttp,
                        std::wstring_view deploymentHost)
{
    switch (endpoint.scheme) {
    case UrlScheme::Https:
        return true;
    case UrlScheme::Http:
        return (endpoint.port == 80 && endpoint.host == deploymentHost) ||
               (allowLoopbackHttp && isLoopbackHost(endpoint.host));
    case UrlScheme::Other:
        break;
    }
    // Other is also the default scheme, so an endpoint left unfilled is refused.
    return false;
}

void requireApprovedEndpoint(const UpdateEndpoint& endpoint, bool allowLoopbackHttp)
{
    if (!isApprovedEndpoint(endpoint, allowLoopbackHttp, BuildConstants::deploymentHost))
        fail(
            "Unapproved update endpoint. Use HTTPS or the compiled HTTP deployment address.");
}

} // namespace Zelto
