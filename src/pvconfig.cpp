#include "pvconfig.h"

#include "names.h"
#include "output.h"
#include "platform/words.h"
#include "pventries.h"
#include "pvlog.h"

namespace {

// A line was refused: the run ends once the file is read, and the lines
// after it count only for the names they give, so that the log can still be
// held against every name the run would read or write.
bool refused = false;
// False where a line that names a file was refused: that name is not known.
bool names_whole = true;

// Where refused lines are logged, the run goes past them; elsewhere each
// caller stops the run at the line (there the code is the stop alone).
bool past_a_refused_line() { return platform::logs_refused_lines && refused; }

// Only the first refused line is reported.
void refuse_line(const char* format, TextView text) {
    if (!refused) err_printf(format, text);
    refused = true;
}

// The reason follows the three lines, on a line of its own that names the
// file, where the platform can tell it.
[[noreturn]] void control_file_missing() {
    const TextView reason = platform::failure_reason();
    err_printf("! ERROR! Can't open control file.\n");
    err_printf("\xFE The control file must be either in the current\n");
    err_printf("  directory or specified on the command line.\n");
    if (!reason.empty()) err_printf("%s: %s\n", ctlname, reason);
    platform::exit_process(1);
}

enum class Action { none, net, region, regioni, source, target, log, nodediff, targetdiff, header, source_crc, not_found,
                    unchanged_status, keep };

struct KeywordRow {
    TextView keyword;
    Action action;
};

constexpr KeywordRow keyword_table[] = {
    {net_keyword, Action::net},     {region_keyword, Action::region}, {regioni_keyword, Action::regioni},
    {"SOURCELIST", Action::source}, {"TARGETLIST", Action::target},   {"LOGFILE", Action::log},
    {"SOURCE_CRC", Action::source_crc}, {"NOT_FOUND", Action::not_found},
    {"NODEDIFF", Action::nodediff}, {"TARGETDIFF", Action::targetdiff}, {"HEADER", Action::header},
    {"KEEP", Action::keep},
};

// equal_nocase for an upper-case `keyword`; where a long control file is
// likely (the platforms that index the include lists) eight bytes a step.
bool is_keyword(TextView word, TextView keyword) {
    if (!platform::index_include_lists || word.size != keyword.size || word.size < 8 || word.size > 16)
        return equal_nocase(word, keyword);
    using namespace platform::words;
    // The first eight bytes and the last eight, which may overlap them.
    const size_t last = word.size - 8;
    return equal_nocase(load(word.data), load(keyword.data)) &&
           equal_nocase(load(word.data + last), load(keyword.data + last));
}

// Keywords longer than a split keyword holds (14 characters): told by the
// line's own first word, which the split would cut.
constexpr KeywordRow long_keyword_table[] = {{"UNCHANGED_STATUS", Action::unchanged_status}};

// A line's first word, in any case, against the table's upper-case keywords.
Action action_of(TextView keyword) {
    for (const KeywordRow& row : keyword_table)
        if (is_keyword(keyword, row.keyword)) return row.action;
    return Action::none;
}

// A line's keyword and operand as split_string tells them, as parts of
// the line itself: every line of a long control file passes through here,
// and most need no copy of either.
struct LineParts {
    TextView keyword;  // in the line's own case
    TextView operand;
};

// The first word of `line` where it is one of the long keywords, with the
// operand after it; Action::none for every other line.
Action long_keyword_of(TextView line, LineParts& parts) {
    for (const KeywordRow& row : long_keyword_table) {
        const size_t size = row.keyword.size;
        if (line.size < size || !equal_nocase(TextView(line.data, size), row.keyword)) continue;
        if (line.size > size && line[size] != ' ' && line[size] != '\n') continue;
        size_t start = size;
        while (start < line.size && line[start] == ' ') ++start;
        size_t end = line.size;
        if (end > start && line[end - 1] == '\n') --end;
        parts = LineParts{TextView(line.data, size), TextView(line.data + start, end - start)};
        return row.action;
    }
    return Action::none;
}

LineParts split_line(TextView src) {
    const size_t most = src.size < Keyword::capacity - 1 ? src.size : Keyword::capacity - 1;
    size_t end = 0;
    if (platform::index_include_lists && most >= 8) {
        // The first blank or line end in the first eight bytes, or else in
        // the last eight up to `most` (which overlap them: most < 16).
        static_assert(Keyword::capacity - 1 <= 16);
        using namespace platform::words;
        const auto stops = [](uint64_t word) { return equal(word, ' ') | equal(word, '\n'); };
        end = first_marked(stops(load(src.data)));
        if (end == 8) end = most - 8 + first_marked(stops(load(src.data + most - 8)));
    }
    while (end < most && src.data[end] != ' ' && src.data[end] != '\n') ++end;
    const bool cut = end < src.size && src.data[end] != ' ' && src.data[end] != '\n';
    LineParts parts{TextView(src.data, end + (cut ? 1 : 0)), TextView()};
    if (end == src.size) return parts;
    while (end < src.size && src.data[end] == ' ') ++end;
    size_t length = src.size - end;
    if (length > Operand::capacity) length = Operand::capacity;
    if (length > 0 && src.data[end + length - 1] == '\n') --length;
    parts.operand = TextView(src.data + end, length);
    return parts;
}

// A name is never cut: one that does not fit ends the run.
void take_name(Name& name, TextView op) { assign_name(name, op); }

// Which of `words` the operand is, letters in any case: its place, or
// `count` where it is none of them. Each setting's words are in the order
// of its values.
size_t choice_of(TextView op, const TextView* words, size_t count) {
    size_t i = 0;
    while (i < count && !equal_nocase(op, words[i])) ++i;
    return i;
}

// What a source list whose header CRC does not match gives.
void take_source_crc_check(TextView op) {
    static_assert(static_cast<int>(SourceCrcCheck::ignore) == 2);
    constexpr TextView words[] = {"WARN", "REQUIRE", "IGNORE"};
    const size_t choice = choice_of(op, words, 3);
    if (choice == 3) {
        if constexpr (!platform::logs_refused_lines) fatal("Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: %s\n", op);
        return refuse_line("Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: %s\n", op);
    }
    source_crc_check = static_cast<SourceCrcCheck>(choice);
}

void take_not_found_check(TextView op) {
    static_assert(static_cast<int>(NotFoundCheck::require) == 1);
    constexpr TextView words[] = {"WARN", "REQUIRE"};
    const size_t choice = choice_of(op, words, 2);
    if (choice == 2) {
        if constexpr (!platform::logs_refused_lines) fatal("Error, NOT_FOUND must be WARN or REQUIRE: %s\n", op);
        return refuse_line("Error, NOT_FOUND must be WARN or REQUIRE: %s\n", op);
    }
    not_found_check = static_cast<NotFoundCheck>(choice);
}

void take_unchanged_status(TextView op) {
    unsigned value = 0;
    bool usable = !op.empty() && op.size <= 3;
    for (size_t i = 0; usable && i < op.size; ++i) {
        usable = op[i] >= '0' && op[i] <= '9';
        value = value * 10 + static_cast<unsigned>(op[i] - '0');
    }
    if (!usable || value > 255) {
        if constexpr (!platform::logs_refused_lines)
            fatal("Error, UNCHANGED_STATUS must be a number from 0 to 255: %s\n", op);
        return refuse_line("Error, UNCHANGED_STATUS must be a number from 0 to 255: %s\n", op);
    }
    unchanged_status = static_cast<uint8_t>(value);
}

// KEEP n: at least the list in place and the one before it, which the
// downlinks' diff is made from.
void take_keep_count(TextView op) {
    uint16_t count = 0;
    bool number = op.size > 0 && op.size <= 4;
    for (size_t i = 0; number && i < op.size; ++i) {
        number = op[i] >= '0' && op[i] <= '9';
        count = static_cast<uint16_t>(count * 10 + (op[i] - '0'));
    }
    if (!number || count < 2) return refuse_line("Error, KEEP must be a number from 2 to 9999: %s\n", op);
    keep_count = count;
}

void take_header_style(TextView op) {
    static_assert(static_cast<int>(HeaderStyle::standard) == 1);
    constexpr TextView words[] = {"CLASSIC", "STANDARD"};
    const size_t choice = choice_of(op, words, 2);
    if (choice == 2) {
        if constexpr (!platform::logs_refused_lines) fatal("Error, HEADER must be CLASSIC or STANDARD: %s\n", op);
        return refuse_line("Error, HEADER must be CLASSIC or STANDARD: %s\n", op);
    }
    header_style = static_cast<HeaderStyle>(choice);
}

// The keywords whose operand is a name, which may be longer than a piece.
bool names_a_file(Action action) {
    return action == Action::source || action == Action::target || action == Action::log ||
           action == Action::nodediff || action == Action::targetdiff;
}

void file_operand(Action action, TextView op) {
    if (past_a_refused_line() && !names_a_file(action)) return;
    const bool include_list = action == Action::net || action == Action::region || action == Action::regioni;
    // A longer entry could never match a value as written, so it is refused
    // rather than cut short.
    if (include_list && op.size > entry_max) {
        if constexpr (!platform::logs_refused_lines) fatal("Error, entry too long in control file: %s\n", op);
        refuse_line("Error, entry too long in control file: %s\n", op);
        return;
    }
    bool kept = true;
    switch (action) {
        case Action::net: kept = add_net(op); break;
        case Action::region: kept = add_region(op); break;
        case Action::regioni: kept = add_regioni(op); break;
        case Action::source: take_name(sourcelist, op); break;
        case Action::target: take_name(targetlist, op); break;
        case Action::log: log_file_named(op); break;
        case Action::source_crc: take_source_crc_check(op); break;
        case Action::nodediff: nodediff = kept_for_the_run(op); break;
        case Action::targetdiff: targetdiff = kept_for_the_run(op); break;
        case Action::header: take_header_style(op); break;
        case Action::not_found: take_not_found_check(op); break;
        case Action::unchanged_status: take_unchanged_status(op); break;
        case Action::keep: take_keep_count(op); break;
        case Action::none: break;
    }
    if (kept) return;
    if constexpr (!platform::logs_refused_lines) fatal("Error, out of memory\n");
    refuse_line("Error, out of memory\n", op);
}

// ---- Lines and pieces ----

using Piece = FixedText<control_piece_max>;

constexpr TextView byte_order_mark = "\xEF\xBB\xBF";

bool ends_its_line(TextView piece) { return !piece.empty() && piece[piece.size - 1] == '\n'; }

TextView without_line_end(TextView piece) {
    return ends_its_line(piece) ? TextView(piece.data, piece.size - 1) : piece;
}

bool is_comment(TextView line) { return !line.empty() && (line[0] == ';' || line[0] == ' '); }

// Nothing but blanks, tabs and the line end.
bool is_blank(TextView line) {
    for (size_t i = 0; i < line.size; ++i)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return false;
    return true;
}

TextView without_leading_blanks(TextView text) {
    size_t i = 0;
    while (i < text.size && text[i] == ' ') ++i;
    return TextView(text.data + i, text.size - i);
}

// A line indented by blanks is a comment, however it goes on; where a
// keyword follows the blanks, the user most likely meant it to count.
void warn_if_indented_keyword(TextView first_piece) {
    if (first_piece.empty() || first_piece[0] != ' ') return;
    Keyword keyword;
    Operand opts;
    split_string(without_leading_blanks(first_piece), keyword, opts);
    if (action_of(keyword) != Action::none)
        warn("Warning, indented line taken as a comment: %s\n", without_line_end(first_piece));
}

// The control file a piece at a time. A piece that does not end in a line
// feed is continued by the next one, so the reader always knows where a
// line ends and never takes the rest of a long line for a line of its own.
class Pieces {
public:
    explicit Pieces(platform::File* file) : file_(file) {}

