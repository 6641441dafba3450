#pragma once

#include "base/Callbacks.h"
#include "base/Cancellation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zelto {

// Status codes of a Progress record. No code 7 exists.
enum StatusCode : std::uint32_t {
    StatusNotConfiguredFailure = 0, // a run failed while no update server is configured
    StatusPreparing = 1,            // preparing or checking; also idle, needing a verification
    StatusVerifying = 2,
    StatusDownloading = 3,
    StatusInstalling = 4,
    StatusReady = 5,                // verified; the game may be started
    StatusStarting = 6,             // a game start or launcher restart is under way
    StatusFailed = 8,
};

// Identity and time stamps of one client file, taken around its hash.
struct VerifiedFileStamp {
    std::string path;               // relative path exactly as in the manifest (UTF-8)
    std::uint64_t size = 0;
    std::uint64_t fileIndex = 0;
    std::uint64_t lastWriteTime = 0; // 100 ns units since 1601
    std::uint64_t changeTime = 0;
    std::uint32_t volumeSerialNumber = 0;

    friend bool operator==(const VerifiedFileStamp&, const VerifiedFileStamp&) = default;
};

// One successful run's stamps, in manifest file order; shared and never changed once made.
using StampList = std::shared_ptr<const std::vector<VerifiedFileStamp>>;

// What every long operation reports and what the window shows. Copies share the stamp list.
struct Progress {
    StatusCode statusCode = StatusPreparing;
    std::wstring statusText;
    std::wstring detailText;
    double downloadFraction = 0.0;
    double phaseFraction = 0.0;
    std::uint64_t completedBytes = 0;   // fetched or found staged; set back when an attempt restarts
    std::uint64_t transferredBytes = 0; // received from the network; only grows
    std::uint64_t totalBytes = 0;
    bool readyToStart = false;
    bool failed = false;
    std::string gameExecutableDigest;   // 64 lowercase hex, empty until authenticated
    std::string manifestDigest;         // 64 lowercase hex, empty until authenticated
    StampList stamps;
};

using ProgressCallback = std::function<void(const Progress&)>;

} // namespace Zelto
