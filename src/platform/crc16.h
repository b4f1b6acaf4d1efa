// CRC-16/XMODEM (polynomial 0x1021, most significant bit first) over a block
// of bytes, at the speed the machine allows: the same running value as
// feeding the bytes one by one through the core's table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

namespace platform::hosted {

// The running CRC after `size` more bytes, from the running value `crc`.
// Picks the fastest method of the kernel set in force (kernel_set.h).
uint16_t crc16_block(uint16_t crc, const void* data, size_t size);

// The running CRC after `count` zero bytes, from `crc`, without going
// through them.
uint16_t crc16_after_zeros(uint16_t crc, uint64_t count);

// Both CRCs of a source list (see CrcPair) over what a file yields from its
// buffer, read_line and the scan's fast path alike, counted lazily: bytes
// known to stand as both CRCs count them (whole lines with CR LF, clean) are
// counted a stretch at a time where they lie, the rest byte by byte as the
// line reader gives them (CRs dropped, pieces of 253 characters) and as
// the normalisation makes them. Offsets are into the file's buffer.
class SourceCount {
public:
    bool active() const { return pair_ != nullptr; }
    // From `pos` on, into `pair`, which must outlive the count.
    void begin(CrcPair* pair, size_t pos);
    // The lines of [from, to) are clean with CR LF ends (a run of the fast
    // path); what lies between the last call and `from` the line reader gave.
    void clean_lines(const char* buffer, size_t from, size_t to) { add_clean_lines(buffer, from, to, false); }
    // The same for lines that are clean but that some end in a bare LF.
    void clean_lines_with_crs(const char* buffer, size_t from, size_t to) { add_clean_lines(buffer, from, to, true); }
    // Everything up to `pos` is read, the lines not known to be clean: they
    // are counted while the cache still holds them.
    void read_to(const char* buffer, size_t pos);
    // Counts everything up to `pos`; before the buffer is refilled (then
    // rebase(0)) and at the end.
    void settle(const char* buffer, size_t pos);
    void rebase(size_t pos) {
        counted_to_ = plain_to_ = pos;
        with_crs_ = false;
    }
    // The end of the data: a piece under way ends (after settle).
    void finish();

private:
    void add_clean_lines(const char* buffer, size_t from, size_t to, bool bare_lfs);
    // Lines the reader gave, [plain_to_, to), join the stretch where both
    // CRCs count them as they stand or but for CRs; false where they do not.
    bool take_into_stretch(const char* buffer, size_t to);
    void count_plain(const char* buffer);
    void count_as_read(const char* bytes, size_t size);
    bool at_piece_start() const { return piece_chars_ == 0; }

    CrcPair* pair_ = nullptr;
    size_t counted_to_ = 0;
    size_t plain_to_ = 0;     // [counted_to_, plain_to_) is counted as it stands,
    bool with_crs_ = false;   // or, where some of its lines end in a bare LF, with their CRs
    size_t piece_chars_ = 0;  // of the piece under way, as the line reader counts
    size_t blanks_ = 0;       // blanks held back: trailing ones are not counted
};

// The name of the method crc16_block takes for long blocks, for the benchmark.
const char* crc16_fold_name();

// The methods themselves, for tests and the benchmark.
uint16_t crc16_slicing8(uint16_t crc, const void* data, size_t size);
bool crc16_clmul_supported();
uint16_t crc16_clmul(uint16_t crc, const void* data, size_t size);  // only where supported
bool crc16_clmul256_supported();  // VPCLMULQDQ with AVX2
uint16_t crc16_clmul256(uint16_t crc, const void* data, size_t size);  // only where supported
bool crc16_wide_clmul_supported();  // VPCLMULQDQ with AVX-512
uint16_t crc16_wide_clmul(uint16_t crc, const void* data, size_t size);  // only where supported

}  // namespace platform::hosted
