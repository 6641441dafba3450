#include "app/StartupFailure.h"

#include "base/TextEncoding.h"

#include <windows.h>

#include <share.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace Zelto {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

void appendToLauncherLog(std::string_view message, const std::filesystem::path& logFolder)
{
    if (logFolder.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(logFolder, ignored);
    // Text mode: the line end is written as CR LF. Shared, so a log being read stays writable.
    const std::unique_ptr<std::FILE, FileCloser> log(
        _wfsopen((logFolder / L"launcher.log").c_str(), L"at", _SH_DENYNO));
    if (!log)
        return;
    std::fwrite(message.data(), 1, message.size(), log.get());
    std::fputc('\n', log.get());
}

// Messages from the platform's own services are not always valid UTF-8; show those with
// replacement characters rather than not at all.
std::wstring displayText(std::string_view message)
{
    if (auto wide = decodeUtf8(message))
        return std::move(*wide);
    const int length = static_cast<int>(std::min<size_t>(message.size(), INT_MAX));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    wide.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_UTF8, 0, message.data(), length, wide.data(), length)));
    return wide;
}

} // namespace

void reportStartupFailure(std::string_view message, const std::filesystem::path& logFolder, bool headless)
{
    appendToLauncherLog(message, logFolder);
    if (!headless)
        MessageBoxW(nullptr, displayText(message).c_str(), L"QOR Zelto Launcher", MB_ICONERROR);
}

} // namespace Zelto
