#include "pelvan.h"

#include "CALC_CRC.h"
#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvlookup.h"
#include "pvdiff.h"
#include "pvfamily.h"
#include "pvinfo.h"
#include "pvkeep.h"
#include "pvlog.h"
#include "pvmakediff.h"
#include "pvnames.h"
#include "pvscan.h"
#include "text.h"

namespace {

// Banner row 2: the name and the build's version, filled up with blanks to
// the box's field of 38 characters.
struct TitleRow {
    char bytes[44];
};

constexpr TitleRow title_row() {
    constexpr TextView name = "Pellivanto v";
    static_assert(name.size + program_version.size <= 38, "the version must fit the banner");
    TitleRow row{};
    size_t n = 0;
    row.bytes[n++] = '\xBA';
    row.bytes[n++] = ' ';
    for (size_t i = 0; i < name.size; ++i) row.bytes[n++] = name[i];
    for (size_t i = 0; i < program_version.size; ++i) row.bytes[n++] = program_version[i];
    while (n < 40) row.bytes[n++] = ' ';
    row.bytes[n++] = '\xBA';
    row.bytes[n++] = '\r';
    row.bytes[n++] = '\n';
    row.bytes[n] = '\0';
    return row;
}

constexpr TitleRow title = title_row();

// Banner rows in code page 437, each 41 characters and CR LF.
constexpr const char* banner[] = {
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n",
    title.bytes,
    "\xBA Makes short lists of nodelists        \xBA\r\n",
    "\xBA Zone part, regions and nets you name  \xBA\r\n",
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n",
};

constexpr bool banner_rows_are_43_bytes() {
    for (const char* row : banner)
        if (view_of(row).size != 43) return false;
    return true;
}
static_assert(banner_rows_are_43_bytes());

constexpr TextView default_ctlname = "pelvan.ctl";

bool is_option(const char* arg) {
    for (const char* c = platform::option_chars; *c != '\0'; ++c)
        if (arg[0] == *c) return true;
    return false;
}

// The last argument that is not an option names the control file.
void choose_control_file(int argc, char* argv[]) {
    ctlname.assign(default_ctlname);
    for (int i = 1; i < argc; ++i)
        if (!is_option(argv[i])) assign_name(ctlname, view_of(argv[i]));
}

// The status line and the log name a packed source and the list in it.
void complete_status_line(const FamilyMember& member, TextView source_name) {
    if (member.packed) {
        out_printf("%s from %s in %s\n", targetlist, member.list, source_name);
    } else {
        out_printf("%s\n", targetlist);
    }
}

void log_source(const FamilyMember& member) {
    if (member.packed) {
        log_printf(LogKind::step, "Source list %s in %s", member.list, sourcelist);
    } else {
        log_printf(LogKind::step, "Source list %s", sourcelist);
    }
}

}  // namespace

namespace {

// The target's family, for the diff written for downlinks.
TextView target_base;
// The new full list where diffs make one; empty where they do not.
TextView full_list_name;
// What KEEP needs to know of the run.
KeepRun keep_run;

void tell_removed(TextView name) { log_printf(LogKind::step, "Removed %s, left by a run that ended early", name); }

// The folders that the run's new files go to: the short list's, the full
// list's (the source's) and the downlinks' diff's, each swept once.
void sweep_leftovers() {
    const TextView folders[] = {platform::folder_part(targetlist), platform::folder_part(sourcelist),
                                platform::folder_part(targetdiff)};
    const TextView names[] = {targetlist, sourcelist, targetdiff};
    for (size_t i = 0; i < 3; ++i) {
        if (names[i].empty()) continue;
        bool swept = false;
        for (size_t j = 0; j < i; ++j) swept = swept || (!names[j].empty() && equal_exact(folders[j], folders[i]));
        if (swept) continue;
        if (!platform::sweep_leftovers(names[i], tell_removed))
            fatal_io("Error reading %s", folders[i].empty() ? TextView(".") : folders[i]);
    }
}

// The families as the control file named them, and the stamp the list in
// place is as of: the last diff's, else the source's.
void note_for_keep(const FamilyMember& source, const UpToDate& up) {
    keep_run.source_family = kept_for_the_run(sourcelist);
    keep_run.target_family = kept_for_the_run(targetlist);
    keep_run.as_of_date = source.date;
    keep_run.as_of_time = source.time;
    for (const DiffLink* link = up.chain; link != nullptr; link = link->next) {
        keep_run.as_of_date = link->member.date;
        keep_run.as_of_time = link->member.time;
    }
}

}  // namespace

