/*
 * Computes SHA-256 digests of memory, streams and files, and checks RSA signatures, through CNG.
 * Sha256 wraps one running hash, which the file, stream and prefixed-signature paths feed piece by
 * piece; in-memory input up to ULONG_MAX bytes goes through the one-shot BCryptHash instead.
 * hashFile and hashOpenFile reuse a provider and buffer kept per thread and fail with user
 * sentences, while hashFileRaw and the signature checks open their own provider and report failure
 * as false. A signature is checked in two steps: the message is hashed, then verifyDigestSignature
 * checks that digest against the signature.
 */
#include "manifest/Digest.h"

#include "base/CheckedFileOps.h"
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "manifest/BcryptHandles.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace Zelto {
namespace {

constexpr DWORD hashFileBlockSize = 128 * 1024;
constexpr DWORD hashFileRawBlockSize = 64 * 1024;
constexpr char hexDigits[] = "0123456789abcdef";

// An empty handle stands for failure, so callers test the result before they use it.
UniqueBcryptAlg openProvider(LPCWSTR algorithm)
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0)))
        return {};
    return UniqueBcryptAlg(handle);
}

// What hashFile needs on each thread: the SHA-256 provider and a read buffer, both kept as long
// as the thread lives, since files are hashed by the thousand. (A buffer allocated per file costs
// more than hashing a small one under Wine, whose heap returns a 128 KiB block to the system
// when it is freed.) The state is kept in fiber-local storage, whose callback frees it when the
// thread ends. (A thread_local object with a destructor is not usable here: with the MinGW
// runtime its destructor runs after the emulated TLS block was freed, which corrupts the heap
// when a worker thread ends.)
struct ThreadHashing {
    UniqueBcryptAlg provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hashFileBlockSize);
};

void WINAPI freeThreadHashing(void* state)
{
    delete static_cast<ThreadHashing*>(state);
}

ThreadHashing* threadHashing()
{
    // One slot serves the whole process, allocated on the first call; each thread stores its own
    // ThreadHashing pointer in it.
    static const DWORD slot = FlsAlloc(freeThreadHashing);
    if (slot == FLS_OUT_OF_INDEXES)
        return nullptr;
    // Null here means that this thread has not stored its state yet.
    if (auto* state = FlsGetValue(slot))
        return static_cast<ThreadHashing*>(state);
    auto state = std::make_unique<ThreadHashing>();
    // The unique_ptr owns the state until the slot has accepted it, and from then on
    // freeThreadHashing deletes it. On failure nothing stays in the slot, so the thread's next
    // call tries again.
    if (!state->provider || !FlsSetValue(slot, state.get()))
        return nullptr;
    return state.release();
}

// One SHA-256 computation fed in pieces of any size.
class Sha256 {
public:
    explicit Sha256(BCRYPT_ALG_HANDLE provider)
    {
        BCRYPT_HASH_HANDLE handle = nullptr;
        // On failure hash_ stays empty, which operator bool reports; add and finish are to be
        // called only after that test.
        if (BCRYPT_SUCCESS(BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0)))
            hash_.reset(handle);
    }

    explicit operator bool() const noexcept { return static_cast<bool>(hash_); }

    bool add(const void* data, std::size_t length)
    {
        auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
        while (length > 0) {
            // CNG takes a ULONG length, so longer input is split: 5 GiB goes in as 4294967295
            // bytes and then 1073741825.
            const auto piece = static_cast<ULONG>(std::min<std::size_t>(length, ULONG_MAX));
            if (!BCRYPT_SUCCESS(BCryptHashData(hash_.get(), bytes, piece, 0)))
                return false;
            bytes += piece;
            length -= piece;
        }
        return true;
    }

    // The hash is created without the reusable flag, so after this call the object can take no
    // more data.
    bool finish(std::uint8_t (&out)[32])
    {
        return BCRYPT_SUCCESS(BCryptFinishHash(hash_.get(), out, sizeof out, 0));
    }

