#include "pelvan.h"

#include "CALC_CRC.h"
#include "output.h"
#include "pvconfig.h"
#include "pvinfo.h"
#include "pvlog.h"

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

// Names are never cut: one that does not fit where it must go ends the run.
[[noreturn]] void name_too_long(TextView name) { fatal("Error, name too long: %s\n", name); }

template <size_t N>
void assign_name(FixedText<N>& to, TextView name) {
    if (!to.assign(name)) name_too_long(name);
}

template <size_t N>
void append_name(FixedText<N>& to, TextView more) {
    if (!to.append(more)) fatal("Error, name too long: %s%s\n", to, more);
}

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

// ---- Display ----

// The row of the progress display: once the display has reached the bottom
// of the window it stays on the last row, and each added mark scrolls the
// window up by one line instead of moving the display past it.
platform::word display_row() {
    const platform::word rows = platform::window_rows();
    if (rows > 0 && y > rows) y = rows;
    return y;
}

void region_label(TextView num) {
    platform::gotoxy(3, display_row());
    cprintf("Region %4s                        ", num);
}

void net_label(TextView num) {
    platform::gotoxy(15, display_row());
    cprintf("Net %4s", num);
}

// On the last row its line feed scrolls the window, and the display stays there.
void added_mark() {
    platform::gotoxy(25, display_row());
    cprintf("- Added\r\n");
    ++y;
    display_row();
}

