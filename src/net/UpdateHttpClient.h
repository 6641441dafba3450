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

private:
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
