#include "pvfamily.h"

#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvlog.h"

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

// The member's path: the base name's drive and folder with its bare name.
bool member_path(TextView fspec, const platform::ffblk& match, Name& path) {
    const platform::PathParts base = platform::fnsplit(fspec);
    return path.assign(base.drive) && path.append(base.dir) && path.append(view_of(match.ff_name));
}

// Whether the family member at `path` is an archive. A member that cannot
// be read ends the run: it would be the source.
bool is_archive_member(const Name& path, platform::ffblk& match) {
    char head[8];
    size_t got = 0;
    if (!platform::read_head(path, head, sizeof head, got)) {
        platform::findclose(&match);
        fatal_io("Error reading %s", path);
    }
    return is_archive(TextView(head, got));
}

// The order of two names where their stamps are equal, byte by byte, so
// that every build picks the same member.
int compare_names(TextView a, TextView b) {
    for (size_t i = 0; i < a.size && i < b.size; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
}

// The newest member so far: the latest day, then the latest time of day,
// then (among equal stamps) the greatest name.
struct Newest {
    uint16_t date = 0;
    uint16_t time = 0;
    BareName name;

    bool beaten_by(const platform::ffblk& match) const {
        if (match.ff_fdate != date) return match.ff_fdate > date;
        if (match.ff_ftime != time) return match.ff_ftime > time;
        return compare_names(view_of(match.ff_name), name) > 0;
    }
};

}  // namespace

int find_newest_bydate(TextView fspec, BareName& foundname) {
    Name searchspec;
    assign_name(searchspec, fspec);
    append_name(searchspec, ".*");
    Newest newest;
    int found = 0;
    platform::ffblk match;
    int more = platform::findfirst(searchspec, &match, 0);
    for (; more == 0; more = platform::findnext(&match)) {
        // A stamp of 0 never qualifies; only a member that would be the
        // newest is looked into, and the run's own log is never a list.
        if (match.ff_fdate == 0 || !newest.beaten_by(match)) continue;
        Name path;
        BareName name;
        if (!member_path(fspec, match, path) || !name.assign(view_of(match.ff_name))) {
            platform::findclose(&match);
            name_too_long(view_of(match.ff_name));
        }
        if (is_log_file(path) || is_archive_member(path, match)) continue;
        newest.date = match.ff_fdate;
        newest.time = match.ff_ftime;
        newest.name = name;
        found = 1;
    }
    platform::findclose(&match);
    if (more == platform::search_failed) directory_unreadable(searchspec);
    if (more == platform::search_name_too_long) name_too_long(searchspec);
    foundname.clear();
    if (found) foundname.assign(newest.name);
    return found;
}
