#include "update/FileStamp.h"

#include "base/CheckedFileOps.h"
#include "base/UniqueHandle.h"
#include "base/UserError.h"

#include <winternl.h>

#include <system_error>

namespace Zelto {
namespace {

std::uint64_t fromLargeInteger(const LARGE_INTEGER& value)
{
    return std::uint64_t(value.QuadPart);
}

// The file index that GetFileInformationByHandle reports, without the volume query that call
// makes on every handle.
bool queryFileIndex(HANDLE file, std::uint64_t& index)
{
    IO_STATUS_BLOCK status{};
    FILE_INTERNAL_INFORMATION information{};
    if (!NT_SUCCESS(NtQueryInformationFile(file, &status, &information, sizeof information,
                                           FileInternalInformation)))
        return false;
    index = fromLargeInteger(information.IndexNumber);
    return true;
}

} // namespace

std::uint32_t volumeSerialNumberOf(const std::filesystem::path& folder)
{
    UniqueFile handle(CreateFileW(fileSystemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &information))
        throw std::filesystem::filesystem_error("volume", folder,
                                                std::error_code(int(GetLastError()), std::system_category()));
    return information.dwVolumeSerialNumber;
}

VerifiedFileStamp takeFileStamp(const std::filesystem::path& target, const std::string& manifestPath,
                                std::uint32_t volumeSerialNumber)
{
    UniqueFile file(CreateFileW(fileSystemPath(target).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        failWithLastError(cannotInspectVerifiedFileMessage, target);
    auto stamp = stampOfOpenFile(file.get(), target, manifestPath, volumeSerialNumber);
    if (!stamp)
        fail(verifiedFileRedirectedMessage, {.path = target});
    return std::move(*stamp);
}

UniqueFile openForStampedReading(const std::filesystem::path& target)
{
    return UniqueFile(CreateFileW(fileSystemPath(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

std::optional<VerifiedFileStamp> stampOfOpenFile(HANDLE file, const std::filesystem::path& target,
                                                 const std::string& manifestPath, std::uint32_t volumeSerialNumber)
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    VerifiedFileStamp stamp;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)
        || !queryFileIndex(file, stamp.fileIndex))
        fail(verifiedFileRedirectedMessage, {.path = target});
    if (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;

    stamp.path = manifestPath;
    stamp.size = fromLargeInteger(standard.EndOfFile);
    stamp.lastWriteTime = fromLargeInteger(basic.LastWriteTime);
    stamp.changeTime = fromLargeInteger(basic.ChangeTime);
    stamp.volumeSerialNumber = volumeSerialNumber;
    return stamp;
}

} // namespace Zelto
