#include "line_scan.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

namespace platform::hosted {

namespace {

constexpr size_t chunk = 64;

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
    uint64_t lf, cr, blank, stop;
    uint64_t bad;  // Ctrl-Z, NUL, 0x80 and up
};

// Of the line starts in a chunk that begin with a stop byte, those that
// really stop the run (see LineStops::stops_line).
inline uint64_t stopping_starts(const unsigned char* p, size_t base, size_t size, uint64_t starts,
                                const LineStops& stops) {
    if (starts == 0 || !stops.has_words()) return starts;
    uint64_t stopping = 0;
    for (uint64_t left = starts; left != 0; left &= left - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(left));
        const size_t at = base + bit;
        if (at >= size || stops.stops_line(p + at, size - at)) stopping |= uint64_t{1} << bit;
    }
    return stopping;
}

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
template <class Classify>
inline CleanRun scan_lines(const unsigned char* p, size_t size, const Classify& classify, const LineStops& stops) {
    CleanRun run;
    // The last chunk's masks, for looking back; the block begins a line.
    uint64_t prev_lf = uint64_t{1} << 63, prev_cr = 0, prev_blank = 0;
    for (size_t base = 0; base < size; base += chunk) {
        Masks m;
        if (size - base >= chunk) {
            m = classify(p + base);
        } else {
            // The zeros after the end count as bad bytes, inside a line
            // that has no end within the block anyway.
            unsigned char last[chunk] = {};
            memcpy(last, p + base, size - base);
            m = classify(last);
        }
        const uint64_t cr_before = (m.cr << 1) | (prev_cr >> 63);
        const uint64_t blank_before = (m.blank << 1) | (prev_blank >> 63);
        const uint64_t blank_two_before = (m.blank << 2) | (prev_blank >> 62);
        const uint64_t line_starts = (m.lf << 1) | (prev_lf >> 63);
        // Each mark lies in the line it spoils, at or before its line feed:
        // the lines that end before the first mark are the good ones.
        uint64_t marks = m.bad;
        marks |= cr_before & ~m.lf;                                          // a CR not before a LF
        marks |= m.lf & (blank_before | (cr_before & blank_two_before));     // a blank before the end
        marks |= stopping_starts(p, base, size, line_starts & m.stop, stops);
        // Only the chunk's first line can be longer than the chunk, and
        // only where it began more than two chunks back.
        if (m.lf != 0 && base - run.bytes > clean_line_max - chunk - 1) {
            const unsigned first = static_cast<unsigned>(__builtin_ctzll(m.lf));
            const size_t chars = base + first - run.bytes - ((cr_before >> first) & 1);
            if (chars > clean_line_max) marks |= uint64_t{1} << first;
        }
        uint64_t ends = m.lf;
        if (marks != 0) ends &= (uint64_t{1} << __builtin_ctzll(marks)) - 1;
        if (ends != 0) {
            run.lines += static_cast<size_t>(__builtin_popcountll(ends));
            run.lf_only += static_cast<size_t>(__builtin_popcountll(ends & ~cr_before));
            run.bytes = base + chunk - static_cast<size_t>(__builtin_clzll(ends));
        }
        if (marks != 0) return run;
        prev_lf = m.lf;
        prev_cr = m.cr;
        prev_blank = m.blank;
    }
    return run;
}

// A classifier that is a plain function of the chunk and the stops.
template <Masks (*Classify)(const unsigned char*, const LineStops&)>
class ByFunction {
public:
    explicit ByFunction(const LineStops& stops) : stops_(stops) {}
    Masks operator()(const unsigned char* p) const { return Classify(p, stops_); }

private:
    const LineStops& stops_;
};

CleanRun scan_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines(p, size, ByFunction<classify_portable>(stops), stops);
}

// What skipping looks at, one bit per byte of a chunk.
struct SkipMasks {
    uint64_t lf, cr, ctrl_z, stop;
    uint64_t high, blank;  // for telling whether the run's lines are their own normalised form
    uint64_t nul;          // for the copying scan, which takes the AVX2 and AVX-512 ones
};

