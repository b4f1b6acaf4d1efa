// Sixteen bytes to a compare, for any x86 with SSE2.
#include "line_scan_kernels.h"

#ifdef PELVAN_X86

#include <immintrin.h>

namespace platform::hosted::scan_kernels {

namespace {

// A compare turns each matching byte into 0xFF and the others into 0, and movemask gathers the top
// bits of sixteen bytes into sixteen bits. Turn i of the loop covers the bytes from 16 * i on, so
// a match at byte 37 is bit 5 of turn 2 and lands at bit 32 + 5 = 37.
__attribute__((target("sse2"))) inline Masks classify_sse2(const unsigned char* p, const LineStops& stops) {
    Masks m{0, 0, 0, 0, 0};
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), blank = _mm_set1_epi8(' ');
    const __m128i ctrl_z = _mm_set1_epi8(0x1A), zero = _mm_setzero_si128();
    for (unsigned i = 0; i < chunk / 16; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const unsigned shift = 16 * i;
        m.lf |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << shift;
        m.cr |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << shift;
        m.blank |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))) << shift;
        // v itself is or-ed in because movemask reads just the top bit of each byte, which is set
        // exactly for 0x80 and up. The lower bits that v brings along are dropped.
        const __m128i bad = _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, zero)));
        m.bad |= uint64_t(unsigned(_mm_movemask_epi8(bad))) << shift;
        __m128i stop = zero;
        for (size_t s = 0; s < stops.count(); ++s)
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops[s]))));
        m.stop |= uint64_t(unsigned(_mm_movemask_epi8(stop))) << shift;
    }
    return m;
}

#define PELVAN_TARGET_SSE2 __attribute__((target("sse2")))

// Where SkipPortable keeps a reference, this spreads the fold and the keys over whole vectors
// once, in the constructor. The loop then need not rebuild them for each chunk, and the object no
// longer depends on the stops.
class SkipSse2 {
public:
    PELVAN_TARGET_SSE2 explicit SkipSse2(const LineStops& stops)
        : fold_(_mm_set1_epi8(static_cast<char>(stops.fold()))), key_count_(stops.key_count()) {
        for (size_t k = 0; k < key_count_; ++k) keys_[k] = _mm_set1_epi8(static_cast<char>(stops.key(k)));
    }
    PELVAN_TARGET_SSE2 SkipMasks operator()(const unsigned char* p) const {
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        for (unsigned i = 0; i < chunk / 16; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const unsigned shift = 16 * i;
            m.high |= uint64_t(unsigned(_mm_movemask_epi8(v))) << shift;
            m.blank |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))))) << shift;
            m.lf |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) << shift;
            m.cr |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))))) << shift;
            m.ctrl_z |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A))))) << shift;
            m.nul |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))) << shift;
            // Folding only adds bits, so a key can match only if it already has the fold bits set.
            const __m128i folded = _mm_or_si128(v, fold_);
            __m128i stop = _mm_setzero_si128();
            for (size_t k = 0; k < key_count_; ++k) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(folded, keys_[k]));
            m.stop |= uint64_t(unsigned(_mm_movemask_epi8(stop))) << shift;
        }
        return m;
    }

private:
    __m128i fold_;
    // Only the first key_count_ entries are ever set; a loop over the keys must stop there.
    __m128i keys_[LineStops::max_bytes];
    size_t key_count_;
};

