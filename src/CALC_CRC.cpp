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

platform::uword crcstr(CrcLine& buf, platform::uword crc) {
    fix_up(buf);
    for (size_t i = 0; i < buf.size(); ++i) {
        const unsigned index = ((crc >> 8) ^ static_cast<unsigned char>(buf[i])) & 0xFFu;
        crc = static_cast<platform::uword>(crctab.entry[index] ^ static_cast<platform::uword>(crc << 8));
    }
    return crc;
}

namespace {

constexpr size_t temp_name_size = 300;

using platform::ReadResult;

// Reads the next line of the list into `line`; false at the end. A failed
// read is reported and also gives false, with `failed` set.
bool next_line(platform::File* file, CrcLine& line, const Name& fname, bool& failed) {
    size_t length = 0;
    const ReadResult got = platform::read_line(file, line.storage(), list_line_max, length);
    if (got == ReadResult::error) {
        err_printf("Error reading %s\n", fname);
        failed = true;
    }
    line.fill_to(got == ReadResult::line ? length : 0);
    return got == ReadResult::line;
}

// First pass: the CRC of the list's normalised lines; false after a
// reported failure.
bool list_crc(const Name& fname, platform::uword& crc) {
    platform::File* listfile = platform::open_file(fname, platform::Access::read_text);
    if (listfile == nullptr) {
        err_printf("Can't open %s\n", fname);
        return false;
    }
    CrcLine dataline;
    bool failed = false;
    crc = 0;
    while (next_line(listfile, dataline, fname, failed)) crc = crcstr(dataline, crc);
    platform::close_file(listfile);
    return !failed;
}

// Second pass: the header line and then every line of the list as read,
// into the temporary file; false after a reported failure.
bool write_stamped(const Name& fname, platform::File* tempfile, TextView tempname, unsigned final_crc) {
    platform::File* listfile = platform::open_file(fname, platform::Access::read_text);
    if (listfile == nullptr) {
        err_printf("Can't open %s\n", fname);
        return false;
    }
    FixedText<80> header;
    const FormatArg args[] = {FormatArg(final_crc)};
    format_into(header, ";A            ** Shortlist **          %u\n", args, 1);
    bool written = platform::write_file(tempfile, header);
    CrcLine dataline;
    bool failed = false;
    while (written && next_line(listfile, dataline, fname, failed)) written = platform::write_file(tempfile, dataline);
    platform::close_file(listfile);
    if (!written) err_printf("Error writing %s\n", tempname);
    return written && !failed;
}

}  // namespace

// The stamped list is built in a new file beside the target and only then
// put in the target's place, so that a failure at any step leaves the list as
// it was and no stray file behind.
int add_crc(const Name& fname) {
    platform::uword crc = 0;
    if (!list_crc(fname, crc)) return 0;
    const unsigned final_crc = static_cast<unsigned>(crc & 0xFFFFu);

    char tempname[temp_name_size];
    platform::File* tempfile = platform::create_temp_beside(fname, tempname, sizeof tempname);
    const TextView temp = view_of(tempname);
    if (tempfile == nullptr) {
        err_printf("Can't create %s\n", temp);
        return 0;
    }
    const bool copied = write_stamped(fname, tempfile, temp, final_crc);
    const bool closed = platform::close_file(tempfile);
    if (copied && !closed) err_printf("Error writing %s\n", temp);
    if (!copied || !closed) {
        platform::remove_file(temp);
        return 0;
    }
    if (!platform::replace_file(temp, fname)) {
        err_printf("Can't open %s\n", fname);
        platform::remove_file(temp);
        return 0;
    }
    log_printf(LogKind::step, "CRC %u written to %s", final_crc, fname);
    return 1;
}
