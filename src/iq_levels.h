// iq_levels.h - counting the gray levels of runs of pixels.
#ifndef IQ_LEVELS_H
#define IQ_LEVELS_H

#include <stddef.h>
#include <stdint.h>

// Adds the levels of the n bytes from p to four count tables taken in turn, so that a run of
// one level (paper, padding) does not wait on its own count before the next; the caller adds
// the four tables up when the counting is done.
template <typename Count>
inline void IQ_CountLevels(const uint8_t* p, size_t n, Count counts[4][256]) {
    size_t i = 0;
    for (; i + 4u <= n; i += 4u) {
        counts[0][p[i]] += 1u;
        counts[1][p[i + 1u]] += 1u;
        counts[2][p[i + 2u]] += 1u;
        counts[3][p[i + 3u]] += 1u;
    }
    for (; i < n; ++i) counts[0][p[i]] += 1u;
}

#endif  // IQ_LEVELS_H
