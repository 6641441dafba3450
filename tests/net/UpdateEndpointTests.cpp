#include "net/HttpStatusError.h"
#include "net/UpdateEndpoint.h"

#include "BuildConstants.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Zelto {
namespace {

struct EncodeCase {
    const char* name;
    std::string path;
    std::wstring expected;
};

const EncodeCase encodeCases[] = {
    {"unreserved bytes stay", "Data/Maps-1/a_b.bin", L"Data/Maps-1/a_b.bin"},
    {"every letter and digit", "azAZ09", L"azAZ09"},
    {"space", "my file.txt", L"my%20file.txt"},
    {"number sign", "a#b", L"a%23b"},
    {"tilde", "~backup", L"%7Ebackup"},
    {"percent is encoded, never passed through", "100%25", L"100%2525"},
    {"query and fragment characters", "a?b=c&d#e", L"a%3Fb%3Dc%26d%23e"},
    {"backslash and colon", "C:\\x", L"C%3A%5Cx"},
    {"two-byte letter as upper-case hex", "caf\xC3\xA9", L"caf%C3%A9"},
    {"four-byte character", "\xF0\x9F\x98\x80", L"%F0%9F%98%80"},
    {"control and high bytes", std::string("\x01\x7F\xFF", 3), L"%01%7F%FF"},
    {"NUL byte", std::string("a\0b", 3), L"a%00b"},
    {"empty", "", L""},
};

TEST(EncodeUrlPath, EncodesEveryByteOutsideTheSafeSet)
{
    for (const auto& c : encodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeUrlPath(c.path), c.expected);
    }
}

struct UrlCase {
    const wchar_t* baseUrl;
    const char* relativePath;
    const wchar_t* expected;
};

const UrlCase urlCases[] = {
    {L"https://h.example/client/", "manifest.txt", L"https://h.example/client/manifest.txt"},
    {L"https://h.example/client", "manifest.txt", L"https://h.example/client/manifest.txt"},
    {L"https://h.example", "files/a b.txt", L"https://h.example/files/a%20b.txt"},
    {L"http://127.0.0.1:8080/r/", "files/caf\xC3\xA9", L"http://127.0.0.1:8080/r/files/caf%C3%A9"},
};

TEST(BuildUpdateUrl, AppendsOneSlashAndTheEncodedPath)
{
    for (const auto& c : urlCases) {
        SCOPED_TRACE(testing::Message() << c.relativePath);
        EXPECT_EQ(buildUpdateUrl(c.baseUrl, c.relativePath), c.expected);
    }
}

TEST(BuildUpdateUrl, EmptyBaseUrlMeansNoServerIsConfigured)
{
    try {
        buildUpdateUrl(L"", "manifest.txt");
        FAIL() << "an empty base URL was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No update server is configured. Please contact the server administrator.");
    }
}

constexpr std::wstring_view deployment = L"updates.example.org";

struct PolicyCase {
    const char* name;
    UrlScheme scheme;
    const wchar_t* host;
    std::uint16_t port;
    bool loopbackSwitch;
    bool allowed;
};

const PolicyCase policyCases[] = {
    {"https to any host", UrlScheme::Https, L"cdn.elsewhere.net", 443, false, true},
    {"https on any port", UrlScheme::Https, L"cdn.elsewhere.net", 8443, false, true},
    {"https to loopback without the switch", UrlScheme::Https, L"localhost", 9000, false, true},
    {"http to the deployment host on 80", UrlScheme::Http, L"updates.example.org", 80, false, true},
    {"http to the deployment host on 8080", UrlScheme::Http, L"updates.example.org", 8080, false, false},
    {"http to the deployment host in capitals", UrlScheme::Http, L"UPDATES.example.org", 80, false, false},
    {"http to a host ending like the deployment host", UrlScheme::Http, L"evil-updates.example.org", 80, false,
     false},
    {"http to the deployment host with a trailing dot", UrlScheme::Http, L"updates.example.org.", 80, false, false},
    {"http to another host on 80", UrlScheme::Http, L"mirror.example.org", 80, false, false},
    {"http to another host with the switch on", UrlScheme::Http, L"mirror.example.org", 80, true, false},
    {"http to 127.0.0.1 without the switch", UrlScheme::Http, L"127.0.0.1", 8080, false, false},
    {"http to 127.0.0.1 with the switch", UrlScheme::Http, L"127.0.0.1", 8080, true, true},
    {"http to localhost with the switch on port 80", UrlScheme::Http, L"localhost", 80, true, true},
    {"http to localhost without the switch", UrlScheme::Http, L"localhost", 80, false, false},
    {"http to LOCALHOST with the switch", UrlScheme::Http, L"LOCALHOST", 8080, true, false},
    {"http to [::1] with the switch", UrlScheme::Http, L"[::1]", 1, true, true},
    {"http to ::1 without brackets", UrlScheme::Http, L"::1", 8080, true, false},
    {"http to another loopback address", UrlScheme::Http, L"127.0.0.2", 8080, true, false},
    {"http to 0.0.0.0", UrlScheme::Http, L"0.0.0.0", 8080, true, false},
    {"another scheme to the deployment host", UrlScheme::Other, L"updates.example.org", 80, true, false},
    {"another scheme to loopback", UrlScheme::Other, L"localhost", 21, true, false},
};

TEST(EndpointPolicy, AllowsHttpsAndOnlyTheNamedPlainHttpEndpoints)
{
    for (const auto& c : policyCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isApprovedEndpoint({c.scheme, c.host, c.port}, c.loopbackSwitch, deployment), c.allowed);
    }
}

TEST(EndpointPolicy, RefusalUsesTheCompiledDeploymentHost)
{
    const std::wstring compiledHost = BuildConstants::deploymentHost;
    EXPECT_NO_THROW(requireApprovedEndpoint({UrlScheme::Http, compiledHost, 80}, false));
    try {
        requireApprovedEndpoint({UrlScheme::Http, compiledHost, 81}, false);
        FAIL() << "plain HTTP to port 81 was approved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unapproved update endpoint. Use HTTPS or the compiled HTTP deployment address.");
    }
}

TEST(HttpStatusError, CarriesTheStatusAndItsSentence)
{
    const HttpStatusError error(404);
    EXPECT_EQ(error.status(), 404u);
    EXPECT_STREQ(error.what(), "Update server returned HTTP 404.");
    EXPECT_STREQ(HttpStatusError(0).what(), "Update server returned HTTP 0.");
}

} // namespace
} // namespace Zelto
