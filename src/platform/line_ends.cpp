#include "line_ends.h"

#include <stdint.h>
#include <string.h>

// The wide method keeps a turn's 64 to 128 bytes out in 64-bit masks and
// a 128-bit integer: 64-bit builds only.
#if defined(__x86_64__)
#include <immintrin.h>
#define PELVAN_X86_64 1
#endif

#include "kernel_set.h"
#include "line_scan.h"
#include "words.h"

namespace platform::hosted {

namespace {

// What stands in the bytes, a word at a time.
struct Found {
    bool cr = false;
    bool high = false;  // a byte from 0x80 up
    bool nul_or_ctrl_z = false;
};

Found what_stands_in(const char* bytes, size_t size) {
    uint64_t any = 0, crs = 0, controls = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t word = words::load(bytes + i);
        any |= word;
        crs |= words::equal(word, '\r');
        controls |= words::equal(word, 0) | words::equal(word, 0x1A);
    }
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        any |= c;
        crs |= c == '\r' ? 0x80u : 0u;
        controls |= c == 0 || c == 0x1A ? 0x80u : 0u;
    }
    return Found{(crs & words::highs) != 0, (any & words::highs) != 0, (controls & words::highs) != 0};
}

// A line at a time from src[taken], dst[written] on.
size_t copy_lines_with_crs(const char* src, size_t size, size_t taken, char* dst, size_t room, size_t& written,
                           bool& has_cr) {
    while (taken < size && written < room) {
        const auto* lf = static_cast<const char*>(memchr(src + taken, '\n', size - taken));
        const size_t end = lf != nullptr ? static_cast<size_t>(lf - src) : size;
        const size_t part = end - taken;  // the bytes before the line feed
        if (room - written < part) {
            // As much of the line as fits; the rest, its end among it, goes
            // with the next call.
            const size_t fit = room - written;
            memcpy(dst + written, src + taken, fit);
            written += fit;
            return taken + fit;
        }
        memcpy(dst + written, src + taken, part);
        written += part;
        taken = end;
        if (part > 0) has_cr = src[end - 1] == '\r';
        if (lf == nullptr) break;
        if (!has_cr) {
            if (written == room) break;
            dst[written++] = '\r';
            has_cr = true;
        }
        if (written == room) break;
        dst[written++] = '\n';
        ++taken;
        has_cr = false;
    }
    return taken;
}

#ifdef PELVAN_X86_64

// 64 bytes of src a turn, each turn apart from the last but for where its
// bytes go: the places of the CRs to put back among the 64 to 128 bytes out,
// and the bytes expanded into the others.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))) size_t copy_with_crs_avx512(
    const char* src, size_t size, char* dst, size_t room, size_t& written, bool& has_cr) {
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i cr = _mm512_set1_epi8('\r');
    size_t taken = 0;
    uint64_t cr_first = has_cr ? 1 : 0;
    for (; size - taken >= 64 && room - written >= 128; taken += 64) {
        const __m512i bytes = _mm512_loadu_si512(src + taken);
        const uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, cr);
        uint64_t bare = _mm512_cmpeq_epi8_mask(bytes, lf) & ~((crs << 1) | cr_first);
        cr_first = crs >> 63;
        // The CR of the n-th bare line feed goes n places past it.
        const size_t added = static_cast<size_t>(__builtin_popcountll(bare));
        unsigned __int128 holes = 0;
        for (unsigned before = 0; bare != 0; ++before, bare &= bare - 1)
            holes |= static_cast<unsigned __int128>(bare & -bare) << before;
        const auto low = static_cast<uint64_t>(holes);
        const auto high = static_cast<uint64_t>(holes >> 64);
        const unsigned first = 64 - static_cast<unsigned>(__builtin_popcountll(low));  // bytes in the first 64 out
        const __m512i rest = _mm512_maskz_compress_epi8(~_bzhi_u64(~uint64_t{0}, first), bytes);
        _mm512_storeu_si512(dst + written, _mm512_mask_blend_epi8(low, _mm512_maskz_expand_epi8(~low, bytes), cr));
        _mm512_storeu_si512(dst + written + 64, _mm512_mask_blend_epi8(high, _mm512_maskz_expand_epi8(~high, rest), cr));
        written += 64 + added;
    }
    has_cr = cr_first != 0;
    return copy_lines_with_crs(src, size, taken, dst, room, written, has_cr);
}

bool wide_supported() {
    return kernels_include(KernelSet::avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

#endif

}  // namespace

OnePiece one_piece_line(const char* bytes, size_t size) {
    const auto* lf = static_cast<const char*>(memchr(bytes, '\n', size < clean_line_max + 2 ? size : clean_line_max + 2));
    if (lf == nullptr) return OnePiece{};
    size_t text = static_cast<size_t>(lf - bytes);
    if (text > 0 && bytes[text - 1] == '\r') --text;
    if (text > clean_line_max) return OnePiece{};
    const Found found = what_stands_in(bytes, text);
    if (found.cr) return OnePiece{};
    size_t kept = text;
    while (kept > 0 && bytes[kept - 1] == ' ') --kept;
    return OnePiece{static_cast<size_t>(lf - bytes) + 1, text, kept, found.high, found.nul_or_ctrl_z};
}

size_t copy_with_crs_portable(const char* src, size_t size, char* dst, size_t room, size_t& written, bool& has_cr) {
    written = 0;
    return copy_lines_with_crs(src, size, 0, dst, room, written, has_cr);
}

size_t copy_with_crs(const char* src, size_t size, char* dst, size_t room, size_t& written, bool& has_cr) {
#ifdef PELVAN_X86_64
    static const bool wide = wide_supported();
    if (wide) {
        written = 0;
        return copy_with_crs_avx512(src, size, dst, room, written, has_cr);
    }
#endif
    return copy_with_crs_portable(src, size, dst, room, written, has_cr);
}

}  // namespace platform::hosted
