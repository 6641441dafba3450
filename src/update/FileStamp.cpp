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

// True when what a query read matches stamp in size, last write and change times, with attributes
// that a stamp can hold. The file index is not compared.
bool showsStamp(const VerifiedFileStamp& stamp, DWORD attributes, const LARGE_INTEGER& endOfFile,
                const LARGE_INTEGER& lastWriteTime, const LARGE_INTEGER& changeTime)
{
    return stampableAttributes(attributes) && fromLargeInteger(endOfFile) == stamp.size
           && fromLargeInteger(lastWriteTime) == stamp.lastWriteTime
           && fromLargeInteger(changeTime) == stamp.changeTime;
}

bool queryTimesAndSize(HANDLE file, FILE_BASIC_INFO& basic, FILE_STANDARD_INFO& standard)
{
    return GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
           && GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard);
}

// An NT path converted from a Win32 path, freed with it.
class NtPathName {
public:
    explicit NtPathName(const std::filesystem::path& path)
        : converted_(RtlDosPathNameToNtPathName_U(fileSystemPath(path).c_str(), &name_, nullptr, nullptr))
    {
    }
    ~NtPathName()
    {
        if (converted_)
            RtlFreeUnicodeString(&name_);
    }
    NtPathName(const NtPathName&) = delete;
    NtPathName& operator=(const NtPathName&) = delete;

    UNICODE_STRING* get() { return converted_ ? &name_ : nullptr; }

private:
    UNICODE_STRING name_{};
    bool converted_;
};

} // namespace

extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);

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
    if (!queryTimesAndSize(file, basic, standard) || !queryFileIndex(file, stamp.fileIndex))
        fail(verifiedFileRedirectedMessage, {.path = target});
    if (!stampableAttributes(basic.FileAttributes))
        return std::nullopt;

    stamp.path = manifestPath;
    stamp.size = fromLargeInteger(standard.EndOfFile);
    stamp.lastWriteTime = fromLargeInteger(basic.LastWriteTime);
    stamp.changeTime = fromLargeInteger(basic.ChangeTime);
    stamp.volumeSerialNumber = volumeSerialNumber;
    return stamp;
}

bool handleShowsStamp(HANDLE file, const std::filesystem::path& target, const VerifiedFileStamp& stamp)
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!queryTimesAndSize(file, basic, standard))
        fail(verifiedFileRedirectedMessage, {.path = target});
    return showsStamp(stamp, basic.FileAttributes, standard.EndOfFile, basic.LastWriteTime, basic.ChangeTime);
}

bool pathShowsStamp(const std::filesystem::path& target, const VerifiedFileStamp& stamp)
{
    NtPathName name(target);
    if (!name.get())
        return false;
    OBJECT_ATTRIBUTES attributes;
    // Case-insensitive like every Win32 open; like GetFileAttributesEx, the query reports a link
    // at the path as itself.
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION information{};
    if (!NT_SUCCESS(NtQueryFullAttributesFile(&attributes, &information)))
        return false;
    return showsStamp(stamp, information.FileAttributes, information.EndOfFile, information.LastWriteTime,
                      information.ChangeTime);
}

} // namespace Zelto