    // The file's first piece. A byte order mark, which editors that write
    // UTF-8 may put in front, is dropped and counts for nothing in its length.
    bool first(Piece& piece) {
        char* bytes = piece.storage();
        size_t length = 0;
        if (!read(bytes, byte_order_mark.size, length)) {
            piece.fill_to(0);
            return false;
        }
        if (equal_exact(TextView(bytes, length), byte_order_mark)) return next(piece);
        size_t more = 0;
        if (!ends_its_line(TextView(bytes, length))) read(bytes + length, control_piece_max - length, more);
        piece.fill_to(length + more);
        return true;
    }

    // The next piece of the file; false at the end of the data.
    bool next(Piece& piece) {
        size_t length = 0;
        const bool got = read(piece.storage(), control_piece_max, length);
        piece.fill_to(length);
        return got;
    }

    // Passes over the pieces that continue a line.
    void skip_rest(bool continued) {
        if (!continued) return;
        Piece piece;
        while (continued && next(piece)) continued = !ends_its_line(piece);
    }

private:
    bool read(char* bytes, size_t max_chars, size_t& length) {
        const platform::ReadResult got = platform::read_line(file_, bytes, max_chars, length);
        if (got == platform::ReadResult::error) fatal_io("Error reading %s", ctlname);
        if (got != platform::ReadResult::line) length = 0;
        return got == platform::ReadResult::line;
    }