private:
    UniqueBcryptHash hash_;
};

// The share mode decides whether a file that another process holds open for writing can be opened:
// with FILE_SHARE_WRITE it can, with FILE_SHARE_READ alone the open fails.
UniqueFile openForReading(const std::filesystem::path& path, DWORD share)
{
    return UniqueFile(CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Reads the next block; false on a read error. Zero bytes read means end of file.
bool readBlock(HANDLE file, std::uint8_t* buffer, DWORD size, DWORD& read)
{
    read = 0;
    if (ReadFile(file, buffer, size, &read, nullptr))
        return true;
    // End of file reported as an error counts as success with read still 0, so callers have one
    // end condition to test.
    return GetLastError() == ERROR_HANDLE_EOF;
}

// Reads rsaSignatureLength bytes from signature without checking, so callers must run
// signaturePresent first.
bool verifyDigestSignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                           const std::uint8_t (&digest)[32], const std::uint8_t* signature)
{
    if (keyBlob == nullptr || keyBlobLength == 0 || keyBlobLength > ULONG_MAX)
        return false;
    // Declared before key, so the key handle is released before the provider it was imported into.
    const auto rsa = openProvider(BCRYPT_RSA_ALGORITHM);
    if (!rsa)
        return false;
    UniqueBcryptKey key;
    BCRYPT_KEY_HANDLE keyHandle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(rsa.get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &keyHandle,
                                            const_cast<UCHAR*>(keyBlob),
                                            static_cast<ULONG>(keyBlobLength), 0)))
        return false;
    key.reset(keyHandle);
    // PKCS#1 v1.5 signs the hash algorithm's identifier along with the digest, so the padding info
    // has to name SHA-256.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.get(), &padding, const_cast<UCHAR*>(digest),
                                                sizeof digest, const_cast<UCHAR*>(signature),
                                                static_cast<ULONG>(rsaSignatureLength),
                                                BCRYPT_PAD_PKCS1));
}

bool signaturePresent(const std::uint8_t* signature, std::size_t length)
{
    return signature != nullptr && length == rsaSignatureLength;
}

} // namespace

std::string hashFile(const std::filesystem::path& path, const CancellationFlag* cancel)
{
    const auto file = openForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!file)
        failWithLastError("Cannot read file: " + toUtf8(path.wstring()), path);
    return hashOpenFile(file.get(), path, cancel);
}

// Reads from the handle's current position to the end and leaves the handle open. The buffer
// belongs to the thread, so its contents last only until the next hash on the same thread.
std::string hashOpenFile(void* file, const std::filesystem::path& path, const CancellationFlag* cancel)
{
    ThreadHashing* const thread = threadHashing();
    if (thread == nullptr)
        fail("Cannot initialize SHA-256.");
    Sha256 sha(thread->provider.get());
    if (!sha)
        fail("Cannot create SHA-256 state.");

    std::uint8_t* const buffer = thread->buffer.get();
    for (;;) {
        // Checked before the first read too, so a flag that is already set stops even an empty
        // file.
        if (cancel != nullptr)
            throwIfCancelled(*cancel);
        DWORD read = 0;
        if (!readBlock(file, buffer, hashFileBlockSize, read))
            failWithLastError("Error reading file for verification.", path);
        if (read == 0)
            break;
        if (!sha.add(buffer, read))
            fail("SHA-256 failed.");
    }
    std::uint8_t digest[32];
    if (!sha.finish(digest))
        fail("SHA-256 finalization failed.");
    return digestToHex(digest);
}

// The order of the members matters: sha is created from provider, and it is destroyed before it.
struct Sha256Stream::State {
    UniqueBcryptAlg provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    Sha256 sha{provider.get()};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}
Sha256Stream::~Sha256Stream() = default;

