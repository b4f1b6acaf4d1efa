#include "pvmakediff.h"

#include <new>

#include "CALC_CRC.h"
#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvdiff.h"
#include "pvfamily.h"
#include "pvlines.h"

// ---- The shortest edit ----
//
// Myers' O(ND) algorithm in its linear-space form: the middle snake of the
// two lists splits them, and each half is solved alike. Only the line
// hashes and two diagonal arrays are in memory (12 bytes a line in all),
// and the time grows with the number of changed lines, which in a week of
// a short list is small.

namespace {

class Differ {
public:
    Differ(const uint32_t* a, const uint32_t* b, int32_t* forward, int32_t* backward, EditSink& sink)
        : a_(a), b_(b), forward_(forward), backward_(backward), sink_(sink) {}

    void run(uint32_t n, uint32_t m) {
        solve(0, n, 0, m);
        flush();
    }

private:
    void solve(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
        uint32_t prefix = 0;
        while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) ++prefix;
        kept(prefix);
        a0 += prefix;
        b0 += prefix;
        uint32_t suffix = 0;
        while (a1 - suffix > a0 && b1 - suffix > b0 && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) ++suffix;
        a1 -= suffix;
        b1 -= suffix;
        if (a0 == a1 || b0 == b1) {
            changed(a1 - a0, b1 - b0);
        } else {
            uint32_t x = 0, y = 0;
            if (middle_snake(a0, a1 - a0, b0, b1 - b0, x, y)) {
                solve(a0, a0 + x, b0, b0 + y);
                solve(a0 + x, a1, b0 + y, b1);
            } else {
                changed(a1 - a0, b1 - b0);
            }
        }
        kept(suffix);
    }

