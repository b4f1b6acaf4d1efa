// Stamping the short list: the CRC-16 over its normalised lines and the
// header line that carries it.
#pragma once

#include "GLOBALS.h"

namespace crc_detail {
struct Table {
    uint16_t entry[256];
};

constexpr Table make_crctab() {
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) : (reg << 1);
        table.entry[i] = static_cast<uint16_t>(reg & 0xFFFFu);
    }
    return table;
}
}  // namespace crc_detail

// Most-significant-bit-first table of the polynomial 0x1021.
inline constexpr crc_detail::Table crctab = crc_detail::make_crctab();

static_assert(crctab.entry[0] == 0x0000 && crctab.entry[1] == 0x1021 && crctab.entry[2] == 0x2042 &&
              crctab.entry[3] == 0x3063);
static_assert(crctab.entry[128] == 0x9188 && crctab.entry[255] == 0x1EF0);

// A line as read (at most 253 characters) with room for the CR LF that
// normalising adds.
using CrcLine = FixedText<255>;
inline constexpr size_t list_line_max = 253;

// The classic header line's longest form on disk: 5 digits and CR LF.
inline constexpr size_t header_room = 46;

// The standard header starts with this, then the source header's own text
// before its last colon, " : " and the CRC in five digits; cut so that the
// whole line keeps to the bound of one read.
inline constexpr TextView standard_lead = ";A Shortlist of ";
inline constexpr size_t standard_tail = 8;  // " : " and five digits
using HeaderLine = FixedText<list_line_max>;

// The standard header without its CRC, made from the first line of the
// list the short list is cut from.
void standard_header_lead(TextView source_first_line, HeaderLine& lead);
// Whether a first line is a header this program writes, in either style.
bool is_own_header(TextView first_line);

void fix_up(CrcLine& buf);

// The CRC that a list's first line declares, as the published format puts
// it: the decimal number after the line's last colon, blanks around it and
// the line end aside. False where the line carries no such number (no colon,
// no digits, other text after them, or a value above 65535).
bool declared_crc(TextView first_line, platform::uword& crc);
platform::uword crcstr(CrcLine& buf, platform::uword crc);
// Feeds the bytes as they stand into the running CRC.
platform::uword crc_bytes(TextView bytes, platform::uword crc);

// ---- The source list's own CRC ----
// A list's lines after the first go into a running pair of CRCs (see
// platform::CrcPair); its first line's number is then checked against both.
// Whatever gives the lines (the scan's reads and fast path, or a stream
// built from a list and its diffs) feeds the pair and asks for the verdict.

// Counts one line, or one piece of a longer line, as read_line gives it
// (no CR; a line feed where the line ends) into both CRCs.
void count_source_line(platform::CrcPair& crc, TextView piece);

// Whether either CRC of the pair is the number a first line declares.
bool crc_pair_matches(const platform::CrcPair& crc, platform::uword declared);

// Where the first line declares a CRC that neither of the pair gives, says so
// as SOURCE_CRC asks: a warning and the run goes on, or with REQUIRE an error
// that drops the new short list and ends the run.
void check_source_crc(TextView source_name, TextView first_line, const platform::CrcPair& crc);

namespace crc_detail {

inline bool ends_in_line_feed(TextView piece) { return piece.size > 0 && piece[piece.size - 1] == '\n'; }

}  // namespace crc_detail

// The text of a piece as fix_up leaves it, but for its CR LF and its bytes from 0x80 up.
inline TextView fixed_up_text(TextView piece) {
    TextView text = head(piece, list_line_max);
    if (crc_detail::ends_in_line_feed(text)) --text.size;
    if (text.size > 0 && text[text.size - 1] == '\r') --text.size;
    while (text.size > 0 && text[text.size - 1] == ' ') --text.size;
    return text;
}