class SkipPortable {
public:
    explicit SkipPortable(const LineStops& stops) : stops_(stops) {}
    SkipMasks operator()(const unsigned char* p) const {
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        for (unsigned i = 0; i < chunk; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            const unsigned char c = p[i];
            if (c == '\n') m.lf |= bit;
            if (c == '\r') m.cr |= bit;
            if (c == 0x1A) m.ctrl_z |= bit;
            if (c == 0) m.nul |= bit;
            if (c >= 0x80) m.high |= bit;
            if (c == ' ') m.blank |= bit;
            const auto folded = static_cast<unsigned char>(c | stops_.fold());
            for (size_t k = 0; k < stops_.key_count(); ++k)
                if (folded == stops_.key(k)) m.stop |= bit;
        }
        return m;
    }

private:
    const LineStops& stops_;
};

// As scan_lines, with only the checks that skipping needs and no counts:
// a chunk without a mark costs a few mask operations and one branch. The
// classifier holds what it compares with, made once a call.
// Where a scan that went ahead stands when this one takes over at a chunk.
struct SkipState {
    size_t base = 0;
    size_t line_start = 0;  // of the line under way, all before it being good
    uint64_t prev_lf = uint64_t{1} << 63, prev_cr = 0, prev_blank = 0;
    uint64_t altered = 0;  // may take in bytes past the run's end: "plain" errs on the safe side
};

template <class Classify>
inline SkipRun skip_lines(const unsigned char* p, size_t size, const Classify& classify, const LineStops& stops,
                          SkipState from = {}) {
    size_t line_start = from.line_start;
    uint64_t prev_lf = from.prev_lf, prev_cr = from.prev_cr, prev_blank = from.prev_blank;
    uint64_t altered = from.altered;
    for (size_t base = from.base; base < size; base += chunk) {
        SkipMasks m;
        if (size - base >= chunk) {
            m = classify(p + base);
        } else {
            // The zeros after the end lie in a line with no end in the block.
            unsigned char last[chunk] = {};
            memcpy(last, p + base, size - base);
            m = classify(last);
        }
        const uint64_t cr_before = (m.cr << 1) | (prev_cr >> 63);
        const uint64_t blank_before = (m.blank << 1) | (prev_blank >> 63);
        const uint64_t line_starts = (m.lf << 1) | (prev_lf >> 63);
        // A bare LF, or a blank before a CR or LF.
        altered |= m.high | (m.lf & ~cr_before) | (blank_before & (m.cr | m.lf));
        uint64_t marks = m.ctrl_z | (cr_before & ~m.lf) | stopping_starts(p, base, size, line_starts & m.stop, stops);
        // A line that began in the last two chunks ends within this one
        // short enough; only one that began further back needs measuring.
        if (m.lf != 0 && base - line_start > clean_line_max - chunk - 1) {
            const unsigned first = static_cast<unsigned>(__builtin_ctzll(m.lf));
            const size_t chars = base + first - line_start - ((cr_before >> first) & 1);
            if (chars > clean_line_max) marks |= uint64_t{1} << first;
        }
        if (marks != 0) {
            const uint64_t ends = m.lf & ((uint64_t{1} << __builtin_ctzll(marks)) - 1);
            const size_t bytes = ends != 0 ? base + chunk - static_cast<size_t>(__builtin_clzll(ends)) : line_start;
            return SkipRun{bytes, altered == 0};
        }
        if (m.lf != 0) line_start = base + chunk - static_cast<size_t>(__builtin_clzll(m.lf));
        prev_lf = m.lf;
        prev_cr = m.cr;
        prev_blank = m.blank;
    }
    return SkipRun{line_start, altered == 0};
}

SkipRun skip_portable(const unsigned char* p, size_t size, const LineStops& stops) {
    return skip_lines(p, size, SkipPortable(stops), stops);
}

#ifdef PELVAN_X86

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
#define PELVAN_TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi")))
#define PELVAN_TARGET_AVX512 __attribute__((target("avx512bw,popcnt,bmi")))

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
            const __m128i folded = _mm_or_si128(v, fold_);
            __m128i stop = _mm_setzero_si128();
            for (size_t k = 0; k < key_count_; ++k) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(folded, keys_[k]));
            m.stop |= uint64_t(unsigned(_mm_movemask_epi8(stop))) << shift;
        }
        return m;
    }

