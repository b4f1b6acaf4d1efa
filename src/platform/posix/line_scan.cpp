/*
 * Measures how much of a block, from its first byte, consists of whole lines that need no special
 * handling, giving their count, their bytes and how many end in a bare line feed. clean_run picks
 * the widest classifier the processor supports, and clean_run_with takes the caller's choice.
 * Either way the work goes through scan_lines, which has a classifier turn 64 bytes at a time into
 * bit masks and then finds the first spoiled line by arithmetic on those masks. The classifiers
 * must agree bit for bit, since scan_lines treats their masks alike.
 */
#include "line_scan.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

namespace platform::posix {

namespace {

// Tied to the width of uint64_t: the carries by 63 and 62 bits in scan_lines and the single load
// in classify_avx512 rely on exactly 64.
constexpr size_t chunk = 64;

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
    // A stop byte is marked wherever it stands; scan_lines gives it meaning only at the start of a
    // line.
    uint64_t lf, cr, blank, stop;
    uint64_t bad;  // Ctrl-Z, NUL, 0x80 and up
};

// Plain C++ rendering of the rules that the vector classifiers follow, and the fallback where none
// of them can run. Reads exactly 64 bytes, so a shorter tail has to be padded first.
Masks classify_portable(const unsigned char* p, const LineStops& stops) {
    Masks m{0, 0, 0, 0, 0};
    for (unsigned i = 0; i < chunk; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        const unsigned char c = p[i];
        if (c == '\n') m.lf |= bit;
        if (c == '\r') m.cr |= bit;
        if (c == ' ') m.blank |= bit;
        if (c == 0x1A || c == 0 || c >= 0x80) m.bad |= bit;
        for (size_t s = 0; s < stops.count(); ++s)
            if (c == stops[s]) m.stop |= bit;
    }
    return m;
}

// The block chunk by chunk: the classifier marks the bytes, and a few mask
// operations a chunk find the first place where a line goes wrong, so that
// the work does not grow with the number of lines.
template <Masks (*Classify)(const unsigned char*, const LineStops&)>
inline CleanRun scan_lines(const unsigned char* p, size_t size, const LineStops& stops) {
    // run.bytes stays just past the last good line feed, which is also where the line now being
    // scanned begins.
    CleanRun run;
    // The last chunk's masks, for looking back; the block begins a line.
    uint64_t prev_lf = uint64_t{1} << 63, prev_cr = 0, prev_blank = 0;
    for (size_t base = 0; base < size; base += chunk) {
        Masks m;
        if (size - base >= chunk) {
            m = Classify(p + base, stops);
        } else {
            // The zeros after the end count as bad bytes, inside a line
            // that has no end within the block anyway.
            unsigned char last[chunk] = {};
            memcpy(last, p + base, size - base);
            m = Classify(last, stops);
        }
        // Shifting left moves a mark onto the byte after it, and the top bits of the previous
        // chunk fill the gap, so a CR at byte 63 still meets a line feed at byte 0 of the next
        // chunk.
        const uint64_t cr_before = (m.cr << 1) | (prev_cr >> 63);
        const uint64_t blank_before = (m.blank << 1) | (prev_blank >> 63);
        const uint64_t blank_two_before = (m.blank << 2) | (prev_blank >> 62);
        const uint64_t line_starts = (m.lf << 1) | (prev_lf >> 63);
        // Each mark lies in the line it spoils, at or before its line feed:
        // the lines that end before the first mark are the good ones.
        uint64_t marks = m.bad;
        marks |= cr_before & ~m.lf;                                          // a CR not before a LF
        // For "A \r\n" the blank is bit 1, the CR bit 2 and the line feed bit 3: blank_two_before
        // and cr_before both have bit 3 set, so the line feed itself is marked and its line is
        // left out.
        marks |= m.lf & (blank_before | (cr_before & blank_two_before));     // a blank before the end
        marks |= line_starts & m.stop;
        if (m.lf != 0) {
            // Only the chunk's first line can be longer than the chunk.
            const unsigned first = static_cast<unsigned>(__builtin_ctzll(m.lf));
            // No mark has been met so far, so run.bytes is the start of this line even if that
            // lies many chunks back. "AB\r\n" at the start of the block gives 0 + 3 - 0 - 1 = 2
            // characters. Later lines in the chunk hold at most 62 characters and go unchecked, so
            // clean_line_max must not be set below that.
            const size_t chars = base + first - run.bytes - ((cr_before >> first) & 1);
            if (chars > clean_line_max) marks |= uint64_t{1} << first;
        }
        uint64_t ends = m.lf;
        // Keeps the line feeds strictly below the lowest mark. With line feeds at bits 4 and 12
        // and the first mark at bit 10, the mask is 0x3FF and only bit 4 remains; a marked line
        // feed drops out as well.
        if (marks != 0) ends &= (uint64_t{1} << __builtin_ctzll(marks)) - 1;
        if (ends != 0) {
            run.lines += static_cast<size_t>(__builtin_popcountll(ends));
            run.lf_only += static_cast<size_t>(__builtin_popcountll(ends & ~cr_before));
            // The highest remaining bit is the last good line feed: for bit 4, 59 zeros lead, and
            // base + 64 - 59 is base + 5, the byte after it.
            run.bytes = base + chunk - static_cast<size_t>(__builtin_clzll(ends));
        }
        // A spoiled line ends the run even if good ones follow, because the result describes one
        // unbroken stretch from the start of the block. A padded tail also leaves here, as its
        // zeros are marks.
        if (marks != 0) return run;
        prev_lf = m.lf;
        prev_cr = m.cr;
        prev_blank = m.blank;
    }
    return run;
}

CleanRun scan_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_portable>(p, size, stops);
}

