/*
 * Writes failure sentences to a log file and turns them into wide text for the screen. Both
 * functions accept whatever bytes they are given: the log takes them unconverted, and the display
 * text falls back to a lenient conversion when strict decoding gives nothing.
 */
#include "base/LauncherLog.h"

#include "base/CheckedFileOps.h"
#include "base/TextEncoding.h"

#include <windows.h>

#include <share.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <system_error>

namespace Zelto {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

void appendToLauncherLog(std::string_view message, const std::filesystem::path& folder) noexcept
{
    if (folder.empty())
        return;
    try {
        try {
            createDirectoriesChecked(folder);
        } catch (const std::exception&) {
            // Opening the log then fails, and the failure is only shown.
        }
        const std::unique_ptr<std::FILE, FileCloser> log(
            _wfsopen(fileSystemPath(folder / L"launcher.log").c_str(), L"at", _SH_DENYNO));
        if (!log)
            return;
        std::fwrite(message.data(), 1, message.size(), log.get());
        std::fputc('\n', log.get());
    } catch (...) {
    }
}

std::wstring displayText(std::string_view message)
{
    if (auto wide = decodeUtf8(message))
        return std::move(*wide);
    // The Windows call counts in int, so a longer message is cut at INT_MAX bytes.
    const int length = static_cast<int>(std::min<size_t>(message.size(), INT_MAX));
    std::wstring wide(static_cast<size_t>(length), L'\0');
    // One wide character per byte is room enough: a three-byte sequence becomes one UTF-16 unit, a
    // four-byte one two.
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, message.data(), length, wide.data(), length)));
    return wide;
}

} // namespace Zelto
