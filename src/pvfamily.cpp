#include "pvfamily.h"

#include "names.h"
#include "output.h"
#include "pvconfig.h"

namespace {

// Archives and compressed files, told by their first bytes: a list must be
// unpacked before it can be read.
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

// Whether the family member `match`, beside the base name `fspec`, is an
// archive. A member that cannot be read ends the run: it would be the source.
// The member's path: the directory of the base name and the found name.
bool member_path(TextView fspec, TextView bare_name, Name& path) {
    const platform::PathParts base = platform::fnsplit(fspec);
    return path.assign(base.drive) && path.append(base.dir) && path.append(bare_name);
}

// An archive; a member that cannot be read ends the run.
bool not_a_readable_list(TextView path) {
    char head[8];
    size_t got = 0;
    if (!platform::read_head(path, head, sizeof head, got)) fatal_io("Error reading %s", path);
    return is_archive(TextView(head, got));
}

bool member_is_archive(TextView fspec, platform::ffblk& match) {
    const TextView bare_name = view_of(match.ff_name);
    Name path;
    if (!member_path(fspec, bare_name, path)) return false;
    char head[8];
    size_t got = 0;
    if (!platform::read_head(path, head, sizeof head, got)) {
        platform::findclose(&match);
        fatal_io("Error reading %s", path);
    }
    return is_archive(TextView(head, got));
}

}  // namespace

int find_newest_bydate(TextView fspec, BareName& foundname) {
    Name searchspec;
    assign_name(searchspec, fspec);
    append_name(searchspec, ".*");
    BareName last_name;
    uint16_t lastdate = 0;
    int found = 0;
    platform::ffblk match;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        // Only a member that would be the newest is looked into.
        if (match.ff_fdate <= lastdate || member_is_archive(fspec, match)) continue;
        if (!last_name.assign(view_of(match.ff_name))) {
            platform::findclose(&match);
            name_too_long(view_of(match.ff_name));
        }
        lastdate = match.ff_fdate;
        found = 1;
    }
    platform::findclose(&match);
    if (more == platform::search_failed) directory_unreadable(searchspec);
    foundname.clear();
    if (found) foundname.assign(last_name);
    return found;
}

platform::File* open_member(TextView path) { return platform::open_file(path, platform::Access::read_text); }

bool read_first_line(TextView path, ListLine& line) {
    platform::File* file = open_member(path);
    if (file == nullptr) fatal_io("Error can't open %s", path);
    size_t length = 0;
    const platform::ReadResult got = platform::read_line(file, line.storage(), list_piece_max, length);
    line.fill_to(got == platform::ReadResult::line ? length : 0);
    platform::close_file(file);  // read only
    if (got == platform::ReadResult::error) fatal_io("Error reading %s", path);
    return got == platform::ReadResult::line;
}

void visit_members(TextView fspec, MemberVisit each, void* context) {
    Name searchspec;
    assign_name(searchspec, fspec);
    append_name(searchspec, ".*");
    platform::ffblk match;
    Name path;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match))
        if (member_path(fspec, view_of(match.ff_name), path)) each(path, match.ff_fdate, context);
    platform::findclose(&match);
    if (more == platform::search_failed) directory_unreadable(searchspec);
}

namespace {

struct NewestSearch {
    MemberTest accept;
    void* context;
    Name* path;
    uint16_t lastdate;
    bool found;
};

void consider_member(TextView path, uint16_t date, void* context) {
    auto* search = static_cast<NewestSearch*>(context);
    if (date <= search->lastdate || not_a_readable_list(path)) return;
    ListLine first;
    if (!read_first_line(path, first) || !search->accept(path, line_text(first), search->context)) return;
    search->path->assign(path);
    search->lastdate = date;
    search->found = true;
}

}  // namespace

bool find_member_by_first_line(TextView fspec, MemberTest accept, void* context, Name& path) {
    NewestSearch search{accept, context, &path, 0, false};
    visit_members(fspec, consider_member, &search);
    return search.found;
}
