#pragma once
// Ring: a first-in first-out buffer over one allocation.
//
// The producer (the frame step, main thread) grows the ring with `reserve`
// before it pushes; pops, peeks and `clear` never allocate, so the audio
// callback can drain a ring while it holds the shared lock. Not thread-safe
// by itself: AudioShared's mutex guards every ring.
#include <cstddef>
#include <utility>
#include <vector>

#include "common/assert.hpp"

namespace zolvak::audio {

template <class T>
class Ring {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return slots_.size(); }

    // Makes room for at least `count` values, keeping the contents in order.
    void reserve(std::size_t count) {
        if (count <= slots_.size()) return;
        std::vector<T> grown(count);
        for (std::size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
        slots_ = std::move(grown);
        head_ = 0;
    }

    // Appends one value; the caller has reserved room for it.
    void push_back(T value) {
        ZOLVAK_ASSERT(size_ < slots_.size(), "push into a full ring");
        slots_[wrap(head_ + size_)] = value;
        ++size_;
    }

    T pop_front() {
        ZOLVAK_ASSERT(size_ > 0, "pop from an empty ring");
        T value = slots_[head_];
        head_ = wrap(head_ + 1);
        --size_;
        return value;
    }

    // The index-th value from the front.
    const T& operator[](std::size_t index) const {
        ZOLVAK_ASSERT(index < size_, "ring index past its values");
        return slots_[wrap(head_ + index)];
    }

    void clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    std::size_t wrap(std::size_t index) const {
        return index >= slots_.size() ? index - slots_.size() : index;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace zolvak::audio
