#pragma once

#include "base/UniqueHandle.h"

#include <bcrypt.h>

// Owners of CNG providers, hash objects and keys.
namespace Zelto {

namespace Detail {
inline void closeAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm) noexcept
{
    BCryptCloseAlgorithmProvider(algorithm, 0);
}
inline void destroyHash(BCRYPT_HASH_HANDLE hash) noexcept { BCryptDestroyHash(hash); }
inline void destroyKey(BCRYPT_KEY_HANDLE key) noexcept { BCryptDestroyKey(key); }
} // namespace Detail

using UniqueBcryptAlg = UniqueAny<NullHandleTraits<BCRYPT_ALG_HANDLE, Detail::closeAlgorithmProvider>>;
using UniqueBcryptHash = UniqueAny<NullHandleTraits<BCRYPT_HASH_HANDLE, Detail::destroyHash>>;
using UniqueBcryptKey = UniqueAny<NullHandleTraits<BCRYPT_KEY_HANDLE, Detail::destroyKey>>;

} // namespace Zelto
