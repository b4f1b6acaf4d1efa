#include "pvlines.h"

#include "output.h"

bool FileLines::next(ListLine& piece) {
    size_t length = 0;
    const platform::ReadResult got = platform::read_line(file_, piece.storage(), list_piece_max, length);
    if (got == platform::ReadResult::error) fatal_io("Error reading %s", name_);
    piece.fill_to(got == platform::ReadResult::line ? length : 0);
    return got == platform::ReadResult::line;
}

bool FileLines::pass_clean(platform::Output* to, platform::uword& crc, TextView stops) {
    return platform::pass_clean_lines(file_, to, crc, stops);
}