private:
    __m128i fold_;
    __m128i keys_[LineStops::max_bytes];
    size_t key_count_;
};

// The stop test of the wider methods: one shuffle and one compare where the
// keys allow (see LineStops::low_bits_table), else a compare a key.
template <bool ByLowBits>
class SkipAvx2 {
public:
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
    PELVAN_TARGET_AVX2 SkipMasks operator()(const unsigned char* p) const {
        SkipMasks m{0, 0, 0, 0, 0, 0, 0};
        for (unsigned i = 0; i < chunk / 32; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            const unsigned shift = 32 * i;
            const __m256i lf = _mm256_cmpeq_epi8(v, lf_), cr = _mm256_cmpeq_epi8(v, cr_);
            m.lf |= uint64_t(unsigned(_mm256_movemask_epi8(lf))) << shift;
            m.cr |= uint64_t(unsigned(_mm256_movemask_epi8(cr))) << shift;
            // As for AVX-512: the rarer masks only where such a byte stands.
            const __m256i rare = _mm256_andnot_si256(_mm256_or_si256(lf, cr), _mm256_cmpgt_epi8(above_blank_, v));
            if (!_mm256_testz_si256(rare, rare)) {
                m.high |= uint64_t(unsigned(_mm256_movemask_epi8(v))) << shift;
                m.blank |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank_)))) << shift;
                m.ctrl_z |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, ctrl_z_)))) << shift;
                m.nul |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())))) << shift;
            }
            const __m256i folded = _mm256_or_si256(v, fold_);
            __m256i stop;
            if constexpr (ByLowBits) {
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
    __m256i keys_[LineStops::max_bytes];
    size_t key_count_;
};

