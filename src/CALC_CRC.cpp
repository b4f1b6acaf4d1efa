#include "CALC_CRC.h"

#include "names.h"
#include "output.h"

// The order matters: one line feed, then one carriage return, then the spaces these were hiding.
// "AB  \r\n" becomes "AB\r\n", and so does a bare "AB". crc_of_fixed_up repeats these steps
// without a copy, so a change here must be made there too.
void fix_up(CrcLine& buf) {
    if (buf.back() == '\n') buf.pop_back();
    if (buf.back() == '\r') buf.pop_back();
    while (!buf.empty() && buf.back() == ' ') buf.pop_back();
    buf.append("\r\n");
    for (size_t i = 0; i < buf.size(); ++i)
        if (static_cast<unsigned char>(buf[i]) >= 0x80) buf.set(i, '?');
}

namespace {

// Where the line's last colon stands; its size where it has none.
size_t last_colon(TextView line) {
    size_t colon = line.size;
    for (size_t i = 0; i < line.size; ++i)
        if (line[i] == ':') colon = i;
    return colon;
}

}  // namespace

// The number follows the last colon, so colons in the text before it, as in "; 12:30 : 01234", do
// no harm. crc is set only when the result is true.
bool declared_crc(TextView first_line, platform::uword& crc) {
    const size_t colon = last_colon(first_line);
    if (colon == first_line.size) return false;
    size_t i = colon + 1;
    while (i < first_line.size && first_line[i] == ' ') ++i;
    unsigned long value = 0;
    size_t digits = 0;
    for (; i < first_line.size && first_line[i] >= '0' && first_line[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<unsigned long>(first_line[i] - '0');
        // Tested after each digit, so value cannot overflow however many digits follow: 65535
        // passes, 65536 is refused.
        if (value > 0xFFFFu) return false;
    }
    if (digits == 0) return false;
    // Only spaces and the line end may follow the digits; "12:30 Monday" declares no CRC.
    for (; i < first_line.size; ++i)
        if (first_line[i] != ' ' && first_line[i] != '\r' && first_line[i] != '\n') return false;
    crc = static_cast<platform::uword>(value);
    return true;
}

using crc_detail::ends_in_line_feed;

// By the platform's fastest means: the same low 16 bits as the byte table.
platform::uword crc_bytes(TextView bytes, platform::uword crc) { return platform::crc16_update(crc, bytes); }

namespace {

// Whether a byte of `text` is 0x80 or more: four bytes at a time, as this
// runs over nearly every byte of a source.
bool has_high_byte(TextView text) {
    uint32_t high = 0;
    size_t i = 0;
    for (; i + 4 <= text.size; i += 4) {
        uint32_t word;
        __builtin_memcpy(&word, text.data + i, 4);
        high |= word;
    }
    for (; i < text.size; ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x80808080u) != 0;
}

// What crcstr gives for the piece, counted where it lies when no byte in it
// needs replacing: a copy costs its whole buffer, and lists have one such
// line a node.
platform::uword crc_of_fixed_up(TextView piece, platform::uword crc) {
    const TextView text = fixed_up_text(piece);
    if (has_high_byte(text)) {
        CrcLine copy;
        copy.assign(head(piece, list_line_max));
        return crcstr(copy, crc);
    }
    return crc_bytes("\r\n", crc_bytes(text, crc));
}

// A piece as a text file holds it: its line feed as CR LF.
platform::uword crc_as_written(TextView piece, platform::uword crc) {
    const bool line_end = ends_in_line_feed(piece);
    crc = crc_bytes(head(piece, line_end ? piece.size - 1 : piece.size), crc);
    return line_end ? crc_bytes("\r\n", crc) : crc;
}

}  // namespace

void count_source_line(platform::CrcPair& crc, TextView piece) {
    // Where the two CRCs stand alike and the line is the same bytes for
    // both (a whole line with nothing to normalise), one count serves
    // both: nearly every line of a list.
    const TextView text = fixed_up_text(piece);
    if (crc.as_read == crc.normalised && ends_in_line_feed(piece) && text.size + 1 == piece.size &&
        !has_high_byte(text)) {
        crc.as_read = crc.normalised = crc_bytes("\r\n", crc_bytes(text, crc.as_read));
        return;
    }
    crc.as_read = crc_as_written(piece, crc.as_read);
    crc.normalised = crc_of_fixed_up(piece, crc.normalised);
}

bool crc_pair_matches(const platform::CrcPair& crc, platform::uword declared) {
    const platform::uword low = declared & 0xFFFFu;
    return (crc.normalised & 0xFFFFu) == low || (crc.as_read & 0xFFFFu) == low;
}

void check_source_crc(TextView source_name, TextView first_line, const platform::CrcPair& crc) {
    platform::uword number = 0;
    if (!declared_crc(first_line, number) || crc_pair_matches(crc, number)) return;
    const unsigned declared = static_cast<unsigned>(number & 0xFFFFu);
    const unsigned computed = static_cast<unsigned>(crc.as_read & 0xFFFFu);
    if (source_crc_check == SourceCrcCheck::require) {
        // Discards the unfinished short list before the error is reported.
        drop_short_list();
        fatal("Error, CRC of %s is %05u, its header says %05u\n", source_name, computed, declared);
    }
    warn("Warning, CRC of %s is %05u, its header says %05u\n", source_name, computed, declared);
}

// Leaves buf in its fixed-up form, so the caller can write exactly the bytes that were counted.
platform::uword crcstr(CrcLine& buf, platform::uword crc) {
    fix_up(buf);
    return crc_bytes(buf, crc);
}

namespace {

bool starts_with(TextView text, TextView prefix) { return equal_exact(head(text, prefix.size), prefix); }

TextView trimmed(TextView text) {
    size_t from = 0;
    size_t to = text.size;
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r' || text[to - 1] == '\n'))
        --to;
    return TextView(text.data + from, to - from);
}

// Must stay the same text as header_format up to its %u, or is_own_header no longer knows the
// classic headers written here.
constexpr TextView classic_lead = ";A            ** Shortlist **          ";

}  // namespace

// With ";A My list : 01234" the lead is standard_lead and then "My list". A long title is cut so
// that the CRC's tail still fits in list_line_max.
void standard_header_lead(TextView source_first_line, HeaderLine& lead) {
    TextView text = head(source_first_line, last_colon(source_first_line));
    // The source's own flag (";A") is the new line's too.
    if (text.size >= 2 && text[0] == ';' && text[1] != ' ') text = TextView(text.data + 2, text.size - 2);
    text = trimmed(text);
    lead.assign(standard_lead);
    lead.append(head(text, list_line_max - standard_lead.size - standard_tail));
}

bool is_own_header(TextView first_line) {
    platform::uword crc = 0;
    if (starts_with(first_line, standard_lead)) return declared_crc(first_line, crc);
    if (!starts_with(first_line, classic_lead)) return false;
    const TextView digits = trimmed(TextView(first_line.data + classic_lead.size, first_line.size - classic_lead.size));
    if (digits.empty() || digits.size > 5) return false;
    for (size_t i = 0; i < digits.size; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return true;
}

namespace {

constexpr char header_format[] = ";A            ** Shortlist **          %u\n";
// sizeof counts the closing NUL; taking off 3 removes it and "%u", leaving the lead and the line
// feed. Then come 5 digits and 1 for the carriage return.
static_assert(sizeof header_format - 3 + 5 + 1 == header_room, "room for 5 digits and CR LF");

}  // namespace

namespace {

// The standard header's text in front of its CRC, for the run's short list.
TextView lead_of_run;

}  // namespace

bool begin_short_list(TextView target, TextView source_first_line, platform::OutputStatus& status) {
    short_list.crc = 0;
    size_t room = header_room;
    if (header_style == HeaderStyle::standard) {
        HeaderLine lead;
        standard_header_lead(source_first_line, lead);
        // lead ends with this block, while lead_of_run is only a view that add_crc reads later, so
        // the text has to be kept elsewhere.
        lead_of_run = kept_for_the_run(lead);
        room = lead_of_run.size + standard_tail + 2;
    }
    short_list.output = platform::create_output(target, room, status);
    return short_list.output != nullptr;
}

platform::CrcOver short_list_crc_over() {
    return header_style == HeaderStyle::standard ? platform::CrcOver::written_bytes
                                                 : platform::CrcOver::normalised_lines;
}

// The CRC counts each line as a later read of the file would give it (or,
// for the standard header, as its bytes go to disk), so the list is never
// read back.
bool write_short_list(TextView line) {
    if (!platform::write_output(short_list.output, line)) return false;
    short_list.crc = header_style == HeaderStyle::standard ? crc_as_written(line, short_list.crc)
                                                           : crc_of_fixed_up(line, short_list.crc);
    return true;
}

void drop_short_list() {
    if (short_list.output != nullptr) platform::discard_output(short_list.output);
    short_list.output = nullptr;
}

int add_crc(const Name& fname) {
    platform::Output* output = short_list.output;
    short_list.output = nullptr;
    if (output == nullptr) {
        err_printf("Can't open %s\n", fname);
        return 0;
    }
    const unsigned final_crc = static_cast<unsigned>(short_list.crc & 0xFFFFu);
    FixedText<list_line_max + 1> header;
    if (header_style == HeaderStyle::standard) {
        const FormatArg args[] = {FormatArg(lead_of_run), FormatArg(final_crc)};
        format_into(header, "%s : %05u\n", args, 2);
    } else {
        const FormatArg args[] = {FormatArg(final_crc)};
        format_into(header, header_format, args, 1);
    }
    if (!commit_new_files(output, header, fname)) return 0;
    if (!commit_changed_nothing()) log_printf(LogKind::step, "CRC %u written to %s", final_crc, fname);
    return 1;
}
