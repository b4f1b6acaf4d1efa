// A whole chunk to a compare, the masks straight from the compares.
#include "line_scan_kernels.h"

#ifdef PELVAN_X86

#include <immintrin.h>

namespace platform::hosted::scan_kernels {

namespace {

#define PELVAN_TARGET_AVX512 __attribute__((target("avx512bw,popcnt,bmi")))

// ByLowBits picks the stop test at compile time: true needs keys that differ in their low four
// bits, false takes keys of any value.
template <bool ByLowBits>
class SkipAvx512 {
public:
    // Loads 64 bytes of the table. The shuffle works in lanes of 16 bytes, so all four must hold
    // the same entries.
    PELVAN_TARGET_AVX512 explicit SkipAvx512(const LineStops& stops)
        : above_blank_(_mm512_set1_epi8(' ' + 1)),
          lf_(_mm512_set1_epi8('\n')),
          cr_(_mm512_set1_epi8('\r')),
          ctrl_z_(_mm512_set1_epi8(0x1A)),
          blank_(_mm512_set1_epi8(' ')),
          fold_(_mm512_set1_epi8(static_cast<char>(stops.fold()))),
          table_(_mm512_loadu_si512(stops.low_bits_table())),
          key_count_(stops.key_count()) {
        for (size_t k = 0; k < key_count_; ++k) keys_[k] = _mm512_set1_epi8(static_cast<char>(stops.key(k)));
        // Else the compiler makes the constants anew in every chunk, at a
        // cost of a shuffle-port operation each.
        asm("" : "+v"(lf_), "+v"(cr_), "+v"(ctrl_z_), "+v"(blank_), "+v"(above_blank_));
    }
    PELVAN_TARGET_AVX512 SkipMasks operator()(const unsigned char* p) const {
        const __m512i v = _mm512_loadu_si512(p);
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        m.lf = _mm512_cmpeq_epi8_mask(v, lf_);
        m.cr = _mm512_cmpeq_epi8_mask(v, cr_);
        // Most chunks of a list hold no blank, Ctrl-Z or byte from 0x80 up:
        // one signed compare finds them with the line ends.
        if (_mm512_cmplt_epi8_mask(v, above_blank_) != (m.lf | m.cr)) {
            m.ctrl_z = _mm512_cmpeq_epi8_mask(v, ctrl_z_);
            m.high = _mm512_movepi8_mask(v);
            m.blank = _mm512_cmpeq_epi8_mask(v, blank_);
            // testn sets a bit where v & v is zero, which is so for a NUL alone.
            m.nul = _mm512_testn_epi8_mask(v, v);
        }
        const __m512i folded = _mm512_or_si512(v, fold_);
        if constexpr (ByLowBits) {
            // With a fold of 0x20, 0x41 becomes 0x61, picks entry 1 and stops only if 0x61 stands
            // there.
            m.stop = _mm512_cmpeq_epi8_mask(folded, _mm512_shuffle_epi8(table_, folded));
        } else {
            m.stop = 0;
            for (size_t k = 0; k < key_count_; ++k) m.stop |= _mm512_cmpeq_epi8_mask(folded, keys_[k]);
        }
        return m;
    }

private:
    __m512i above_blank_, lf_, cr_, ctrl_z_, blank_, fold_, table_;
    __m512i keys_[LineStops::max_bytes];
    size_t key_count_;
};

class LettersAvx512 {
public:
    PELVAN_TARGET_AVX512 explicit LettersAvx512(const LineStops& stops)
        : lf_(_mm512_set1_epi8('\n')),
          cr_(_mm512_set1_epi8('\r')),
          above_blank_(_mm512_set1_epi8(' ' + 1)),
          lower_(_mm512_set1_epi8(0x20)),
          firsts_(_mm512_loadu_si512(stops.low_bits_table())),
          seconds_(_mm512_loadu_si512(stops.second_letter_table())) {}
    // Reads one byte past the chunk.
    PELVAN_TARGET_AVX512 LetterMasks operator()(const unsigned char* p) const {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i folded = _mm512_or_si512(v, lower_);
        const __m512i next = _mm512_or_si512(_mm512_loadu_si512(p + 1), lower_);
        const uint64_t lf = _mm512_cmpeq_epi8_mask(v, lf_), cr = _mm512_cmpeq_epi8_mask(v, cr_);
        const __mmask64 first = _mm512_cmpeq_epi8_mask(folded, _mm512_shuffle_epi8(firsts_, folded));
        // The compare runs under the mask of first letters, so a bit needs both letters to fit.
        // For a folded 0x72 the next byte is held against entry 2 of seconds_.
        const uint64_t letters = _mm512_mask_cmpeq_epi8_mask(first, next, _mm512_shuffle_epi8(seconds_, folded));
        // LF and CR are below '!' themselves, so the XOR only takes them out. A LF at byte 3 and a
        // tab at byte 7 give 0x88 ^ 0x08 = 0x80, leaving the tab.
        return LetterMasks{lf, cr, letters, _mm512_cmplt_epi8_mask(v, above_blank_) ^ (lf | cr)};
    }
    // Like high and blank below, this loads the chunk anew, so that chunks without rare bytes do
    // not pay for it.
    PELVAN_TARGET_AVX512 static uint64_t ctrl_z(const unsigned char* p) {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(0x1A));
    }
    PELVAN_TARGET_AVX512 static uint64_t high(const unsigned char* p) { return _mm512_movepi8_mask(_mm512_loadu_si512(p)); }
    PELVAN_TARGET_AVX512 static uint64_t blank(const unsigned char* p) {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(' '));
    }

private:
    __m512i lf_, cr_, above_blank_, lower_, firsts_, seconds_;
};

}  // namespace

// Both classifiers of the two-letter path use 64-bit masks, which the hand-over between them
// relies on.
PELVAN_FLATTEN("avx512bw,popcnt,bmi") SkipRun skip_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    if (stops.by_second_letter()) return skip_by_letters<LettersAvx512, SkipAvx512<true>>(p, size, stops);
    return stops.by_low_bits() ? skip_lines(p, size, SkipAvx512<true>(stops), stops)
                               : skip_lines(p, size, SkipAvx512<false>(stops), stops);
}

// AsScan merges the high, Ctrl-Z and NUL masks into the bad bytes at which scan_lines ends the
// run.
PELVAN_FLATTEN("avx512bw,popcnt,bmi") CleanRun scan_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    return stops.by_low_bits() ? scan_lines(p, size, AsScan<SkipAvx512<true>>(stops), stops)
                               : scan_lines(p, size, AsScan<SkipAvx512<false>>(stops), stops);
}

}  // namespace platform::hosted::scan_kernels

#endif
