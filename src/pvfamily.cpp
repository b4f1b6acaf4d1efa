#include "pvfamily.h"

#include "names.h"
#include "output.h"
#include "pvconfig.h"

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

// A member's full name: the base name's drive and directory and its bare name.
void member_path(TextView fspec, TextView bare_name, Name& path) {
    const platform::PathParts base = platform::fnsplit(fspec);
    assign_name(path, base.drive);
    append_name(path, base.dir);
    append_name(path, bare_name);
}

enum class Look : unsigned char { list, packed, unreadable, damaged };

// What the member `match` is. A member that cannot be read ends the run: it
// would be the source.
Look look_at(TextView fspec, platform::ffblk& match, platform::PackedList& inside) {
    Name path;
    member_path(fspec, view_of(match.ff_name), path);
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

void take_name(BareName& to, TextView name, platform::ffblk& match) {
    if (to.assign(name)) return;
    platform::findclose(&match);
    name_too_long(name);
}

// Whether the member `match` would be chosen over one of the stamp `best`.
bool newer(const platform::ffblk& match, uint16_t best) { return match.ff_fdate > best; }

void family_pattern(TextView fspec, Name& searchspec) {
    assign_name(searchspec, fspec);
    append_name(searchspec, ".*");
}

}  // namespace

void warn_passed_over(TextView fspec, const FamilyMember& found) {
    // Every member newer than the one found was looked into by the search:
    // only where one was passed over is the family searched again.
    if (!found.newer_passed_over) return;
    Name searchspec;
    family_pattern(fspec, searchspec);
    platform::ffblk match;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        platform::PackedList inside;
        if (!newer(match, found.stamp) || look_at(fspec, match, inside) != Look::unreadable) continue;
        Name path;
        member_path(fspec, view_of(match.ff_name), path);
        warn("Warning, passed over %s: unpack it first\n", path);
    }
    platform::findclose(&match);
    if (more == platform::search_failed) directory_unreadable(searchspec);
}

namespace {

// A damaged packed member newer than any readable one: the run cannot go
// on with an older list while a newer one is there, and cannot read it.
[[noreturn]] void damaged_member(TextView fspec, TextView bare_name) {
    Name path;
    member_path(fspec, bare_name, path);
    platform::PackedList inside;
    platform::look_into(path, family_name(fspec), inside);  // once more, for its reason
    fatal_io("Error reading %s", path);
}

}  // namespace

int find_newest_member(TextView fspec, FamilyMember& found) {
    Name searchspec;
    family_pattern(fspec, searchspec);
    FamilyMember best;
    uint16_t lastdate = 0;
    int any = 0;
    BareName damaged;
    uint16_t damaged_date = 0, unreadable_date = 0;
    platform::ffblk match;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        // Only a member that would be the newest is looked into.
        if (!newer(match, lastdate)) continue;
        platform::PackedList inside;
        const Look look = look_at(fspec, match, inside);
        const TextView name = view_of(match.ff_name);
        if (look == Look::damaged && newer(match, damaged_date)) {
            take_name(damaged, name, match);
            damaged_date = match.ff_fdate;
        }
        if (look == Look::unreadable && newer(match, unreadable_date)) unreadable_date = match.ff_fdate;
        if (look != Look::list && look != Look::packed) continue;
        take_name(best.name, name, match);
        take_name(best.list, look == Look::packed ? view_of(inside.name) : name, match);
        best.packed = look == Look::packed;
        lastdate = match.ff_fdate;
        any = 1;
    }
    platform::findclose(&match);
    if (more == platform::search_failed) directory_unreadable(searchspec);
    if (damaged_date > lastdate) damaged_member(fspec, damaged);
    found = FamilyMember();
    if (any) found = best;
    found.stamp = lastdate;
    found.newer_passed_over = unreadable_date > lastdate;
    return any;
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
