#include "pvmakediff.h"

#include "CALC_CRC.h"
#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvdiff.h"
#include "pvfamily.h"
#include "pvlines.h"

// ---- The edit ----
//
// Myers' O(ND) algorithm in its linear-space form, on lists cut down first:
// the common head and tail are kept as they are, and lines with no equal in
// the other list are deleted or inserted outright, so that a week in which
// many lines changed leaves little to search. Where the search between two
// points still costs more than `cost_limit` steps, it splits at the point it
// reached furthest instead of at the middle snake: the edit stays right and
// may be longer. Every table lives in big blocks, so that each build runs
// this same code on the same lines and writes the same diff.

namespace {

// 32-bit entries in a big block, in place where the program reaches the
// block directly and a copy at a time elsewhere.
class Table {
public:
    Table() = default;
    ~Table() { platform::big_free(block_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    bool allocate(uint32_t entries) {
        if (entries > 0x3FFFFFFFu) return false;
        block_ = platform::big_allocate(entries * 4);
        if constexpr (platform::big_blocks_near) {
            if (block_ != nullptr) near_ = static_cast<uint32_t*>(platform::big_address(block_));
        }
        return block_ != nullptr;
    }
    uint32_t get(uint32_t i) const {
        if constexpr (platform::big_blocks_near) {
            return near_[i];
        } else {
            uint32_t value;
            platform::big_read(block_, i * 4, &value, 4);
            return value;
        }
    }
    void set(uint32_t i, uint32_t value) {
        if constexpr (platform::big_blocks_near) {
            near_[i] = value;
        } else {
            platform::big_write(block_, i * 4, &value, 4);
        }
    }
    void fill(uint32_t from, uint32_t to, uint32_t value) {
        for (uint32_t i = from; i < to; ++i) set(i, value);
    }
    bool bit(uint32_t i) const { return ((get(i >> 5) >> (i & 31)) & 1) != 0; }
    void set_bit(uint32_t i) { set(i >> 5, get(i >> 5) | (uint32_t{1} << (i & 31))); }

private:
    platform::BigBlock* block_ = nullptr;
    uint32_t* near_ = nullptr;
};

uint32_t words_for_bits(uint32_t bits) { return (bits >> 5) + 1; }

// Runs of deletes and inserts joined up to each kept run, which is joined
// with the next while nothing lies between them: each change is one D and
// one A, each kept run one C.
class Joiner {
public:
    explicit Joiner(EditSink& sink) : sink_(sink) {}
    void change(uint32_t deleted, uint32_t inserted) {
        if (deleted == 0 && inserted == 0) return;
        flush_kept();
        deleted_ += deleted;
        inserted_ += inserted;
    }
    void keep(uint32_t lines) {
        if (lines == 0) return;
        flush_change();
        kept_ += lines;
    }
    void finish() {
        flush_kept();
        flush_change();
    }

private:
    void flush_change() {
        if (deleted_ != 0 || inserted_ != 0) sink_.change(deleted_, inserted_);
        deleted_ = inserted_ = 0;
    }
    void flush_kept() {
        if (kept_ != 0) sink_.keep(kept_);
        kept_ = 0;
    }

    EditSink& sink_;
    uint32_t deleted_ = 0, inserted_ = 0, kept_ = 0;
};

// One list's side of the cut: which of its lines stayed in the search
// (a bit each), walked in order to give the search's lines back their
// places in the whole list.
class Side {
public:
    Side(Table& hashes, Table& stayed) : hashes_(hashes), stayed_(stayed) {}

    // Keeps the lines [from, to) whose hash `seen` may hold, packed from
    // `from` on; the count kept.
    uint32_t cut(uint32_t from, uint32_t to, const Table& seen, uint32_t shift) {
        begin_ = from;
        end_ = to;
        stayed_.fill(0, words_for_bits(to - from), 0);
        uint32_t kept = 0;
        for (uint32_t i = from; i < to; ++i) {
            const uint32_t hash = hashes_.get(i);
            if (!may_hold(seen, shift, hash)) continue;
            stayed_.set_bit(i - from);
            hashes_.set(from + kept++, hash);
        }
        return kept;
    }

    // Marks the hashes of the packed lines [from, from + count) in `seen`.
    void mark(uint32_t from, uint32_t count, Table& seen, uint32_t shift) const {
        for (uint32_t i = from; i < from + count; ++i) {
            const uint32_t hash = hashes_.get(i);
            seen.set_bit(probe(hash, 0x9E3779B1u, shift));
            seen.set_bit(probe(hash, 0x85EBCA77u, shift));
        }
    }

    // Lines of the whole list passed before the search's line number
    // `index` (counted from the cut's start), which is passed too.
    uint32_t lines_before(uint32_t index) {
        uint32_t passed = 0;
        while (searched_ < index || !stayed_.bit(at_ - begin_)) {
            if (stayed_.bit(at_ - begin_)) ++searched_;
            ++at_, ++passed;
        }
        ++at_, ++searched_;
        return passed;
    }
    uint32_t lines_left() const { return end_ - at_; }
    void start() { at_ = begin_, searched_ = 0; }

private:
    static uint32_t probe(uint32_t hash, uint32_t factor, uint32_t shift) { return (hash * factor) >> shift; }
    static bool may_hold(const Table& seen, uint32_t shift, uint32_t hash) {
        return seen.bit(probe(hash, 0x9E3779B1u, shift)) && seen.bit(probe(hash, 0x85EBCA77u, shift));
    }

    Table& hashes_;
    Table& stayed_;
    uint32_t begin_ = 0, end_ = 0, at_ = 0, searched_ = 0;
};

// The tables of one comparison, all taken before anything is written.
struct Tables {
    Table old_hashes, new_hashes, old_stayed, new_stayed, seen, diagonals;
    uint32_t seen_shift = 0;

    bool allocate(uint32_t old_count, uint32_t new_count, uint32_t cost_limit) {
        // Some 16 bits a line of the longer list: a line with no equal
        // stays in the search by chance about one time in 70.
        const uint32_t longer = old_count > new_count ? old_count : new_count;
        uint32_t seen_bits_log = 6;
        while (seen_bits_log < 31 && (uint32_t{1} << seen_bits_log) / 16 < longer) ++seen_bits_log;
        seen_shift = 32 - seen_bits_log;
        return old_hashes.allocate(old_count) && new_hashes.allocate(new_count) &&
               old_stayed.allocate(words_for_bits(old_count)) && new_stayed.allocate(words_for_bits(new_count)) &&
               seen.allocate(words_for_bits(uint32_t{1} << seen_bits_log)) &&
               diagonals.allocate(4 * cost_limit + 4);
    }
};

class Differ {
public:
    Differ(Tables& tables, uint32_t cost_limit, EditSink& sink)
        : a_(tables.old_hashes), b_(tables.new_hashes), diagonals_(tables.diagonals), tables_(tables),
          old_side_(tables.old_hashes, tables.old_stayed), new_side_(tables.new_hashes, tables.new_stayed),
          limit_(static_cast<int32_t>(cost_limit)), out_(sink) {}

    void run(uint32_t n, uint32_t m) {
        uint32_t head = 0;
        while (head < n && head < m && a_.get(head) == b_.get(head)) ++head;
        uint32_t tail = 0;
        while (tail < n - head && tail < m - head && a_.get(n - tail - 1) == b_.get(m - tail - 1)) ++tail;
        out_.keep(head);
        Table& seen = tables_.seen;
        const uint32_t shift = tables_.seen_shift;
        const uint32_t seen_words = words_for_bits(uint32_t{1} << (32 - shift));
        seen.fill(0, seen_words, 0);
        new_side_.mark(head, m - tail - head, seen, shift);
        const uint32_t old_left = old_side_.cut(head, n - tail, seen, shift);
        seen.fill(0, seen_words, 0);
        old_side_.mark(head, old_left, seen, shift);
        const uint32_t new_left = new_side_.cut(head, m - tail, seen, shift);
        old_side_.start();
        new_side_.start();
        solve(head, head + old_left, head, head + new_left);
        flush();
        out_.change(old_side_.lines_left(), new_side_.lines_left());
        out_.keep(tail);
        out_.finish();
    }

private:
    void solve(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
        uint32_t prefix = 0;
        while (a0 + prefix < a1 && b0 + prefix < b1 && a_.get(a0 + prefix) == b_.get(b0 + prefix)) ++prefix;
        kept(prefix);
        a0 += prefix;
        b0 += prefix;
        uint32_t suffix = 0;
        while (a1 - suffix > a0 && b1 - suffix > b0 && a_.get(a1 - suffix - 1) == b_.get(b1 - suffix - 1)) ++suffix;
        a1 -= suffix;
        b1 -= suffix;
        uint32_t x = 0, y = 0;
        if (a0 != a1 && b0 != b1 && middle_snake(a0, a1 - a0, b0, b1 - b0, x, y)) {
            solve(a0, a0 + x, b0, b0 + y);
            solve(a0 + x, a1, b0 + y, b1);
        } else {
            changed(a1 - a0, b1 - b0);
        }
        kept(suffix);
    }

    int32_t forward(int32_t k) const { return static_cast<int32_t>(diagonals_.get(static_cast<uint32_t>(k))); }
    int32_t backward(int32_t k) const {
        return static_cast<int32_t>(diagonals_.get(static_cast<uint32_t>(2 * limit_ + 2 + k)));
    }
    void set_forward(int32_t k, int32_t x) { diagonals_.set(static_cast<uint32_t>(k), static_cast<uint32_t>(x)); }
    void set_backward(int32_t k, int32_t x) {
        diagonals_.set(static_cast<uint32_t>(2 * limit_ + 2 + k), static_cast<uint32_t>(x));
    }

    // A point (x, y) on a shortest edit path through the lists a[a0..a0+n)
    // and b[b0..b0+m), where the forward and the backward search meet; or,
    // past the cost limit, the point either search reached furthest. False
    // where neither gives a point inside.
    bool middle_snake(uint32_t a0, uint32_t n, uint32_t b0, uint32_t m, uint32_t& sx, uint32_t& sy) {
        const int32_t N = static_cast<int32_t>(n), M = static_cast<int32_t>(m);
        const int32_t whole_d = (N + M + 1) / 2;
        const int32_t max_d = whole_d < limit_ ? whole_d : limit_;
        const int32_t offset = max_d;
        const int32_t length = 2 * max_d + 2;
        for (int32_t i = 0; i < length; ++i) set_forward(i, -1), set_backward(i, -1);
        set_forward(offset + 1, 0);
        set_backward(offset + 1, 0);
        const int32_t delta = N - M;
        const bool front = (delta & 1) != 0;
        int32_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        int32_t forward_best = -1, forward_x = 0, backward_best = -1, backward_x = 0, backward_k = 0, forward_k = 0;
        for (int32_t d = 0; d < max_d; ++d) {
            for (int32_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int32_t k1o = offset + k1;
                int32_t x1 = (k1 == -d || (k1 != d && forward(k1o - 1) < forward(k1o + 1))) ? forward(k1o + 1)
                                                                                          : forward(k1o - 1) + 1;
                int32_t y1 = x1 - k1;
                while (x1 < N && y1 < M && a_.get(a0 + x1) == b_.get(b0 + y1)) ++x1, ++y1;
                set_forward(k1o, x1);
                if (x1 > N) {
                    k1end += 2;
                } else if (y1 > M) {
                    k1start += 2;
                } else {
                    if (x1 + y1 > forward_best) forward_best = x1 + y1, forward_x = x1, forward_k = k1;
                    if (front) {
                        const int32_t k2o = offset + delta - k1;
                        if (k2o >= 0 && k2o < length && backward(k2o) != -1 && x1 >= N - backward(k2o)) {
                            sx = static_cast<uint32_t>(x1);
                            sy = static_cast<uint32_t>(y1);
                            return true;
                        }
                    }
                }
            }
            for (int32_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int32_t k2o = offset + k2;
                int32_t x2 = (k2 == -d || (k2 != d && backward(k2o - 1) < backward(k2o + 1))) ? backward(k2o + 1)
                                                                                            : backward(k2o - 1) + 1;
                int32_t y2 = x2 - k2;
                while (x2 < N && y2 < M && a_.get(a0 + N - x2 - 1) == b_.get(b0 + M - y2 - 1)) ++x2, ++y2;
                set_backward(k2o, x2);
                if (x2 > N) {
                    k2end += 2;
                } else if (y2 > M) {
                    k2start += 2;
                } else {
                    if (x2 + y2 > backward_best) backward_best = x2 + y2, backward_x = x2, backward_k = k2;
                    if (!front) {
                        const int32_t k1o = offset + delta - k2;
                        if (k1o >= 0 && k1o < length && forward(k1o) != -1) {
                            const int32_t x1 = forward(k1o);
                            const int32_t y1 = offset + x1 - k1o;
                            if (x1 >= N - x2) {
                                sx = static_cast<uint32_t>(x1);
                                sy = static_cast<uint32_t>(y1);
                                return true;
                            }
                        }
                    }
                }
            }
        }
        if (max_d == whole_d) return false;
        if (forward_best >= backward_best) {
            sx = static_cast<uint32_t>(forward_x);
            sy = static_cast<uint32_t>(forward_x - forward_k);
        } else {
            sx = static_cast<uint32_t>(N - backward_x);
            sy = static_cast<uint32_t>(M - (backward_x - backward_k));
        }
        return (sx != 0 || sy != 0) && (sx != n || sy != m);
    }

    // Changes of the search's lines gather until lines are kept; each kept
    // line then takes along the lines the cut left out before it.
    void changed(uint32_t deleted, uint32_t inserted) {
        deleted_ += deleted;
        inserted_ += inserted;
    }

    void kept(uint32_t lines) {
        for (uint32_t i = 0; i < lines; ++i) {
            old_index_ += deleted_;
            new_index_ += inserted_;
            deleted_ = inserted_ = 0;
            out_.change(old_side_.lines_before(old_index_), new_side_.lines_before(new_index_));
            out_.keep(1);
            ++old_index_, ++new_index_;
        }
    }

    void flush() {
        old_index_ += deleted_;
        new_index_ += inserted_;
        deleted_ = inserted_ = 0;
    }

    Table& a_;
    Table& b_;
    Table& diagonals_;
    Tables& tables_;
    Side old_side_;
    Side new_side_;
    int32_t limit_;
    Joiner out_;
    uint32_t deleted_ = 0, inserted_ = 0;
    uint32_t old_index_ = 0, new_index_ = 0;
};

}  // namespace

bool compare_lines(const uint32_t* old_lines, uint32_t old_count, const uint32_t* new_lines, uint32_t new_count,
                   EditSink& sink, uint32_t cost_limit) {
    Tables tables;
    if (!tables.allocate(old_count, new_count, cost_limit)) return false;
    for (uint32_t i = 0; i < old_count; ++i) tables.old_hashes.set(i, old_lines[i]);
    for (uint32_t i = 0; i < new_count; ++i) tables.new_hashes.set(i, new_lines[i]);
    Differ(tables, cost_limit, sink).run(old_count, new_count);
    return true;
}

// ---- Writing the diff ----

namespace {

constexpr uint32_t fnv_basis = 2166136261u;

uint32_t hash_bytes(uint32_t hash, TextView bytes) {
    for (size_t i = 0; i < bytes.size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return hash;
}

// A list read a whole line at a time, each line as its pieces.
class WholeLines {
public:
    explicit WholeLines(TextView path) : path_(path) {
        file_ = platform::open_file(path, platform::Access::read_text);
        if (file_ == nullptr) fatal_io("Error can't open %s", path);
    }
    ~WholeLines() { platform::close_file(file_); }  // read only
    WholeLines(const WholeLines&) = delete;
    WholeLines& operator=(const WholeLines&) = delete;

    // The next piece of the current line; false once the line is through.
    // A piece that ends in no line feed is followed by an empty one where
    // the list ends there.
    bool piece(ListLine& piece) {
        if (line_done_) return false;
        const bool got = read_list_piece(file_, path_, piece);
        line_done_ = !got || ends_line(piece);
        return got;
    }

    // Starts on the next line; false at the end of the list.
    bool next_line(ListLine& first_piece) {
        line_done_ = false;
        return piece(first_piece);
    }

    // The hash of the next whole line; false at the end of the list.
    bool hash_line(uint32_t basis, uint32_t& hash, ListLine& scratch) {
        if (!next_line(scratch)) return false;
        hash = basis;
        do {
            hash = hash_bytes(hash, scratch);
        } while (piece(scratch));
        // A last line without its line end is the same line with it.
        if (!ends_line(scratch)) hash = hash_bytes(hash, "\n");
        return true;
    }

private:
    platform::File* file_ = nullptr;
    TextView path_;
    bool line_done_ = true;
};

uint32_t count_lines(TextView path) {
    WholeLines lines(path);
    ListLine scratch;
    uint32_t count = 0, hash = 0;
    while (lines.hash_line(fnv_basis, hash, scratch)) ++count;
    return count;
}

// The hashes of the `count` lines of a list after its first (its header,
// which the diff always gives anew), each from `basis` on.
void hash_lines_after_first(TextView path, uint32_t count, uint32_t basis, Table& hashes) {
    WholeLines lines(path);
    ListLine scratch;
    uint32_t hash = 0;
    uint32_t n = 0;
    if (lines.hash_line(basis, hash, scratch))
        for (; n + 1 < count && lines.hash_line(basis, hash, scratch); ++n) hashes.set(n, hash);
    // A list that lost lines since they were counted: the rest get one
    // value, so that the comparison reads nothing unset.
    for (; n + 1 < count; ++n) hashes.set(n, 0);
}

// Writes the commands of an edit as it comes, reading both lists along:
// the new list's lines for A, and for C the lines of both, which must be
// the same (equal hashes only make that likely).
class DiffWriter final : public EditSink {
public:
    DiffWriter(TextView old_path, TextView new_path, platform::Output* output)
        : old_(old_path), new_(new_path), output_(output) {}

    void change(uint32_t deleted, uint32_t inserted) override {
        if (deleted > 0) {
            command('D', deleted);
            for (uint32_t i = 0; i < deleted; ++i) skip(old_);
        }
        if (inserted > 0) {
            command('A', inserted);
            for (uint32_t i = 0; i < inserted; ++i) copy_line(new_);
        }
    }

    void keep(uint32_t lines) override {
        command('C', lines);
        for (uint32_t i = 0; i < lines; ++i) compare_line();
    }

    void copy_line(WholeLines& from) {
        if (!from.next_line(piece_)) return;
        do {
            write(piece_);
        } while (from.piece(piece_));
        if (!ends_line(piece_)) write("\n");
    }

    bool lines_differed() const { return differed_; }

private:
    void command(char letter, uint32_t count) {
        FixedText<16> text;
        const char letter_text[2] = {letter, '\0'};
        const FormatArg args[] = {FormatArg(TextView(letter_text, 1)), FormatArg(static_cast<unsigned long>(count))};
        format_into(text, "%s%u\n", args, 2);
        write(text);
    }

    void skip(WholeLines& from) {
        if (!from.next_line(piece_)) return;
        while (from.piece(piece_)) {
        }
    }

    void compare_line() {
        bool old_more = old_.next_line(piece_);
        bool new_more = new_.next_line(other_);
        while (old_more || new_more) {
            if (old_more != new_more || !equal_exact(line_text(piece_), line_text(other_))) differed_ = true;
            old_more = old_.piece(piece_);
            new_more = new_.piece(other_);
        }
    }

    // A failed write sticks to the output, which then fails to finish.
    void write(TextView text) { platform::write_output(output_, text); }

    WholeLines old_;
    WholeLines new_;
    platform::Output* output_;
    ListLine piece_;
    ListLine other_;
    bool differed_ = false;
};

struct PreviousList {
    TextView target;
    TextView diff_base;
};

bool starts_with_nocase(TextView text, TextView prefix) { return equal_nocase(head(text, prefix.size), prefix); }

// The newest earlier short list: a header of this program's, and neither
// the new list nor one of the diffs written for it.
bool is_previous_list(TextView path, TextView first_line, void* context) {
    const auto* previous = static_cast<const PreviousList*>(context);
    if (equal_exact(path, previous->target) || platform::same_file(path, previous->target)) return false;
    if (starts_with_nocase(path, previous->diff_base) && path.size > previous->diff_base.size &&
        path[previous->diff_base.size] == '.')
        return false;
    return is_own_header(first_line);
}

// The short list stands by now, so the message names the diff, with its
// folder's reason where the folder refused it.
platform::Output* create_diff_output(TextView diff_name) {
    platform::OutputStatus status = platform::OutputStatus::failed;
    platform::Output* output = platform::create_output(diff_name, 0, status);
    if (output != nullptr) return output;
    if (status == platform::OutputStatus::folder_refused) {
        report_io("Error can't create %s", diff_name);
    } else {
        report_cannot_create(diff_name, status);
    }
    return nullptr;
}

// One attempt at the diff, from the edit of `tables` (its hashes read)
// or, without them, with every line replaced; false when the output failed
// (reported) or, with `differed`, when lines of equal hash were not the same.
bool write_diff_file(TextView previous, TextView target, TextView diff_name, Tables* tables, uint32_t old_count,
                     uint32_t new_count, bool& differed) {
    platform::Output* output = create_diff_output(diff_name);
    if (output == nullptr) return false;
    DiffWriter writer(previous, target, output);
    {
        WholeLines first(previous);
        writer.copy_line(first);
    }
    // The first line is always given anew: appliers take the CRC to check
    // from the first line a diff adds, and count the lines after it.
    writer.change(1, 1);
    if (tables != nullptr) {
        Differ(*tables, diff_cost_limit, writer).run(old_count, new_count);
    } else {
        writer.change(old_count - 1, new_count - 1);
    }
    differed = writer.lines_differed();
    if (differed) {
        platform::discard_output(output);
        return false;
    }
    return commit_new_files(output, "", diff_name);
}

}  // namespace

int write_target_diff(TextView target_base, TextView target) {
    Name previous;
    PreviousList wanted{target, targetdiff};
    FamilyMember member;
    if (!find_member_by_first_line(target_base, MemberKind::list, is_previous_list, &wanted, previous, member) || member.packed) {
        warn("Warning, no earlier short list for %s\n", target);
        return 1;
    }
    Name diff_name;
    assign_name(diff_name, targetdiff);
    append_name(diff_name, platform::fnsplit(target).ext);
    if (platform::same_file(diff_name, target) || platform::same_file(diff_name, previous)) {
        err_printf("Error, TARGETDIFF names a short list: %s\n", diff_name);
        return 0;
    }
    // Both have their first line at least: a header of this program's.
    const uint32_t old_count = count_lines(previous);
    const uint32_t new_count = count_lines(target);
    // Either may have been emptied since it was chosen: said, never a silent exit 2.
    if (old_count == 0 || new_count == 0) {
        err_printf("Error reading %s\n", old_count == 0 ? previous.view() : target);
        return 0;
    }
    Tables tables;
    if (!tables.allocate(old_count - 1, new_count - 1, diff_cost_limit)) {
        warn("Warning, no memory to compare %s with %s: no diff written\n", previous, target);
        return 0;
    }
    // Lines of equal hash that differ are rare, and rarer still under a
    // second hash; past both, the whole list replaced is right.
    const uint32_t bases[] = {fnv_basis, 0x811C9DC5u ^ 0x5BD1E995u};
    bool written = false;
    for (uint32_t basis : bases) {
        hash_lines_after_first(previous, old_count, basis, tables.old_hashes);
        hash_lines_after_first(target, new_count, basis, tables.new_hashes);
        bool differed = false;
        if (write_diff_file(previous, target, diff_name, &tables, old_count - 1, new_count - 1, differed)) {
            written = true;
            break;
        }
        if (!differed) return 0;
    }
    bool differed = false;
    if (!written && !write_diff_file(previous, target, diff_name, nullptr, old_count, new_count, differed)) return 0;
    if (!commit_changed_nothing()) log_printf(LogKind::step, "Diff %s written from %s", diff_name, previous);
    return 1;
}
