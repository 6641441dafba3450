#include "update/FileStamp.h"

#include "app/UniqueHandle.h"

#include <stdexcept>

namespace Zelto {
namespace {

std::uint64_t combine(DWORD high, DWORD low)
{
    return (std::uint64_t(high) << 32) | low;
}

std::uint64_t fromLargeInteger(const LARGE_INTEGER& value)
{
    return std::uint64_t(value.QuadPart);
}

} // namespace

VerifiedFileStamp takeFileStamp(const std::filesystem::path& target, const std::string& manifestPath)
{
    UniqueFile file(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        throw std::runtime_error(cannotInspectVerifiedFileMessage);

    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(file.get(), &information)
        || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        throw std::runtime_error(verifiedFileRedirectedMessage);
    file.reset();

    VerifiedFileStamp stamp;
    stamp.path = manifestPath;
    stamp.size = combine(information.nFileSizeHigh, information.nFileSizeLow);
    stamp.fileIndex = combine(information.nFileIndexHigh, information.nFileIndexLow);
    stamp.lastWriteTime = fromLargeInteger(basic.LastWriteTime);
    stamp.changeTime = fromLargeInteger(basic.ChangeTime);
    stamp.volumeSerialNumber = information.dwVolumeSerialNumber;
    return stamp;
}

} // namespace Zelto
