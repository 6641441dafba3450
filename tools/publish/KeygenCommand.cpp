#include "CommandLine.h"
#include "Commands.h"
#include "FileIo.h"
#include "RsaKey.h"

#include <cstdio>

namespace Zelto::Publish {

namespace {

constexpr std::string_view help = R"(usage: zelto-publish keygen --out PREFIX

Makes a new RSA-2048 key pair (public exponent 65537) and writes three files:
  PREFIX.pem       the private key (PKCS#8 PEM, file mode 0600). Keep it offline; whoever
                   holds it can publish releases or tickets that every launcher accepts.
  PREFIX.pub.pem   the public key (PEM). Give it to the launcher build
                   (-DZELTO_RELEASE_SIGNING_KEY=... or -DZELTO_ADMISSION_KEY=...) and to verify.
  PREFIX.blob      the 283-byte CNG RSAPUBLICBLOB that the launcher embeds.

Make one pair for release signing (releases and launcher builds) and another for admission
(launch tickets). Existing files are never overwritten. To protect the private key with a
passphrase afterwards: openssl pkcs8 -topk8 -v2 aes-256-cbc -in PREFIX.pem -out PREFIX.enc.pem
(zelto-publish asks for the passphrase when it loads such a key).
)";

constexpr OptionSpec options[] = {{"out", true}};

} // namespace

int runKeygen(std::span<char* const> arguments)
{
    const CommandLine line(arguments, options);
    if (line.helpRequested())
        return printHelp(help);
    const std::string prefix = line.required("out");
    const std::filesystem::path privateFile = prefix + ".pem";
    const std::filesystem::path publicFile = prefix + ".pub.pem";
    const std::filesystem::path blobFile = prefix + ".blob";
    for (const auto& file : {privateFile, publicFile, blobFile}) {
        if (std::filesystem::exists(std::filesystem::symlink_status(file)))
            throw std::runtime_error(file.string() + " already exists; keys are never overwritten.");
    }
    const RsaKey key = RsaKey::generate();
    const PublicKeyBlob blob = key.publicBlob();
    writeNewFileDurably(privateFile, key.privatePem(), 0600);
    writeNewFileDurably(publicFile, key.publicPem());
    writeNewFileDurably(blobFile, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    std::printf("Wrote %s (private, keep it secret), %s and %s.\n", privateFile.c_str(), publicFile.c_str(), blobFile.c_str());
    return 0;
}

} // namespace Zelto::Publish
