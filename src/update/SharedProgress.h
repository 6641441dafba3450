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

private:
    std::mutex lock_;
    Progress& record_;
    const ProgressCallback& onProgress_;
};

} // namespace Zelto
