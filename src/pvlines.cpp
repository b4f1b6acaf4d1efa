/*
 * Reads a list piece by piece and takes its CRC in the same pass. The first line decides whether
 * to count and stays out of the sum; each later piece read here is counted only where the platform
 * does not count. The check then gets the sum and the first line's first piece.
 */
#include "pvlines.h"

#include "CALC_CRC.h"
#include "output.h"

bool read_list_piece(platform::File* file, TextView name, ListLine& piece) {
    stop_if_asked();
    size_t length = 0;
    const platform::ReadResult got = platform::read_line(file, piece.storage(), list_piece_max, length);
    if (got == platform::ReadResult::error) fatal_io("Error reading %s", name);
    // At the end of the list the piece is emptied, so nothing of the previous one remains in it.
    piece.fill_to(got == platform::ReadResult::line ? length : 0);
    return got == platform::ReadResult::line;
}

bool FileLines::next(ListLine& piece) {
    if (!read_list_piece(file_, name_, piece)) return false;
    if (in_first_line_) {
        took_first_line_piece(piece);
    } else if (counting_ && !platform_counts_) {
        count_source_line(crc_, piece);
    }
    return true;
}

void FileLines::took_first_line_piece(const ListLine& piece) {
    if (first_line_.empty()) {
        first_line_ = piece;
        platform::uword declared = 0;
        counting_ = source_crc_check != SourceCrcCheck::ignore && declared_crc(first_line_, declared);
    }
    // A first line of 300 characters, its line feed included, comes as 253 and then 47: only the
    // second piece ends it.
    in_first_line_ = !ends_line(piece);
    // The platform counts what follows where it can, on the bytes that it
    // passes on too.
    if (!in_first_line_ && counting_) platform_counts_ = platform::count_source_crc(file_, &crc_);
}

bool FileLines::pass_clean(platform::Output* to, platform::uword& crc, platform::StopWords stops,
                           platform::CrcOver over) {
    if (in_first_line_) return true;  // the first line is read whole, and not counted
    return platform::pass_clean_lines(file_, to, crc, stops, over);
}

void FileLines::check_crc() const {
    if (counting_) check_source_crc(name_, first_line_, crc_);
}
