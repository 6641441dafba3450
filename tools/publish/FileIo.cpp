#include "FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Zelto::Publish {

namespace fs = std::filesystem;

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void throwErrno(const char* operation, const fs::path& path)
{
    throw fs::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

UniqueFd openForReading(const fs::path& path, FinalLink link)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0)));
    if (!fd)
        throwErrno("open", path);
    return fd;
}

UniqueFd createNewFile(const fs::path& path, unsigned mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd)
        throwErrno("create", path);
    return fd;
}

std::size_t readUpTo(int fd, void* buffer, std::size_t length, const fs::path& path)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("read", path);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void writeAll(int fd, const void* data, std::size_t length, const fs::path& path)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = ::write(fd, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throwErrno("write", path);
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
}

void syncFile(int fd, const fs::path& path)
{
    if (::fsync(fd) != 0)
        throwErrno("fsync", path);
}

void syncDirectory(const fs::path& directory)
{
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throwErrno("open", directory);
    syncFile(fd.get(), directory);
}

std::string readWholeFile(const fs::path& path, std::uint64_t limit)
{
    const UniqueFd fd = openForReading(path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throwErrno("status", path);
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error(path.string() + " is not a regular file.");
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        throw std::runtime_error(path.string() + " is larger than " + std::to_string(limit) + " bytes.");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    bytes.resize(readUpTo(fd.get(), bytes.data(), bytes.size(), path));
    return bytes;
}

void writeNewFileDurably(const fs::path& path, std::string_view bytes, unsigned mode)
{
    const UniqueFd fd = createNewFile(path, mode);
    writeAll(fd.get(), bytes.data(), bytes.size(), path);
    syncFile(fd.get(), path);
}

void replaceFileDurably(const fs::path& path, std::string_view bytes)
{
    fs::path temporary = path;
    std::string name = ".";
    name += path.filename().string();
    name += ".publishing-";
    name += std::to_string(::getpid());
    temporary.replace_filename(name);
    fs::remove(temporary);
    try {
        writeNewFileDurably(temporary, bytes);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throwErrno("rename", path);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    syncDirectory(path.parent_path());
}

} // namespace Zelto::Publish
