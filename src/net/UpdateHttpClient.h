#pragma once

#include "base/Callbacks.h"
#include "base/Cancellation.h"
#include "net/HttpStatusError.h"
#include "net/RequestCallThread.h"
#include "net/UniqueInternet.h"
#include "net/UpdateEndpoint.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelto {

// Body bytes handed to the data callback at most at a time.
inline constexpr std::uint32_t downloadBlockSize = 128 * 1024;

// The pieces of an object's URL that a request needs.
struct UpdateRequestTarget {
    UpdateEndpoint endpoint;
    std::wstring path; // the URL path, still percent-encoded
};

// Splits a URL with WinHttpCrackUrl. Fails with "Invalid update URL." when it does not parse or
// carries a user name, a password, a query or a fragment.
UpdateRequestTarget crackUpdateUrl(const std::wstring& url);

// Bytes first to last (inclusive) of an object whose whole size the caller declares.
struct ObjectRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t objectSize = 0;

    std::uint64_t length() const { return last - first + 1; }
    bool wholeObject() const { return first == 0 && last + 1 == objectSize; }
};

// What a range download handed on, always from the range's first byte; whether the server
// ignored Range and sent the object from its first byte instead.
struct ObjectRangeDownload {
    bool serverIgnoredRange = false;
    std::uint64_t received = 0;
};

inline constexpr char wrongRangeMessage[] = "Transport package failed SHA-256 verification.";

// One WinHTTP session fetching update objects with plain GETs, one after another, on the thread
// that created it. Redirects are never followed, no Windows credentials are ever sent and
// content is asked for uncompressed. The connection to the last host and port stays open for
// the next download. Nothing is retried here: callers decide whether a failure is retried.
class UpdateHttpClient {
public:
    // Opens the session: fails with "Cannot open the update connection." or "Cannot configure
    // secure update transport.".
    UpdateHttpClient();

    UpdateHttpClient(const UpdateHttpClient&) = delete;
    UpdateHttpClient& operator=(const UpdateHttpClient&) = delete;

    // GETs baseUrl + relativePath and streams the body to onData in blocks of at most
    // downloadBlockSize bytes. Never hands on more than ceiling bytes. Returns the number of
    // body bytes delivered, which may be fewer than the caller expected. Fails with
    // HttpStatusError for a status other than 200, with the cancellation sentence when cancel is
    // set before sending, after the headers or after a block, with the receive time-out's
    // sentence when the body comes too slowly (SlowTransferRule), and with a sentence of its own
    // for every other failure; onData may have seen part of the body by then. No step waits
    // longer than its time-out (RequestTimeouts), whether or not the platform fires it, and a
    // set cancel ends a pending wait within a few tens of milliseconds.
    std::uint64_t download(std::wstring_view baseUrl, bool allowLoopbackHttp, std::string_view relativePath,
                           std::uint64_t ceiling, const DataCallback& onData, const CancellationFlag& cancel);

    // GETs the bytes first to last of an object of objectSize bytes: with "Range:
    // bytes=FIRST-LAST", or without a Range header when the range is the whole object. A 206
    // is accepted only with a Content-Range of exactly "bytes FIRST-LAST/OBJECTSIZE", and then
    // at most the range's length is handed on. A server that ignores Range answers 200 with the
    // whole object: the bytes before the range are passed over, the range's bytes are handed on
    // (never a byte past objectSize), and the request is closed after the range's last byte. Any other 206, a
    // 206 to a request without Range, and a 416 fail with wrongRangeMessage (the object is not
    // the one the caller declared); other statuses and failures as download().
    ObjectRangeDownload downloadRange(std::wstring_view baseUrl, bool allowLoopbackHttp,
                                      std::string_view relativePath, const ObjectRange& range,
                                      const DataCallback& onData, const CancellationFlag& cancel);

private:
    // A GET request for baseUrl + relativePath on an approved endpoint, not sent yet.
    UniqueInternet openRequest(std::wstring_view baseUrl, bool allowLoopbackHttp, std::string_view relativePath);
    HINTERNET connectionTo(const UpdateEndpoint& endpoint);

    // Declared first so that it is closed last.
    UniqueInternet session_;
    UniqueInternet connection_;
    RequestCallThread calls_;
    std::wstring connectionHost_;
    std::uint16_t connectionPort_ = 0;
};

// A client for a single download, closed again when it returns.
std::uint64_t downloadOnce(std::wstring_view baseUrl, bool allowLoopbackHttp, std::string_view relativePath,
                           std::uint64_t ceiling, const DataCallback& onData, const CancellationFlag& cancel);

} // namespace Zelto
