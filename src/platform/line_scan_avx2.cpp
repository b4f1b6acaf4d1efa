// Thirty-two bytes to a compare.
#include "line_scan_kernels.h"

#ifdef PELVAN_X86

#include <immintrin.h>

namespace platform::hosted::scan_kernels {

namespace {

// Turns blocks of text into bit masks with AVX2 and lets the shared chunk loops work out from them
// how far the good lines run. A classifier is built once from the stops, then called on one chunk
// after another, while skip_lines, scan_lines or skip_by_letters carries the state between chunks
// and cuts the run back to a line end. Where the stops allow two-letter tests, that classifier
// goes first and hands its state to a skip classifier of the same mask width. A separate check
// tells whether normalising would change the bytes. The caller must know that the processor has
// AVX2, POPCNT and BMI.
#define PELVAN_TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi")))

// The stop test of the wider methods: one shuffle and one compare where the
// keys allow (see LineStops::low_bits_table), else a compare a key.
template <bool ByLowBits>
class SkipAvx2 {
public:
    // Loads 32 bytes of the table. The byte shuffle looks up within each 16-byte half on its own,
    // so both halves must hold the same 16 entries, or a byte would be judged by where it stands.
    PELVAN_TARGET_AVX2 explicit SkipAvx2(const LineStops& stops)
        : fold_(_mm256_set1_epi8(static_cast<char>(stops.fold()))),
          table_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.low_bits_table()))),
          lf_(_mm256_set1_epi8('\n')),
          cr_(_mm256_set1_epi8('\r')),
          ctrl_z_(_mm256_set1_epi8(0x1A)),
          blank_(_mm256_set1_epi8(' ')),
          above_blank_(_mm256_set1_epi8(' ' + 1)),
          key_count_(stops.key_count()) {
        for (size_t k = 0; k < key_count_; ++k) keys_[k] = _mm256_set1_epi8(static_cast<char>(stops.key(k)));
        // Kept, not made anew each chunk.
        asm("" : "+x"(lf_), "+x"(cr_), "+x"(ctrl_z_), "+x"(blank_), "+x"(above_blank_));
    }
    // Reads 64 bytes at p; for a shorter tail the chunk loops pass a zero-filled copy. The high,
    // blank, ctrl_z and nul masks stay zero for a half without a rare byte, which is also their
    // right value there.
    PELVAN_TARGET_AVX2 SkipMasks operator()(const unsigned char* p) const {
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        for (unsigned i = 0; i < chunk / 32; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const unsigned shift = 32 * i;
            const __m256i lf = _mm256_cmpeq_epi8(v, lf_), cr = _mm256_cmpeq_epi8(v, cr_);
            // The cast to unsigned comes before the widening: movemask gives a signed int,
            // negative when byte 31 matches, and widening that directly would set bits 32 to 63
            // too.
            m.lf |= uint64_t(unsigned(_mm256_movemask_epi8(lf))) << shift;
            m.cr |= uint64_t(unsigned(_mm256_movemask_epi8(cr))) << shift;
            // As for AVX-512: the rarer masks only where such a byte stands.
            const __m256i rare = _mm256_andnot_si256(_mm256_or_si256(lf, cr), _mm256_cmpgt_epi8(above_blank_, v));
            // The compare behind this is signed, so '!' (0x21) is greater than 0x00 to 0x20 and
            // also than 0x80 to 0xFF, which count as negative. A tab comes in here as well but
            // sets none of the four masks.
            if (!_mm256_testz_si256(rare, rare)) {
                // The sign bit of a byte is its 0x80 bit, so movemask on the bytes themselves
                // needs no compare.
                m.high |= uint64_t(unsigned(_mm256_movemask_epi8(v))) << shift;
                m.blank |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank_)))) << shift;
                m.ctrl_z |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, ctrl_z_)))) << shift;
                // skip_lines does not read this mask; AsScan joins it to the bad bytes of the
                // copying scan.
                m.nul |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())))) << shift;
            }
            const __m256i folded = _mm256_or_si256(v, fold_);
            __m256i stop;
            if constexpr (ByLowBits) {
                // The low four bits of a folded byte pick the one key it could be: 0x72 picks
                // entry 2 and stops only if 0x72 stands there. This needs keys that differ in
                // those bits. From 0x80 up the shuffle gives zero, so such a byte never matches.
                stop = _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(table_, folded));
            } else {
                stop = _mm256_setzero_si256();
                for (size_t k = 0; k < key_count_; ++k) stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(folded, keys_[k]));
            }
            m.stop |= uint64_t(unsigned(_mm256_movemask_epi8(stop))) << shift;
        }
        return m;
    }

