// The line scan's kernels, one file a width (line_scan_plain.cpp,
// line_scan_sse2.cpp, line_scan_avx2.cpp, line_scan_avx512.cpp), and what
// they share: the masks a chunk gives and the chunk loops that turn them
// into runs. Only the line scan's own files include it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <utility>

#include "line_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#define PELVAN_X86 1
#endif

namespace platform::hosted::scan_kernels {

constexpr size_t chunk = 64;

// The skip's masks may be narrower than a chunk of 64 (see skip_avx2): one
// bit a byte of a chunk of that many bytes.
template <class Mask>
inline constexpr size_t width_of = sizeof(Mask) * 8;
inline unsigned lowest_bit(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
inline unsigned lowest_bit(uint32_t m) { return static_cast<unsigned>(__builtin_ctz(m)); }
inline unsigned leading_zeros(uint64_t m) { return static_cast<unsigned>(__builtin_clzll(m)); }
inline unsigned leading_zeros(uint32_t m) { return static_cast<unsigned>(__builtin_clz(m)); }

// One bit per byte of a 64-byte chunk, bit i for byte i.
struct Masks {
    uint64_t lf, cr, blank, stop;
    uint64_t bad;  // Ctrl-Z, NUL, 0x80 and up
};

// Of the line starts in a chunk that begin with a stop byte, those that
// really stop the run (see LineStops::stops_line).
template <class Mask>
inline Mask stopping_starts(const unsigned char* p, size_t base, size_t size, Mask starts, const LineStops& stops) {
    if (starts == 0 || !stops.has_words()) return starts;
    Mask stopping = 0;
    for (Mask left = starts; left != 0; left &= left - 1) {
        const unsigned bit = lowest_bit(left);
        const size_t at = base + bit;
        if (at >= size || stops.stops_line(p + at, size - at)) stopping |= Mask{1} << bit;
    }
    return stopping;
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

// What skipping looks at, one bit per byte of a chunk.
template <class Mask>
struct SkipMasksOf {
    Mask lf, cr, ctrl_z, stop;
    Mask high, blank;  // for telling whether the run's lines are their own normalised form
    Mask nul;          // for the copying scan, which takes the AVX2 and AVX-512 ones
};
using SkipMasks = SkipMasksOf<uint64_t>;

// The mask type of a classifier's chunk.
template <class Classify>
using MaskOf = decltype(std::declval<const Classify&>()(std::declval<const unsigned char*>()).lf);

// As scan_lines, with only the checks that skipping needs and no counts:
// a chunk without a mark costs a few mask operations and one branch. The
// classifier holds what it compares with, made once a call.
// Where a scan that went ahead stands when this one takes over at a chunk.
template <class Mask>
struct SkipStateOf {
    size_t base = 0;
    size_t line_start = 0;  // of the line under way, all before it being good
    Mask prev_lf = Mask{1} << (width_of<Mask> - 1), prev_cr = 0, prev_blank = 0;
    Mask altered = 0;  // may take in bytes past the run's end: "plain" errs on the safe side
};

template <class Classify, class Mask = MaskOf<Classify>>
inline SkipRun skip_lines(const unsigned char* p, size_t size, const Classify& classify, const LineStops& stops,
                          SkipStateOf<Mask> from = {}) {
    constexpr size_t width = width_of<Mask>;
    constexpr unsigned top = width - 1;
    size_t line_start = from.line_start;
    Mask prev_lf = from.prev_lf, prev_cr = from.prev_cr, prev_blank = from.prev_blank;
    Mask altered = from.altered;
    for (size_t base = from.base; base < size; base += width) {
        SkipMasksOf<Mask> m;
        if (size - base >= width) {
            m = classify(p + base);
        } else {
            // The zeros after the end lie in a line with no end in the block.
            unsigned char last[width] = {};
            memcpy(last, p + base, size - base);
            m = classify(last);
        }
        const Mask cr_before = (m.cr << 1) | (prev_cr >> top);
        const Mask blank_before = (m.blank << 1) | (prev_blank >> top);
        const Mask line_starts = (m.lf << 1) | (prev_lf >> top);
        // A bare LF, or a blank before a CR or LF.
        altered |= m.high | (m.lf & ~cr_before) | (blank_before & (m.cr | m.lf));
        Mask marks = m.ctrl_z | (cr_before & ~m.lf) | stopping_starts(p, base, size, Mask(line_starts & m.stop), stops);
        // A line that began in the last two chunks ends within this one
        // short enough; only one that began further back needs measuring.
        if (m.lf != 0 && base - line_start > clean_line_max - width - 1) {
            const unsigned first = lowest_bit(m.lf);
            const size_t chars = base + first - line_start - ((cr_before >> first) & 1);
            if (chars > clean_line_max) marks |= Mask{1} << first;
        }
        if (marks != 0) {
            const Mask ends = m.lf & ((Mask{1} << lowest_bit(marks)) - 1);
            const size_t bytes = ends != 0 ? base + width - leading_zeros(ends) : line_start;
            return SkipRun{bytes, altered == 0};
        }
        if (m.lf != 0) line_start = base + width - leading_zeros(m.lf);
        prev_lf = m.lf;
        prev_cr = m.cr;
        prev_blank = m.blank;
    }
    return SkipRun{line_start, altered == 0};
}

// What skipping by two letters looks at in a chunk: line feeds, CRs, the
// places whose byte and the next may begin a word (see
// LineStops::by_second_letter), and the bytes, other than line ends, that
// need a look (below '!' or from 0x80 up). The rarer masks are asked for
// only where those show.
template <class Mask>
struct LetterMasksOf {
    Mask lf, cr, letters, rare;
};
using LetterMasks = LetterMasksOf<uint64_t>;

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
    using Mask = MaskOf<Letters>;
    constexpr size_t width = width_of<Mask>;
    constexpr unsigned top = width - 1;
    // With no line feed in this many bytes a line may be too long to take
    // unmeasured: two chunks of 64.
    constexpr unsigned dry_most = 128 / width;
    const Letters letters(stops);
    Mask prev_lf = Mask{1} << top, prev_cr = 0, altered = 0;
    [[maybe_unused]] unsigned dry_chunks = 0;  // up to this one, with no line feed
    size_t base = 0;
    // skip_lines goes on from the chunk at `base`.
    const auto hand_over = [&] {
        const Mask prev_blank = base >= width ? Letters::blank(p + base - width) : 0;
        return skip_lines(p, size, Skip(stops), stops,
                          SkipStateOf<Mask>{base, line_start_before(p, base), prev_lf, prev_cr, prev_blank, altered});
    };
    // Each line start in the chunk has a whole word's length of the block after it.
    for (; size - base >= width + LineStops::max_word; base += width) {
        const LetterMasksOf<Mask> m = letters(p + base);
        const Mask starts = (m.lf << 1) | (prev_lf >> top);
        const Mask cr_before = (m.cr << 1) | (prev_cr >> top);
        altered |= m.lf & ~cr_before;
        const Mask lone_cr = cr_before & ~m.lf;
        bool dry;
        if constexpr (dry_most == 2) {
            dry = (m.lf | prev_lf) == 0;
        } else {
            dry_chunks = m.lf == 0 ? dry_chunks + 1 : 0;
            dry = dry_chunks == dry_most;
        }
        if (((starts & m.letters) | lone_cr | m.rare) != 0 || dry) [[unlikely]] {
            if (dry) return hand_over();
            Mask marks = lone_cr | stopping_starts(p, base, size, Mask(starts & m.letters), stops);
            Mask blank = 0;
            if (m.rare != 0) {
                marks |= Letters::ctrl_z(p + base);
                blank = Letters::blank(p + base);
                altered |= Letters::high(p + base) | ((blank << 1) & (m.lf | m.cr));
            }
            if (marks != 0) {
                const Mask ends = m.lf & ((Mask{1} << lowest_bit(marks)) - 1);
                const size_t bytes = ends != 0 ? base + width - leading_zeros(ends) : line_start_before(p, base);
                return SkipRun{bytes, altered == 0};
            }
            // A blank that ends the chunk, before a line end in the next.
            if ((blank >> top) != 0 && (p[base + width] == '\r' || p[base + width] == '\n')) altered |= 1;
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

using ScanFunction = CleanRun (*)(const unsigned char*, size_t, const LineStops&);
using SkipFunction = SkipRun (*)(const unsigned char*, size_t, const LineStops&);

CleanRun scan_portable(const unsigned char* p, size_t size, const LineStops& stops);
SkipRun skip_portable(const unsigned char* p, size_t size, const LineStops& stops);
// Whether a byte from 0x80 up, or a blank before a CR or LF, stands in the
// bytes: what normalising changes in lines that the skip scan takes.
bool normalising_changes_portable(const unsigned char* p, size_t size);

#ifdef PELVAN_X86
CleanRun scan_sse2(const unsigned char* p, size_t size, const LineStops& stops);
SkipRun skip_sse2(const unsigned char* p, size_t size, const LineStops& stops);
// The SSE2 skip in chunks of 32 bytes with 32-bit masks, which the 32-bit
// build takes as its SSE2 skip; like skip_avx2_narrow it looks at fewer
// bytes past the run's end.
SkipRun skip_sse2_narrow(const unsigned char* p, size_t size, const LineStops& stops);
CleanRun scan_avx2(const unsigned char* p, size_t size, const LineStops& stops);
SkipRun skip_avx2(const unsigned char* p, size_t size, const LineStops& stops);
// The AVX2 skip in chunks of 32 bytes with 32-bit masks, which the 32-bit
// build takes as its AVX2 skip. Its "plain" looks at fewer bytes past the
// run's end than the 64-byte chunks do, so it can be true where theirs errs.
SkipRun skip_avx2_narrow(const unsigned char* p, size_t size, const LineStops& stops);
bool normalising_changes_avx2(const unsigned char* p, size_t size);
CleanRun scan_avx512(const unsigned char* p, size_t size, const LineStops& stops);
SkipRun skip_avx512(const unsigned char* p, size_t size, const LineStops& stops);

#define PELVAN_FLATTEN(isa) __attribute__((target(isa), flatten))
#endif

}  // namespace platform::hosted::scan_kernels
