#include "selfupdate/LauncherUpdateFiles.h"

#include "BuildConstants.h"
#include "base/CheckedFileOps.h"
#include "base/FileSystemSafety.h"
#include "base/UserError.h"
#include "manifest/Digest.h"
#include "selfupdate/FailedLauncherBuild.h"
#include "selfupdate/LauncherImage.h"
#include "selfupdate/RunningLauncherBuild.h"
#include "update/UpdaterCache.h"

#include <bcrypt.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

constexpr DWORD updateMutexWaitMs = 60'000;
constexpr std::uint64_t failedBuildRecordLimit = 256;
constexpr DWORD folderHandleFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

constexpr char invalidFileMessage[] = "Invalid launcher update file.";
constexpr char unreadableFileMessage[] = "Cannot read the launcher update.";
constexpr char verificationMessage[] = "The launcher update failed SHA-256 verification.";

// A record that is missing or cannot be read holds nothing: it only costs one more attempt.
std::optional<FailedLauncherBuild> readBuildRecord(const fs::path& record)
{
    try {
        if (!existsChecked(record))
            return std::nullopt;
        return parseFailedLauncherBuild(readLauncherUpdateFile(record, failedBuildRecordLimit));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::wstring fileNameWithIdentifier(std::string_view identifier, std::wstring_view extension)
{
    return L".zelto-launcher-" + std::wstring(identifier.begin(), identifier.end()) + std::wstring(extension);
}

bool isPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A check staging into the folder holds it open without delete sharing (StagingFolder). Such a
// check never opens an existing folder again, so a folder found free stays free while it is
// emptied.
bool heldByAStagingCheck(const fs::path& folder)
{
    const UniqueFile probe(CreateFileW(fileSystemPath(folder).c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       folderHandleFlags, nullptr));
    return !probe;
}

// The folder and the ordinary files in it; a link or a subfolder inside keeps the folder, and
// so does a check still staging into it.
void removePlainFolder(const fs::path& folder)
{
    if (!isPlainFolder(GetFileAttributesW(fileSystemPath(folder).c_str())))
        return;
    refuseReparsePoints(folder);
    if (heldByAStagingCheck(folder))
        return;
    for (const auto& entry : folderEntriesChecked(folder)) {
        const auto target = fileSystemPath(entry);
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return;
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(target.c_str()))
            return;
    }
    RemoveDirectoryW(fileSystemPath(folder).c_str());
}

std::uint64_t secondsSince1970()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace

fs::path LauncherUpdatePaths::updateFolder(std::string_view identifier) const
{
    return stagingRoot / fs::path(std::wstring(identifier.begin(), identifier.end()));
}

fs::path LauncherUpdatePaths::destinationStage(std::string_view identifier) const
{
    return launcherFolder / fileNameWithIdentifier(identifier, L".tmp");
}

fs::path LauncherUpdatePaths::swapBackup(std::string_view identifier) const
{
    return launcherFolder / fileNameWithIdentifier(identifier, L".bak");
}

LauncherUpdatePaths launcherUpdatePaths(const fs::path& launcherFolder, const fs::path& stagingRoot)
{
    return {launcherFolder, stagingRoot,
            launcherFolder / fs::path(std::wstring(launcherExecutableName.begin(), launcherExecutableName.end()))};
}

LauncherUpdatePaths launcherUpdatePathsFor(const fs::path& launcherFolder)
{
    return launcherUpdatePaths(launcherFolder, updaterCacheFor(launcherFolder) / L"launcher-update");
}

void createStagingRoot(const LauncherUpdatePaths& paths)
{
    refuseReparsePoints(paths.stagingRoot);
    createDirectoriesChecked(paths.stagingRoot);
}

std::string readLauncherUpdateFile(const fs::path& path, std::uint64_t limit)
{
    refuseReparsePoints(path);
    if (!isRegularFileChecked(path))
        fail(invalidFileMessage);
    const UniqueFile file(CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        failWithLastError(unreadableFileMessage, path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        failWithLastError(unreadableFileMessage, path);
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        fail(invalidFileMessage);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty()
        && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)
            || read != bytes.size()))
        failWithLastError(unreadableFileMessage, path);
    return bytes;
}

void verifyLauncherExecutable(const fs::path& path, const LauncherDescriptor& descriptor)
{
    refuseReparsePoints(path);
    if (fileSizeChecked(path) != descriptor.size)
        fail(verificationMessage);
    // One read for the digest and the image checks: the bytes checked are the bytes hashed.
    const std::string image = readLauncherUpdateFile(path, descriptor.size);
    if (image.size() != descriptor.size || digestOfBytes(image) != descriptor.digest)
        fail(verificationMessage);
    checkLauncherImage(image, descriptor.build, runningLauncherMachine());
}

