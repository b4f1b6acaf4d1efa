#include "pvconfig.h"

#include <new>

#include "names.h"
#include "output.h"
#include "platform/words.h"

namespace {

constexpr size_t entry_max = Entry::capacity;

// Counts the include entries read, across the three lists.
platform::uword entries_appended = 0;

// An entry "Z:N", Z one or more digits, names the value N under zone Z only:
// the length of Z, or 0 for an entry that names no zone. Taken from the
// text the entry is made of, not from the node's copy of it, which its
// stores may not have reached yet.
uint8_t zone_size_of(TextView entry) {
    size_t colon = 0;
    if (platform::index_include_lists && entry.size >= 8)
        colon = platform::words::first_marked(platform::words::non_digits(platform::words::load(entry.data)));
    while (colon < entry.size && static_cast<unsigned char>(entry[colon] - '0') <= 9) ++colon;
    return colon > 0 && colon < entry.size && entry[colon] == ':' ? static_cast<uint8_t>(colon) : 0;
}

// Where include lists may be long (the platforms that index them), the
// nodes of all three lists come from blocks of many at a time, one
// allocation a block, and each is found again by its `order` alone: the
// index holds that number, not a pointer.
class NodeBlocks {
public:
    static constexpr size_t node_size = sizeof(netnames);
    static_assert(sizeof(regionnames) == node_size && sizeof(rgninames) == node_size);

    // Room for the node numbered `order`, the next one after all taken
    // so far; null when memory ran out.
    void* take(platform::uword order) {
        const size_t block = order / per_block;
        if (block == count_ && !add_block()) return nullptr;
        return at(order);
    }

    void* at(platform::uword order) const { return blocks_[order / per_block] + order % per_block * node_size; }

private:
    static constexpr size_t per_block = 2048;

    bool add_block() {
        if (count_ == capacity_) {
            // The old directory is left behind: nothing in the run is freed.
            const size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
            auto** blocks = static_cast<unsigned char**>(platform::allocate(capacity * sizeof(unsigned char*)));
            if (blocks == nullptr) return false;
            for (size_t i = 0; i < count_; ++i) blocks[i] = blocks_[i];
            blocks_ = blocks;
            capacity_ = capacity;
        }
        blocks_[count_] = count_ < small_blocks ? static_cast<unsigned char*>(platform::allocate(block_bytes)) : from_arena();
        if (blocks_[count_] == nullptr) return false;
        ++count_;
        return true;
    }

    // Past the first blocks, 32 at a time (2 MiB), which a platform may
    // give in larger pages that cost fewer faults.
    static constexpr size_t block_bytes = per_block * node_size;
    static constexpr size_t small_blocks = 8;
    static constexpr size_t arena_blocks = 32;

    unsigned char* from_arena() {
        if (arena_left_ == 0) {
            arena_ = static_cast<unsigned char*>(platform::allocate(arena_blocks * block_bytes));
            if (arena_ == nullptr) return nullptr;
            arena_left_ = arena_blocks;
        }
        --arena_left_;
        unsigned char* const block = arena_;
        arena_ += block_bytes;
        return block;
    }

