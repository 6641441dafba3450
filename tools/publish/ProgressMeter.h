#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace Zelto::Publish {

// A byte count for people: "812 bytes", "95.3 KiB", "61.2 MiB", "8.42 GiB".
std::string humanBytes(std::uint64_t bytes);

// One status line on standard error while long work runs: files and bytes done of the total,
// the rate and the time left, redrawn in place at most four times a second. It draws only when
// standard error is a terminal and the command was not told to be quiet, so logs and scripts
// see nothing of it. Safe to feed from several threads.
class ProgressMeter {
public:
    enum class Mode { Off, Terminal };

    // Terminal when standard error is one and quiet is not set.
    static Mode modeFor(bool quiet);

    explicit ProgressMeter(Mode mode);
    ~ProgressMeter(); // clears the line, also when a failure unwinds
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // Starts counting a new piece of work and draws it at once.
    void begin(std::string_view label, std::uint64_t totalFiles, std::uint64_t totalBytes);
    void addBytes(std::uint64_t bytes);
    void addFile();
    // A step that reports no counts (a flush): shown as its label alone until the next begin.
    void announce(std::string_view label);
    // Removes the line, so that the command's own lines start on a clean one.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    void redrawIfDue();
    void draw(); // with lock_ held
    void show(const std::string& line);

    Mode mode_;
    std::mutex lock_;
    std::string label_;
    std::uint64_t totalFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::atomic<std::uint64_t> files_{0};
    std::atomic<std::uint64_t> bytes_{0};
    Clock::time_point started_;
    std::atomic<Clock::rep> nextDraw_{0};
    bool drawn_ = false;
    unsigned columns_ = 80;
};

} // namespace Zelto::Publish
