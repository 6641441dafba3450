#include "net/UpdateHttpClient.h"

#include "../support/SentenceOf.h"
#include "FaultServer.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// HTTPS against loopback TLS servers whose certificates come from throwaway authorities that the
// fault server's wrapper made for this run. The tests trust one of them.
namespace Zelto {
namespace {

using Testing::FaultServer;

constexpr char cannotReach[] = "Cannot reach the update server. Check your connection and retry.";
constexpr std::uint64_t noCeiling = ~std::uint64_t{0};

std::vector<BYTE> derFromPemFile(const std::string& linuxPath)
{
    std::ifstream file(std::filesystem::path(Testing::wineHostPath(linuxPath)), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        throw std::runtime_error("cannot read the test authority " + linuxPath);
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    return der;
}

// Trusts a certificate in the current user's root store and takes it out again. Wine keeps a
// change to a system store in memory until it is committed, and a process's chain engine reads
// the root store once, at its first chain; so the authority is trusted before the first HTTPS
// request of the process and stays trusted until its last. (Windows itself would ask the user
// to confirm the new root.)
class TrustedAuthority {
public:
    explicit TrustedAuthority(std::vector<BYTE> der) : der_(std::move(der))
    {
        changeRootStore("add", [this](HCERTSTORE store) {
            return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(),
                                                    static_cast<DWORD>(der_.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                    nullptr);
        });
    }
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;
    ~TrustedAuthority()
    {
        try {
            changeRootStore("remove", [this](HCERTSTORE store) {
                PCCERT_CONTEXT added = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                                    static_cast<DWORD>(der_.size()));
                PCCERT_CONTEXT found =
                    CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, added, nullptr);
                CertFreeCertificateContext(added);
                return found != nullptr && CertDeleteCertificateFromStore(found); // frees found
            });
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }

private:
    template <typename Change>
    static void changeRootStore(const char* what, Change change)
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        const bool changed = store != nullptr && change(store) &&
                             CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        const DWORD error = GetLastError();
        if (store != nullptr)
            CertCloseStore(store, 0);
        if (!changed)
            throw std::runtime_error(std::string("cannot ") + what + " the test authority: error " +
                                     std::to_string(error));
    }

    std::vector<BYTE> der_;
};

class UpdateHttpsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        authority = std::make_unique<TrustedAuthority>(
            derFromPemFile(Testing::requiredEnvironment("ZELTO_TLS_CA_CERT")));
    }
    static void TearDownTestSuite()
    {
        authority.reset();
    }
    void SetUp() override { server.reset(); }

    std::string failureOf(const FaultServer& tlsServer)
    {
        return TestSupport::sentenceOf([&] {
            client.download(tlsServer.url(L"localhost", L"https"), false, "files/hello.txt", noCeiling, collect,
                            cancel);
        });
    }

    FaultServer server;
    const FaultServer trusted{"ZELTO_TLS_PORT"};
    const FaultServer wrongName{"ZELTO_TLS_WRONG_NAME_PORT"};
    const FaultServer tls11Only{"ZELTO_TLS11_ONLY_PORT"};
    const FaultServer tls13Only{"ZELTO_TLS13_ONLY_PORT"};
    const FaultServer unknownAuthority{"ZELTO_TLS_UNKNOWN_AUTHORITY_PORT"};
    static inline std::unique_ptr<TrustedAuthority> authority;
    UpdateHttpClient client;
    CancellationFlag cancel{false};
    std::string received;
    DataCallback collect = [this](const std::uint8_t* data, std::uint32_t length) {
        received.append(reinterpret_cast<const char*>(data), length);
    };
};

TEST_F(UpdateHttpsTest, UntrustedAuthorityCannotBeReached)
{
    EXPECT_EQ(failureOf(unknownAuthority), cannotReach);
    EXPECT_TRUE(server.log().requests.empty());
}

TEST_F(UpdateHttpsTest, DownloadsFromAServerWithATrustedCertificate)
{
    EXPECT_EQ(failureOf(trusted), "");
    EXPECT_EQ(received, "hello\n");
    const auto log = server.log();
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0].port, trusted.port());
    EXPECT_EQ(log.requests[0].line, "GET /files/hello.txt HTTP/1.1");
    EXPECT_EQ(log.requests[0].header("Accept-Encoding"), "identity");
}

TEST_F(UpdateHttpsTest, CertificateForAnotherNameCannotBeReached)
{
    EXPECT_EQ(failureOf(wrongName), cannotReach);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(server.log().requests.empty());
}

// Wine enables TLS 1.0 and 1.1 but not 1.3 by default, Windows 11 the other way round: the
// TLS 1.1 server shows the restriction under Wine, the TLS 1.3 one on Windows.
TEST_F(UpdateHttpsTest, ServerWithoutTls12CannotBeReached)
{
    EXPECT_EQ(failureOf(tls11Only), cannotReach);
    EXPECT_EQ(failureOf(tls13Only), cannotReach);
    EXPECT_TRUE(server.log().requests.empty());
}

} // namespace
} // namespace Zelto
