// Bringing a list up to date from its weekly diffs (nodediffs). A diff's
// first line is the first line of the list it applies to; its commands
// then make the new list from the old one: "Ann" adds the nn lines that
// follow, "Cnn" copies nn lines of the old list, "Dnn" passes over them,
// the old list's first line counting as its line 1. Applying is a stream:
// each applier reads the old list's lines from the source below it, so a
// chain of diffs needs no list held whole and no file in between.
#pragma once

#include "CALC_CRC.h"
#include "pvfamily.h"
#include "pvlines.h"

// A command's letter and count; false when the line is no command.
bool parse_diff_command(TextView line, char& letter, unsigned long& count);

// Reads `diff` up to the first line it adds, which is the new list's first
// line. False, with what went wrong in `why`, when the diff adds no line or
// a command before it cannot be read. Leaves the file open and read on.
bool first_added_line(platform::File* diff, TextView diff_name, ListLine& line, FixedText<80>& why);

// The new list that one diff makes of the lines of `old`. Its own lines
// are checked against the CRC its first line declares once the diff is
// through; a mismatch, a command past the old list's end, or a command
// that cannot be read ends the run ("Error applying ...").
class DiffApplier final : public LineSource {
public:
    // `diff_name` must outlive the applier.
    DiffApplier(LineSource& old, platform::File* diff, TextView diff_name);
    // Every line of the new list also goes to `output`, with CR LF line
    // ends and one Ctrl-Z after the last line.
    void write_result_to(platform::Output* output, TextView output_name);
    bool next(ListLine& piece) override;
    bool pass_clean(platform::Output*, platform::uword&, platform::StopWords, platform::CrcOver) override {
        return true;
    }
    TextView name() const { return name_; }

private:
    enum class Step : unsigned char { first_line, command, add, copy, skip, done };

    bool read_diff(ListLine& piece);
    void read_command(ListLine& line);
    bool take_line_piece(ListLine& piece, bool from_diff);
    void emit(const ListLine& piece);
    void finish(ListLine& scratch);
    [[noreturn]] void fail(TextView why);

    LineSource& old_;
    platform::File* diff_;
    TextView name_;
    platform::Output* output_ = nullptr;
    TextView output_name_;
    Step step_ = Step::first_line;
    unsigned long left_ = 0;   // lines the command still takes
    bool mid_line_ = false;    // the command's current line is not through
    bool result_started_ = false;
    bool in_first_line_ = false;
    bool result_mid_line_ = false;
    bool declares_crc_ = false;  // the new list's first line names a CRC
    platform::uword declared_ = 0;
    ListCrc crc_;
};

// One diff of a chain, in the order the diffs apply.
struct DiffLink {
    TextView path;  // held for the run in memory of its own size
    FamilyMember member;
    DiffLink* next = nullptr;
    platform::File* file = nullptr;
    DiffApplier* applier = nullptr;
};

// The diffs of the family `diff_base` that bring the list whose first line
// is `first_line` up to date, each applying to the list the one before
// makes; `first_line` then holds the newest list's. Null when none fits.
// At most platform::diff_chain_max of them; `more` tells that another
// diff fits after the last.
// Of a family of its own, every member whose first line fits is taken for
// a diff (`kind` any), so that a damaged one is told; where lists share it,
// only the members that read as diffs (`kind` diff).
DiffLink* find_diff_chain(TextView diff_base, MemberKind kind, ListLine& first_line, bool& more);
bool in_chain(const DiffLink* chain, TextView path);

// Opens the chain's diffs over the lines of `source`: the newest list's
// lines, which also go to `output`.
LineSource& open_diff_chain(DiffLink* chain, LineSource& source, platform::Output* output, TextView output_name);
void close_diff_chain(DiffLink* chain);

// The source brought up to date in one run: the chain of diffs after it,
// and the full list they make beside it.
struct UpToDate {
    DiffLink* chain = nullptr;
    bool more = false;  // more diffs than a run applies fit after the chain
    bool one_base = false;  // the diffs share the source list's family
    Name full_list;  // the source's base name with the last diff's extension
    platform::Output* output = nullptr;
};

// Finds the diffs of the NODEDIFF family that apply after the source list
// of the family `source_base`; `first_line`, the source's, then holds the
// newest list's.
void find_up_to_date(TextView source_base, ListLine& first_line, UpToDate& up);

// Warns of each diff newer than the source list `source_name` that fits
// no list of the chain.
void warn_unapplied_diffs(const UpToDate& up, TextView source_name, uint16_t source_date);

// Starts the new full list, where its name is free or held by the same list
// (whose first line is `first_line`); anything else ends the run.
void start_full_list(UpToDate& up, TextView first_line);
