#include "line_scan.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

namespace platform::posix {

namespace {

constexpr size_t chunk = 64;

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
    uint64_t lf, cr, blank, bad;  // bad: Ctrl-Z, NUL, 0x80 and up
};

Masks classify_portable(const unsigned char* p) {
    Masks m{0, 0, 0, 0};
    for (unsigned i = 0; i < chunk; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        const unsigned char c = p[i];
        if (c == '\n') m.lf |= bit;
        if (c == '\r') m.cr |= bit;
        if (c == ' ') m.blank |= bit;
        if (c == 0x1A || c == 0 || c >= 0x80) m.bad |= bit;
    }
    return m;
}

// Walks the line ends of the block, chunk by chunk; the classifier finds
// them and the bytes that spoil a line, so that only line ends cost a step
// of their own.
template <Masks (*Classify)(const unsigned char*)>
inline CleanRun scan_lines(const unsigned char* p, size_t size, const LineStops& stops) {
    CleanRun run;
    size_t line_start = 0;
    uint64_t prev_cr = 0, prev_blank = 0;  // the last chunk's masks, for looking back
    for (size_t base = 0; base < size; base += chunk) {
        Masks m;
        if (size - base >= chunk) {
            m = Classify(p + base);
        } else {
            // The zeros after the end count as bad bytes, inside a line
            // that has no end within the block anyway.
            unsigned char last[chunk] = {};
            memcpy(last, p + base, size - base);
            m = Classify(last);
        }
        const uint64_t cr_before = (m.cr << 1) | (prev_cr >> 63);
        const uint64_t blank_before = (m.blank << 1) | (prev_blank >> 63);
        const uint64_t blank_two_before = (m.blank << 2) | (prev_blank >> 62);
        const uint64_t lone_cr = cr_before & ~m.lf;  // marks the byte after the CR
        const uint64_t blank_end = m.lf & (blank_before | (cr_before & blank_two_before));
        const uint64_t spoilt = m.bad | lone_cr | blank_end;
        uint64_t ends = m.lf;
        // Every mark of a spoilt line lies at or before its line feed, so
        // the lines that end before the first mark are the good ones.
        if (spoilt != 0) ends &= (uint64_t{1} << __builtin_ctzll(spoilt)) - 1;
        while (ends != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            const size_t end = base + bit;
            const bool crlf = (cr_before >> bit) & 1;
            if (end - line_start - crlf > clean_line_max || stops[p[line_start]]) return run;
            run.lines += 1;
            run.lf_only += !crlf;
            line_start = end + 1;
            run.bytes = line_start;
        }
        if (spoilt != 0) return run;
        prev_cr = m.cr;
        prev_blank = m.blank;
    }
    return run;
}

CleanRun scan_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_portable>(p, size, stops);
}

#ifdef PELVAN_X86

#define PELVAN_FLATTEN(isa) __attribute__((target(isa), flatten))

__attribute__((target("sse2"))) inline Masks classify_sse2(const unsigned char* p) {
    Masks m{0, 0, 0, 0};
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), blank = _mm_set1_epi8(' ');
    const __m128i ctrl_z = _mm_set1_epi8(0x1A), zero = _mm_setzero_si128();
    for (unsigned i = 0; i < chunk / 16; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const unsigned shift = 16 * i;
        m.lf |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << shift;
        m.cr |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << shift;
        m.blank |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))) << shift;
        const __m128i bad = _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, zero)));
        m.bad |= uint64_t(unsigned(_mm_movemask_epi8(bad))) << shift;
    }
    return m;
}

__attribute__((target("avx2"))) inline Masks classify_avx2(const unsigned char* p) {
    Masks m{0, 0, 0, 0};
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), blank = _mm256_set1_epi8(' ');
    const __m256i ctrl_z = _mm256_set1_epi8(0x1A), zero = _mm256_setzero_si256();
    for (unsigned i = 0; i < chunk / 32; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const unsigned shift = 32 * i;
        m.lf |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))) << shift;
        m.cr |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))) << shift;
        m.blank |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank)))) << shift;
        const __m256i bad = _mm256_or_si256(v, _mm256_or_si256(_mm256_cmpeq_epi8(v, ctrl_z), _mm256_cmpeq_epi8(v, zero)));
        m.bad |= uint64_t(unsigned(_mm256_movemask_epi8(bad))) << shift;
    }
    return m;
}

__attribute__((target("avx512bw"))) inline Masks classify_avx512(const unsigned char* p) {
    const __m512i v = _mm512_loadu_si512(p);
    Masks m;
    m.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    m.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    m.blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    m.bad = _mm512_movepi8_mask(v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A)) |
            _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512());
    return m;
}

PELVAN_FLATTEN("sse2") CleanRun scan_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_sse2>(p, size, stops);
}

PELVAN_FLATTEN("avx2") CleanRun scan_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_avx2>(p, size, stops);
}

PELVAN_FLATTEN("avx512bw") CleanRun scan_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines<classify_avx512>(p, size, stops);
}

#endif

using ScanFunction = CleanRun (*)(const unsigned char*, size_t, const LineStops&);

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
    constexpr ScanMethod by_preference[] = {ScanMethod::avx512, ScanMethod::avx2, ScanMethod::sse2};
    for (ScanMethod method : by_preference)
        if (scan_method_supported(method)) return method;
    return ScanMethod::portable;
}

}  // namespace

bool scan_method_supported(ScanMethod method) {
    switch (method) {
        case ScanMethod::portable: return true;
#ifdef PELVAN_X86
        case ScanMethod::sse2: return __builtin_cpu_supports("sse2");
        case ScanMethod::avx2: return __builtin_cpu_supports("avx2");
        case ScanMethod::avx512: return __builtin_cpu_supports("avx512bw");
#endif
        default: return false;
    }
}

CleanRun clean_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    return scan_function(method)(reinterpret_cast<const unsigned char*>(data), size, stops);
}

CleanRun clean_run(const char* data, size_t size, const LineStops& stops) {
    static const ScanFunction best = scan_function(best_method());
    return best(reinterpret_cast<const unsigned char*>(data), size, stops);
}

}  // namespace platform::posix