namespace crc_detail {

// One running CRC whose bytes wait in a buffer of `room` and are counted a
// buffer at a time: the block CRC is many times faster over a buffer than
// over one line.
template <size_t room>
class Gathered {
public:
    void put(TextView bytes) {
        while (bytes.size > 0) {
            if (used_ == room) {
                crc_ = crc_bytes(TextView(bytes_, used_), crc_);
                used_ = 0;
            }
            const size_t n = bytes.size < room - used_ ? bytes.size : room - used_;
            __builtin_memcpy(bytes_ + used_, bytes.data, n);
            used_ += n;
            bytes = TextView(bytes.data + n, bytes.size - n);
        }
    }
    // With '?' for each byte from 0x80 up.
    void put_normalised(TextView text) {
        size_t from = 0;
        for (size_t i = 0; i < text.size; ++i) {
            if (static_cast<unsigned char>(text[i]) < 0x80) continue;
            put(TextView(text.data + from, i - from));
            put("?");
            from = i + 1;
        }
        put(TextView(text.data + from, text.size - from));
    }
    platform::uword value() const { return crc_bytes(TextView(bytes_, used_), crc_); }

private:
    platform::uword crc_ = 0;
    size_t used_ = 0;
    char bytes_[room];
};

}  // namespace crc_detail

// The CRC of a list's lines after the first, each ending in CR LF, both as
// the program normalises lines and over the bytes as they stand: a list
// whose maker counted 8-bit bytes or trailing blanks matches its header too.
// The diff applier's check of the lists it makes. Its bytes are gathered
// `gather` at a time; with 0, each piece is counted as it comes.
template <size_t gather>
class ListCrcOf {
public:
    // A piece of a line after the first, as one read gives it.
    void add(TextView piece) {
        // As count_source_line counts.
        const bool line_end = crc_detail::ends_in_line_feed(piece);
        as_read_.put(head(piece, line_end ? piece.size - 1 : piece.size));
        if (line_end) as_read_.put("\r\n");
        normalised_.put_normalised(fixed_up_text(piece));
        normalised_.put("\r\n");
        mid_line_ = !line_end;
    }
    // After the last piece: a last line without a line end counts as ended.
    void finish() {
        if (mid_line_) as_read_.put("\r\n");
        mid_line_ = false;
    }
    bool matches(platform::uword declared) const {
        platform::CrcPair pair;
        pair.as_read = as_read_.value();
        pair.normalised = normalised_.value();
        return crc_pair_matches(pair, declared);
    }
    unsigned normalised() const { return static_cast<unsigned>(normalised_.value() & 0xFFFFu); }

private:
    crc_detail::Gathered<gather> as_read_;
    crc_detail::Gathered<gather> normalised_;
    bool mid_line_ = false;
};

// Where memory is short and the CRC goes a byte at a time whatever the stretch.
template <>
class ListCrcOf<0> {
public:
    void add(TextView piece) {
        count_source_line(crc_, piece);
        mid_line_ = !crc_detail::ends_in_line_feed(piece);
    }
    void finish() {
        if (mid_line_) crc_.as_read = crc_bytes("\r\n", crc_.as_read);
        mid_line_ = false;
    }
    bool matches(platform::uword declared) const { return crc_pair_matches(crc_, declared); }
    unsigned normalised() const { return static_cast<unsigned>(crc_.normalised & 0xFFFFu); }

private:
    platform::CrcPair crc_;
    bool mid_line_ = false;
};

using ListCrc = ListCrcOf<platform::crc_gather_bytes>;

// Starts the new short list beside `target`; false, with the reason in
// `status`, when it cannot be made. `source_first_line` is the first line
// of the list it is cut from, which a standard header quotes.
bool begin_short_list(TextView target, TextView source_first_line, platform::OutputStatus& status);
// What the short list's CRC takes in: the classic header's number is over
// the lines normalised, the standard header's over the bytes as written.
platform::CrcOver short_list_crc_over();
// Appends a line as read (at most list_line_max characters) and counts it
// into the CRC; false when the write failed.
bool write_short_list(TextView line);
// Drops the new short list; the target stays as it was.
void drop_short_list();
// Puts the header line in front of the new short list and the list in the
// place of `fname`; 1, or 0 after a reported failure.
int add_crc(const Name& fname);
