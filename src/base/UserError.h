#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Failures that can reach a player. The message is exactly the sentence the player sees (the
// status line, launcher.log, a message box); the cause underneath travels beside it for tests
// and developers and never changes what the player reads.
namespace Zelto {

struct ErrorCause {
    // WinHTTP failures are last-error values too (12001 and up).
    enum class Source : std::uint8_t { None, LastError, NtStatus };

    Source source = Source::None;
    std::uint32_t code = 0;
    std::filesystem::path path; // the file or folder involved; may be empty
};

class UserError : public std::runtime_error {
public:
    explicit UserError(std::string_view sentence, ErrorCause cause = {})
        : std::runtime_error(std::string(sentence)), cause_(std::move(cause))
    {
    }

    const ErrorCause& cause() const noexcept { return cause_; }

private:
    ErrorCause cause_;
};

// Raises the sentence with its cause, if any.
[[noreturn]] void fail(std::string_view sentence, ErrorCause cause = {});

// Windows only: raises the sentence with the thread's last error (read first) and path as its
// cause.
[[noreturn]] void failWithLastError(std::string_view sentence, const std::filesystem::path& path = {});

// The sentence followed by what is known of its cause, for developers and test output:
// "Cannot write the update journal. (last error 5; C:\Games\x)". Other exceptions give their
// message.
std::string describeError(const std::exception& error);

} // namespace Zelto