private:
    __m256i fold_, table_, lf_, cr_, ctrl_z_, blank_, above_blank_;
    // Only the first key_count_ entries are set and read, and the count must not exceed the array.
    __m256i keys_[LineStops::max_bytes];
    size_t key_count_;
};

// The same in two halves of 32 bytes.
class LettersAvx2 {
public:
    // Both tables are indexed by the low four bits of the first letter: entry i of seconds_ is the
    // second letter that goes with the first letter in entry i of firsts_.
    PELVAN_TARGET_AVX2 explicit LettersAvx2(const LineStops& stops)
        : lf_(_mm256_set1_epi8('\n')),
          cr_(_mm256_set1_epi8('\r')),
          above_blank_(_mm256_set1_epi8(' ' + 1)),
          lower_(_mm256_set1_epi8(0x20)),
          firsts_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.low_bits_table()))),
          seconds_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.second_letter_table()))) {}
    // Reads p[0] to p[64], one byte more than the chunk, because the last byte needs its
    // neighbour. The loop in skip_by_letters leaves LineStops::max_word bytes after the chunk,
    // which keeps this within the block.
    PELVAN_TARGET_AVX2 LetterMasks operator()(const unsigned char* p) const {
        LetterMasks m{0, 0, 0, 0};
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i v = load(p + 32 * half);
            const __m256i folded = _mm256_or_si256(v, lower_);
            const __m256i next = _mm256_or_si256(load(p + 32 * half + 1), lower_);
            const __m256i lf = _mm256_cmpeq_epi8(v, lf_), cr = _mm256_cmpeq_epi8(v, cr_);
            // The second letter is looked up by the byte before it, not by itself. Folding with
            // 0x20 also changes bytes that are no letters, such as 0x0D to 0x2D, so a set bit is a
            // candidate, which skip_by_letters passes to stopping_starts if a line starts there.
            const __m256i letters = _mm256_and_si256(_mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(firsts_, folded)),
                                                     _mm256_cmpeq_epi8(next, _mm256_shuffle_epi8(seconds_, folded)));
            const __m256i rare = _mm256_andnot_si256(_mm256_or_si256(lf, cr), _mm256_cmpgt_epi8(above_blank_, v));
            const unsigned shift = 32 * half;
            m.lf |= bits(lf) << shift;
            m.cr |= bits(cr) << shift;
            m.letters |= bits(letters) << shift;
            m.rare |= bits(rare) << shift;
        }
        return m;
    }
    // This and the next two load the chunk again. skip_by_letters asks for them when the rare mask
    // is not zero, and for the blanks of the previous chunk when it hands over.
    PELVAN_TARGET_AVX2 static uint64_t ctrl_z(const unsigned char* p) { return equal(p, 0x1A); }
    PELVAN_TARGET_AVX2 static uint64_t high(const unsigned char* p) {
        return bits(load(p)) | bits(load(p + 32)) << 32;
    }
    PELVAN_TARGET_AVX2 static uint64_t blank(const unsigned char* p) { return equal(p, ' '); }

