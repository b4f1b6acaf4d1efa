#include "crc16.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELVAN_X86 1
#endif

#include "line_ends.h"
#include "line_scan.h"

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

namespace {

// a * b mod P, for a and b of at most 16 bits.
constexpr uint16_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if (product & 0x10000u) product ^= poly;
        if ((b >> bit) & 1u) product ^= a;
    }
    return static_cast<uint16_t>(product);
}

// Entry k: x^(8 * 2^k) mod P, what 2^k zero bytes multiply the running value by.
struct ZeroPowers {
    uint16_t of[64];
};

constexpr ZeroPowers make_zero_powers() {
    ZeroPowers z{};
    z.of[0] = 0x0100;  // x^8
    for (int k = 1; k < 64; ++k) z.of[k] = multiply_mod(z.of[k - 1], z.of[k - 1]);
    return z;
}

constexpr ZeroPowers zero_powers = make_zero_powers();

}  // namespace

// The running value after `count` zero bytes is crc * x^(8 count) mod P.
uint16_t crc16_after_zeros(uint16_t crc, uint64_t count) {
    uint16_t result = crc;
    for (int k = 0; count != 0; ++k, count >>= 1)
        if (count & 1u) result = multiply_mod(result, zero_powers.of[k]);
    return result;
}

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

// The blocks in flight, in the message's order, folded into one; then the
// whole blocks left, and what is left after them (a 128-bit polynomial
// congruent to the message so far, and fewer than 16 bytes) through the tables.
PELVAN_CLMUL inline uint16_t fold_in_order(const __m128i* blocks, size_t count, const unsigned char* p, size_t size) {
    const __m128i by_block = constants<lane_bytes * 8>();
    __m128i acc = blocks[0];
    for (size_t i = 1; i < count; ++i) acc = _mm_xor_si128(fold(acc, by_block), blocks[i]);
    for (; size >= lane_bytes; size -= lane_bytes, p += lane_bytes)
        acc = _mm_xor_si128(fold(acc, by_block), load_block(p));
    alignas(16) unsigned char folded[lane_bytes];
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(acc, reverse));
    return crc16_slicing8(crc16_slicing8(0, folded, sizeof folded), p, size);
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

    return fold_in_order(x, lanes, p, size);
}

// The same folding four blocks to an instruction, where the processor has
// the wide carry-less multiply: 16 blocks in flight in four registers.
#define PELVAN_VPCLMUL __attribute__((target("vpclmulqdq,avx512f,avx512bw,pclmul,ssse3")))

namespace {

constexpr size_t wide_lanes = 16;
constexpr size_t wide_stride = wide_lanes * lane_bytes;  // 256 bytes

// Each 16-byte lane reversed, as load_block does.
struct alignas(64) WideReverse {
    unsigned char bytes[64];
};

constexpr WideReverse make_wide_reverse() {
    WideReverse r{};
    for (unsigned i = 0; i < 64; ++i) r.bytes[i] = static_cast<unsigned char>(15 - i % 16);
    return r;
}

constexpr WideReverse wide_reverse = make_wide_reverse();

PELVAN_VPCLMUL inline __m512i load_wide(const unsigned char* p) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), _mm512_load_si512(wide_reverse.bytes));
}

PELVAN_VPCLMUL inline __m512i fold_wide(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

}  // namespace

bool crc16_wide_clmul_supported() {
    static const bool supported = crc16_clmul_supported() && __builtin_cpu_supports("vpclmulqdq") &&
                                  __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported;
}

PELVAN_VPCLMUL uint16_t crc16_wide_clmul(uint16_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (size < 2 * wide_stride) return crc16_clmul(crc, data, size);

    __m512i x[4];
    for (unsigned i = 0; i < 4; ++i) x[i] = load_wide(p + 64 * i);
    x[0] = _mm512_xor_si512(x[0], _mm512_inserti32x4(_mm512_setzero_si512(),
                                                      _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0), 0));
    p += wide_stride;
    size -= wide_stride;

    constexpr uint64_t low = x_pow_mod(wide_stride * 8), high = x_pow_mod(wide_stride * 8 + 64);
    const __m512i by_stride = _mm512_set_epi64(static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low),
                                               static_cast<long long>(high), static_cast<long long>(low));
    for (; size >= wide_stride; size -= wide_stride, p += wide_stride)
        for (unsigned i = 0; i < 4; ++i) x[i] = _mm512_xor_si512(fold_wide(x[i], by_stride), load_wide(p + 64 * i));

    // The 16 blocks in their order, folded into one as the narrow method does.
    alignas(64) __m128i blocks[wide_lanes];
    for (unsigned i = 0; i < 4; ++i) _mm512_store_si512(reinterpret_cast<__m512i*>(blocks + 4 * i), x[i]);
    return fold_in_order(blocks, wide_lanes, p, size);
}

#else

bool crc16_wide_clmul_supported() { return false; }
uint16_t crc16_wide_clmul(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }
bool crc16_clmul_supported() { return false; }
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size) { return crc16_slicing8(crc, data, size); }

#endif

