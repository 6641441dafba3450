#pragma once

#include "update/Progress.h"

#include <mutex>

namespace Zelto {

// A run's progress record and callback, shared by the threads of one step: every change of the
// record and every call of the callback happen under one lock, so the callback sees whole
// changes, one call at a time.
class SharedProgress {
public:
    SharedProgress(Progress& record, const ProgressCallback& onProgress) : record_(record), onProgress_(onProgress) {}
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;

    // Runs change on the record under the lock and returns what it returns.
    template <class Change>
    auto change(Change&& change)
    {
        std::lock_guard lock(lock_);
        return change(record_);
    }

    // Changes the record and reports it, both under the lock.
    template <class Change>
    void report(Change&& change)
    {
        std::lock_guard lock(lock_);
        change(record_);
        onProgress_(record_);
    }

    // While a step holds the texts, the reports of other work running beside it change only the
    // numbers (they ask textsHeld inside their change): the window then shows one step's texts
    // rather than two steps' texts in turn, many times a second.
    class TextHold {
    public:
        explicit TextHold(SharedProgress& progress) : progress_(progress) { progress_.setTextsHeld(true); }
        ~TextHold() { progress_.setTextsHeld(false); }
        TextHold(const TextHold&) = delete;
        TextHold& operator=(const TextHold&) = delete;

    private:
        SharedProgress& progress_;
    };

    // Only inside a change or a report.
    bool textsHeld() const { return textsHeld_; }

private:
    void setTextsHeld(bool held)
    {
        std::lock_guard lock(lock_);
        textsHeld_ = held;
    }

    std::mutex lock_;
    bool textsHeld_ = false;
    Progress& record_;
    const ProgressCallback& onProgress_;
};

} // namespace Zelto
