#pragma once

#include <windows.h>

#include <utility>

namespace Zelto {

// Move-only owner of one platform handle. Traits name the handle type, the value that means
// "nothing owned" and the function that releases it. Closing preserves the thread's last
// error, so a failure code read after a wrapper goes out of scope is still the original one.
template <typename Traits>
class UniqueAny {
public:
    using Type = typename Traits::Type;

    UniqueAny() noexcept = default;
    explicit UniqueAny(Type value) noexcept : value_(value) {}
    UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { reset(); }

    Type get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

    Type release() noexcept { return std::exchange(value_, Traits::invalid()); }

    void reset(Type value = Traits::invalid()) noexcept
    {
        const Type old = std::exchange(value_, value);
        if (old != Traits::invalid()) {
            const DWORD lastError = GetLastError();
            Traits::close(old);
            SetLastError(lastError);
        }
    }

    // For out-parameters: resets (releases what is owned), then hands out the empty slot.
    Type* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    Type value_ = Traits::invalid();
};

// Traits for handles whose "nothing" is a null value.
template <typename T, auto Close>
struct NullHandleTraits {
    using Type = T;
    static constexpr T invalid() noexcept { return T{}; }
    static void close(T value) noexcept { Close(value); }
};

// Traits for file and find handles, whose "nothing" is INVALID_HANDLE_VALUE.
template <auto Close>
struct InvalidHandleTraits {
    using Type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE value) noexcept { Close(value); }
};

namespace Detail {
inline void closeHandle(HANDLE handle) noexcept { CloseHandle(handle); }
inline void findClose(HANDLE handle) noexcept { FindClose(handle); }
inline void freeLibrary(HMODULE module) noexcept { FreeLibrary(module); }
inline void unmapView(void* view) noexcept { UnmapViewOfFile(view); }
inline void localFree(void* memory) noexcept { LocalFree(memory); }
} // namespace Detail

// Processes, threads, events, mutexes, mappings.
using UniqueHandle = UniqueAny<NullHandleTraits<HANDLE, Detail::closeHandle>>;
using UniqueFile = UniqueAny<InvalidHandleTraits<Detail::closeHandle>>;
using UniqueFindHandle = UniqueAny<InvalidHandleTraits<Detail::findClose>>;
using UniqueModule = UniqueAny<NullHandleTraits<HMODULE, Detail::freeLibrary>>;
using UniqueMapView = UniqueAny<NullHandleTraits<void*, Detail::unmapView>>;
using UniqueLocalMemory = UniqueAny<NullHandleTraits<void*, Detail::localFree>>;

} // namespace Zelto
