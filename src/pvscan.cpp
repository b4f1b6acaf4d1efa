#include "pvscan.h"

#include "CALC_CRC.h"
#include "output.h"
#include "pvconfig.h"
#include "pvlookup.h"
#include "pvdisplay.h"
#include "pvlog.h"

namespace {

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

// The keyword words as the fast path looks for them: a line that begins
// with none of them is an ordinary line, which the source may move on
// without handing it over.
struct StopWordList {
    TextView words[sizeof keyword_words / sizeof keyword_words[0]];
};

constexpr StopWordList keyword_prefixes() {
    StopWordList list{};
    for (size_t i = 0; i < sizeof keyword_words / sizeof keyword_words[0]; ++i) list.words[i] = keyword_words[i].prefix;
    return list;
}

constexpr StopWordList stop_word_list = keyword_prefixes();
const platform::StopWords stop_words{stop_word_list.words, sizeof stop_word_list.words / sizeof stop_word_list.words[0]};

class Scan {
public:
    explicit Scan(LineSource& source) : source_(source) {}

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
        if (!source_.pass_clean(to, short_list.crc, stop_words, short_list_crc_over()))
            fatal_io("Error writing %s", targetlist);
        return true;
    }

    bool read() { return source_.next(dataline_); }

    void write(TextView line) {
        if (!write_short_list(line)) fatal_io("Error writing %s", targetlist);
    }

    LineSource& source_;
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
    size_t from = 0;
    while (from < txt.size && txt[from] != ',') ++from;
    size_t to = ++from;
    while (to < txt.size && txt[to] != ',') ++to;
    num.assign(from < txt.size ? TextView(txt.data + from, to - from) : TextView());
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
    // Kept between calls: a fresh one a keyword line costs a copy of its
    // whole buffer, which shows on a list of thousands of nets.
    static Value num;
    get_num(num, srcline);
    return region ? wanted_region(num) : wanted_host(num);
}

void scan_list(LineSource& source) { Scan(source).run(); }