    platform::File* file_;
};

// A line naming a file (SOURCELIST, LOGFILE, ...) longer than its first piece: the name is
// taken whole where the platform holds long names, and refused elsewhere.
void take_long_name(Pieces& pieces, Action action, TextView first_piece, TextView start) {
    Name name;
    name.assign(start);
    Piece piece;
    bool continued = true;
    bool fits = true;
    while (continued && pieces.next(piece)) {
        continued = !ends_its_line(piece);
        TextView more = without_line_end(piece);
        if (name.empty()) more = without_leading_blanks(more);
        if (more.empty()) continue;  // a line of exactly one piece: only its line end follows
        if (!platform::long_names_in_control_file || !name.append(more)) {
            if constexpr (!platform::logs_refused_lines) fatal("Error, line too long in control file: %s\n", first_piece);
            fits = false;
        }
    }
    if (fits) {
        file_operand(action, name);
        return;
    }
    refuse_line("Error, line too long in control file: %s\n", first_piece);
    names_whole = false;
}

// One line of the control file, from its first piece on (with its line
// end or without it: it counts for nothing here), and whether the line
// goes on past that piece.
void take_line(Pieces& pieces, TextView first_piece, bool continued) {
    LineParts parts;
    Action action = Action::none;
    if (is_comment(first_piece)) {
        warn_if_indented_keyword(first_piece);
    } else {
        parts = split_line(first_piece);
        action = action_of(parts.keyword);
        if (action == Action::none) action = long_keyword_of(first_piece, parts);
        if (action == Action::none && !is_blank(first_piece))
            warn("Warning, unknown keyword in control file: %s\n", without_line_end(first_piece));
    }
    if (continued && names_a_file(action)) {
        take_long_name(pieces, action, first_piece, parts.operand);
        return;
    }
    file_operand(action, parts.operand);
    pieces.skip_rest(continued);  // other lines are read by their first piece alone
}

}  // namespace

