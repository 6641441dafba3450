#pragma once

#include <cstdint>
#include <functional>

// The shapes of the callbacks long operations call synchronously on their own thread. The
// progress callback sits with the record it receives (update/Progress.h).
namespace Zelto {

using DataCallback = std::function<void(const std::uint8_t* data, std::uint32_t length)>;
using IndexBody = std::function<void(std::uint32_t index)>;

} // namespace Zelto