#ifdef PELVAN_X86

// Flatten inlines scan_lines and its classifier into the function that carries the target, so the
// bit counts there are built for that instruction set too, while the rest of the file keeps to the
// baseline.
#define PELVAN_FLATTEN(isa) __attribute__((target(isa), flatten))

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
        // The move mask takes the top bit of each byte, so v itself already marks 0x80 and up
        // without a comparison.
        const __m128i bad = _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, zero)));
        m.bad |= uint64_t(unsigned(_mm_movemask_epi8(bad))) << shift;
        __m128i stop = zero;
        for (size_t s = 0; s < stops.count(); ++s)
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(stops[s]))));
        m.stop |= uint64_t(unsigned(_mm_movemask_epi8(stop))) << shift;
    }
    return m;
}

__attribute__((target("avx2,popcnt,bmi"))) inline Masks classify_avx2(const unsigned char* p, const LineStops& stops) {
    Masks m{0, 0, 0, 0, 0};
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), blank = _mm256_set1_epi8(' ');
    const __m256i ctrl_z = _mm256_set1_epi8(0x1A), zero = _mm256_setzero_si256();
    for (unsigned i = 0; i < chunk / 32; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const unsigned shift = 32 * i;
        // The mask comes back as a signed int that is negative when byte 31 matches; going through
        // unsigned keeps the sign from spreading into the upper 32 bits.
        m.lf |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))) << shift;
        m.cr |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))) << shift;
        m.blank |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank)))) << shift;
        const __m256i bad = _mm256_or_si256(v, _mm256_or_si256(_mm256_cmpeq_epi8(v, ctrl_z), _mm256_cmpeq_epi8(v, zero)));
        m.bad |= uint64_t(unsigned(_mm256_movemask_epi8(bad))) << shift;
        __m256i stop = zero;
        for (size_t s = 0; s < stops.count(); ++s)
            stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(stops[s]))));
        m.stop |= uint64_t(unsigned(_mm256_movemask_epi8(stop))) << shift;
    }
    return m;
}

// One register holds the whole chunk and the comparisons give 64-bit masks directly, so there is
// no loop and no shifting. The masks start uninitialised, so a field added to Masks needs an
// assignment here.
__attribute__((target("avx512bw,popcnt,bmi"))) inline Masks classify_avx512(const unsigned char* p, const LineStops& stops) {
    const __m512i v = _mm512_loadu_si512(p);
    Masks m;
    m.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    m.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    m.blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    m.bad = _mm512_movepi8_mask(v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A)) |
            _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512());
    m.stop = 0;
    for (size_t s = 0; s < stops.count(); ++s) m.stop |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(stops[s])));
    return m;
}

PELVAN_FLATTEN("sse2") CleanRun scan_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_sse2>(p, size, stops);
}

PELVAN_FLATTEN("avx2,popcnt,bmi") CleanRun scan_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_avx2>(p, size, stops);
}

PELVAN_FLATTEN("avx512bw,popcnt,bmi") CleanRun scan_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_avx512>(p, size, stops);
}

#endif

using ScanFunction = CleanRun (*)(const unsigned char*, size_t, const LineStops&);

// Does not ask whether the processor can run the method. Where the x86 scans are not built, their
// names lead to the portable one.
ScanFunction scan_function(ScanMethod method) {
    switch (method) {
#ifdef PELVAN_X86
        case ScanMethod::sse2: return scan_sse2;
        case ScanMethod::avx2: return scan_avx2;
        case ScanMethod::avx512: return scan_avx512;
#endif
        default: return scan_portable;
    }
}

ScanMethod best_method() {
    // Widest first, as the first supported method wins.
    constexpr ScanMethod by_preference[] = {ScanMethod::avx512, ScanMethod::avx2, ScanMethod::sse2};
    for (ScanMethod method : by_preference)
        if (scan_method_supported(method)) return method;
    return ScanMethod::portable;
}

#ifdef PELVAN_X86
// The bit counts that the wider methods are built with.
bool bit_tricks() {
    // Needed besides the vector feature itself, because the AVX2 and AVX-512 scans are compiled
    // with popcnt and bmi enabled and may use either.
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
#endif

}  // namespace

bool scan_method_supported(ScanMethod method) {
    switch (method) {
        case ScanMethod::portable: return true;
#ifdef PELVAN_X86
        case ScanMethod::sse2: return __builtin_cpu_supports("sse2");
        case ScanMethod::avx2: return __builtin_cpu_supports("avx2") && bit_tricks();
        case ScanMethod::avx512: return __builtin_cpu_supports("avx512bw") && bit_tricks();
#endif
        default: return false;
    }
}

// The caller must have seen scan_method_supported accept the method, or the scan may execute
// instructions the processor lacks.
CleanRun clean_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    return scan_function(method)(reinterpret_cast<const unsigned char*>(data), size, stops);
}

CleanRun clean_run(const char* data, size_t size, const LineStops& stops) {
    // Chosen once, at the first call; later calls go straight through the pointer without asking
    // the processor again.
    static const ScanFunction best = scan_function(best_method());
    return best(reinterpret_cast<const unsigned char*>(data), size, stops);
}

}  // namespace platform::posix
