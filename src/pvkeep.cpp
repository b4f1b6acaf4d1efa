#include "pvkeep.h"

#include <new>

#include "CALC_CRC.h"
#include "names.h"
#include "output.h"
#include "pvfamily.h"
#include "pvlog.h"

namespace {

enum class Kind : unsigned char { short_list, target_diff, full_list, source_diff };

// One kind of old file in one family, and the newest `keep_count` of them
// met so far, newest first.
struct Sweep {
    const KeepRun* run;
    TextView family;
    Kind kind;
    FamilyMember* newest = nullptr;
    uint16_t found = 0;
    uint16_t room = 0;
    bool removing = false;  // the second pass
};

bool is_one_of(TextView path, const KeepRun& run) {
    const TextView names[] = {run.source, run.full_list, targetlist, run.target_diff, ctlname};
    for (const TextView name : names)
        if (!name.empty() && (equal_nocase(path, name) || platform::same_file(path, name))) return true;
    return is_log_file(path);
}

// Whether the member is of the sweep's kind, told by its first lines: the
// program's header on its own files; a list's header (one that declares
// its CRC) on the source's.
bool is_of_kind(Kind kind, const FamilyMember& member, TextView first_line) {
    const bool own = !member.packed && is_own_header(first_line);
    platform::uword crc = 0;
    switch (kind) {
        case Kind::short_list: return own && member.kind == MemberKind::list;
        case Kind::target_diff: return own && member.kind == MemberKind::diff;
        case Kind::full_list: return !own && member.kind == MemberKind::list && declared_crc(first_line, crc);
        case Kind::source_diff: return !own && member.kind == MemberKind::diff && declared_crc(first_line, crc);
    }
    return false;
}

// Of the source's families, only what the list in place has superseded:
// nothing later than the stamp it is as of.
bool superseded(const Sweep& sweep, const FamilyMember& member) {
    if (sweep.kind == Kind::short_list || sweep.kind == Kind::target_diff) return true;
    const KeepRun& run = *sweep.run;
    return member.date != run.as_of_date ? member.date < run.as_of_date : member.time <= run.as_of_time;
}

void take_newest(Sweep& sweep, const FamilyMember& member) {
    size_t at = sweep.found;
    while (at > 0 && later_member(member, sweep.newest[at - 1])) --at;
    if (at >= sweep.room) return;
    const size_t last = sweep.found < sweep.room ? sweep.found : sweep.room - 1u;
    for (size_t i = last; i > at; --i) sweep.newest[i] = sweep.newest[i - 1];
    sweep.newest[at] = member;
    if (sweep.found < sweep.room) ++sweep.found;
}

void remove_member(TextView path) {
    if (platform::remove_plain_file(path)) {
        log_printf(LogKind::step, "Removed %s", path);
        return;
    }
    // The system's reason follows, as report_io gives it.
    const TextView reason = platform::failure_reason();
    warn("Warning, %s not removed", path);
    if (!reason.empty()) err_printf(": %s", reason);
    err_printf("\n");
}

void sweep_member(TextView path, platform::ffblk& match, void* context) {
    auto& sweep = *static_cast<Sweep*>(context);
    if (match.ff_fdate == 0 || !platform::is_plain_file(path)) return;
    FamilyMember member;
    if (!member.name.assign(view_of(match.ff_name))) return;
    member.date = match.ff_fdate;
    member.time = match.ff_ftime;
    ListLine first_line;
    if (tell_member(path, sweep.family, member, first_line) != Told::told ||
        !is_of_kind(sweep.kind, member, line_text(first_line)))
        return;
    if (!sweep.removing) {
        take_newest(sweep, member);
    } else if (later_member(sweep.newest[keep_count - 1], member) && superseded(sweep, member) &&
               !is_one_of(path, *sweep.run)) {
        remove_member(path);
    }
}

void count_member(TextView, platform::ffblk&, void* context) { ++*static_cast<size_t*>(context); }

// Room for the newest n, the one memory the sweeps take: made for the
// first family that has more than n members, and used by every sweep.
FamilyMember* ranking = nullptr;
uint16_t ranking_room = 0;

void sweep_kind(const KeepRun& run, TextView family, Kind kind) {
    if (family.empty()) return;
    size_t members = 0;
    visit_members(family, count_member, &members);
    if (members <= keep_count) return;
    if (ranking_room < keep_count) {
        void* memory = platform::allocate(sizeof(FamilyMember) * keep_count);
        if (memory == nullptr) {
            warn("Warning, out of memory: old files of %s kept\n", family);
            return;
        }
        ranking = static_cast<FamilyMember*>(memory);
        ranking_room = keep_count;
        for (uint16_t i = 0; i < keep_count; ++i) new (&ranking[i]) FamilyMember;
    }
    Sweep sweep{&run, family, kind};
    sweep.newest = ranking;
    sweep.room = keep_count;
    visit_members(family, sweep_member, &sweep);
    if (sweep.found < keep_count) return;
    sweep.removing = true;
    visit_members(family, sweep_member, &sweep);
}

}  // namespace

void remove_old_files(const KeepRun& run) {
    if (keep_count == 0) return;
    sweep_kind(run, run.target_family, Kind::short_list);
    sweep_kind(run, targetdiff, Kind::target_diff);
    sweep_kind(run, run.source_family, Kind::full_list);
    sweep_kind(run, run.source_family, Kind::source_diff);
    // A NODEDIFF family of its own.
    if (!nodediff.empty() && !equal_nocase(nodediff, run.source_family)) sweep_kind(run, nodediff, Kind::source_diff);
}
