#include "pvfamily.h"

#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvdiff.h"
#include "pvlog.h"
#include "pvnames.h"

namespace {

// Archives and compressed files, told by their first bytes: the platform
// unpacks some kinds; every other one must be unpacked before the run.
bool is_archive(TextView head) {
    struct Signature {
        size_t at;
        TextView bytes;
    };
    static constexpr Signature signatures[] = {
        {0, "PK\x03\x04"},                 // ZIP
        {0, "\x1A"},                        // ARC
        {0, "\x60\xEA"},                    // ARJ
        {2, "-lh"},                         // LHA
        {0, "Rar!"},                        // RAR
        {0, "7z\xBC\xAF\x27\x1C"},          // 7-Zip
        {0, "\x1F\x8B"},                    // gzip
        {0, "BZh"},                         // bzip2
        {0, TextView("\xFD" "7zXZ\0", 6)},  // xz
        {0, "\x28\xB5\x2F\xFD"},            // zstd
    };
    for (const Signature& s : signatures)
        if (head.size >= s.at + s.bytes.size && equal_exact(TextView(head.data + s.at, s.bytes.size), s.bytes))
            return true;
    return false;
}

// The family's base name without its folder: the name a packed file's list
// is matched against.
TextView family_name(TextView fspec) {
    const platform::PathParts base = platform::fnsplit(fspec);
    const char* from = base.name.size > 0 ? base.name.data : base.ext.data;
    if (base.name.size == 0 && base.ext.size == 0) return TextView();
    return TextView(from, static_cast<size_t>(fspec.data + fspec.size - from));
}

// The member's path: the base name's drive and folder with its bare name.
bool member_path(TextView fspec, TextView bare_name, Name& path) {
    const platform::PathParts base = platform::fnsplit(fspec);
    return path.assign(base.drive) && path.append(base.dir) && path.append(bare_name);
}

void member_path_of(TextView fspec, platform::ffblk& match, Name& path) {
    if (member_path(fspec, view_of(match.ff_name), path)) return;
    platform::findclose(&match);
    name_too_long(view_of(match.ff_name));
}

// A link that another user may have planted in a shared folder (see
// platform::planted_link) is passed over, and told once, however often its
// family is searched.
struct ToldLink {
    TextView path;
    const ToldLink* next;
};
const ToldLink* told_links = nullptr;

bool passed_over_link(TextView path) {
    if constexpr (platform::files_have_links) {
        if (!platform::planted_link(path)) return false;
        for (const ToldLink* told = told_links; told != nullptr; told = told->next)
            if (equal_exact(told->path, path)) return true;
        warn("Warning, passed over %s: a link owned by another user\n", path);
        auto* told = static_cast<ToldLink*>(platform::allocate(sizeof(ToldLink)));
        if (told != nullptr) {
            *told = ToldLink{kept_for_the_run(path), told_links};
            told_links = told;
        }
        return true;
    } else {
        return false;
    }
}

// Of an archive's files of the family, how many are looked at for a list
// before it is taken for the diff among them.
constexpr unsigned packed_files_told = 8;

// Room for a first line of one read and more of the line after it than
// any command has, so that a command is never taken from a longer line.
constexpr size_t head_size = list_piece_max + 2 + 16;

// The first piece of the first line of the head of a plain member, as a
// read gives it (carriage returns dropped, a Ctrl-Z ends the data), and
// whether the line after it makes the member a diff.
MemberKind kind_of_head(TextView bytes, ListLine& first_line) {
    first_line.clear();
    bool long_line = false;
    size_t i = 0;
    for (; i < bytes.size && bytes[i] != '\n' && bytes[i] != '\x1A'; ++i) {
        if (bytes[i] == '\r') continue;
        if (first_line.size() == list_piece_max) {
            long_line = true;
        } else {
            first_line.push_back(bytes[i]);
        }
    }
    // A first line longer than one read is no list's header.
    if (i == bytes.size || bytes[i] != '\n' || long_line) return MemberKind::list;
    const size_t from = ++i;
    while (i < bytes.size && bytes[i] != '\n' && bytes[i] != '\r' && bytes[i] != '\x1A') ++i;
    return reads_as_diff(first_line, TextView(bytes.data + from, i - from)) ? MemberKind::diff : MemberKind::list;
}

// The first piece of the next line of `file`; false at its end or on error
// (`failed` then set).
bool read_piece(platform::File* file, ListLine& piece, bool& failed) {
    size_t length = 0;
    const platform::ReadResult got = platform::read_line(file, piece.storage(), list_piece_max, length);
    piece.fill_to(got == platform::ReadResult::line ? length : 0);
    if (got == platform::ReadResult::error) failed = true;
    return got == platform::ReadResult::line;
}

// The same for the `which`th file of a packed member, unpacking no more than
// its first lines; false where it cannot be read.
bool kind_of_packed(TextView path, TextView family, unsigned which, MemberKind& kind, ListLine& first_line) {
    platform::File* file = platform::open_packed(path, family, which);
    if (file == nullptr) return false;
    bool failed = false;
    ListLine second;
    kind = MemberKind::list;
    if (read_piece(file, first_line, failed) && ends_line(first_line) && read_piece(file, second, failed) &&
        reads_as_diff(line_text(first_line), line_text(second)))
        kind = MemberKind::diff;
    first_line.fill_to(line_text(first_line).size);
    return platform::close_early(file) && !failed;
}

// What a packed member holds. An archive may hold a list and a stale diff
// beside it: it is read for its list, and is a diff only where it holds no
// list.
Told tell_packed(TextView path, TextView fspec, FamilyMember& member, ListLine& first_line) {
    FamilyMember diff;
    ListLine diff_line;
    bool holds_diff = false;
    for (unsigned which = 0; which < packed_files_told; ++which) {
        platform::PackedList inside;
        const platform::Packed packed = platform::look_into(path, family_name(fspec), inside, which);
        if (packed == platform::Packed::damaged) return Told::damaged;
        if (packed == platform::Packed::failed) return Told::failed;
        if (packed == platform::Packed::unreadable) {
            if (which == 0) return Told::unreadable;
            break;
        }
        FamilyMember found = member;
        ListLine line;
        found.packed = true;
        found.which = static_cast<uint8_t>(which);
        if (!found.list.assign(view_of(inside.name))) return Told::unreadable;
        // A name from the archive's packer may not pick the file written.
        if (!member_name_usable(view_of(inside.name))) {
            if (which == 0) return Told::unreadable;
            break;
        }
        // Its directory was read just now: what fails here is a read (or
        // damage at the very start of its data), which ends the run.
        if (!kind_of_packed(path, family_name(fspec), which, found.kind, line)) return Told::failed;
        if (found.kind == MemberKind::list) {
            member = found;
            first_line = line;
            return Told::told;
        }
        if (!holds_diff) {
            diff = found;
            diff_line = line;
            holds_diff = true;
        }
    }
    member = diff;
    first_line = diff_line;
    return holds_diff ? Told::told : Told::unreadable;
}

}  // namespace