uint16_t crc16_block(uint16_t crc, const void* data, size_t size) {
    // Below a few strides the set-up of the folding costs more than it saves.
    constexpr size_t clmul_from = 256;
    constexpr size_t wide_from = 1024;
    if (size >= wide_from && crc16_wide_clmul_supported()) return crc16_wide_clmul(crc, data, size);
    if (size >= clmul_from && crc16_clmul_supported()) return crc16_clmul(crc, data, size);
    return crc16_slicing8(crc, data, size);
}

namespace {

uint16_t low16(uword crc) { return static_cast<uint16_t>(crc & 0xFFFFu); }

constexpr size_t cached_stretch = 256 * 1024;

// Bytes for one CRC, counted a buffer at a time.
class Gathered {
public:
    explicit Gathered(uword crc) : crc_(low16(crc)) {}
    void put(char byte) {
        if (used_ == sizeof bytes_) flush();
        bytes_[used_++] = byte;
    }
    void put(const char* bytes, size_t size) {
        while (size > 0) {
            if (used_ == sizeof bytes_) flush();
            const size_t n = size < sizeof bytes_ - used_ ? size : sizeof bytes_ - used_;
            memcpy(bytes_ + used_, bytes, n);
            used_ += n;
            bytes += n;
            size -= n;
        }
    }
    // With a CR before each line feed that has none.
    void put_with_crs(const char* bytes, size_t size) {
        bool has_cr = false;  // the bytes begin a line
        while (size > 0) {
            if (used_ == sizeof bytes_) flush();
            size_t written = 0;
            const size_t taken = copy_with_crs(bytes, size, bytes_ + used_, sizeof bytes_ - used_, written, has_cr);
            used_ += written;
            bytes += taken;
            size -= taken;
        }
    }
    uint16_t crc() {
        flush();
        return crc_;
    }

private:
    void flush() {
        crc_ = crc16_block(crc_, bytes_, used_);
        used_ = 0;
    }
    uint16_t crc_;
    size_t used_ = 0;
    char bytes_[4096];
};

// The bytes of both CRCs of a pair. While the two stand at the same value
// and take the same bytes, one buffer and one count serve both.
class GatheredPair {
public:
    explicit GatheredPair(CrcPair& pair)
        : pair_(pair), as_read_(pair.as_read), normalised_(pair.normalised), joined_(pair.as_read == pair.normalised) {}
    void put_both(const char* bytes, size_t size) {
        as_read_.put(bytes, size);
        if (!joined_) normalised_.put(bytes, size);
    }
    void put_both_with_crs(const char* bytes, size_t size) {
        as_read_.put_with_crs(bytes, size);
        if (!joined_) normalised_.put_with_crs(bytes, size);
    }
    // Before bytes that may differ between the two.
    void split() {
        if (joined_) normalised_ = as_read_;
        joined_ = false;
    }
    Gathered& as_read() { return as_read_; }
    Gathered& normalised() { return normalised_; }
    void finish() {
        pair_.as_read = as_read_.crc();
        pair_.normalised = joined_ ? pair_.as_read : normalised_.crc();
    }

private:
    CrcPair& pair_;
    Gathered as_read_;
    Gathered normalised_;
    bool joined_;
};

// Whether the bytes are whole lines that both CRCs count as they stand,
// each ending in CR LF, or as they stand but for the CRs of bare LFs.
enum class Clean { no, as_they_stand, but_for_crs };

Clean clean_lines_of(const char* bytes, size_t size) {
    Clean clean = Clean::as_they_stand;
    while (size > 0) {
        const OnePiece line = one_piece_line(bytes, size);
        if (line.bytes == 0 || line.kept != line.text || line.high) return Clean::no;
        if (line.bytes != line.text + 2) clean = Clean::but_for_crs;
        bytes += line.bytes;
        size -= line.bytes;
    }
    return clean;
}

// Counts the clean lines at the start of the bytes, whatever their ends (a
// list may come with bare line feeds), as the line reader gives them: each
// with CR LF. Gives the bytes taken.
size_t count_clean_lines(GatheredPair& gathered, const char* bytes, size_t size) {
    static const LineStops no_stops("");
    const CleanRun run = clean_run(bytes, size, no_stops);
    if (run.lf_only == 0) {
        gathered.put_both(bytes, run.bytes);
    } else {
        gathered.put_both_with_crs(bytes, run.bytes);
    }
    return run.bytes;
}

// Counts the lines in one piece that normalising changes at the start of
// the bytes; gives the bytes taken.
size_t count_changed_lines(GatheredPair& gathered, const char* bytes, size_t size) {
    size_t taken = 0;
    for (OnePiece line; (line = one_piece_line(bytes + taken, size - taken)).bytes != 0 &&
                        (line.kept != line.text || line.high);
         taken += line.bytes) {
        const char* text = bytes + taken;
        gathered.split();
        gathered.as_read().put(text, line.text);
        gathered.as_read().put("\r\n", 2);
        char normalised[clean_line_max + 2];
        gathered.normalised().put(normalised, normalised_line(text, line, normalised));
    }
    return taken;
}

// As the line reader gives the bytes (CRs dropped, a piece at most 253
// characters, its line feed among them) and as each piece is normalised,
// byte by byte, up to the end of the first line feed or of the bytes;
// `piece_chars` and `blanks` carry the piece under way.
size_t count_line_as_read(GatheredPair& gathered, const char* bytes, size_t size, size_t& piece_chars, size_t& blanks) {
    constexpr size_t piece_max = 253;
    gathered.split();
    Gathered& as_read = gathered.as_read();
    Gathered& normalised = gathered.normalised();
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\r') continue;
        ++piece_chars;
        if (c == '\n') {
            as_read.put('\r');
            as_read.put('\n');
        } else {
            as_read.put(c);
        }
        if (c == ' ') {
            ++blanks;
        } else if (c != '\n') {
            for (; blanks > 0; --blanks) normalised.put(' ');
            normalised.put(static_cast<unsigned char>(c) >= 0x80 ? '?' : c);
        }
        if (c == '\n' || piece_chars == piece_max) {
            blanks = 0;
            normalised.put('\r');
            normalised.put('\n');
            piece_chars = 0;
        }
        if (c == '\n') return i + 1;
    }
    return size;
}

}  // namespace