bool launcherDescriptorSignatureValid(std::string_view descriptor, std::string_view signature)
{
    const auto& key = BuildConstants::releaseSigningPublicKey;
    return verifyPrefixedSignature(key.data(), key.size(), launcherSignaturePrefix, descriptor,
                                   reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
}

LauncherDescriptor readStagedDescriptor(const fs::path& updateFolder)
{
    const std::string descriptor = readLauncherUpdateFile(updateFolder / L"manifest.txt", maxLauncherDescriptorSize);
    const std::string signature = readLauncherUpdateFile(updateFolder / L"manifest.sig", launcherSignatureLimit);
    if (!launcherDescriptorSignatureValid(descriptor, signature))
        fail("The launcher update signature is invalid.");
    return parseLauncherDescriptor(descriptor);
}

LauncherJournal readLauncherJournal(const fs::path& stagingRoot)
{
    std::string text;
    try {
        text = readLauncherUpdateFile(stagingRoot / L"pending.txt", launcherJournalLimit);
    } catch (const std::runtime_error&) {
        // Unreadable or oversized says as much about the journal as a malformed one.
        fail(invalidLauncherJournalMessage);
    }
    return parseLauncherJournal(text);
}

void writeDurably(const fs::path& path, std::string_view bytes)
{
    refuseReparsePoints(path);
    const UniqueFile file(CreateFileW(fileSystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        failWithLastError("Cannot stage the launcher update.", path);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        || written != bytes.size() || !FlushFileBuffers(file.get()))
        failWithLastError("Cannot flush the launcher update.", path);
}

std::string newUpdateIdentifier()
{
    unsigned char random[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        fail("Cannot generate a private launcher update identifier.");
    return updateIdentifierFrom(random);
}

std::string digestOrEmpty(const fs::path& path)
{
    std::uint8_t digest[32];
    return hashFileRaw(path, digest) ? digestToHex(digest) : std::string();
}

std::string digestOfBytes(std::string_view bytes)
{
    std::uint8_t digest[32];
    return hashBytes(bytes.data(), bytes.size(), digest) ? digestToHex(digest) : std::string();
}

void pruneUpdateFolders(const LauncherUpdatePaths& paths) noexcept
{
    try {
        refuseReparsePoints(paths.stagingRoot);
        std::string pending;
        if (existsChecked(paths.journal()))
            pending = readLauncherJournal(paths.stagingRoot).identifier;
        for (const auto& entry : folderEntriesChecked(paths.stagingRoot)) {
            const std::string name = toUtf8(entry.filename().native());
            if (!isUpdateIdentifier(name) || name == pending)
                continue;
            try {
                removePlainFolder(entry);
            } catch (const std::exception&) {
                // A folder that cannot go now does not keep the others.
            }
        }
    } catch (...) {
        // Pruning only saves space; whatever stays is tried again after the next update.
    }
}

StagingFolder::StagingFolder(fs::path folder) : folder_(std::move(folder))
{
    refuseReparsePoints(folder_);
    createDirectoriesChecked(folder_);
    held_.reset(CreateFileW(fileSystemPath(folder_).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, folderHandleFlags, nullptr));
    if (!held_) {
        const DWORD error = GetLastError();
        RemoveDirectoryW(fileSystemPath(folder_).c_str());
        fail("Cannot stage the launcher update.", {ErrorCause::Source::LastError, error, folder_});
    }
}

StagingFolder::~StagingFolder()
{
    if (kept_)
        return;
    held_.reset();
    try {
        removePlainFolder(folder_);
    } catch (...) {
        // Whatever stays is pruned at the next start.
    }
}

void StagingFolder::keep() noexcept
{
    kept_ = true;
}

namespace {

// Without the record the build is only tried again sooner.
void writeBuildRecord(const fs::path& record, std::string_view digest) noexcept
{
    try {
        writeDurably(record, composeFailedLauncherBuild({std::string(digest), secondsSince1970()}));
    } catch (...) {
    }
}

} // namespace

void recordFailedBuild(const LauncherUpdatePaths& paths, std::string_view digest) noexcept
{
    writeBuildRecord(paths.failedBuild(), digest);
}

void recordInterruptedBuild(const LauncherUpdatePaths& paths, std::string_view digest) noexcept
{
    try {
        const auto last = readBuildRecord(paths.interruptedBuild());
        if (last && last->digest == digest)
            recordFailedBuild(paths, digest);
        else
            writeBuildRecord(paths.interruptedBuild(), digest);
    } catch (...) {
        // Without the record the build is only tried again sooner.
    }
}

void forgetInterruptedBuild(const LauncherUpdatePaths& paths) noexcept
{
    try {
        refuseReparsePoints(paths.interruptedBuild());
        removeChecked(paths.interruptedBuild());
    } catch (...) {
        // A record left over only holds the build back one interruption sooner.
    }
}

bool failedBuildHeldBack(const LauncherUpdatePaths& paths, std::string_view digest)
{
    const auto failed = readBuildRecord(paths.failedBuild());
    return failed && holdsBack(*failed, digest, secondsSince1970());
}

UpdateMutex::UpdateMutex(const fs::path& launcherFolder)
{
    const std::wstring name = L"Local\\QORZeltoLauncherUpdate-" + updaterCacheFor(launcherFolder).filename().native();
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_)
        failWithLastError("Another launcher update is still in progress.");
    const DWORD wait = WaitForSingleObject(mutex_.get(), updateMutexWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        mutex_.reset();
        fail("Another launcher update is still in progress.");
    }
}

UpdateMutex::~UpdateMutex()
{
    release();
}

void UpdateMutex::release() noexcept
{
    if (mutex_) {
        ReleaseMutex(mutex_.get());
        mutex_.reset();
    }
}

} // namespace Zelto
