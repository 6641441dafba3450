#include "net/ReadAheadRing.h"

#include <algorithm>
#include <cassert>

namespace Zelto {

ReadAheadRing::ReadAheadRing(std::size_t capacity) : bytes_(capacity) { assert(capacity > 0); }

void ReadAheadRing::clear()
{
    start_ = 0;
    size_ = 0;
}

std::span<std::uint8_t> ReadAheadRing::room()
{
    const std::size_t end = (start_ + size_) % bytes_.size();
    const std::size_t free = bytes_.size() - size_;
    return {bytes_.data() + end, std::min(free, bytes_.size() - end)};
}

void ReadAheadRing::commit(std::size_t written)
{
    assert(written <= room().size());
    size_ += written;
}

std::span<const std::uint8_t> ReadAheadRing::held() const
{
    return {bytes_.data() + start_, std::min(size_, bytes_.size() - start_)};
}

void ReadAheadRing::release(std::size_t count)
{
    assert(count <= held().size());
    start_ = (start_ + count) % bytes_.size();
    size_ -= count;
}

} // namespace Zelto
