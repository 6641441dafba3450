#pragma once

#include "base/UniqueHandle.h"

#include <winhttp.h>

namespace Zelto {

namespace Detail {
inline void winHttpCloseHandle(HINTERNET handle) noexcept { WinHttpCloseHandle(handle); }
} // namespace Detail

// WinHTTP session, connection and request handles.
using UniqueInternet = UniqueAny<NullHandleTraits<HINTERNET, Detail::winHttpCloseHandle>>;

} // namespace Zelto