template <bool ByLowBits>
class SkipAvx512 {
public:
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
            m.nul = _mm512_testn_epi8_mask(v, v);
        }
        const __m512i folded = _mm512_or_si512(v, fold_);
        if constexpr (ByLowBits) {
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

// What skipping by two letters looks at in a chunk: line feeds, CRs, the
// places whose byte and the next may begin a word (see
// LineStops::by_second_letter), and the bytes, other than line ends, that
// need a look (below '!' or from 0x80 up). The rarer masks are asked for
// only where those show.
struct LetterMasks {
    uint64_t lf, cr, letters, rare;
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
        const uint64_t letters = _mm512_mask_cmpeq_epi8_mask(first, next, _mm512_shuffle_epi8(seconds_, folded));
        return LetterMasks{lf, cr, letters, _mm512_cmplt_epi8_mask(v, above_blank_) ^ (lf | cr)};
    }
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

// The same in two halves of 32 bytes.
class LettersAvx2 {
public:
    PELVAN_TARGET_AVX2 explicit LettersAvx2(const LineStops& stops)
        : lf_(_mm256_set1_epi8('\n')),
          cr_(_mm256_set1_epi8('\r')),
          above_blank_(_mm256_set1_epi8(' ' + 1)),
          lower_(_mm256_set1_epi8(0x20)),
          firsts_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.low_bits_table()))),
          seconds_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(stops.second_letter_table()))) {}
    PELVAN_TARGET_AVX2 LetterMasks operator()(const unsigned char* p) const {
        LetterMasks m{0, 0, 0, 0};
        for (unsigned half = 0; half < 2; ++half) {
            const __m256i v = load(p + 32 * half);
            const __m256i folded = _mm256_or_si256(v, lower_);
            const __m256i next = _mm256_or_si256(load(p + 32 * half + 1), lower_);
            const __m256i lf = _mm256_cmpeq_epi8(v, lf_), cr = _mm256_cmpeq_epi8(v, cr_);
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
    PELVAN_TARGET_AVX2 static uint64_t ctrl_z(const unsigned char* p) { return equal(p, 0x1A); }
    PELVAN_TARGET_AVX2 static uint64_t high(const unsigned char* p) {
        return bits(load(p)) | bits(load(p + 32)) << 32;
    }
    PELVAN_TARGET_AVX2 static uint64_t blank(const unsigned char* p) { return equal(p, ' '); }

private:
    PELVAN_TARGET_AVX2 static __m256i load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    PELVAN_TARGET_AVX2 static uint64_t bits(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    PELVAN_TARGET_AVX2 static uint64_t equal(const unsigned char* p, char byte) {
        const __m256i b = _mm256_set1_epi8(byte);
        return bits(_mm256_cmpeq_epi8(load(p), b)) | bits(_mm256_cmpeq_epi8(load(p + 32), b)) << 32;
    }

    __m256i lf_, cr_, above_blank_, lower_, firsts_, seconds_;
};

// The start of the line under way at p[at], where the last line feed
// before it stands in the block.
inline size_t line_start_before(const unsigned char* p, size_t at) {
    while (at > 0 && p[at - 1] != '\n') --at;
    return at;
}

// Skipping where the words can be told by two letters, the common case of a
// list's node lines: a chunk of plain lines costs a few mask operations and
// one branch. What is rarer leaves that path: bytes that need a look, a
// line start whose two letters may begin a word, a CR alone, and two
// chunks without a line feed, where a line may be too long, which
// skip_lines then measures. So do the last chunks, where a word could run
// past the end of the block.
template <class Letters, class Skip>
inline SkipRun skip_by_letters(const unsigned char* p, size_t size, const LineStops& stops) {
    const Letters letters(stops);
    uint64_t prev_lf = uint64_t{1} << 63, prev_cr = 0, altered = 0;
    size_t base = 0;
    // skip_lines goes on from the chunk at `base`.
    const auto hand_over = [&] {
        const uint64_t prev_blank = base >= chunk ? Letters::blank(p + base - chunk) : 0;
        return skip_lines(p, size, Skip(stops), stops,
                          SkipState{base, line_start_before(p, base), prev_lf, prev_cr, prev_blank, altered});
    };
    // Each line start in the chunk has a whole word's length of the block after it.
    for (; size - base >= chunk + LineStops::max_word; base += chunk) {
        const LetterMasks m = letters(p + base);
        const uint64_t starts = (m.lf << 1) | (prev_lf >> 63);
        const uint64_t cr_before = (m.cr << 1) | (prev_cr >> 63);
        altered |= m.lf & ~cr_before;
        const uint64_t lone_cr = cr_before & ~m.lf;
        if (((starts & m.letters) | lone_cr | m.rare) != 0 || (m.lf | prev_lf) == 0) [[unlikely]] {
            if ((m.lf | prev_lf) == 0) return hand_over();
            uint64_t marks = lone_cr | stopping_starts(p, base, size, starts & m.letters, stops);
            uint64_t blank = 0;
            if (m.rare != 0) {
                marks |= Letters::ctrl_z(p + base);
                blank = Letters::blank(p + base);
                altered |= Letters::high(p + base) | ((blank << 1) & (m.lf | m.cr));
            }
            if (marks != 0) {
                const uint64_t ends = m.lf & ((uint64_t{1} << __builtin_ctzll(marks)) - 1);
                const size_t bytes = ends != 0 ? base + chunk - static_cast<size_t>(__builtin_clzll(ends))
                                               : line_start_before(p, base);
                return SkipRun{bytes, altered == 0};
            }
            // A blank that ends the chunk, before a line end in the next.
            if ((blank >> 63) != 0 && (p[base + chunk] == '\r' || p[base + chunk] == '\n')) altered |= 1;
        }
        prev_lf = m.lf;
        prev_cr = m.cr;
    }
    return hand_over();
}

// The copying scan's masks from a skip classifier: the wider ones find
// the stop bytes by a shuffle of folded keys and look for blanks, Ctrl-Zs,
// NULs and high bytes only where one signed compare shows such a byte.
template <class Skip>
class AsScan {
public:
    explicit AsScan(const LineStops& stops) : skip_(stops) {}
    Masks operator()(const unsigned char* p) const {
        const SkipMasks m = skip_(p);
        return Masks{m.lf, m.cr, m.blank, m.stop, m.high | m.ctrl_z | m.nul};
    }

private:
    Skip skip_;
};

PELVAN_FLATTEN("sse2") SkipRun skip_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
    return skip_lines(p, size, SkipSse2(stops), stops);
}

PELVAN_FLATTEN("avx2,popcnt,bmi") SkipRun skip_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
    if (stops.by_second_letter()) return skip_by_letters<LettersAvx2, SkipAvx2<true>>(p, size, stops);
    return stops.by_low_bits() ? skip_lines(p, size, SkipAvx2<true>(stops), stops)
                               : skip_lines(p, size, SkipAvx2<false>(stops), stops);
}

