#include "crc16.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

namespace platform::hosted {

namespace {

constexpr uint32_t poly = 0x11021;  // x^16 + x^12 + x^5 + 1

// Table k: the CRC of byte v followed by k zero bytes, so that eight bytes
// cost eight independent look-ups. Table 0 is the classic byte table.
struct SliceTables {
    uint16_t t[8][256];
};

constexpr SliceTables make_tables() {
    SliceTables s{};
    for (unsigned v = 0; v < 256; ++v) {
        uint32_t reg = v << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000u) ? ((reg << 1) ^ poly) : (reg << 1);
        s.t[0][v] = static_cast<uint16_t>(reg);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned v = 0; v < 256; ++v) {
            const uint16_t prev = s.t[k - 1][v];
            s.t[k][v] = static_cast<uint16_t>((prev << 8) ^ s.t[0][prev >> 8]);
        }
    return s;
}

constexpr SliceTables tables = make_tables();

}  // namespace

uint16_t crc16_slicing8(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    const auto& t = tables.t;
    for (; size >= 8; size -= 8, p += 8) {
        crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFFu) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                    t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; size > 0; --size, ++p) crc = static_cast<uint16_t>(t[0][(crc >> 8) ^ *p] ^ (crc << 8));
    return crc;
}

#ifdef PELVAN_X86

namespace {

// x^d mod P: multiplying a 64-bit half by it moves that half d bits on.
constexpr uint64_t x_pow_mod(unsigned d) {
    uint32_t r = 1;
    for (unsigned i = 0; i < d; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= poly;
    }
    return r;
}

constexpr unsigned lanes = 8;  // enough blocks in flight to cover the multiply's latency
constexpr size_t lane_bytes = 16;
constexpr size_t stride = lanes * lane_bytes;

#define PELVAN_CLMUL __attribute__((target("pclmul,ssse3")))

// A 16-byte block as one 128-bit polynomial, first byte highest.
PELVAN_CLMUL inline __m128i load_block(const unsigned char* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d, kept congruent modulo P in 128 bits; `k` holds x^d mod P in its
// low half and x^(d+64) mod P in its high half.
PELVAN_CLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Taken at compile time: worked out per call, they cost more than folding
// a few kilobytes.
template <unsigned D>
PELVAN_CLMUL inline __m128i constants() {
    constexpr uint64_t low = x_pow_mod(D), high = x_pow_mod(D + 64);
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

}  // namespace

bool crc16_clmul_supported() {
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return supported;
}

PELVAN_CLMUL uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < stride) return crc16_slicing8(crc, data, size);

    // The running value joins the message as its first 16 bits.
    __m128i x[lanes];
    for (unsigned i = 0; i < lanes; ++i) x[i] = load_block(p + i * lane_bytes);
    x[0] = _mm_xor_si128(x[0], _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
    p += stride;
    size -= stride;

    const __m128i by_stride = constants<stride * 8>();
    for (; size >= stride; size -= stride, p += stride)
        for (unsigned i = 0; i < lanes; ++i) x[i] = _mm_xor_si128(fold(x[i], by_stride), load_block(p + i * lane_bytes));

    const __m128i by_block = constants<lane_bytes * 8>();
    __m128i acc = x[0];
    for (unsigned i = 1; i < lanes; ++i) acc = _mm_xor_si128(fold(acc, by_block), x[i]);
    for (; size >= lane_bytes; size -= lane_bytes, p += lane_bytes)
        acc = _mm_xor_si128(fold(acc, by_block), load_block(p));

    // What is left is a 128-bit polynomial congruent to the message so far
    // and fewer than 16 bytes: both go through the tables.
    alignas(16) unsigned char folded[lane_bytes];
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(acc, reverse));
    return crc16_slicing8(crc16_slicing8(0, folded, sizeof folded), p, size);
}

#else

bool crc16_clmul_supported() { return false; }
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }

#endif

uint16_t crc16_block(uint16_t crc, const void* data, size_t size) {
    // Below a few strides the set-up of the folding costs more than it saves.
    constexpr size_t clmul_from = 256;
    if (size >= clmul_from && crc16_clmul_supported()) return crc16_clmul(crc, data, size);
    return crc16_slicing8(crc, data, size);
}

namespace {

uint16_t low16(uword crc) { return static_cast<uint16_t>(crc & 0xFFFFu); }

// Lines gathered in their form for one CRC, and counted a buffer at a time.
class Gathered {
public:
    explicit Gathered(uword crc) : crc_(low16(crc)) {}
    // Room for a whole line of the fast path and its CR LF.
    char* room(size_t size) {
        if (used_ + size > sizeof bytes_) flush();
        return bytes_ + used_;
    }
    void grow(size_t size) { used_ += size; }
    // The CRC of all but the last `keep` bytes; those stay, moved to the front.
    void flush(size_t keep = 0) {
        crc_ = crc16_block(crc_, bytes_, used_ - keep);
        memmove(bytes_, bytes_ + used_ - keep, keep);
        used_ = keep;
    }
    uint16_t crc() {
        flush();
        return crc_;
    }
    uint16_t crc_so_far() const { return crc_; }

private:
    uint16_t crc_;
    size_t used_ = 0;
    char bytes_[16 * 1024];
};

}  // namespace

void crc16_count_lines(CrcPair& pair, const char* data, size_t size, bool plain) {
    if (size == 0) return;
    const bool same = pair.as_read == pair.normalised;
    if (plain) {
        pair.as_read = crc16_block(low16(pair.as_read), data, size);
        pair.normalised = same ? pair.as_read : crc16_block(low16(pair.normalised), data, size);
        return;
    }
    // While both CRCs are one and the lines are their own normalised form,
    // the normalised CRC is the other one and is not counted twice.
    bool shared = same;
    Gathered as_read(pair.as_read);
    Gathered normalised(pair.normalised);
    const char* const stop = data + size;
    while (data < stop) {
        const auto* lf = static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(stop - data)));
        if (lf == nullptr) lf = stop;  // not in a run of the fast path; counted as a line all the same
        size_t text = static_cast<size_t>(lf - data);
        if (text > 0 && data[text - 1] == '\r') --text;
        char* raw = as_read.room(text + 2);
        memcpy(raw, data, text);
        raw[text] = '\r';
        raw[text + 1] = '\n';
        as_read.grow(text + 2);
        size_t kept = text;
        while (kept > 0 && data[kept - 1] == ' ') --kept;
        bool high = false;
        for (size_t i = 0; i < kept && !high; ++i) high = static_cast<unsigned char>(data[i]) >= 0x80;
        if (shared && (kept != text || high)) {
            // The forms part here: up to this line both CRCs are the same.
            as_read.flush(text + 2);
            normalised = Gathered(as_read.crc_so_far());
            shared = false;
        }
        if (!shared) {
            char* norm = normalised.room(kept + 2);
            for (size_t i = 0; i < kept; ++i)
                norm[i] = static_cast<unsigned char>(data[i]) >= 0x80 ? '?' : data[i];
            norm[kept] = '\r';
            norm[kept + 1] = '\n';
            normalised.grow(kept + 2);
        }
        data = lf == stop ? stop : lf + 1;
    }
    pair.as_read = as_read.crc();
    pair.normalised = shared ? pair.as_read : normalised.crc();
}

}  // namespace platform::hosted

namespace platform {

// Both hosted layers take the block kernel.
uword crc16_update(uword crc, TextView bytes) {
    return hosted::crc16_block(static_cast<uint16_t>(crc & 0xFFFFu), bytes.data, bytes.size);
}

}  // namespace platform
