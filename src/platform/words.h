// Tests of eight bytes at a time, for the loops that run once for each
// entry of a long control file. Only the hosted builds (those that index
// the include lists, little-endian all) take these; the 16-bit build keeps
// its byte loops, which cost it less code.
#pragma once

#include <stdint.h>

#include "platform.h"

namespace platform::words {

constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;

inline uint64_t load(const char* bytes) {
    uint64_t word;
    __builtin_memcpy(&word, bytes, 8);
    return word;
}

// The high bit set in each byte below `limit` (at most 128). A byte's
// borrow may also set the bit of a higher one, so only the lowest set bit
// is sure, and whether any is set.
constexpr uint64_t below(uint64_t word, unsigned limit) { return (word - ones * limit) & ~word & highs; }

// The high bit set in each byte above `limit` (below 128); as sure as
// below()'s.
constexpr uint64_t above(uint64_t word, unsigned limit) { return ((word + ones * (127 - limit)) | word) & highs; }

// The high bit set in each byte equal to `byte`; as sure as below()'s.
constexpr uint64_t equal(uint64_t word, unsigned char byte) { return below(word ^ (ones * byte), 1); }

// The high bit set in each byte that is not a digit; every bit is sure.
constexpr uint64_t non_digits(uint64_t word) {
    const uint64_t t = word ^ (ones * '0');  // a digit is 0 to 9 now
    const uint64_t high_nibble = t | t << 1 | t << 2 | t << 3;  // bit 7: any of bits 4 to 7
    const uint64_t over_nine = ((t & ones * 0x0F) + ones * 0x06) << 3;  // bit 7: the low nibble above 9
    return (high_nibble | over_nine) & highs;
}

// The 0x20 bit of each byte where `upper` holds a capital letter.
constexpr uint64_t letter_case_bits(uint64_t upper) {
    return ((upper + ones * (0x80 - 'A')) & ~(upper + ones * (0x80 - 'Z' - 1)) & highs) >> 2;
}

// Whether eight bytes of text are the eight of `upper` (capital letters
// and other bytes below 128) in either case of each letter.
constexpr bool equal_nocase(uint64_t text, uint64_t upper) {
    const uint64_t free = letter_case_bits(upper);
    return (text | free) == (upper | free);
}

inline void store(char* bytes, uint64_t word) { __builtin_memcpy(bytes, &word, 8); }

// Copies `size` bytes eight a step, the last eight overlapping the step
// before: for a short text a library copy costs more to start than to run.
inline void copy_short(char* to, const char* from, size_t size) {
    if (size < 8) {
        for (size_t i = 0; i < size; ++i) to[i] = from[i];
        return;
    }
    for (size_t i = 0; i + 8 < size; i += 8) store(to + i, load(from + i));
    store(to + size - 8, load(from + size - 8));
}

// The number of bytes before the first marked one (8 where none is).
inline size_t first_marked(uint64_t marks) { return marks == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(marks)) / 8; }

// Where the run of ASCII (bytes below 128) from `from` on ends.
inline size_t ascii_run_end(TextView text, size_t from) {
    size_t i = from;
    while (i + 8 <= text.size && (load(text.data + i) & highs) == 0) i += 8;
    while (i < text.size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// Whether every byte of `text` is printable ASCII (blank to tilde).
inline bool printable_ascii(TextView text) {
    const size_t size = text.size;
    if (size < 8) {
        for (size_t i = 0; i < size; ++i)
            if (static_cast<unsigned char>(text[i] - ' ') > '~' - ' ') return false;
        return true;
    }
    const auto unprintable = [](uint64_t word) { return below(word, ' ') | above(word, '~'); };
    uint64_t marks = unprintable(load(text.data + size - 8));  // the last eight, which may overlap the others
    for (size_t i = 0; i + 8 < size; i += 8) marks |= unprintable(load(text.data + i));
    return marks == 0;
}

}  // namespace platform::words
