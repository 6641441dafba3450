/*
 * Derives the cache folder of a client installation from its path and takes the lock file inside
 * that folder. The path is made absolute and normal, stripped of trailing separators, upper-cased
 * and hashed, and the hex digest names the last folder below LocalAppData. No step creates that
 * folder, so it has to exist before an UpdaterCacheLock is constructed on it.
 */
#include "update/UpdaterCache.h"

#include "base/CheckedFileOps.h"
#include "base/NormalPath.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"
#include "base/WindowsPath.h"
#include "manifest/Digest.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace Zelto {
namespace {

void coTaskMemFree(PWSTR memory) noexcept
{
    CoTaskMemFree(memory);
}
using UniqueCoTaskString = UniqueAny<NullHandleTraits<PWSTR, coTaskMemFree>>;

std::wstring upperCasedIdentityText(const std::wstring& path)
{
    const int inputLength = static_cast<int>(path.size());
    // The first call has no output buffer and only returns the length needed; the second fills a
    // string of that length. An empty path has nothing to map, so it fails here.
    const int length = LCMapStringEx(L"", LCMAP_UPPERCASE, path.data(), inputLength, nullptr, 0,
                                     nullptr, nullptr, 0);
    if (length < 1)
        failWithLastError("Cannot identify the client installation.");
    std::wstring upper(static_cast<size_t>(length), L'\0');
    if (LCMapStringEx(L"", LCMAP_UPPERCASE, path.data(), inputLength, upper.data(), length,
                      nullptr, nullptr, 0) == 0)
        failWithLastError("Cannot normalize the updater identity.");
    return upper;
}

// SHA-256 of the text as UTF-16 little-endian units, without terminator or byte-order mark.
std::string installationIdentity(const std::wstring& upperCasedPath)
{
    std::uint8_t digest[32];
    // The size is in bytes, two for each UTF-16 unit: a path of 4 characters is hashed as 8 bytes.
    if (!hashBytes(upperCasedPath.data(), upperCasedPath.size() * sizeof(wchar_t), digest))
        fail("Cannot identify the updater cache.");
    return digestToHex(digest);
}

std::filesystem::path localAppDataFolder()
{
    // The shell allocates this string and the caller has to free it, even after a failed call. The
    // wrapper does so on both ways out.
    UniqueCoTaskString folder;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, folder.put())))
        fail("Cannot locate LocalAppData for update recovery.");
    return folder.get();
}

} // namespace

std::filesystem::path updaterCacheFor(const std::filesystem::path& folder)
{
    const std::wstring normalized = withoutTrailingSeparators(absoluteNormalPath(folder).native());
    const std::string identity = installationIdentity(upperCasedIdentityText(normalized));
    return localAppDataFolder() / L"QORZelto" / L"Updater" / identity;
}

} // namespace Zelto

namespace Zelto {

UpdaterCacheLock::UpdaterCacheLock(const std::filesystem::path& cacheFolder)
    : file_(CreateFileW(fileSystemPath(cacheFolder / L"lock").c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr))
{
    if (file_)
        return;
    // A lock file still being deleted by the run that just ended answers "access denied".
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
        fail(clientFolderInUseMessage, {ErrorCause::Source::LastError, error, cacheFolder / L"lock"});
    // Any other error, such as a missing cache folder, does not mean a competing run and gets its
    // own sentence.
    fail("Cannot lock the updater cache.", {ErrorCause::Source::LastError, error, cacheFolder / L"lock"});
}

} // namespace Zelto