// The keyword is the line up to its first blank or line end, its first
// Keyword::capacity bytes at most; a keyword cut there gives its last byte
// to the operand too. The operand starts at the first byte after the
// keyword that is not a blank, and loses its line end.
void split_string(TextView src, Keyword& kw, Operand& op) {
    const LineParts parts = split_line(src);
    kw.assign(parts.keyword);
    for (size_t i = 0; i < kw.size(); ++i) kw.set(i, to_upper_ascii(kw[i]));
    op.assign(parts.operand);
}

int read_control_file() {
    if constexpr (platform::logs_refused_lines) {
        refused = false;
        names_whole = true;
    }
    platform::File* file = platform::open_file(ctlname, platform::Access::read_text);
    if (file == nullptr) control_file_missing();
    Pieces pieces(file);
    Piece dataline;
    for (bool more = pieces.first(dataline); more; more = pieces.next(dataline)) {
        take_line(pieces, dataline, !ends_its_line(dataline));
        // Where a long control file is likely, the lines that lie whole in
        // the file's buffer are taken there, without a copy.
        TextView line;
        while (platform::index_include_lists && platform::line_in_place(file, control_piece_max, line))
            take_line(pieces, line, false);
    }
    platform::close_file(file);  // read only: nothing is lost if closing fails
    if (!log_control_file_read(!past_a_refused_line() || names_whole) || past_a_refused_line()) return 0;
    return valid_config_check() != 0 ? 1 : 0;
}

