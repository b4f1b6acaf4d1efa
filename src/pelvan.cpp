#include "pelvan.h"

#include "CALC_CRC.h"
#include "names.h"
#include "output.h"
#include "pvconfig.h"
#include "pvfamily.h"
#include "pvinfo.h"
#include "pvlog.h"
#include "pvscan.h"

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

void create_file() {
    fullregion = 0;
    FamilyMember member;
    const int found = find_newest_member(sourcelist, member);

    Name drive;
    Name dir;
    const platform::PathParts base = platform::fnsplit(sourcelist);
    assign_name(drive, base.drive);
    assign_name(dir, base.dir);
    BareName ext;
    assign_name(ext, platform::fnsplit(member.list).ext);
    append_name(targetlist, ext);
    Name source_name;
    assign_name(source_name, drive);
    append_name(source_name, dir);
    append_name(source_name, member.name);
    complete_status_line(member, source_name);
    // Told below the status line; the progress display begins below them.
    const platform::word row = platform::wherey();
    warn_passed_over(sourcelist, member);
    y = static_cast<platform::word>(y + platform::wherey() - row);
    if (!found) fatal("Error, unable to open source list %s\n", sourcelist);

    const Name family = sourcelist;
    sourcelist = source_name;
    log_source(member);
    log_printf(LogKind::step, "Target list %s", targetlist);

    platform::File* source = open_member(sourcelist, family, member);
    if (source == nullptr) fatal_io("Error can't open %s", sourcelist);
    // The new list takes the target's place: never the source's.
    if (platform::same_file(targetlist, sourcelist)) {
        platform::close_file(source);
        fatal("Error, target list is the source list: %s\n", targetlist);
    }
    platform::OutputStatus status = platform::OutputStatus::failed;
    if (!begin_short_list(targetlist, status)) {
        platform::close_file(source);
        if (status == platform::OutputStatus::not_a_file) fatal("Error can't create %s\n", targetlist);
        if (status == platform::OutputStatus::folder_refused) fatal_io("Error can't create %s", folder_of(targetlist));
        fatal_io("Error can't create %s", targetlist);
    }
    // The new list stays open for the stamping that follows.
    scan_list(source);
    warn_unfound_entries(sourcelist);
}

namespace {

int end_of_run(int status) {
    end_run(status);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answer_info_option(argc, argv)) return 0;
    platform::clrscr();
    platform::gotoxy(1, 1);
    for (const char* row : banner) cprintf(row);
    out_printf("\xFE Running in %s Mode\n", platform::mode_name());

    choose_control_file(argc, argv);
    log_begin(ctlname);
    warn_unknown_options(argc, argv);
    const int usable = read_control_file();
    log_control_file_read();
    if (usable == 0) return end_of_run(1);

    out_printf("\xFE Creating Short List ");
    y = static_cast<platform::word>(platform::wherey() + 1);
    create_file();

    out_printf("\xFE Calculating CRC\n");
    const int stamped = add_crc(targetlist);
    out_printf("\xFE Finished\n");
    return end_of_run(stamped ? 0 : 1);
}