void SourceCount::begin(CrcPair* pair, size_t pos) {
    pair_ = pair;
    rebase(pos);
    piece_chars_ = blanks_ = 0;
}

void SourceCount::count_plain(const char* buffer) {
    const size_t size = plain_to_ - counted_to_;
    if (size > 0 && with_crs_) {
        GatheredPair gathered(*pair_);
        gathered.put_both_with_crs(buffer + counted_to_, size);
        gathered.finish();
    } else if (size > 0) {
        // The CRC is linear: over the same bytes, two running values that
        // differ by d end up differing by what d becomes over as many zeros.
        const uint16_t apart = low16(pair_->as_read ^ pair_->normalised);
        pair_->as_read = crc16_block(low16(pair_->as_read), buffer + counted_to_, size);
        pair_->normalised = apart == 0 ? pair_->as_read : pair_->as_read ^ crc16_after_zeros(apart, size);
    }
    counted_to_ = plain_to_;
    with_crs_ = false;
}

// Runs of clean lines, lines in one piece that normalising changes, and the
// rest as the line reader gives it.
void SourceCount::count_as_read(const char* bytes, size_t size) {
    GatheredPair gathered(*pair_);
    for (size_t done = 0; done < size;) {
        size_t taken = 0;
        if (at_piece_start()) {
            taken = count_clean_lines(gathered, bytes + done, size - done);
            if (taken == 0) taken = count_changed_lines(gathered, bytes + done, size - done);
        }
        if (taken == 0) taken = count_line_as_read(gathered, bytes + done, size - done, piece_chars_, blanks_);
        done += taken;
    }
    gathered.finish();
}

void SourceCount::add_clean_lines(const char* buffer, size_t from, size_t to, bool bare_lfs) {
    if (pair_ == nullptr) return;
    // What the line reader took since the last run: mostly keyword lines,
    // which stand as they are too, or but for their CRs.
    if (from > plain_to_ && !take_into_stretch(buffer, from)) {
        count_plain(buffer);
        count_as_read(buffer + counted_to_, from - counted_to_);
        rebase(from);
    }
    if (!at_piece_start()) {
        count_plain(buffer);
        count_as_read(buffer + from, to - from);
        rebase(to);
        return;
    }
    plain_to_ = to;
    with_crs_ = with_crs_ || bare_lfs;
    // Counted while the cache still holds what the scan just read: a block
    // (a mapped window) can be larger than the cache nearest the processor.
    if (plain_to_ - counted_to_ >= cached_stretch) count_plain(buffer);
}

bool SourceCount::take_into_stretch(const char* buffer, size_t to) {
    const Clean lines = at_piece_start() ? clean_lines_of(buffer + plain_to_, to - plain_to_) : Clean::no;
    if (lines == Clean::no) return false;
    plain_to_ = to;
    with_crs_ = with_crs_ || lines == Clean::but_for_crs;
    return true;
}

void SourceCount::read_to(const char* buffer, size_t pos) {
    if (pair_ != nullptr && pos - counted_to_ >= cached_stretch) settle(buffer, pos);
}

void SourceCount::settle(const char* buffer, size_t pos) {
    if (pair_ == nullptr) return;
    if (pos > plain_to_) take_into_stretch(buffer, pos);
    count_plain(buffer);
    if (pos > counted_to_) count_as_read(buffer + counted_to_, pos - counted_to_);
    rebase(pos);
}

void SourceCount::finish() {
    if (pair_ == nullptr || piece_chars_ == 0) return;
    // The last piece had no line end: its normalised form gets one.
    blanks_ = piece_chars_ = 0;
    pair_->normalised = crc16_block(low16(pair_->normalised), "\r\n", 2);
}

}  // namespace platform::hosted

namespace platform {

// Both hosted layers take the block kernel.
uword crc16_update(uword crc, TextView bytes) {
    return hosted::crc16_block(static_cast<uint16_t>(crc & 0xFFFFu), bytes.data, bytes.size);
}

}  // namespace platform