void create_file() {
    fullregion = 0;
    FamilyMember member;
    // The list's first line picks its diffs and is quoted by a standard header.
    ListLine first_line;
    const int found = find_newest_member(sourcelist, member, first_line);

    Name source_name;
    const platform::PathParts base = platform::fnsplit(sourcelist);
    assign_name(source_name, base.drive);
    append_name(source_name, base.dir);
    append_name(source_name, member.name);
    UpToDate up;
    if (found && !nodediff.empty()) find_up_to_date(sourcelist, first_line, up);
    if (keep_count != 0) note_for_keep(member, up);
    BareName ext;
    assign_name(ext, platform::fnsplit(up.chain != nullptr ? TextView(up.full_list) : TextView(member.list)).ext);
    if (!targetdiff.empty()) target_base = kept_for_the_run(targetlist);
    append_name(targetlist, ext);
    complete_status_line(member, source_name);
    // Told below the status line; the progress display begins below them.
    const platform::word row = platform::wherey();
    warn_passed_over(sourcelist, member);
    if (found && !nodediff.empty()) warn_unapplied_diffs(up, source_name, member.date);
    y = static_cast<platform::word>(y + platform::wherey() - row);
    if (!found) fatal("Error, unable to open source list %s\n", sourcelist);

    const Name family = sourcelist;
    sourcelist = source_name;
    log_source(member);
    for (const DiffLink* link = up.chain; link != nullptr; link = link->next)
        log_printf(LogKind::step, "Diff %s", link->path);
    log_printf(LogKind::step, "Target list %s", targetlist);

    new_names_apart(targetlist, sourcelist);
    platform::File* source = open_member(sourcelist, family, member);
    if (source == nullptr) fatal_io("Error can't open %s", sourcelist);
    platform::cap_new_modes(source);
    if (up.chain != nullptr) start_full_list(up, first_line);
    platform::OutputStatus status = platform::OutputStatus::failed;
    if (!begin_short_list(targetlist, line_text(first_line), status)) {
        platform::close_file(source);
        report_cannot_create(targetlist, status);
        fail_run();
    }
    // The new list stays open for the stamping that follows.
    FileLines source_lines(source, sourcelist);
    scan_list(open_diff_chain(up.chain, source_lines, up.output, up.full_list));
    close_diff_chain(up.chain);
    // A packed list is checked whole as it closes, also past a Ctrl-Z.
    if (!platform::close_file(source)) fatal_io("Error reading %s", sourcelist);
    source_lines.check_crc();
    // Told before any new list goes in place, which a strict run forbids.
    const size_t unfound = report_unfound_entries(up.chain != nullptr ? TextView(up.full_list) : TextView(sourcelist));
    if (unfound != 0 && not_found_check == NotFoundCheck::require) {
        drop_short_list();
        fail_run();
    }
    // Every diff has matched its CRC by now. The full list goes in place
    // before the short list cut from it: a crash between the two leaves the
    // list that the next run cuts again.
    if (up.output != nullptr) {
        full_list_name = kept_for_the_run(up.full_list);
        hold_new_file(up.output, full_list_name);
    }
    keep_run.source = kept_for_the_run(sourcelist);
    keep_run.full_list = full_list_name;
}

namespace {

int end_of_run(int status) {
    end_run(status);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answer_info_option(argc, argv)) return 0;
    platform::watch_stop_signals();
    platform::clrscr();
    platform::gotoxy(1, 1);
    for (const char* row : banner) cprintf(row);
    out_printf("\xFE Running in %s Mode\n", platform::mode_name());

    choose_control_file(argc, argv);
    log_begin(ctlname);
    warn_unknown_options(argc, argv);
    const int usable = read_control_file();
    if (usable == 0) return end_of_run(1);
    if constexpr (platform::sweeps_leftovers) sweep_leftovers();

    out_printf("\xFE Creating Short List ");
    y = static_cast<platform::word>(platform::wherey() + 1);
    create_file();

    out_printf("\xFE Calculating CRC\n");
    int status = add_crc(targetlist) != 0 ? 0 : failed_run_status();
    if (status == 0 && !full_list_name.empty() && run_replaced_files())
        log_printf(LogKind::step, "Full list %s written", full_list_name);
    if (status == 0 && !targetdiff.empty()) {
        short_list_in_place();
        if (write_target_diff(target_base, targetlist) == 0) status = 2;
    }
    stop_if_asked();
    // Only after a run that put its new lists in place; from here a
    // failure leaves them standing.
    if (status == 0 && keep_count != 0 && run_replaced_files()) {
        short_list_in_place();
        Name diff_name;
        if (!targetdiff.empty()) {
            assign_name(diff_name, targetdiff);
            append_name(diff_name, platform::fnsplit(targetlist).ext);
            keep_run.target_diff = diff_name;
        }
        remove_old_files(keep_run);
    }
    // Nothing new: the lists in place stand, and so does their diff.
    if (status == 0 && !run_replaced_files()) status = unchanged_status;
    out_printf("\xFE Finished\n");
    return end_of_run(status);
}
