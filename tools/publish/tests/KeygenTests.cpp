// zelto-publish keygen: a usable key pair in three forms, the private half readable only by
// its owner, and nothing ever overwritten.
#include "PublishTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

namespace Zelto::PublishTest {
namespace {

std::string modulusOf(const fs::path& publicPem)
{
    const std::string pem = readFile(publicPem);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return {};
    BIGNUM* modulus = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus);
    std::string bytes(256, '\0');
    BN_bn2binpad(modulus, reinterpret_cast<unsigned char*>(bytes.data()), 256);
    BN_free(modulus);
    EVP_PKEY_free(key);
    return bytes;
}

TEST(Keygen, WritesPrivatePublicAndBlobThatBelongTogether)
{
    TempFolder temp;
    const fs::path prefix = temp / "keys/release";
    fs::create_directories(prefix.parent_path());
    const ToolRun run = runTool({"keygen", "--out", prefix.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    struct stat status {};
    ASSERT_EQ(::stat((prefix.string() + ".pem").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(readFile(prefix.string() + ".pem").starts_with("-----BEGIN PRIVATE KEY-----\n"));

    const std::string blob = readFile(prefix.string() + ".blob");
    ASSERT_EQ(blob.size(), 283u);
    const std::string header("RSA1\x00\x08\x00\x00\x03\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 24);
    EXPECT_EQ(blob.substr(0, 24), header);
    EXPECT_EQ(blob.substr(24, 3), std::string("\x01\x00\x01", 3));
    EXPECT_EQ(blob.substr(27), modulusOf(prefix.string() + ".pub.pem"));

    // The pair signs and verifies a release end to end, the blob standing for the public key.
    writeFile(temp / "client/a.txt", "a");
    ASSERT_EQ(runTool({"release", "--client", (temp / "client").string(), "--version", "1", "--key",
                       prefix.string() + ".pem", "--site", (temp / "site").string()})
                  .exitCode,
              0);
    for (const std::string suffix : {".blob", ".pub.pem", ".pem"}) {
        const ToolRun verify = runTool({"verify", "--site", (temp / "site").string(), "--key", prefix.string() + suffix});
        EXPECT_EQ(verify.exitCode, 0) << suffix << ": " << verify.err;
    }
    const ToolRun wrongKey = runTool({"verify", "--site", (temp / "site").string(), "--key", testKey("release-signing").string()});
    EXPECT_EQ(wrongKey.exitCode, 1);
}

TEST(Keygen, NeverOverwritesAKey)
{
    TempFolder temp;
    const fs::path prefix = temp / "admission";
    writeFile(prefix.string() + ".blob", "keep me");
    const ToolRun run = runTool({"keygen", "--out", prefix.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("never overwritten"), std::string::npos);
    EXPECT_FALSE(fs::exists(prefix.string() + ".pem"));
    EXPECT_EQ(readFile(prefix.string() + ".blob"), "keep me");
    EXPECT_EQ(runTool({"keygen"}).exitCode, 2);
}

} // namespace
} // namespace Zelto::PublishTest
