#include "pvdiff.h"

#include <new>

#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvfamily.h"

namespace {

using Reason = FixedText<80>;

// Passes over the rest of a line whose first piece is `piece`.
void skip_line(platform::File* file, TextView name, ListLine& piece) {
    while (!ends_line(piece) && read_list_piece(file, name, piece)) {
    }
}

// The line as far as the reason has room, cut with "..." where it has not.
void bad_command(Reason& why, TextView line) {
    constexpr size_t room = Reason::capacity - (sizeof "command cannot be read: " - 1);
    TextView text = line_text(line);
    const bool cut = text.size > room;
    if (cut) text.size = room;
    const FormatArg args[] = {FormatArg(text)};
    format_into(why, "command cannot be read: %s", args, 1);
    if (!cut) return;
    why.fill_to(Reason::capacity - 3);
    why.append("...");
}

}  // namespace

bool parse_diff_command(TextView line, char& letter, unsigned long& count) {
    TextView text = line_text(line);
    while (text.size > 0 && text[text.size - 1] == ' ') --text.size;
    if (text.size < 2 || text.size > 10) return false;
    letter = text[0];
    if (letter != 'A' && letter != 'C' && letter != 'D') return false;
    count = 0;
    for (size_t i = 1; i < text.size; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        count = count * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return true;
}

bool first_added_line(platform::File* diff, TextView diff_name, ListLine& line, Reason& why) {
    why.clear();
    if (!read_list_piece(diff, diff_name, line)) {
        why.assign("the diff is empty");
        return false;
    }
    skip_line(diff, diff_name, line);
    char letter = 0;
    unsigned long count = 0;
    while (read_list_piece(diff, diff_name, line)) {
        if (!parse_diff_command(line, letter, count)) {
            bad_command(why, line);
            return false;
        }
        if (letter == 'A' && count > 0) {
            if (read_list_piece(diff, diff_name, line)) return true;
            why.assign("the diff ends inside an A command");
            return false;
        }
    }
    why.assign("the diff adds no line");
    return false;
}

DiffApplier::DiffApplier(LineSource& old, platform::File* diff, TextView diff_name)
    : old_(old), diff_(diff), name_(diff_name) {}

void DiffApplier::write_result_to(platform::Output* output, TextView output_name) {
    output_ = output;
    output_name_ = output_name;
}

void DiffApplier::fail(TextView why) { fatal("Error applying %s: %s\n", name_, why); }

bool DiffApplier::read_diff(ListLine& piece) { return read_list_piece(diff_, name_, piece); }

void DiffApplier::read_command(ListLine& line) {
    if (!read_diff(line)) {
        finish(line);
        return;
    }
    char letter = 0;
    if (!parse_diff_command(line, letter, left_)) {
        Reason why;
        bad_command(why, line);
        fail(why);
    }
    if (left_ == 0) return;
    step_ = letter == 'A' ? Step::add : letter == 'C' ? Step::copy : Step::skip;
    mid_line_ = false;
}

// One piece of the command's current line, from the diff or the old list;
// false where none is left. A last line without a line end is through when
// its source ends.
bool DiffApplier::take_line_piece(ListLine& piece, bool from_diff) {
    const bool got = from_diff ? read_diff(piece) : old_.next(piece);
    if (!got) {
        if (!mid_line_) fail(from_diff ? TextView("the diff ends inside an A command")
                                       : TextView("a command runs past the end of the old list"));
        piece.clear();
    }
    mid_line_ = got && !ends_line(piece);
    if (!mid_line_ && --left_ == 0) step_ = Step::command;
    return got;
}

bool DiffApplier::next(ListLine& piece) {
    for (;;) {
        switch (step_) {
            case Step::first_line:
                // The old list's first line, which the family search matched.
                if (!read_diff(piece)) fail("the diff is empty");
                skip_line(diff_, name_, piece);
                step_ = Step::command;
                break;
            case Step::command: read_command(piece); break;
            case Step::add:
            case Step::copy: {
                const bool from_diff = step_ == Step::add;
                if (take_line_piece(piece, from_diff)) {
                    emit(piece);
                    return true;
                }
                break;
            }
            case Step::skip: take_line_piece(piece, false); break;
            case Step::done: return false;
        }
    }
}

// The first line carries the CRC of all lines after it.
void DiffApplier::emit(const ListLine& piece) {
    if (!result_started_) {
        declares_crc_ = declared_crc(line_text(piece), declared_);
        result_started_ = true;
        in_first_line_ = true;
    } else if (!in_first_line_) {
        crc_.add(piece);
    }
    if (ends_line(piece)) in_first_line_ = false;
    result_mid_line_ = !ends_line(piece);
    if (output_ != nullptr && !platform::write_output(output_, piece)) fatal_io("Error writing %s", output_name_);
}

// At the diff's end: the lists below are read to their ends, so that each
// is checked whole, and then this one is.
void DiffApplier::finish(ListLine& scratch) {
    while (old_.next(scratch)) {
    }
    scratch.clear();
    step_ = Step::done;
    crc_.finish();
    if (!result_started_) fail("the diff adds no line");
    if (!declares_crc_) fail("the new list's first line declares no CRC");
    if (!crc_.matches(declared_)) {
        Reason why;
        const FormatArg args[] = {FormatArg(crc_.normalised()), FormatArg(static_cast<unsigned>(declared_ & 0xFFFFu))};
        format_into(why, "CRC of the new list is %u, its first line says %u", args, 2);
        fail(why);
    }
    if (output_ == nullptr) return;
    const bool ended = !result_mid_line_ || platform::write_output(output_, "\n");
    if (!ended || !platform::write_output(output_, "\x1A")) fatal_io("Error writing %s", output_name_);
}

// ---- The chain ----

namespace {

template <class T>
T* allocate_for() {
    void* memory = platform::allocate(sizeof(T));
    if (memory == nullptr) fatal("Error, out of memory\n");
    return static_cast<T*>(memory);
}

bool first_line_is(TextView, TextView first_line, void* context) {
    return equal_exact(first_line, *static_cast<TextView*>(context));
}

platform::File* open_diff(TextView path, const FamilyMember& member) {
    platform::File* file = open_member(path, nodediff, member);
    if (file == nullptr) fatal_io("Error can't open %s", path);
    return file;
}

}  // namespace

bool in_chain(const DiffLink* chain, TextView path) {
    for (; chain != nullptr; chain = chain->next)
        if (equal_exact(chain->path, path)) return true;
    return false;
}

DiffLink* find_diff_chain(TextView diff_base, MemberKind kind, ListLine& first_line, bool& more) {
    DiffLink* chain = nullptr;
    DiffLink** tail = &chain;
    Name path;
    FamilyMember member;
    more = false;
    for (size_t length = 0;; ++length) {
        const ListLine wanted = first_line;
        TextView wanted_text = line_text(wanted);
        // A diff found twice would go round in a circle.
        if (!find_member_by_first_line(diff_base, kind, first_line_is, &wanted_text, path, member) || in_chain(chain, path))
            break;
        if (length == platform::diff_chain_max) {
            more = true;
            break;
        }
        platform::File* diff = open_diff(path, member);
        Reason why;
        const bool adds = first_added_line(diff, path, first_line, why);
        platform::close_early(diff);  // checked whole when it is applied
        if (!adds) fatal("Error applying %s: %s\n", path, why);
        DiffLink* link = new (allocate_for<DiffLink>()) DiffLink;
        link->path = kept_for_the_run(path);
        link->member = member;
        *tail = link;
        tail = &link->next;
    }
    return chain;
}

LineSource& open_diff_chain(DiffLink* chain, LineSource& source, platform::Output* output, TextView output_name) {
    LineSource* below = &source;
    DiffApplier* top = nullptr;
    for (DiffLink* link = chain; link != nullptr; link = link->next) {
        link->file = open_diff(link->path, link->member);
        link->applier = new (allocate_for<DiffApplier>()) DiffApplier(*below, link->file, link->path);
        below = top = link->applier;
    }
    if (top != nullptr) top->write_result_to(output, output_name);
    return *below;
}

// A packed diff is checked whole as it closes.
void close_diff_chain(DiffLink* chain) {
    for (; chain != nullptr; chain = chain->next) {
        platform::File* file = chain->file;
        chain->file = nullptr;
        if (file != nullptr && !platform::close_file(file)) fatal_io("Error reading %s", chain->path);
    }
}

// ---- The run's chain and its full list ----

namespace {

struct UnappliedDiffs {
    const DiffLink* chain;
    bool one_base;
    TextView list;
    uint16_t list_date;
};

// Whether the bytes before the first line feed hold a carriage return
// that ends no line, as where each line ends in CR alone.
bool ends_lines_in_cr(TextView head) {
    for (size_t i = 0; i + 1 < head.size && head[i] != '\n'; ++i)
        if (head[i] == '\r' && head[i + 1] != '\n') return true;
    return false;
}

// Why a diff newer than the list fits no list of the chain, where more can
// be told than that its first line is another list's; empty where not.
TextView why_unapplied(TextView path, Told told, const FamilyMember& member, const ListLine& first_line) {
    switch (told) {
        case Told::unreadable: return "unpack it first";
        case Told::damaged:
        case Told::failed: return platform::failure_reason();
        case Told::told: break;
    }
    if (!member.packed) {
        char head[list_piece_max + 2];
        size_t got = 0;
        if (!platform::read_head(path, head, sizeof head, got)) return platform::failure_reason();
        if (got == 0) return "the diff is empty";
        if (ends_lines_in_cr(TextView(head, got))) return "its lines end in a carriage return alone";
    }
    const TextView line = line_text(first_line);
    for (size_t i = 0; i < line.size; ++i)
        if (line[i] == '\0') return "its first line holds a NUL byte";
    if (member.kind == MemberKind::diff) return TextView();
    return line.empty() ? TextView("the diff is empty") : TextView("its second line is no diff command");
}

// Only a diff can fail to apply: the lists that share its base are none.
void warn_unapplied(TextView path, platform::ffblk& match, void* context) {
    const auto* diffs = static_cast<const UnappliedDiffs*>(context);
    if (match.ff_fdate <= diffs->list_date || in_chain(diffs->chain, path)) return;
    FamilyMember member;
    member.name.assign(view_of(match.ff_name));
    member.date = match.ff_fdate;
    member.time = match.ff_ftime;
    ListLine first_line;
    const Told told = tell_member(path, nodediff, member, first_line);
    if (diffs->one_base && told == Told::told && member.kind == MemberKind::list) return;
    const TextView why = why_unapplied(path, told, member, first_line);
    if (why.empty()) {
        warn("Warning, %s does not apply to %s\n", path, diffs->list);
    } else {
        warn("Warning, %s does not apply to %s: %s\n", path, diffs->list, why);
    }
}

const DiffLink* last_link(const DiffLink* chain) {
    while (chain->next != nullptr) chain = chain->next;
    return chain;
}

// Whether `text` is three digits, as a day of the year is written.
bool three_digits(TextView text) {
    if (text.size != 3) return false;
    for (size_t i = 0; i < 3; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// What follows "Day number " in a list's header, up to a blank or the end.
TextView day_number(TextView header) {
    constexpr TextView words = "day number ";
    for (size_t at = 0; at + words.size < header.size; ++at) {
        size_t n = 0;
        while (n < words.size && (header[at + n] | 0x20) == words[n]) ++n;
        if (n < words.size) continue;
        TextView number(header.data + at + n, 0);
        while (at + n + number.size < header.size && number.data[number.size] != ' ') ++number.size;
        return number;
    }
    return TextView();
}

// An existing file under the full list's name is replaced only by the
// same list brought up to date again. Read from the bytes on disk, so that a FIFO or device planted there
// cannot hold the run: it shows no first line. Only a name that leads to
// nothing is free: one that cannot be looked at is never taken for free.
void check_full_list_place(TextView full_list, TextView first_line) {
    if (platform::nothing_at(full_list)) return;
    char head[list_piece_max + 1];
    size_t got = 0;
    if (!platform::read_head(full_list, head, sizeof head, got)) fatal_io("Error reading %s", full_list);
    ListLine existing;
    for (size_t i = 0; i < got && head[i] != '\n' && head[i] != '\x1A'; ++i)
        if (head[i] != '\r') existing.push_back(head[i]);
    if (equal_exact(existing, line_text(first_line))) return;
    fatal("Error, %s exists and is another list, not replaced\n", full_list);
}

}  // namespace

void start_full_list(UpToDate& up, TextView first_line) {
    check_full_list_place(up.full_list, first_line);
    platform::OutputStatus status = platform::OutputStatus::failed;
    up.output = platform::create_output(up.full_list, 0, status);
    if (up.output != nullptr) return;
    report_cannot_create(up.full_list, status);
    fail_run();
}

void find_up_to_date(TextView source_base, ListLine& first_line, UpToDate& up) {
    // Lists and diffs under one base name, as some networks ship them.
    up.one_base = equal_nocase(nodediff, source_base);
    up.chain = find_diff_chain(nodediff, up.one_base ? MemberKind::diff : MemberKind::any, first_line, up.more);
    if (up.chain == nullptr) return;
    const platform::PathParts base = platform::fnsplit(source_base);
    assign_name(up.full_list, base.drive);
    append_name(up.full_list, base.dir);
    append_name(up.full_list, base.name);
    // The last diff's extension where it is three digits (NODEDIFF.003, or
    // NODEDIFF.003 in NODEDIFF.Z03), else the day number of the list it
    // makes: a network that names its diffs tqwnet.d02 names that list
    // tqwnet.002.
    TextView number = platform::fnsplit(last_link(up.chain)->member.list).ext;
    number = number.size == 4 ? TextView(number.data + 1, 3) : TextView();
    if (!three_digits(number)) number = day_number(line_text(first_line));
    if (!three_digits(number)) fatal("Error, no name for the list %s makes\n", last_link(up.chain)->path);
    append_name(up.full_list, ".");
    append_name(up.full_list, number);
}

void warn_unapplied_diffs(const UpToDate& up, TextView source_name, uint16_t source_date) {
    // Diffs beyond the run's bound apply to the list this run makes, next time.
    if (up.more) {
        log_printf(LogKind::step, "More diffs apply to %s: left for the next run", up.full_list);
        return;
    }
    UnappliedDiffs diffs{up.chain, up.one_base, up.chain != nullptr ? TextView(up.full_list) : source_name, source_date};
    visit_members(nodediff, warn_unapplied, &diffs);
}