bool reads_as_diff(TextView first_line, TextView second_line) {
    char letter = 0;
    unsigned long count = 0;
    return !first_line.empty() && first_line[0] == ';' && parse_diff_command(second_line, letter, count);
}

Told tell_member(TextView path, TextView fspec, FamilyMember& member, ListLine& first_line) {
    member.packed = false;
    member.which = 0;
    char head[head_size];
    size_t got = 0;
    if (!platform::read_head(path, head, sizeof head, got)) return Told::failed;
    if (!is_archive(TextView(head, got))) {
        member.list = member.name;
        member.kind = kind_of_head(TextView(head, got), first_line);
        return Told::told;
    }
    if constexpr (!platform::unpacks_members) {
        return Told::unreadable;
    } else {
        return tell_packed(path, fspec, member, first_line);
    }
}

namespace {

// The order of two names where their stamps are equal, byte by byte, so
// that every build picks the same member.
int compare_names(TextView a, TextView b) {
    for (size_t i = 0; i < a.size && i < b.size; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
}

// The family's order: the latest day, then the latest time of day, then
// (among equal stamps) the greatest name.
bool later(uint16_t date, uint16_t time, TextView name, const FamilyMember& than) {
    if (date != than.date) return date > than.date;
    if (time != than.time) return time > than.time;
    return compare_names(name, than.name) > 0;
}

// Whether `match` comes after `member`; a stamp of 0 never qualifies.
bool beaten_by(const FamilyMember& member, const platform::ffblk& match) {
    return match.ff_fdate != 0 && later(match.ff_fdate, match.ff_ftime, view_of(match.ff_name), member);
}

void take(FamilyMember& to, platform::ffblk& match) {
    if (!to.name.assign(view_of(match.ff_name))) {
        platform::findclose(&match);
        name_too_long(view_of(match.ff_name));
    }
    to.date = match.ff_fdate;
    to.time = match.ff_ftime;
}

enum class Look : unsigned char { list, diff, unreadable, damaged };

// What the family member at `path` is. A member that cannot be read ends
// the run: it would be the source.
Look look_at(TextView fspec, const Name& path, platform::ffblk& match, FamilyMember& member, ListLine& first_line) {
    take(member, match);
    switch (tell_member(path, fspec, member, first_line)) {
        case Told::told: return member.kind == MemberKind::diff ? Look::diff : Look::list;
        case Told::unreadable: return Look::unreadable;
        case Told::damaged: return Look::damaged;
        case Told::failed: break;
    }
    platform::findclose(&match);
    fatal_io("Error reading %s", path);
}

void family_pattern(TextView fspec, Name& searchspec) {
    assign_name(searchspec, fspec);
    append_name(searchspec, ".*");
}

void end_search(platform::ffblk& match, int more, const Name& searchspec) {
    platform::findclose(&match);
    check_search(more, searchspec, match);
}

// A damaged packed member newer than any readable one: the run cannot go
// on with an older list while a newer one is there, and cannot read it.
[[noreturn]] void damaged_member(TextView fspec, const FamilyMember& damaged) {
    Name path;
    if (!member_path(fspec, damaged.name, path)) name_too_long(damaged.name);
    FamilyMember member = damaged;
    ListLine first_line;
    tell_member(path, fspec, member, first_line);  // once more, for its reason
    fatal_io("Error reading %s", path);
}

}  // namespace

int find_newest_member(TextView fspec, FamilyMember& found, ListLine& first_line) {
    Name searchspec;
    family_pattern(fspec, searchspec);
    FamilyMember best, damaged, unreadable;
    int any = 0;
    platform::ffblk match;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        // Only a member that would be the newest is looked into, and the
        // run's own log is never a list.
        if (!beaten_by(best, match)) continue;
        Name path;
        member_path_of(fspec, match, path);
        if (is_log_file(path) || passed_over_link(path)) continue;
        FamilyMember member;
        ListLine line;
        const Look look = look_at(fspec, path, match, member, line);
        if (platform::unpacks_members && look == Look::damaged && beaten_by(damaged, match)) take(damaged, match);
        if (look == Look::unreadable && beaten_by(unreadable, match)) take(unreadable, match);
        // A diff is never the source, however new.
        if (look != Look::list) continue;
        best = member;
        first_line = line;
        any = 1;
    }
    end_search(match, more, searchspec);
    if constexpr (platform::unpacks_members) {
        if (damaged.date != 0 && later(damaged.date, damaged.time, damaged.name, best)) damaged_member(fspec, damaged);
    }
    best.newer_passed_over = unreadable.date != 0 && later(unreadable.date, unreadable.time, unreadable.name, best);
    found = best;
    return any;
}