    // A point (x, y) on a shortest edit path through the lists a[a0..a0+n)
    // and b[b0..b0+m), where the forward and the backward search meet.
    bool middle_snake(uint32_t a0, uint32_t n, uint32_t b0, uint32_t m, uint32_t& sx, uint32_t& sy) {
        const int32_t N = static_cast<int32_t>(n), M = static_cast<int32_t>(m);
        const int32_t max_d = (N + M + 1) / 2;
        const int32_t offset = max_d;
        const int32_t length = 2 * max_d + 2;
        for (int32_t i = 0; i < length; ++i) forward_[i] = backward_[i] = -1;
        forward_[offset + 1] = 0;
        backward_[offset + 1] = 0;
        const int32_t delta = N - M;
        const bool front = (delta & 1) != 0;
        int32_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (int32_t d = 0; d < max_d; ++d) {
            for (int32_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int32_t k1o = offset + k1;
                int32_t x1 = (k1 == -d || (k1 != d && forward_[k1o - 1] < forward_[k1o + 1])) ? forward_[k1o + 1]
                                                                                              : forward_[k1o - 1] + 1;
                int32_t y1 = x1 - k1;
                while (x1 < N && y1 < M && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1;
                forward_[k1o] = x1;
                if (x1 > N) {
                    k1end += 2;
                } else if (y1 > M) {
                    k1start += 2;
                } else if (front) {
                    const int32_t k2o = offset + delta - k1;
                    if (k2o >= 0 && k2o < length && backward_[k2o] != -1 && x1 >= N - backward_[k2o]) {
                        sx = static_cast<uint32_t>(x1);
                        sy = static_cast<uint32_t>(y1);
                        return true;
                    }
                }
            }
            for (int32_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int32_t k2o = offset + k2;
                int32_t x2 = (k2 == -d || (k2 != d && backward_[k2o - 1] < backward_[k2o + 1])) ? backward_[k2o + 1]
                                                                                                : backward_[k2o - 1] + 1;
                int32_t y2 = x2 - k2;
                while (x2 < N && y2 < M && a_[a0 + N - x2 - 1] == b_[b0 + M - y2 - 1]) ++x2, ++y2;
                backward_[k2o] = x2;
                if (x2 > N) {
                    k2end += 2;
                } else if (y2 > M) {
                    k2start += 2;
                } else if (!front) {
                    const int32_t k1o = offset + delta - k2;
                    if (k1o >= 0 && k1o < length && forward_[k1o] != -1) {
                        const int32_t x1 = forward_[k1o];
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
        return false;
    }

    // Deletes and inserts gather until lines are kept, so that each change
    // is one D and one A.
    void changed(uint32_t deleted, uint32_t inserted) {
        deleted_ += deleted;
        inserted_ += inserted;
    }

    void kept(uint32_t lines) {
        if (lines == 0) return;
        flush();
        sink_.keep(lines);
    }

    void flush() {
        if (deleted_ != 0 || inserted_ != 0) sink_.change(deleted_, inserted_);
        deleted_ = inserted_ = 0;
    }

    const uint32_t* a_;
    const uint32_t* b_;
    int32_t* forward_;
    int32_t* backward_;
    EditSink& sink_;
    uint32_t deleted_ = 0;
    uint32_t inserted_ = 0;
};

}  // namespace

bool shortest_edit(const uint32_t* old_lines, uint32_t old_count, const uint32_t* new_lines, uint32_t new_count,
                   EditSink& sink) {
    const uint32_t total = old_count + new_count;
    const size_t slots = static_cast<size_t>(total) + 4;
    // Lists too long for the platform's memory (or its size_t) are not compared.
    if (slots > static_cast<size_t>(-1) / (2 * sizeof(int32_t)) || slots < total) return false;
    auto* diagonals = static_cast<int32_t*>(platform::allocate(2 * slots * sizeof(int32_t)));
    if (diagonals == nullptr) return false;
    Differ(old_lines, new_lines, diagonals, diagonals + slots, sink).run(old_count, new_count);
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
    bool hash_line(uint32_t& hash, ListLine& scratch) {
        if (!next_line(scratch)) return false;
        hash = fnv_basis;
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
    while (lines.hash_line(hash, scratch)) ++count;
    return count;
}

// The line hashes of a list, or null where memory runs out.
uint32_t* hash_lines(TextView path, uint32_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(uint32_t)) return nullptr;
    auto* hashes = static_cast<uint32_t*>(platform::allocate(count * sizeof(uint32_t)));
    if (hashes == nullptr) return nullptr;
    WholeLines lines(path);
    ListLine scratch;
    uint32_t n = 0;
    while (n < count && lines.hash_line(hashes[n], scratch)) ++n;
    return hashes;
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

// One attempt at the diff; false when the output failed (reported) or,
// with `differed`, when lines of equal hash were not the same.
bool write_diff_file(TextView previous, TextView target, TextView diff_name, const uint32_t* old_hashes,
                     uint32_t old_count, const uint32_t* new_hashes, uint32_t new_count, bool& differed) {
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
    const bool compared = old_hashes != nullptr && new_hashes != nullptr &&
                          shortest_edit(old_hashes + 1, old_count - 1, new_hashes + 1, new_count - 1, writer);
    if (!compared) writer.change(old_count - 1, new_count - 1);
    differed = compared && writer.lines_differed();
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
    if (!find_member_by_first_line(target_base, is_previous_list, &wanted, previous, member) || member.packed) {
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
    if (old_count == 0 || new_count == 0) return 0;
    const uint32_t* old_hashes = hash_lines(previous, old_count);
    const uint32_t* new_hashes = old_hashes != nullptr ? hash_lines(target, new_count) : nullptr;
    if (new_hashes == nullptr) warn("Warning, no memory to compare %s with %s: the diff replaces every line\n", previous, target);
    bool differed = false;
    if (!write_diff_file(previous, target, diff_name, old_hashes, old_count, new_hashes, new_count, differed)) {
        if (!differed) return 0;
        // Lines of equal hash that differ: the whole list replaced is right.
        if (!write_diff_file(previous, target, diff_name, nullptr, old_count, nullptr, new_count, differed)) return 0;
    }
    log_printf(LogKind::step, "Diff %s written from %s", diff_name, previous);
    return 1;
}