private:
    PELVAN_TARGET_AVX2 static __m256i load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    // Goes through uint32_t so that a match in byte 31 is not sign-extended, then widens so that
    // the upper half can be shifted by 32.
    PELVAN_TARGET_AVX2 static uint64_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    PELVAN_TARGET_AVX2 static uint64_t equal(const unsigned char* p, char byte) {
        const __m256i b = _mm256_set1_epi8(byte);
        return bits(_mm256_cmpeq_epi8(load(p), b)) | bits(_mm256_cmpeq_epi8(load(p + 32), b)) << 32;
    }

    __m256i lf_, cr_, above_blank_, lower_, firsts_, seconds_;
};

// 32-bit code keeps a 64-bit mask in a pair of registers and has eight
// vector registers: there the skip takes chunks of 32 bytes, one compare
// each, with 32-bit masks.
template <bool ByLowBits>
class SkipAvx2Narrow {
public:
    PELVAN_TARGET_AVX2 explicit SkipAvx2Narrow(const LineStops& stops)
        : fold_(_mm256_set1_epi8(static_cast<char>(stops.fold()))),
          table_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.low_bits_table()))),
          key_count_(stops.key_count()) {
        for (size_t k = 0; k < key_count_; ++k) keys_[k] = _mm256_set1_epi8(static_cast<char>(stops.key(k)));
    }
    // The 32-bit mask type sets the step of skip_lines through MaskOf, so one call covers 32 bytes
    // and no halves are joined.
    PELVAN_TARGET_AVX2 SkipMasksOf<uint32_t> operator()(const unsigned char* p) const {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
        SkipMasksOf<uint32_t> m{bits(lf), bits(cr), 0, 0, 0, 0, 0};
        const __m256i rare = _mm256_andnot_si256(_mm256_or_si256(lf, cr), _mm256_cmpgt_epi8(_mm256_set1_epi8(' ' + 1), v));
        if (!_mm256_testz_si256(rare, rare)) {
            m.high = bits(v);
            m.blank = bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
            m.ctrl_z = bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x1A)));
            m.nul = bits(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
        }
        const __m256i folded = _mm256_or_si256(v, fold_);
        __m256i stop;
        if constexpr (ByLowBits) {
            stop = _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(table_, folded));
        } else {
            stop = _mm256_setzero_si256();
            for (size_t k = 0; k < key_count_; ++k) stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(folded, keys_[k]));
        }
        m.stop = bits(stop);
        return m;
    }

private:
    PELVAN_TARGET_AVX2 static uint32_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

    __m256i fold_, table_;
    __m256i keys_[LineStops::max_bytes];
    size_t key_count_;
};

// Its mask type must match that of SkipAvx2Narrow, as skip_by_letters passes its own masks on in a
// SkipStateOf. At this width that loop hands over after four chunks without a line feed (128 /
// 32), not two.
class LettersAvx2Narrow {
public:
    PELVAN_TARGET_AVX2 explicit LettersAvx2Narrow(const LineStops& stops)
        : firsts_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.low_bits_table()))),
          seconds_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.second_letter_table()))) {}
    // Reads one byte past the chunk.
    PELVAN_TARGET_AVX2 LetterMasksOf<uint32_t> operator()(const unsigned char* p) const {
        const __m256i lower = _mm256_set1_epi8(0x20);
        const __m256i v = load(p);
        const __m256i folded = _mm256_or_si256(v, lower);
        // Byte 31 is paired with p[32], so two letters that lie across a chunk boundary are still
        // found.
        const __m256i next = _mm256_or_si256(load(p + 1), lower);
        const __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
        const __m256i letters = _mm256_and_si256(_mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(firsts_, folded)),
                                                 _mm256_cmpeq_epi8(next, _mm256_shuffle_epi8(seconds_, folded)));
        const __m256i rare = _mm256_andnot_si256(_mm256_or_si256(lf, cr), _mm256_cmpgt_epi8(_mm256_set1_epi8(' ' + 1), v));
        return LetterMasksOf<uint32_t>{bits(lf), bits(cr), bits(letters), bits(rare)};
    }
    PELVAN_TARGET_AVX2 static uint32_t ctrl_z(const unsigned char* p) { return equal(p, 0x1A); }
    PELVAN_TARGET_AVX2 static uint32_t high(const unsigned char* p) { return bits(load(p)); }
    PELVAN_TARGET_AVX2 static uint32_t blank(const unsigned char* p) { return equal(p, ' '); }