// The value read as a decimal number the way the C library's atoi reads it,
// wrapped to the platform's width.
platform::word region_number(TextView num) {
    size_t i = 0;
    while (i < num.size && (num[i] == ' ' || (num[i] >= '\t' && num[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < num.size && (num[i] == '+' || num[i] == '-')) negative = num[i++] == '-';
    unsigned long value = 0;
    for (; i < num.size && num[i] >= '0' && num[i] <= '9'; ++i) value = value * 10 + static_cast<unsigned long>(num[i] - '0');
    if (negative) value = 0ul - value;
    return static_cast<platform::word>(static_cast<platform::uword>(value));
}

// The value of the Zone line that the scan is under.
Value current_zone;

// Every list that holds the value marks it found, also where an earlier
// list has already decided.
int wanted_region(TextView num) {
    region_label(num);
    const bool whole = region_listed(current_zone, num);
    const bool independent = regioni_listed(current_zone, num);
    fullregion = whole ? region_number(num) : 0;
    if (!whole && !independent) return 0;
    log_added("region", num, whole ? TextView(" and its nets") : TextView());
    added_mark();
    region_label(num);
    return 1;
}

// A net taken with a whole region counts as found too.
int wanted_host(TextView num) {
    net_label(num);
    const bool listed = net_listed(current_zone, num);
    if (fullregion != 0) return 1;
    if (!listed) return 0;
    log_added("net", num, "");
    added_mark();
    return 1;
}

// The log names the zone of each region and net it records.
void enter_zone(TextView zone_line) {
    get_num(current_zone, zone_line);
    log_zone(current_zone);
}

// ---- The scan ----

struct KeywordWord {
    TextView prefix, name;
};

// The words that make a line a keyword line, in the order they are tried.
constexpr KeywordWord keyword_words[] = {{"zone", "Zone"}, {"region", "region"}, {"host", "host"}};

// The first letters of the keyword words in both cases: a line that begins
// with none of them is an ordinary line, which the platform may move on
// without handing it over.
struct StopBytes {
    char bytes[2 * (sizeof keyword_words / sizeof keyword_words[0])] = {};
    size_t size = 0;
    constexpr TextView view() const { return TextView(bytes, size); }
};

constexpr StopBytes keyword_starts() {
    StopBytes stops;
    for (const KeywordWord& word : keyword_words) {
        const char upper = to_upper_ascii(word.prefix[0]);
        const char lower = static_cast<char>(upper - 'A' + 'a');
        stops.bytes[stops.size++] = upper;
        stops.bytes[stops.size++] = lower;
    }
    return stops;
}

constexpr StopBytes stop_bytes = keyword_starts();

class Scan {
public:
    explicit Scan(platform::File* source) : source_(source) {}

    void run() {
        seek_zone_part();
        write(dataline_);
        bool wanted = true;  // the zone part
        while (pass_ordinary_lines(wanted) && read()) {
            if (keyword_line(dataline_, keyword_)) {
                wanted = start_segment();
            } else if (wanted) {
                write(dataline_);
            }
        }
        platform::close_file(source_);  // read only: nothing is lost if closing fails
        platform::gotoxy(1, y);
        platform::clreol();
    }

private:
    void seek_zone_part() {
        while (pass_ordinary_lines(false) && read())
            if (compare(dataline_, "zone")) {
                enter_zone(dataline_);
                return;
            }
        drop_short_list();
        fatal("Error, No zone statement in list!\n");
    }

    // A later Zone line is held back and written only in front of the first
    // segment under it that is taken, so that those nodes keep their zone.
    bool start_segment() {
        const int wanted = wanted_keyword(dataline_, keyword_);
        if (equal_nocase(keyword_, "zone")) {
            enter_zone(dataline_);
            pending_zone_ = dataline_;
            zone_pending_ = true;
            return false;
        }
        if (wanted == 0) return false;
        if (zone_pending_) write(pending_zone_);
        zone_pending_ = false;
        write(dataline_);
        return true;
    }

    // Every read leaves the source where the next piece begins, so the
    // platform may move the ordinary lines that come next on by itself:
    // written, as write() would, where they are wanted.
    bool pass_ordinary_lines(bool wanted) {
        platform::Output* to = wanted ? short_list.output : nullptr;
        if (!platform::pass_clean_lines(source_, to, short_list.crc, stop_bytes.view()))
            fatal_io("Error writing %s", targetlist);
        return true;
    }

    bool read() {
        size_t length = 0;
        const platform::ReadResult got = platform::read_line(source_, dataline_.storage(), list_piece_max, length);
        if (got == platform::ReadResult::error) fatal_io("Error reading %s", sourcelist);
        dataline_.fill_to(got == platform::ReadResult::line ? length : 0);
        return got == platform::ReadResult::line;
    }

    void write(TextView line) {
        if (!write_short_list(line)) fatal_io("Error writing %s", targetlist);
    }

    platform::File* source_;
    ListLine dataline_;
    KeywordClass keyword_;
    ListLine pending_zone_;
    bool zone_pending_ = false;
};

}  // namespace

int compare(TextView dline, TextView keyword) {
    return equal_nocase(head(dline, keyword.size), keyword) ? 1 : 0;
}

int keyword_line(TextView dline, KeywordClass& keyword) {
    for (const KeywordWord& c : keyword_words) {
        if (compare(dline, c.prefix)) {
            keyword.assign(c.name);
            return 1;
        }
    }
    keyword.clear();
    return 0;
}

void get_num(Value& num, TextView txt) {
    num.clear();
    size_t i = 0;
    while (i < txt.size && txt[i] != ',') ++i;
    for (++i; i < txt.size && txt[i] != ','; ++i) num.push_back(txt[i]);
}

int wanted_keyword(TextView srcline, TextView keyword) {
    const bool region = equal_nocase(keyword, "region");
    const bool host = equal_nocase(keyword, "host");
    if (!region && !host) {
        // A new zone: a region taken whole in the last one does not go on
        // taking the nets that follow this Zone line.
        if (equal_nocase(keyword, "zone")) fullregion = 0;
        return 0;
    }
    Value num;
    get_num(num, srcline);
    return region ? wanted_region(num) : wanted_host(num);
}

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
bool member_is_archive(TextView fspec, platform::ffblk& match) {
    const TextView bare_name = view_of(match.ff_name);
    const platform::PathParts base = platform::fnsplit(fspec);
    Name path;
    if (!path.assign(base.drive) || !path.append(base.dir) || !path.append(bare_name)) return false;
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

void create_file() {
    fullregion = 0;
    BareName srcname;
    find_newest_bydate(sourcelist, srcname);

    Name drive;
    Name dir;
    const platform::PathParts base = platform::fnsplit(sourcelist);
    assign_name(drive, base.drive);
    assign_name(dir, base.dir);
    BareName ext;
    assign_name(ext, platform::fnsplit(srcname).ext);
    append_name(targetlist, ext);
    out_printf("%s\n", targetlist);

    Name source_name;
    assign_name(source_name, drive);
    append_name(source_name, dir);
    append_name(source_name, srcname);
    sourcelist = source_name;
    log_printf(LogKind::step, "Source list %s", sourcelist);
    log_printf(LogKind::step, "Target list %s", targetlist);

    platform::File* source = platform::open_file(sourcelist, platform::Access::read_text);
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
        fatal_io("Error can't create %s", targetlist);
    }
    // The new list stays open for the stamping that follows.
    Scan(source).run();
    warn_unfound_entries(sourcelist);
}

namespace {

int end_of_run(int status) {
    log_end(status);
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
