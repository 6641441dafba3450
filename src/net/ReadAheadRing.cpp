/*
 * Tracks the held bytes as a start and a length, both within the capacity: committing moves only
 * the free end, releasing only the held start.
 */
#include "net/ReadAheadRing.h"

#include <algorithm>
#include <cassert>

namespace Zelto {

ReadAheadRing::ReadAheadRing(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity)
{
    assert(capacity > 0);
}

void ReadAheadRing::clear()
{
    start_ = 0;
    size_ = 0;
}

std::span<std::uint8_t> ReadAheadRing::room()
{
    const std::size_t end = (start_ + size_) % capacity_;
    const std::size_t free = capacity_ - size_;
    // The span cannot wrap: with capacity 8, start 5 and size 1, 7 bytes are free, but only the 2
    // from index 6 are returned.
    return {bytes_.get() + end, std::min(free, capacity_ - end)};
}

void ReadAheadRing::commit(std::size_t written)
{
    assert(written <= room().size());
    size_ += written;
}

std::span<const std::uint8_t> ReadAheadRing::held() const
{
    return {bytes_.get() + start_, std::min(size_, capacity_ - start_)};
}

void ReadAheadRing::release(std::size_t count)
{
    assert(count <= held().size());
    start_ = (start_ + count) % capacity_;
    size_ -= count;
}

} // namespace Zelto