PELVAN_FLATTEN("avx512bw,popcnt,bmi") SkipRun skip_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    if (stops.by_second_letter()) return skip_by_letters<LettersAvx512, SkipAvx512<true>>(p, size, stops);
    return stops.by_low_bits() ? skip_lines(p, size, SkipAvx512<true>(stops), stops)
                               : skip_lines(p, size, SkipAvx512<false>(stops), stops);
}

PELVAN_FLATTEN("sse2") CleanRun scan_sse2(const unsigned char* p, size_t size, const LineStops& stops) {
    return scan_lines(p, size, ByFunction<classify_sse2>(stops), stops);
}

PELVAN_FLATTEN("avx2,popcnt,bmi") CleanRun scan_avx2(const unsigned char* p, size_t size, const LineStops& stops) {
    return stops.by_low_bits() ? scan_lines(p, size, AsScan<SkipAvx2<true>>(stops), stops)
                               : scan_lines(p, size, AsScan<SkipAvx2<false>>(stops), stops);
}

PELVAN_FLATTEN("avx512bw,popcnt,bmi") CleanRun scan_avx512(const unsigned char* p, size_t size, const LineStops& stops) {
    return stops.by_low_bits() ? scan_lines(p, size, AsScan<SkipAvx512<true>>(stops), stops)
                               : scan_lines(p, size, AsScan<SkipAvx512<false>>(stops), stops);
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

using SkipFunction = SkipRun (*)(const unsigned char*, size_t, const LineStops&);

SkipFunction skip_function(ScanMethod method) {
    switch (method) {
#ifdef PELVAN_X86
        case ScanMethod::sse2: return skip_sse2;
        case ScanMethod::avx2: return skip_avx2;
        case ScanMethod::avx512: return skip_avx512;
#endif
        default: return skip_portable;
    }
}

ScanMethod best_method() {
    constexpr ScanMethod by_preference[] = {ScanMethod::avx512, ScanMethod::avx2, ScanMethod::sse2};
    for (ScanMethod method : by_preference)
        if (scan_method_supported(method)) return method;
    return ScanMethod::portable;
}

#ifdef PELVAN_X86
// The bit counts that the wider methods are built with.
bool bit_tricks() {
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
#endif

// Whether a byte from 0x80 up, or a blank before a CR or LF, stands in the
// bytes: what normalising changes in lines that the skip scan takes.
bool normalising_changes_portable(const unsigned char* p, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (p[i] >= 0x80 || (p[i] == ' ' && i + 1 < size && (p[i + 1] == '\r' || p[i + 1] == '\n'))) return true;
    return false;
}

#ifdef PELVAN_X86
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
        if (high != 0 || (((uint64_t{blanks} << 1) | blank_last) & ends) != 0) return true;
        blank_last = blanks >> 31;
    }
    if (i == size) return false;
    // The rest with the byte before it, which may be the blank before an end.
    const size_t from = i > 0 ? i - 1 : 0;
    return normalising_changes_portable(p + from, size - from);
}
#endif

bool normalising_changes(const unsigned char* p, size_t size) {
#ifdef PELVAN_X86
    static const bool wide = scan_method_supported(ScanMethod::avx2);
    if (wide) return normalising_changes_avx2(p, size);
#endif
    return normalising_changes_portable(p, size);
}

// A skip run's flag for lines that are plain but for bare LFs, told once
// the run is known: the scans need not carry it.
SkipRun with_crs_told(SkipRun run, const unsigned char* p) {
    run.plain_with_crs = run.plain || !normalising_changes(p, run.bytes);
    return run;
}

}  // namespace

bool LineStops::has(unsigned char byte) const {
    for (size_t i = 0; i < count_; ++i)
        if (bytes_[i] == byte) return true;
    return false;
}

