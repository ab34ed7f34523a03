#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace dornik
{

/** The minimum of the values at the newest window + 1 positions of a ring, one new
    position at a time, in amortised constant time: a monotonic queue of ring
    positions (capacity of them, a power of two), whose ends the caller keeps in
    locals for a run (head: the oldest entry, tail: one past the newest; head ==
    tail is empty). The values stay in the caller's ring; valueAt (position) reads
    them.

    Invariants between pushes (asserted in debug builds):
     - the queue holds 1 .. window + 1 positions, oldest at the front;
     - their values rise strictly from the front to the back: a value at least as
       large as a newer one can never be a window's minimum again, so push() takes
       it off the back;
     - the front is at most window positions behind the newest, so it is the
       window's minimum. */
template <int capacity>
class SlidingMinimum
{
public:
    static_assert ((capacity & (capacity - 1)) == 0, "the ring positions are masked");

    /** Zeroes the positions (the caller empties the queue with head = tail); message thread. */
    void clear() noexcept { positions.fill (0); }

    /** Queues the newest position w (value v, already in the caller's ring) for a
        window of window + 1 positions, mask + 1 of the ring in use; returns the
        window's minimum; audio thread. */
    template <typename ValueAt>
    __attribute__ ((always_inline)) inline float push (int& head, int& tail, int mask, int w, int window, float v, ValueAt&& valueAt) noexcept
    {
        while (head != tail && valueAt (positions[(size_t) ((tail - 1) & mask)]) >= v)
            tail = (tail - 1) & mask;
        positions[(size_t) tail] = w;
        tail = (tail + 1) & mask;
        // Each push moves the window on by one position, so at most the front leaves it.
        if (((w - positions[(size_t) head]) & mask) > window)
            head = (head + 1) & mask;
        assertInvariants (head, tail, mask, w, window, v, valueAt);
        return valueAt (positions[(size_t) head]);
    }

    /** The queue as the one entry w, at head (the caller's tail is head + 1); for a
        caller that knows w's value is the window's smallest; audio thread. */
    inline void holdOnly (int head, int w) noexcept { positions[(size_t) head] = w; }

    /** The position at the front (the window's minimum); audio thread. */
    inline int front (int head) const noexcept { return positions[(size_t) head]; }

    /** True when the queue holds exactly one entry. */
    static inline bool holdsOne (int head, int tail, int mask) noexcept { return ((head + 1) & mask) == tail; }

private:
    /** The invariants after pushing w: the size, the newest two entries in order
        (the rest were in order before), the front inside the window. */
    template <typename ValueAt>
    inline void assertInvariants ([[maybe_unused]] int head, [[maybe_unused]] int tail, [[maybe_unused]] int mask, [[maybe_unused]] int w,
                                  [[maybe_unused]] int window, [[maybe_unused]] float v, [[maybe_unused]] ValueAt& valueAt) const noexcept
    {
       #ifndef NDEBUG
        const int size = (tail - head) & mask;
        assert (size >= 1 && size <= window + 1);
        assert (positions[(size_t) ((tail - 1) & mask)] == w);
        assert (size == 1 || valueAt (positions[(size_t) ((tail - 2) & mask)]) < v);
        assert (((w - positions[(size_t) head]) & mask) <= window);
       #endif
    }

    std::array<int, (size_t) capacity> positions {};   // ring positions, masked like the caller's ring
};

} // namespace dornik
