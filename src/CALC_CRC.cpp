#include "CALC_CRC.h"

#include "output.h"

void fix_up(CrcLine& buf) {
    if (buf.back() == '\n') buf.pop_back();
    if (buf.back() == '\r') buf.pop_back();
    while (!buf.empty() && buf.back() == ' ') buf.pop_back();
    buf.append("\r\n");
    for (size_t i = 0; i < buf.size(); ++i)
        if (static_cast<unsigned char>(buf[i]) >= 0x80) buf.set(i, '?');
}

bool declared_crc(TextView first_line, platform::uword& crc) {
    size_t colon = first_line.size;
    for (size_t i = 0; i < first_line.size; ++i)
        if (first_line[i] == ':') colon = i;
    if (colon == first_line.size) return false;
    size_t i = colon + 1;
    while (i < first_line.size && first_line[i] == ' ') ++i;
    unsigned long value = 0;
    size_t digits = 0;
    for (; i < first_line.size && first_line[i] >= '0' && first_line[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<unsigned long>(first_line[i] - '0');
        if (value > 0xFFFFu) return false;
    }
    if (digits == 0) return false;
    for (; i < first_line.size; ++i)
        if (first_line[i] != ' ' && first_line[i] != '\r' && first_line[i] != '\n') return false;
    crc = static_cast<platform::uword>(value);
    return true;
}

platform::uword crcstr(CrcLine& buf, platform::uword crc) {
    fix_up(buf);
    for (size_t i = 0; i < buf.size(); ++i) {
        const unsigned index = ((crc >> 8) ^ static_cast<unsigned char>(buf[i])) & 0xFFu;
        crc = static_cast<platform::uword>(crctab.entry[index] ^ static_cast<platform::uword>(crc << 8));
    }
    return crc;
}

namespace {

constexpr char header_format[] = ";A            ** Shortlist **          %u\n";
static_assert(sizeof header_format - 3 + 5 + 1 == header_room, "room for 5 digits and CR LF");

}  // namespace

bool begin_short_list(TextView target, platform::OutputStatus& status) {
    short_list.crc = 0;
    short_list.output = platform::create_output(target, header_room, status);
    return short_list.output != nullptr;
}

// The CRC counts each line as a later read of the file would give it, so
// the list is never read back.
bool write_short_list(TextView line) {
    if (!platform::write_output(short_list.output, line)) return false;
    CrcLine copy;
    copy.assign(head(line, list_line_max));
    short_list.crc = crcstr(copy, short_list.crc);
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
    FixedText<80> header;
    const unsigned final_crc = static_cast<unsigned>(short_list.crc & 0xFFFFu);
    const FormatArg args[] = {FormatArg(final_crc)};
    format_into(header, header_format, args, 1);
    switch (platform::finish_output(output, header)) {
        case platform::Finished::failed: report_io("Error writing %s", fname); return 0;
        case platform::Finished::not_durable:
            warn("Warning, %s is in place but may not survive a crash: %s\n", fname, platform::failure_reason());
            break;
        case platform::Finished::in_place: break;
    }
    log_printf(LogKind::step, "CRC %u written to %s", final_crc, fname);
    return 1;
}