private:
    PELVAN_TARGET_AVX2 static __m256i load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    PELVAN_TARGET_AVX2 static uint32_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    PELVAN_TARGET_AVX2 static uint32_t equal(const unsigned char* p, char byte) {
        return bits(_mm256_cmpeq_epi8(load(p), _mm256_set1_epi8(byte)));
    }

    __m256i firsts_, seconds_;
};

}  // namespace

// The chunk loops carry no target of their own, and AVX2 functions can be inlined only into code
// that has it; flattening draws both into this function. The two-letter path goes on with the
// low-bits skip, since its first letters come from the same table.
PELVAN_FLATTEN("avx2,popcnt,bmi") SkipRun skip_avx2_narrow(const unsigned char* p, size_t size,
                                                              const LineStops& stops) {
    if (stops.by_second_letter()) return skip_by_letters<LettersAvx2Narrow, SkipAvx2Narrow<true>>(p, size, stops);
    return stops.by_low_bits() ? skip_lines(p, size, SkipAvx2Narrow<true>(stops), stops)
                               : skip_lines(p, size, SkipAvx2Narrow<false>(stops), stops);
}

// With size 0 no chunk is read, and the run is empty and plain.
PELVAN_FLATTEN("avx2,popcnt,bmi") SkipRun skip_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
#ifdef __i386__
    return skip_avx2_narrow(p, size, stops);
#else
    if (stops.by_second_letter()) return skip_by_letters<LettersAvx2, SkipAvx2<true>>(p, size, stops);
    return stops.by_low_bits() ? skip_lines(p, size, SkipAvx2<true>(stops), stops)
                               : skip_lines(p, size, SkipAvx2<false>(stops), stops);
#endif
}

// scan_lines steps by 64 bytes with 64-bit masks, so 32-bit code uses the 64-byte classifier here
// too.
PELVAN_FLATTEN("avx2,popcnt,bmi") CleanRun scan_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
    return stops.by_low_bits() ? scan_lines(p, size, AsScan<SkipAvx2<true>>(stops), stops)
                               : scan_lines(p, size, AsScan<SkipAvx2<false>>(stops), stops);
}

// Takes 32 bytes a turn and returns at the first turn that shows a change; fewer than 32 left over
// go to the portable form. Empty input gives false.
PELVAN_TARGET_AVX2 bool normalising_changes_avx2(const unsigned char* p, size_t size) {
    const __m256i blank = _mm256_set1_epi8(' '), cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    uint64_t blank_last = 0;  // the byte before this turn's is a blank
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
        const auto blanks = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank)));
        const auto ends = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf))));
        // After the shift, bit b says that byte b - 1 is a blank: a blank at 9 and a CR at 10 meet
        // in bit 10. A blank at 31 moves to bit 32, which the 32-bit ends mask drops.
        if (high != 0 || (((uint64_t{blanks} << 1) | blank_last) & ends) != 0) return true;
        // Carries that blank over: it becomes bit 0 of the next turn, where the byte after it
        // stands.
        blank_last = blanks >> 31;
    }
    // A blank as the very last byte has no line end after it, so it counts as no change.
    if (i == size) return false;
    // The rest with the byte before it, which may be the blank before an end.
    const size_t from = i > 0 ? i - 1 : 0;
    // For size 40 one turn is done, i is 32 and the nine bytes from 31 are left. Seeing byte 31
    // twice does no harm, as it has already passed the test for high bytes.
    return normalising_changes_portable(p + from, size - from);
}

}  // namespace platform::hosted::scan_kernels

#endif