    unsigned char** blocks_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    unsigned char* arena_ = nullptr;
    size_t arena_left_ = 0;
};

NodeBlocks node_blocks;

template <class Node, Entry Node::*Text>
void append_node(Node*& start, Node*& end, Node*& cursor, TextView st) {
    void* memory = platform::index_include_lists ? node_blocks.take(entries_appended)
                                                 : platform::allocate(sizeof(Node));
    if (memory == nullptr) fatal("Error, out of memory\n");
    Node* node = new (memory) Node{};
    cursor = node;
    if (start == nullptr) {
        start = node;
    } else {
        end->next = node;
    }
    end = node;
    const TextView entry = head(st, entry_max);
    if (platform::index_include_lists) {
        // Without a library call for a text of a few bytes, many thousands of times.
        platform::words::copy_short((node->*Text).storage(), entry.data, entry.size);
        (node->*Text).fill_to(entry.size);
    } else {
        (node->*Text).assign(entry);
    }
    node->next = nullptr;
    node->zone_size = zone_size_of(entry);
    node->order = entries_appended++;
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

enum class Action { none, net, region, regioni, source, target, log, nodediff, targetdiff, header, source_crc };

struct KeywordRow {
    TextView keyword;
    Action action;
};

constexpr TextView net_keyword = "INCLUDE_NET";
constexpr TextView region_keyword = "INCLUDE_REGION";
constexpr TextView regioni_keyword = "INCL_REGN_INDP";

constexpr KeywordRow keyword_table[] = {
    {net_keyword, Action::net},     {region_keyword, Action::region}, {regioni_keyword, Action::regioni},
    {"SOURCELIST", Action::source}, {"TARGETLIST", Action::target},   {"LOGFILE", Action::log},
    {"SOURCE_CRC", Action::source_crc},
    {"NODEDIFF", Action::nodediff}, {"TARGETDIFF", Action::targetdiff}, {"HEADER", Action::header},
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

// What a source list whose header CRC does not match gives.
void take_source_crc_check(TextView op) {
    constexpr struct {
        TextView word;
        SourceCrcCheck check;
    } choices[] = {{"WARN", SourceCrcCheck::warn}, {"REQUIRE", SourceCrcCheck::require}, {"IGNORE", SourceCrcCheck::ignore}};
    for (const auto& choice : choices)
        if (equal_nocase(op, choice.word)) {
            source_crc_check = choice.check;
            return;
        }
    fatal("Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: %s\n", op);
}

void take_header_style(TextView op) {
    if (equal_nocase(op, "CLASSIC")) {
        header_style = HeaderStyle::classic;
    } else if (equal_nocase(op, "STANDARD")) {
        header_style = HeaderStyle::standard;
    } else {
        fatal("Error, HEADER must be CLASSIC or STANDARD: %s\n", op);
    }
}

// The keywords whose operand is a name, which may be longer than a piece.
bool names_a_file(Action action) {
    return action == Action::source || action == Action::target || action == Action::log ||
           action == Action::nodediff || action == Action::targetdiff;
}

void file_operand(Action action, TextView op) {
    const bool include_list = action == Action::net || action == Action::region || action == Action::regioni;
    // A longer entry could never match a value as written, so it is refused
    // rather than cut short.
    if (include_list && op.size > entry_max) fatal("Error, entry too long in control file: %s\n", op);
    switch (action) {
        case Action::net: add_net(op); break;
        case Action::region: add_region(op); break;
        case Action::regioni: add_regioni(op); break;
        case Action::source: take_name(sourcelist, op); break;
        case Action::target: take_name(targetlist, op); break;
        case Action::log: log_file_named(op); break;
        case Action::source_crc: take_source_crc_check(op); break;
        case Action::nodediff: nodediff = kept_for_the_run(op); break;
        case Action::targetdiff: targetdiff = kept_for_the_run(op); break;
        case Action::header: take_header_style(op); break;
        case Action::none: break;
    }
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
    while (continued && pieces.next(piece)) {
        continued = !ends_its_line(piece);
        TextView more = without_line_end(piece);
        if (name.empty()) more = without_leading_blanks(more);
        if (more.empty()) continue;  // a line of exactly one piece: only its line end follows
        if (!platform::long_names_in_control_file || !name.append(more))
            fatal("Error, line too long in control file: %s\n", first_piece);
    }
    file_operand(action, name);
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

void add_net(TextView st) { append_node<netnames, &netnames::net>(nets_start, nets_end, nets, st); }
void add_region(TextView st) {
    append_node<regionnames, &regionnames::region>(regions_start, regions_end, regions, st);
}
void add_regioni(TextView st) { append_node<rgninames, &rgninames::region>(regnis_start, regnis_end, regnis, st); }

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
    return valid_config_check() != 0 ? 1 : 0;
}

TextView folder_of(TextView path) {
    const TextView folder = platform::folder_part(path);
    return folder.empty() ? TextView(".") : folder;
}

void report_cannot_create(TextView name, platform::OutputStatus status) {
    if (status == platform::OutputStatus::not_a_file) {
        err_printf("Error can't create %s\n", name);
    } else if (status == platform::OutputStatus::folder_refused) {
        report_io("Error can't create %s", folder_of(name));
    } else {
        report_io("Error can't create %s", name);
    }
}

[[noreturn]] void directory_unreadable(TextView pattern) { fatal_io("Error reading %s", folder_of(pattern)); }

int valid_config_check() {
    // A diff of lists whose header no applier can check is of no use.
    if (!targetdiff.empty() && header_style != HeaderStyle::standard) {
        err_printf("Error, TARGETDIFF needs HEADER STANDARD\n");
        return 0;
    }
    if (!targetdiff.empty() && !platform::makes_target_diffs) {
        err_printf("Error, TARGETDIFF is not made by this build\n");
        return 0;
    }
    Name testfname;
    platform::ffblk found;
    assign_name(testfname, sourcelist);
    append_name(testfname, ".*");
    const int first = platform::findfirst(testfname, &found, 0);
    if (first == platform::search_failed) directory_unreadable(testfname);
    if (first == platform::search_name_too_long) name_too_long(testfname);
    if (first != 0) {
        err_printf("Error, unable to open source list %s\n", sourcelist);
        return 0;
    }
    platform::findclose(&found);

    // Made only where nothing stands under that name: an existing file there
    // (the source, the control file, anything) is never emptied.
    switch (platform::create_check_file(targetlist)) {
        case platform::CheckFile::failed: report_io("Error, unable to create target list %s", targetlist); return 0;
        case platform::CheckFile::stood_empty:
            warn("Warning, empty file %s beside the short list: a mailer given that name reads it instead\n",
                 targetlist);
            break;
        case platform::CheckFile::made:
        case platform::CheckFile::stood: break;
    }

    if (nets_start == nullptr && regions_start == nullptr) {
        err_printf("Error, no regions or nets specified!\n");
        return 0;
    }
    return 1;
}

// ---- Lookups of the scan ----

namespace {

// The value N of an entry "Z:N", or the whole of an entry without a zone.
template <class Node, Entry Node::*Text>
TextView value_of(const Node& node) {
    const TextView text = node.*Text;
    const size_t at = node.zone_size == 0 ? 0 : node.zone_size + 1u;
    return TextView(text.data + at, text.size - at);
}

template <class Node, Entry Node::*Text>
bool matches(const Node& node, TextView zone, TextView value) {
    if (!equal_nocase(value_of<Node, Text>(node), value)) return false;
    return node.zone_size == 0 || equal_nocase(head(node.*Text, node.zone_size), zone);
}

// Marks `node` found where it matches; `first` keeps the first match.
template <class Node, Entry Node::*Text>
void mark_match(Node* node, TextView zone, TextView value, Node*& first) {
    if (!matches<Node, Text>(*node, zone, value)) return;
    node->found = true;
    if (first == nullptr) first = node;
}

// Walks the whole list, so that every entry that matches is marked (a net may
// be listed twice, or with and without its zone); the cursor is left on the
// first match.
template <class Node, Entry Node::*Text>
bool walk_listed(Node* start, Node*& cursor, TextView zone, TextView value) {
    Node* first = nullptr;
    for (Node* node = start; node != nullptr; node = node->next) mark_match<Node, Text>(node, zone, value, first);
    cursor = first;
    return first != nullptr;
}

// The values, without their case, hashed the same for entries and lookups:
// each byte with its 0x20 bit set, which makes a letter's two cases one
// (and some other bytes too, which only costs a probe). A value is taken
// in words: its first eight bytes and its last eight (four and four for
// a shorter one), and every word between. The closing mix spreads values
// that differ only in their last digits (net numbers in a row) over the
// whole table, so that probes stay short.
uint32_t value_hash(TextView value) {
    using platform::words::load;
    constexpr uint64_t fold = 0x2020202020202020u;
    const char* bytes = value.data;
    const size_t size = value.size;
    uint64_t first = 0;
    uint64_t last = 0;
    if (size >= 8) {
        first = load(bytes);
        last = load(bytes + size - 8);
        for (size_t i = 8; i + 8 < size; i += 8) first = ((first | fold) ^ (load(bytes + i) | fold)) * 0x9E3779B97F4A7C15u;
    } else if (size >= 4) {
        uint32_t half = 0;
        __builtin_memcpy(&half, bytes, 4);
        first = half;
        __builtin_memcpy(&half, bytes + size - 4, 4);
        last = half;
    } else if (size > 0) {
        const auto byte = [bytes](size_t i) { return uint64_t{static_cast<unsigned char>(bytes[i])}; };
        first = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
    }
    uint64_t hash = (first | fold) * 0x9E3779B97F4A7C15u ^ ((last | fold) + size) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

// A value as a list writes a number (one to nine digits, with no zero in
// front unless it is the whole value) and that number. For these values,
// and only for them, the same number is the same text.
bool as_number(TextView value, uint32_t& number) {
    if (value.size == 0 || value.size > 9 || (value[0] == '0' && value.size > 1)) return false;
    uint32_t n = 0;
    for (size_t i = 0; i < value.size; ++i) {
        const auto digit = static_cast<unsigned char>(value[i] - '0');
        if (digit > 9) return false;
        n = n * 10 + digit;
    }
    number = n;
    return true;
}

// The entries of one list whose value is a number, as pairs of the number
// and the node's `order`, in rising order of the number and in list order
// where two are the same. The scan asks for numbers nearly in rising order
// (a list gives its regions and nets so), so each search starts where the
// last one ended and steps out from there by 1, 2, 4...: a lookup reads a
// few pairs next to the last ones, which the cache still holds, where a
// place found by a hash would be a miss for nearly every lookup once the
// list is long.
class NumberedEntries {
public:
    struct Pair {
        uint32_t number;
        platform::uword order;
    };

    // Room for `capacity` pairs; false when memory ran out.
    bool start(size_t capacity) {
        pairs_ = static_cast<Pair*>(platform::allocate(capacity * sizeof(Pair)));
        size_ = 0;
        rising_ = true;
        last_ = 0;
        return pairs_ != nullptr;
    }

    void add(uint32_t number, platform::uword order) {
        if (size_ > 0 && number < pairs_[size_ - 1].number) rising_ = false;
        pairs_[size_++] = Pair{number, order};
    }

    // Sorts the pairs unless they came in order (as in most control
    // files); false when memory ran out.
    bool finish() { return rising_ || sort(); }

    size_t size() const { return size_; }
    const Pair& operator[](size_t i) const { return pairs_[i]; }

    // The first pair whose number is `number` or more (size() where none is).
    size_t first_from(uint32_t number) {
        // [low, high] holds the answer: the pairs before `low` are below
        // the number, those from `high` on are not.
        size_t low = 0;
        size_t high = size_;
        const size_t at = last_;
        if (at < size_ && pairs_[at].number < number) {
            low = at + 1;
            for (size_t step = 1; at + step < size_; step *= 2) {
                if (pairs_[at + step].number >= number) {
                    high = at + step;
                    break;
                }
                low = at + step + 1;
            }
        } else {
            high = at;
            for (size_t step = 1; step <= at; step *= 2) {
                if (pairs_[at - step].number < number) {
                    low = at - step + 1;
                    break;
                }
                high = at - step;
            }
        }
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (pairs_[middle].number < number) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        last_ = low;
        return low;
    }

private:
    // A stable radix sort, ten bits a pass: every number is below 2^30.
    bool sort() {
        auto* other = static_cast<Pair*>(platform::allocate(size_ * sizeof(Pair)));
        if (other == nullptr) return false;
        constexpr unsigned digit_bits = 10;
        constexpr uint32_t digit_mask = (1u << digit_bits) - 1;
        for (unsigned shift = 0; shift < 30; shift += digit_bits) {
            uint32_t starts[1u << digit_bits] = {};
            for (size_t i = 0; i < size_; ++i) ++starts[pairs_[i].number >> shift & digit_mask];
            uint32_t sum = 0;
            for (uint32_t& at : starts) {
                const uint32_t count = at;
                at = sum;
                sum += count;
            }
            for (size_t i = 0; i < size_; ++i) other[starts[pairs_[i].number >> shift & digit_mask]++] = pairs_[i];
            Pair* const sorted = other;
            other = pairs_;
            pairs_ = sorted;
        }
        return true;
    }

    Pair* pairs_ = nullptr;
    size_t size_ = 0;
    bool rising_ = true;
    size_t last_ = 0;  // where the last search ended
};

// The index over one include list: its numbered entries (nearly all of
// them, in any real control file) as NumberedEntries, the others in a
// hash table of open addressing over the nodes' numbers, put in list
// order, so that the entries of one value come up in list order too. Made
// at the first lookup and again whenever the list has changed since (its
// first or last node is another).
template <class Node, Entry Node::*Text>
class ListIndex {
public:
    // False where there is no index (memory ran out): then the list is walked.
    bool ready_for(const Node* start, const Node* end) {
        if (start == indexed_start_ && end == indexed_end_ && ready_) return true;
        indexed_start_ = start;
        indexed_end_ = end;
        ready_ = build(start, end);
        return ready_;
    }

    // The same marks and answer as walk_listed.
    bool mark_listed(Node*& cursor, TextView zone, TextView value) {
        Node* first = nullptr;
        uint32_t number = 0;
        if (as_number(value, number)) {
            for (size_t i = numbered_.first_from(number); i < numbered_.size() && numbered_[i].number == number; ++i)
                mark_match<Node, Text>(node_at(numbered_[i].order), zone, value, first);
        } else if (slot_count_ > 0) {
            const uint32_t hash = value_hash(value);
            if (may_hold(hash))
                for (size_t i = slot_of(hash); slots_[i].number != 0; i = following(i))
                    if (slots_[i].hash == hash) mark_match<Node, Text>(node_at(slots_[i].number - 1u), zone, value, first);
        }
        cursor = first;
        return first != nullptr;
    }

private:
    // The hash beside the node's number, so that a probe past other values
    // never touches their nodes. The number is the node's `order` plus
    // one: 0 marks a free slot.
    struct Slot {
        uint32_t hash;
        platform::uword number;
    };

    static Node* node_at(platform::uword order) { return static_cast<Node*>(node_blocks.at(order)); }

    // A bit a hash, of the hash's top bits: one bit in eight or fewer is
    // set, so that most of the values a list holds that no entry names are
    // turned away here, in a table small enough to stay in the cache,
    // without a probe of the large one.
    bool may_hold(uint32_t hash) const {
        const uint32_t bit = hash >> filter_shift_;
        return (filter_[bit / 32] >> (bit % 32) & 1u) != 0;
    }

    // The slot from the hash's low bits (the filter takes its top ones),
    // scaled to a table of any size.
    size_t slot_of(uint32_t hash) const {
        const uint32_t turned = hash << 16 | hash >> 16;
        return static_cast<size_t>((uint64_t{turned} * slot_count_) >> 32);
    }

    size_t following(size_t i) const { return i + 1 == slot_count_ ? 0 : i + 1; }

    bool build(const Node* start, const Node* end) {
        // The numbers between the first node and the last: the list's
        // length, or more where the lists were read in turns.
        const size_t count = start == nullptr ? 0 : end->order - start->order + 1u;
        if (!numbered_.start(count)) return false;
        size_t others = 0;
        for (const Node* node = start; node != nullptr; node = node->next) {
            uint32_t number = 0;
            if (as_number(value_of<Node, Text>(*node), number)) {
                numbered_.add(number, node->order);
            } else {
                ++others;
            }
        }
        slot_count_ = 0;
        return numbered_.finish() && (others == 0 || hash_others(start, others));
    }

    bool hash_others(const Node* start, size_t count) {
        slot_count_ = count + count / 2 + 16;  // at most two thirds full: short probes
        size_t filter_bits = 256;
        while (filter_bits < 8 * count) filter_bits *= 2;  // 8 bits an entry or more
        slots_ = static_cast<Slot*>(platform::allocate(slot_count_ * sizeof(Slot)));
        filter_ = static_cast<uint32_t*>(platform::allocate(filter_bits / 8));
        if (slots_ == nullptr || filter_ == nullptr) return false;  // memory the run will not get back anyway
        filter_shift_ = 32;
        for (size_t bits = 1; bits < filter_bits; bits *= 2) --filter_shift_;
        for (size_t i = 0; i < slot_count_; ++i) slots_[i] = Slot{0, 0};
        for (size_t i = 0; i < filter_bits / 32; ++i) filter_[i] = 0;
        // The nodes go in in list order, each some nodes after its slot was
        // asked for: in a large table nearly every slot is a cache miss,
        // and this way the misses overlap.
        constexpr size_t ahead = 16;
        Slot waiting[ahead];
        size_t hashed = 0;
        for (const Node* node = start; node != nullptr; node = node->next) {
            const TextView value = value_of<Node, Text>(*node);
            uint32_t number = 0;
            if (as_number(value, number)) continue;
            if (hashed >= ahead) put(waiting[hashed % ahead]);
            const uint32_t hash = value_hash(value);
            __builtin_prefetch(&slots_[slot_of(hash)], 1);
            waiting[hashed % ahead] = Slot{hash, static_cast<platform::uword>(node->order + 1u)};
            ++hashed;
        }
        for (size_t i = hashed > ahead ? hashed - ahead : 0; i < hashed; ++i) put(waiting[i % ahead]);
        return true;
    }

    void put(Slot slot) {
        size_t i = slot_of(slot.hash);
        while (slots_[i].number != 0) i = following(i);
        slots_[i] = slot;
        const uint32_t bit = slot.hash >> filter_shift_;
        filter_[bit / 32] |= uint32_t{1} << (bit % 32);
    }

    const Node* indexed_start_ = nullptr;
    const Node* indexed_end_ = nullptr;
    bool ready_ = false;
    NumberedEntries numbered_;
    Slot* slots_ = nullptr;
    size_t slot_count_ = 0;  // 0 where every entry is numbered
    uint32_t* filter_ = nullptr;
    unsigned filter_shift_ = 32;
};

ListIndex<netnames, &netnames::net> net_index;
ListIndex<regionnames, &regionnames::region> region_index;
ListIndex<rgninames, &rgninames::region> regioni_index;

template <class Node, Entry Node::*Text>
bool mark_listed(ListIndex<Node, Text>& index, Node* start, Node* end, Node*& cursor, TextView zone,
                 TextView value) {
    if (platform::index_include_lists && index.ready_for(start, end))
        return index.mark_listed(cursor, zone, value);
    return walk_listed<Node, Text>(start, cursor, zone, value);
}


}  // namespace

bool net_listed(TextView zone, TextView value) {
    return mark_listed(net_index, nets_start, nets_end, nets, zone, value);
}
bool region_listed(TextView zone, TextView value) {
    return mark_listed(region_index, regions_start, regions_end, regions, zone, value);
}
bool regioni_listed(TextView zone, TextView value) {
    return mark_listed(regioni_index, regnis_start, regnis_end, regnis, zone, value);
}

bool net_listed_by_walk(TextView zone, TextView value) {
    return walk_listed<netnames, &netnames::net>(nets_start, nets, zone, value);
}

void warn_unfound_entries(TextView source_name) {
    // Each list is in the file's order; the three are merged by `order`.
    constexpr platform::uword none = static_cast<platform::uword>(~0u);
    const netnames* net = nets_start;
    const regionnames* region = regions_start;
    const rgninames* regioni = regnis_start;
    BulkWarnings unfound("Warning, not found in %s: %s %s\n");
    for (;;) {
        const platform::uword b = region != nullptr ? region->order : none;
        const platform::uword c = regioni != nullptr ? regioni->order : none;
        // The nets before the next entry of the other two lists in one run:
        // a long control file is most likely a long list of nets.
        bool again = false;  // the warning before was of a net too
        for (const platform::uword next_other = b < c ? b : c; net != nullptr && net->order < next_other; net = net->next) {
            if (net->found) continue;
            if (platform::index_include_lists && again) {
                unfound.warn_again(net->net);
            } else {
                unfound.warn(source_name, net_keyword, net->net);
            }
            again = true;
        }
        if (b == none && c == none) return;
        if (b < c) {
            if (!region->found) unfound.warn(source_name, region_keyword, region->region);
            region = region->next;
        } else {
            if (!regioni->found) unfound.warn(source_name, regioni_keyword, regioni->region);
            regioni = regioni->next;
        }
    }
}