void LineStops::fold_keys() {
    fold_ = 0x20;
    for (size_t i = 0; i < count_; ++i)
        if (!has(static_cast<unsigned char>(bytes_[i] ^ 0x20))) fold_ = 0;
    size_t keys = 0;
    for (size_t i = 0; i < count_; ++i) {
        const auto key = static_cast<unsigned char>(bytes_[i] | fold_);
        bool seen = false;
        for (size_t j = 0; j < i; ++j) seen = seen || (bytes_[j] | fold_) == key;
        if (!seen) keys_[keys++] = key;
    }
    key_count_ = keys;
    unsigned char table[16] = {};
    for (unsigned low = 0; low < 16; ++low) table[low] = static_cast<unsigned char>(low ^ 1);
    by_low_bits_ = true;
    bool taken[16] = {};
    for (size_t k = 0; k < keys; ++k) {
        const unsigned low = keys_[k] & 0x0Fu;
        // The shuffle gives 0 for a byte from 0x80 up, which no such
        // byte can equal; a key from 0x80 up would then never match.
        if (taken[low] || keys_[k] >= 0x80) by_low_bits_ = false;
        taken[low] = true;
        table[low] = keys_[k];
    }
    for (size_t i = 0; i < sizeof low_bits_table_; ++i) low_bits_table_[i] = table[i % 16];
}

bool stop_words_fit(StopWords words) {
    if (words.count > LineStops::max_words) return false;
    unsigned char firsts[LineStops::max_words] = {};
    size_t distinct = 0;
    for (size_t w = 0; w < words.count; ++w) {
        const TextView word = words.words[w];
        if (word.size == 0 || word.size > LineStops::max_word) return false;
        for (size_t i = 0; i < word.size; ++i) {
            const auto lower = static_cast<unsigned char>(word[i] | 0x20);
            if (lower < 'a' || lower > 'z') return false;
        }
        const auto first = static_cast<unsigned char>(word[0] | 0x20);
        bool seen = false;
        for (size_t j = 0; j < distinct; ++j) seen = seen || firsts[j] == first;
        if (!seen) firsts[distinct++] = first;
    }
    return 2 * distinct <= LineStops::max_bytes;
}

LineStops::LineStops(StopWords words) : count_(0) {
    for (size_t w = 0; w < words.count && w < max_words; ++w) {
        const TextView word = words.words[w];
        const size_t length = word.size < max_word ? word.size : max_word;
        for (size_t i = 0; i < length; ++i) words_[word_count_][i] = static_cast<unsigned char>(word[i] | 0x20);
        word_length_[word_count_++] = static_cast<unsigned char>(length);
        const auto lower = words_[word_count_ - 1][0];
        const unsigned char cases[2] = {lower, static_cast<unsigned char>(lower & ~0x20u)};
        for (const unsigned char byte : cases)
            if (!has(byte) && count_ < max_bytes) bytes_[count_++] = byte;
    }
    fold_keys();
    tell_second_letters();
}

void LineStops::tell_second_letters() {
    unsigned char table[16] = {};
    by_second_letter_ = by_low_bits_ && word_count_ > 0 && fold_ == 0x20;
    for (size_t w = 0; w < word_count_; ++w) {
        const unsigned low = words_[w][0] & 0x0Fu;
        const unsigned char second = words_[w][1];
        if (word_length_[w] < 2 || (table[low] != 0 && table[low] != second)) by_second_letter_ = false;
        table[low] = second;
    }
    for (size_t i = 0; i < sizeof second_letter_table_; ++i) second_letter_table_[i] = table[i % 16];
}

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

CleanRun clean_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    return scan_function(method)(reinterpret_cast<const unsigned char*>(data), size, stops);
}

CleanRun clean_run(const char* data, size_t size, const LineStops& stops) {
    static const ScanFunction best = scan_function(best_method());
    return best(reinterpret_cast<const unsigned char*>(data), size, stops);
}

SkipRun skip_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return with_crs_told(skip_function(method)(p, size, stops), p);
}

SkipRun skip_run(const char* data, size_t size, const LineStops& stops) {
    static const SkipFunction best = skip_function(best_method());
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return with_crs_told(best(p, size, stops), p);
}

}  // namespace platform::hosted