TextView folder_of(TextView path) {
    const TextView folder = platform::folder_part(path);
    return folder.empty() ? TextView(".") : folder;
}

void report_cannot_create(TextView name, platform::OutputStatus status) {
    if (status == platform::OutputStatus::not_a_file) {
        err_printf("Error can't create %s\n", name);
    } else if (status == platform::OutputStatus::read_only) {
        err_printf("Error, %s is read-only\n", name);
    } else if (status == platform::OutputStatus::name_too_long) {
        err_printf("Error, name too long: %s\n", name);
    } else if (status == platform::OutputStatus::folder_refused) {
        report_io("Error can't create %s", folder_of(name));
    } else {
        report_io("Error can't create %s", name);
    }
}

[[noreturn]] void directory_unreadable(TextView pattern) { fatal_io("Error reading %s", folder_of(pattern)); }

void check_search(int result, TextView pattern, const platform::ffblk& record) {
    if (result == platform::search_failed) directory_unreadable(pattern);
    if (result == platform::search_name_too_long) name_too_long(pattern);
    if (result == platform::search_entry_unreadable) {
        Name entry;
        assign_name(entry, platform::folder_part(pattern));
        append_name(entry, view_of(record.ff_name));
        fatal_io("Error reading %s", entry);
    }
}

int valid_config_check() {
    // A diff of lists whose header no applier can check is of no use.
    if (!targetdiff.empty() && header_style != HeaderStyle::standard) {
        err_printf("Error, TARGETDIFF needs HEADER STANDARD\n");
        return 0;
    }
    Name testfname;
    platform::ffblk found;
    assign_name(testfname, sourcelist);
    append_name(testfname, ".*");
    const int first = platform::findfirst(testfname, &found, 0);
    check_search(first, testfname, found);
    if (first != 0) {
        err_printf("Error, unable to open source list %s\n", sourcelist);
        return 0;
    }
    platform::findclose(&found);

    // Made only where nothing stands under that name: an existing file there
    // (the source, the control file, anything) is never emptied.
    switch (platform::create_check_file(targetlist)) {
        case platform::CheckFile::failed: report_io("Error, unable to create target list %s", targetlist); return 0;
        // Whether it stood there or this check could not remove it again,
        // an empty file rests under the base name.
        case platform::CheckFile::left:
        case platform::CheckFile::stood_empty:
            warn("Warning, empty file %s beside the short list: a mailer given that name reads it instead\n",
                 targetlist);
            break;
        case platform::CheckFile::made:
        case platform::CheckFile::stood: break;
    }

    if (!regions_or_nets_named()) {
        err_printf("Error, no regions or nets specified!\n");
        return 0;
    }
    return 1;
}