// The constructor does not report a CNG failure; it shows up here and in finish, as sha is then
// empty.
bool Sha256Stream::add(const void* data, std::size_t length)
{
    return state_->sha && state_->sha.add(data, length);
}

bool Sha256Stream::finish(std::uint8_t (&out)[32])
{
    return state_->sha && state_->sha.finish(out);
}

bool hashBytes(const void* data, std::size_t length, std::uint8_t (&out)[32])
{
    if (data == nullptr && length != 0)
        return false;
    const auto provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    if (!provider)
        return false;
    std::uint8_t empty = 0; // CNG wants a buffer even for no bytes
    auto* input = data == nullptr ? &empty : static_cast<UCHAR*>(const_cast<void*>(data));
    // BCryptHash takes its length as a ULONG too, so larger input falls through to Sha256, which
    // splits it.
    if (length <= ULONG_MAX)
        return BCRYPT_SUCCESS(BCryptHash(provider.get(), nullptr, 0, input,
                                         static_cast<ULONG>(length), out, sizeof out));
    Sha256 sha(provider.get());
    return sha && sha.add(input, length) && sha.finish(out);
}

bool hashFileRaw(const std::filesystem::path& path, std::uint8_t (&out)[32])
{
    const auto file = openForReading(path, FILE_SHARE_READ);
    if (!file)
        return false;
    const auto provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    if (!provider)
        return false;
    Sha256 sha(provider.get());
    if (!sha)
        return false;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hashFileRawBlockSize);
    for (;;) {
        DWORD read = 0;
        if (!readBlock(file.get(), buffer.get(), hashFileRawBlockSize, read))
            return false;
        // End of file is the one way to a true result; an empty file gets the digest of zero
        // bytes.
        if (read == 0)
            return sha.finish(out);
        if (!sha.add(buffer.get(), read))
            return false;
    }
}

std::string digestToHex(const std::uint8_t (&digest)[32])
{
    std::string hex(digestHexLength, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // The high half of a byte comes first: 0xA7 in digest[0] gives hex[0] = 'a' and hex[1] =
        // '7'.
        hex[2 * i] = hexDigits[digest[i] >> 4];
        hex[2 * i + 1] = hexDigits[digest[i] & 0x0F];
    }
    return hex;
}

bool digestMatchesHex(const std::uint8_t (&digest)[32], std::string_view hex)
{
    if (hex.size() != digestHexLength)
        return false;
    const std::string expected = digestToHex(digest);
    unsigned difference = 0;
    // A differing pair leaves bits set that later pairs cannot clear. Upper-case hex does not
    // match, since 'A' ^ 'a' is 0x20.
    for (std::size_t i = 0; i < digestHexLength; ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ hex[i]);
    return difference == 0;
}

bool verifySignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                     const std::uint8_t* message, std::size_t messageLength,
                     const std::uint8_t* signature, std::size_t signatureLength)
{
    // Tested before hashing, so a signature of the wrong length costs no pass over the message.
    if (!signaturePresent(signature, signatureLength))
        return false;
    std::uint8_t digest[32];
    return hashBytes(message, messageLength, digest) &&
           verifyDigestSignature(keyBlob, keyBlobLength, digest, signature);
}

bool verifyPrefixedSignature(const std::uint8_t* keyBlob, std::size_t keyBlobLength,
                             std::string_view prefix, std::string_view message,
                             const std::uint8_t* signature, std::size_t signatureLength)
{
    if (!signaturePresent(signature, signatureLength))
        return false;
    const auto provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    if (!provider)
        return false;
    Sha256 sha(provider.get());
    std::uint8_t digest[32];
    // Two add calls hash the same bytes as one over the joined text: "ab" then "c" gives the
    // digest of "abc".
    return sha && sha.add(prefix.data(), prefix.size()) && sha.add(message.data(), message.size()) &&
           sha.finish(digest) && verifyDigestSignature(keyBlob, keyBlobLength, digest, signature);
}

} // namespace Zelto