// 32-bit code keeps a 64-bit mask in a pair of registers and has eight
// vector registers: there the skip takes chunks of 32 bytes, two compares
// each, with 32-bit masks, and asks for the rarer masks only where a byte
// below '!' other than a line end shows.
class SkipSse2Narrow {
public:
    PELVAN_TARGET_SSE2 explicit SkipSse2Narrow(const LineStops& stops)
        : fold_(_mm_set1_epi8(static_cast<char>(stops.fold()))), key_count_(stops.key_count()) {
        for (size_t k = 0; k < key_count_; ++k) keys_[k] = _mm_set1_epi8(static_cast<char>(stops.key(k)));
    }
    PELVAN_TARGET_SSE2 SkipMasksOf<uint32_t> operator()(const unsigned char* p) const {
        const __m128i a = load(p), b = load(p + 16);
        const __m128i lf_a = equal(a, '\n'), lf_b = equal(b, '\n'), cr_a = equal(a, '\r'), cr_b = equal(b, '\r');
        SkipMasksOf<uint32_t> m{bits(lf_a, lf_b), bits(cr_a, cr_b), 0, 0, 0, 0, 0};
        // The compare is signed, so bytes from 0x80 up count as negative and fall below '!' too:
        // 0xE9 is -23, less than 33. One test thus catches high bytes, blanks and control bytes
        // together, and the andnot takes the line ends out again so that they alone do not cause
        // the extra work.
        const __m128i below = _mm_set1_epi8(' ' + 1);
        const __m128i rare = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(lf_a, cr_a), _mm_cmpgt_epi8(below, a)),
                                          _mm_andnot_si128(_mm_or_si128(lf_b, cr_b), _mm_cmpgt_epi8(below, b)));
        if (_mm_movemask_epi8(rare) != 0) {
            m.high = bits(a, b);
            m.blank = bits(equal(a, ' '), equal(b, ' '));
            m.ctrl_z = bits(equal(a, 0x1A), equal(b, 0x1A));
        }
        // The stop mask is worked out for every chunk, outside the branch above, since a key may
        // be an ordinary letter that the rare test does not see.
        const __m128i folded_a = _mm_or_si128(a, fold_), folded_b = _mm_or_si128(b, fold_);
        __m128i stop_a = _mm_setzero_si128(), stop_b = _mm_setzero_si128();
        for (size_t k = 0; k < key_count_; ++k) {
            stop_a = _mm_or_si128(stop_a, _mm_cmpeq_epi8(folded_a, keys_[k]));
            stop_b = _mm_or_si128(stop_b, _mm_cmpeq_epi8(folded_b, keys_[k]));
        }
        m.stop = bits(stop_a, stop_b);
        return m;
    }

private:
    PELVAN_TARGET_SSE2 static __m128i load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    PELVAN_TARGET_SSE2 static __m128i equal(__m128i v, char byte) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(byte)); }
    // The low vector fills bits 0 to 15 and the high one bits 16 to 31: byte 20 of the chunk is
    // bit 4 of high and ends up at bit 20. The cast to unsigned comes before the shift because a
    // set bit 15 moved to bit 31 would not fit an int.
    PELVAN_TARGET_SSE2 static uint32_t bits(__m128i low, __m128i high) {
        return unsigned(_mm_movemask_epi8(low)) | unsigned(_mm_movemask_epi8(high)) << 16;
    }

    __m128i fold_;
    __m128i keys_[LineStops::max_bytes];
    size_t key_count_;
};

}  // namespace

PELVAN_FLATTEN("sse2") SkipRun skip_sse2_narrow(const unsigned char* p, size_t size, const LineStops& stops) {
    return skip_lines(p, size, SkipSse2Narrow(stops), stops);
}

// 32-bit builds are sent to the narrow form here, so a caller need not know which one suits the
// processor mode.
PELVAN_FLATTEN("sse2") SkipRun skip_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
#ifdef __i386__
    return skip_sse2_narrow(p, size, stops);
#else
    return skip_lines(p, size, SkipSse2(stops), stops);
#endif
}

// The classifier is a template argument and not a pointer passed at run time, which lets it be
// inlined into the loop. This scan uses the 64-bit masks in 32-bit code as well.
PELVAN_FLATTEN("sse2") CleanRun scan_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines(p, size, ByFunction<classify_sse2>(stops), stops);
}

}  // namespace platform::hosted::scan_kernels

#endif
