#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// POSIX file operations the publisher needs, each failing with a filesystem_error that names
// the operation and the path.
namespace Zelto::Publish {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

[[noreturn]] void throwErrno(const char* operation, const std::filesystem::path& path);

enum class FinalLink { Follow, Refuse };

// Opens an existing file for reading. Client files are opened with FinalLink::Refuse, so a file
// swapped for a link after the scan is not followed out of the client folder.
UniqueFd openForReading(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);
// Creates a file that must not exist yet, with the given permission bits (before the umask).
UniqueFd createNewFile(const std::filesystem::path& path, unsigned mode = 0644);

// Reads up to length bytes, retrying short reads; returns fewer only at end of file.
std::size_t readUpTo(int fd, void* buffer, std::size_t length, const std::filesystem::path& path);
void writeAll(int fd, const void* data, std::size_t length, const std::filesystem::path& path);
void syncFile(int fd, const std::filesystem::path& path);
void syncDirectory(const std::filesystem::path& directory);

// Whole regular file into memory; a larger file is refused with a sentence naming the limit.
std::string readWholeFile(const std::filesystem::path& path, std::uint64_t limit);

// Writes a new file, flushes it to disk and makes it visible under its name by rename, so a
// reader (a web server) sees either the old or the complete new content.
void replaceFileDurably(const std::filesystem::path& path, std::string_view bytes);

// Creates a new file that must not exist, with the given mode, and flushes it.
void writeNewFileDurably(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

} // namespace Zelto::Publish
