#include "pvfamily.h"

#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvlog.h"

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

enum class Look : unsigned char { list, packed, unreadable, damaged };

// What the family member at `path` is. A member that cannot be read ends
// the run: it would be the source.
Look look_at(TextView fspec, const Name& path, platform::ffblk& match, platform::PackedList& inside) {
    char head[8];
    size_t got = 0;
    if (!platform::read_head(path, head, sizeof head, got)) {
        platform::findclose(&match);
        fatal_io("Error reading %s", path);
    }
    if (!is_archive(TextView(head, got))) return Look::list;
    switch (platform::look_into(path, family_name(fspec), inside)) {
        case platform::Packed::readable: return Look::packed;
        case platform::Packed::unreadable: return Look::unreadable;
        case platform::Packed::damaged: break;
    }
    return Look::damaged;
}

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
[[noreturn]] void damaged_member(TextView fspec, TextView bare_name) {
    Name path;
    if (!member_path(fspec, bare_name, path)) name_too_long(bare_name);
    platform::PackedList inside;
    platform::look_into(path, family_name(fspec), inside);  // once more, for its reason
    fatal_io("Error reading %s", path);
}

}  // namespace

int find_newest_member(TextView fspec, FamilyMember& found) {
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
        if (is_log_file(path)) continue;
        platform::PackedList inside;
        const Look look = look_at(fspec, path, match, inside);
        if (look == Look::damaged && beaten_by(damaged, match)) take(damaged, match);
        if (look == Look::unreadable && beaten_by(unreadable, match)) take(unreadable, match);
        if (look != Look::list && look != Look::packed) continue;
        take(best, match);
        if (!best.list.assign(look == Look::packed ? view_of(inside.name) : view_of(match.ff_name))) {
            platform::findclose(&match);
            name_too_long(view_of(inside.name));
        }
        best.packed = look == Look::packed;
        any = 1;
    }
    end_search(match, more, searchspec);
    if (damaged.date != 0 && later(damaged.date, damaged.time, damaged.name, best)) damaged_member(fspec, damaged.name);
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
    platform::PackedList inside;
    if (is_log_file(member) || look_at(search->fspec, member, match, inside) != Look::unreadable) return;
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
    const int found = find_newest_member(fspec, member);
    warn_passed_over(fspec, member);
    foundname.assign(member.name);
    return found;
}

platform::File* open_member(TextView path, TextView fspec, const FamilyMember& member) {
    if (member.packed) return platform::open_packed(path, family_name(fspec));
    return platform::open_file(path, platform::Access::read_text);
}

bool read_first_line(TextView path, TextView fspec, const FamilyMember& member, ListLine& line) {
    platform::File* file = open_member(path, fspec, member);
    if (file == nullptr) fatal_io("Error can't open %s", path);
    size_t length = 0;
    const platform::ReadResult got = platform::read_line(file, line.storage(), list_piece_max, length);
    line.fill_to(got == platform::ReadResult::line ? length : 0);
    platform::close_early(file);  // a packed member is checked where it is read whole
    if (got == platform::ReadResult::error) fatal_io("Error reading %s", path);
    return got == platform::ReadResult::line;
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
    if (is_log_file(candidate)) return;
    platform::PackedList inside;
    const Look look = look_at(search->fspec, candidate, match, inside);
    if (look != Look::list && look != Look::packed) return;
    FamilyMember member;
    take(member, match);
    member.packed = look == Look::packed;
    if (!member.list.assign(member.packed ? view_of(inside.name) : view_of(match.ff_name))) return;
    ListLine first;
    if (!read_first_line(candidate, search->fspec, member, first) || !search->accept(candidate, line_text(first), search->context))
        return;
    *search->best = member;
    search->path->assign(candidate);
    search->found = true;
}

}  // namespace

bool find_member_by_first_line(TextView fspec, MemberTest accept, void* context, Name& path, FamilyMember& member) {
    member = FamilyMember();
    FittingSearch search{fspec, accept, context, &path, &member, false};
    visit_members(fspec, consider_member, &search);
    return search.found;
}
