/*
 * Adapts the Win32 release calls to noexcept functions usable as template arguments, which tell
 * UniqueAny how to free each handle type. DeleteDC suits created contexts, not ones from GetDC.
 */
#pragma once

#include "base/UniqueHandle.h"

#include <windows.h>

namespace Zelto {

namespace Detail {
inline void deleteDc(HDC dc) noexcept { DeleteDC(dc); }
inline void deleteBitmap(HBITMAP bitmap) noexcept { DeleteObject(bitmap); }
inline void destroyIcon(HICON icon) noexcept { DestroyIcon(icon); }
} // namespace Detail

using UniqueMemoryDc = UniqueAny<NullHandleTraits<HDC, Detail::deleteDc>>;
using UniqueBitmap = UniqueAny<NullHandleTraits<HBITMAP, Detail::deleteBitmap>>;
using UniqueIcon = UniqueAny<NullHandleTraits<HICON, Detail::destroyIcon>>;

} // namespace Zelto
