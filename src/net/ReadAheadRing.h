#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Zelto {

// Bytes that one thread receives ahead of the thread that consumes them, in a ring of fixed
// capacity, so that neither waits for the other while there is room and there are bytes. The
// writer fills room() outside any lock and then commits; the reader reads held() outside any
// lock and then releases: each side only ever touches bytes the other has handed over, and
// room() stays where it is whatever the reader releases meanwhile. Not
// synchronised itself: callers hold their lock around every call. Portable.
class ReadAheadRing {
public:
    explicit ReadAheadRing(std::size_t capacity);

    // Forgets every held byte.
    void clear();

    // The contiguous free bytes after the held ones; empty when the ring is full.
    std::span<std::uint8_t> room();
    // Hands the first written bytes of room() to the reader.
    void commit(std::size_t written);

    // The oldest held bytes that lie contiguously; empty when nothing is held.
    std::span<const std::uint8_t> held() const;
    // Gives the first count bytes of held() back to the writer.
    void release(std::size_t count);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_; // written before it is read, so never cleared
    std::size_t capacity_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

} // namespace Zelto