namespace {

struct PassedOverSearch {
    TextView fspec;
    const FamilyMember* found;
};

void warn_if_passed_over(TextView path, platform::ffblk& match, void* context) {
    const auto* search = static_cast<const PassedOverSearch*>(context);
    if (!beaten_by(*search->found, match)) return;
    Name member;
    member.assign(path);
    FamilyMember told;
    ListLine first_line;
    if (is_log_file(member) || passed_over_link(member) || look_at(search->fspec, member, match, told, first_line) != Look::unreadable) return;
    warn("Warning, passed over %s: unpack it first\n", member);
}

}  // namespace

void warn_passed_over(TextView fspec, const FamilyMember& found) {
    // Every member newer than the one found was looked into by the search:
    // only where one was passed over is the family searched again.
    if (!found.newer_passed_over) return;
    PassedOverSearch search{fspec, &found};
    visit_members(fspec, warn_if_passed_over, &search);
}

int find_newest_bydate(TextView fspec, BareName& foundname) {
    FamilyMember member;
    ListLine first_line;
    const int found = find_newest_member(fspec, member, first_line);
    warn_passed_over(fspec, member);
    foundname.assign(member.name);
    return found;
}

platform::File* open_member(TextView path, TextView fspec, const FamilyMember& member) {
    if (member.packed) return platform::open_packed(path, family_name(fspec), member.which);
    return platform::open_file(path, platform::Access::read_text);
}

void visit_members(TextView fspec, MemberVisit each, void* context) {
    Name searchspec;
    family_pattern(fspec, searchspec);
    platform::ffblk match;
    Name path;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        member_path_of(fspec, match, path);
        each(path, match, context);
    }
    end_search(match, more, searchspec);
}

namespace {

struct FittingSearch {
    TextView fspec;
    MemberKind kind;
    MemberTest accept;
    void* context;
    Name* path;
    FamilyMember* best;
    bool found;
};

void consider_member(TextView path, platform::ffblk& match, void* context) {
    auto* search = static_cast<FittingSearch*>(context);
    if (!beaten_by(*search->best, match)) return;
    Name candidate;
    candidate.assign(path);
    if (is_log_file(candidate) || passed_over_link(candidate)) return;
    FamilyMember member;
    ListLine first;
    const Look look = look_at(search->fspec, candidate, match, member, first);
    const bool wanted = look == Look::diff ? search->kind != MemberKind::list
                                           : look == Look::list && search->kind != MemberKind::diff;
    if (!wanted || !search->accept(candidate, line_text(first), search->context)) return;
    *search->best = member;
    search->path->assign(candidate);
    search->found = true;
}

}  // namespace

bool find_member_by_first_line(TextView fspec, MemberKind kind, MemberTest accept, void* context, Name& path,
                               FamilyMember& member) {
    member = FamilyMember();
    FittingSearch search{fspec, kind, accept, context, &path, &member, false};
    visit_members(fspec, consider_member, &search);
    return search.found;
}

bool later_member(const FamilyMember& than, const FamilyMember& member) {
    return later(than.date, than.time, than.name, member);
}
