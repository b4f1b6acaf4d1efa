// Where the scan's lines come from: a list on disk, or a list that its
// diffs bring up to date as it is read. Either gives the list a piece at a
// time, as one read of a text file gives it.
#pragma once

#include "GLOBALS.h"

// Longest piece one read of the nodelist yields.
inline constexpr size_t list_piece_max = 253;

using ListLine = FixedText<255>;

inline bool ends_line(TextView piece) { return !piece.empty() && piece[piece.size - 1] == '\n'; }

inline TextView line_text(TextView piece) {
    return ends_line(piece) ? TextView(piece.data, piece.size - 1) : piece;
}

// One read of a list into `piece`: false at its end; a failure ends the run
// ("Error reading NAME").
bool read_list_piece(platform::File* file, TextView name, ListLine& piece);

class LineSource {
public:
    // The next piece (at most list_piece_max characters, up to and with a
    // line feed); false at the end of the list. A failure ends the run.
    virtual bool next(ListLine& piece) = 0;
    // Moves clean ordinary lines on by itself where it can, as
    // platform::pass_clean_lines does; false when a write failed.
    virtual bool pass_clean(platform::Output* to, platform::uword& crc, platform::StopWords stops,
                            platform::CrcOver over) = 0;

protected:
    ~LineSource() = default;
};

// A list file as it stands, with the platform's fast path. It also takes
// the list's own CRC in the same pass, over every line after the first,
// where the first line declares one and SOURCE_CRC asks for the check.
class FileLines final : public LineSource {
public:
    FileLines(platform::File* file, TextView name) : file_(file), name_(name) {}
    bool next(ListLine& piece) override;
    bool pass_clean(platform::Output* to, platform::uword& crc, platform::StopWords stops,
                    platform::CrcOver over) override;
    // After the file is closed, which completes the platform's count: the
    // warning, or with REQUIRE the error that ends the run.
    void check_crc() const;

private:
    void took_first_line_piece(const ListLine& piece);

    platform::File* file_;
    TextView name_;
    ListLine first_line_;
    bool in_first_line_ = true;
    bool counting_ = false;         // the first line declares a CRC that is to be checked
    bool platform_counts_ = false;  // else each piece read is counted here
    platform::CrcPair crc_;
};
