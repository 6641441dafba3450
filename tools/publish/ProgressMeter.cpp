#include "ProgressMeter.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Zelto::Publish {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(250);
// Before this much time the rate says little, so neither it nor the time left is shown.
constexpr auto rateSettles = std::chrono::seconds(1);

std::string duration(double seconds)
{
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (whole < 60)
        std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(whole));
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60));
    return text;
}

unsigned terminalColumns()
{
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

std::string humanBytes(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.5 and up would print as 1024 of this unit.
    while (value >= 1023.5 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

ProgressMeter::Mode ProgressMeter::modeFor(bool quiet)
{
    return !quiet && ::isatty(STDERR_FILENO) ? Mode::Terminal : Mode::Off;
}

ProgressMeter::ProgressMeter(Mode mode) : mode_(mode)
{
    if (mode_ == Mode::Terminal)
        columns_ = terminalColumns();
}

ProgressMeter::~ProgressMeter()
{
    clear();
}

void ProgressMeter::begin(std::string_view label, std::uint64_t totalFiles, std::uint64_t totalBytes)
{
    if (mode_ == Mode::Off)
        return;
    const std::lock_guard guard(lock_);
    label_ = label;
    totalFiles_ = totalFiles;
    totalBytes_ = totalBytes;
    files_ = 0;
    bytes_ = 0;
    started_ = Clock::now();
    draw();
}

void ProgressMeter::addBytes(std::uint64_t bytes)
{
    if (mode_ == Mode::Off)
        return;
    bytes_ += bytes;
    redrawIfDue();
}

void ProgressMeter::addFile()
{
    if (mode_ == Mode::Off)
        return;
    ++files_;
    redrawIfDue();
}

void ProgressMeter::announce(std::string_view label)
{
    if (mode_ == Mode::Off)
        return;
    const std::lock_guard guard(lock_);
    label_ = label;
    totalFiles_ = 0;
    totalBytes_ = 0;
    show(label_);
}

void ProgressMeter::clear()
{
    if (mode_ == Mode::Off)
        return;
    const std::lock_guard guard(lock_);
    if (drawn_) {
        constexpr std::string_view erase = "\r\x1b[K";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, erase.data(), erase.size());
        drawn_ = false;
    }
}

void ProgressMeter::redrawIfDue()
{
    const auto now = Clock::now().time_since_epoch().count();
    if (now < nextDraw_.load(std::memory_order_relaxed))
        return;
    // One thread draws; the others carry on with their work rather than wait for the terminal.
    const std::unique_lock guard(lock_, std::try_to_lock);
    if (guard.owns_lock() && now >= nextDraw_.load(std::memory_order_relaxed))
        draw();
}

void ProgressMeter::draw()
{
    const auto now = Clock::now();
    nextDraw_ = (now + redrawInterval).time_since_epoch().count();
    const std::uint64_t files = files_;
    const std::uint64_t bytes = bytes_;
    std::string line = label_ + ": " + std::to_string(files) + "/" + std::to_string(totalFiles_) + " files, "
        + humanBytes(bytes) + " of " + humanBytes(totalBytes_);
    const std::chrono::duration<double> elapsed = now - started_;
    if (elapsed >= rateSettles && bytes > 0) {
        const double rate = static_cast<double>(bytes) / elapsed.count();
        line += ", " + humanBytes(static_cast<std::uint64_t>(rate)) + "/s";
        if (bytes < totalBytes_)
            line += ", " + duration(static_cast<double>(totalBytes_ - bytes) / rate) + " left";
    }
    show(line);
}

void ProgressMeter::show(const std::string& line)
{
    // Never wider than the terminal: a wrapped line could not be redrawn in place.
    std::string frame = "\r";
    frame.append(line, 0, columns_ > 1 ? columns_ - 1 : 0);
    frame += "\x1b[K";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, frame.data(), frame.size());
    drawn_ = true;
}

} // namespace Zelto::Publish
