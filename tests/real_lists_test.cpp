// Real nodelists from the shared test material (never copied into the
// project); each test skips where the folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "CALC_CRC.h"
#include "support.h"

namespace {

using namespace testing_support;

// GTEST_SKIP returns from the function it expands in, so this belongs in the test body itself; in
// a helper it would leave the helper and the test would go on. The hint macro may be defined after
// it, because it is expanded only where a test uses this one.
#define NEED_REAL_LISTS()                                                                       \
    if (real_lists().empty()) GTEST_SKIP() << "the shared nodelists folder is absent: " PELVAN_SHARED_LISTS_HINT
#define PELVAN_SHARED_LISTS_HINT "tests that read real nodelists need ../shared/data/nodelists"

// The program's CRC over every line after the first, read as it reads them.
unsigned program_crc_of(const fs::path& file) {
    const std::string name = file.string();
    platform::File* list = platform::open_file(TextView(name.data(), name.size()), platform::Access::read_text);
    EXPECT_NE(list, nullptr) << name;
    CrcLine line;
    size_t length = 0;
    // The running value goes from line to line through crcstr, so the order of the lines counts.
    // The first line is read but left out, since it is the header that states the number.
    platform::uword crc = 0;
    bool first = true;
    while (platform::read_line(list, line.storage(), list_line_max, length) == platform::ReadResult::line) {
        line.fill_to(length);
        if (!first) crc = crcstr(line, crc);
        first = false;
    }
    platform::close_file(list);
    return crc & 0xFFFFu;
}

// Takes what follows the last colon of the first line. stoul skips leading blanks and stops at the
// first character that is no digit, so a first line ending in ": 43182" and a CR gives 43182.
// Without a colon, rfind gives npos, the added 1 wraps to 0 and the whole line is parsed; a line
// that starts with ";" then throws and fails the test.
unsigned header_crc_of(const fs::path& file) {
    const std::string text = read_bytes(file);
    const std::string first = text.substr(0, text.find('\n'));
    return static_cast<unsigned>(std::stoul(first.substr(first.rfind(':') + 1)));
}

TEST(RealLists, CrcOfEachSevenBitListEqualsItsHeader) {
    NEED_REAL_LISTS();
    for (const char* name : {"fidonet-1996/nodelist.362", "fidonet-1996/nodelist.003", "cfido/NODELIST.002",
                             "cfido/NODELIST.086"}) {
        const fs::path file = real_lists() / name;
        EXPECT_EQ(program_crc_of(file), header_crc_of(file)) << name;
    }
}

TEST(RealLists, CrcWhereTheMakersCountedOtherwise) {
    NEED_REAL_LISTS();
    // Eight-bit bytes count as "?" here; one list got a line without a new header.
    struct Case {
        // The number the list's lines give, not the one its header states: cfido/NODELIST.093
        // gives 47808 while its header says 43182.
        const char* name;
        unsigned crc;
    } cases[] = {{"fsxnet/FSXNET.050", 40185}, {"fsxnet/FSXNET.115", 3981}, {"cfido/NODELIST.093", 47808}};
    for (const Case& c : cases) EXPECT_EQ(program_crc_of(real_lists() / c.name), c.crc) << c.name;
}

// ---- A second, independent reading of a list ----

std::vector<std::string> text_lines(const std::string& bytes) {
    // Everything from the first Ctrl-Z on is dropped; without one, find gives npos and the whole
    // text stays. With the CRs gone too, CR LF and bare LF copies give equal lines. A last line
    // without a line feed still counts, and a final line feed adds no empty line.
    std::vector<std::string> lines;
    std::string data = bytes.substr(0, bytes.find('\x1A'));
    data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "Region,10,R10" gives "10"; a line with no second field gives an empty string. The value stays
// text, so "010" and "10" are different to in().
std::string field2(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    return fields.size() > 1 ? fields[1] : "";
}

bool in(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Three ways to be picked: a region in `regions` comes with all its nets, one in `regnis` with
// only the lines before its first Host, and a net in `nets` comes by its number, whatever its
// region or zone.
struct Selection {
    std::vector<std::string> regions, regnis, nets;
};

// One pass with a switch: each Zone, Region or Host line sets `writing`, and the lines below
// follow it until the next such line. With regions 19 and 51, "Region,51" turns it on and each
// Host under it stays on; with 13 in `regnis`, "Region,13" turns it on but its next Host turns it
// off, unless that net is listed itself.
std::vector<std::string> expected_short_list(const std::vector<std::string>& lines, const Selection& want) {
    std::vector<std::string> out;
    bool zone_seen = false, writing = false, whole_region = false;
    std::string held_zone;
    for (const std::string& line : lines) {
        const std::string l = lower(line);
        const bool zone = l.rfind("zone", 0) == 0, region = l.rfind("region", 0) == 0, host = l.rfind("host", 0) == 0;
        // Nothing is taken before the first Zone line. That line goes out at once and turns
        // writing on, so the lines directly under the first zone are kept whatever is selected.
        if (!zone_seen) {
            if (zone) out.push_back(line);
            zone_seen = writing = zone;
            continue;
        }
        if (!zone && !region && !host) {
            if (writing) out.push_back(line);
            continue;
        }
        const std::string value = field2(line);
        if (zone) {
            // A later zone is only held here, and its own direct lines are dropped. Clearing
            // whole_region keeps a region picked in the zone before from taking in the hosts of
            // this one.
            held_zone = line;
            writing = whole_region = false;
            continue;
        }
        if (region) {
            // The value is converted only once it is found in the list, so stol never sees an
            // empty or odd field unless the selection holds it. A selected region 0 gives its own
            // lines but does not bring its nets.
            whole_region = in(want.regions, value) && std::stol(value) != 0;
            writing = in(want.regions, value) || in(want.regnis, value);
        } else {
            writing = whole_region || in(want.nets, value);
        }
        // The held Zone line goes out just before the first pick under it and is then cleared, so
        // a second pick in that zone does not repeat it. A later zone with no pick never appears.
        if (writing && !held_zone.empty()) {
            out.push_back(held_zone);
            held_zone.clear();
        }
        if (writing) out.push_back(line);
    }
    return out;
}

class RealShortList : public ::testing::Test {
protected:
    TempDir dir;
    // The same selection as the control lines in make_short_list, in the order regions, regnis,
    // nets. Change both together, or the expected list and the made one part ways.
    const Selection want{{"19", "51"}, {"13"}, {"203", "107"}};

    // The source under the extension `ext`; the short list is looked for
    // under `target_ext` (where a packed source's list names another).
    std::string make_short_list(const std::string& source_bytes, const std::string& ext, std::string target_ext = "",
                                const std::vector<std::string>& env = {}) {
        if (target_ext.empty()) target_ext = ext;
        fs::create_directories(dir / "nl");
        write_bytes(dir / "nl" / ("NODELIST" + ext), source_bytes);
        write_bytes(dir / "my.ctl",
                    "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 19\nINCLUDE_REGION 51\n"
                    "INCL_REGN_INDP 13\nINCLUDE_NET 203\nINCLUDE_NET 107\n");
        const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string result = read_bytes(dir / ("SHORT" + target_ext));
        // Both the result and the source go, so that a later call in the same test can neither
        // read an old short list nor find a source left under another extension.
        fs::remove(dir / ("SHORT" + target_ext));
        fs::remove_all(dir / "nl");
        return result;
    }
};

TEST_F(RealShortList, HoldsExactlyWhatAnIndependentReadingSelects) {
    NEED_REAL_LISTS();
    const std::string source = read_bytes(real_lists() / "fidonet-1996" / "nodelist.362");
    const std::string made = make_short_list(source, ".362");
    std::vector<std::string> lines = text_lines(made);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, 39), ";A            ** Shortlist **          ");
    // The new header line is dropped because the independent reading starts at the first Zone
    // line.
    lines.erase(lines.begin());
    const std::vector<std::string> expected = expected_short_list(text_lines(source), want);
    EXPECT_EQ(lines, expected);
    // Both zones' net 203 and both zones' region 51 are there, each under its zone.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Zone,", 0) == 0; }), 3);
    // Keeps the comparison from passing on two nearly empty lists.
    EXPECT_GT(expected.size(), 500u);
}

// Each kernel set that the processor has (a wider one asked for gives the
// widest) makes the same bytes, from the list as it is, from a copy with
// bare line feeds and from one whose lines end in blanks.
TEST_F(RealShortList, EveryKernelSetGivesTheSameBytes) {
    NEED_REAL_LISTS();
    const std::string source = read_bytes(real_lists() / "fidonet-1996" / "nodelist.362");
    std::string lf_only = source, blanks;
    lf_only.erase(std::remove(lf_only.begin(), lf_only.end(), '\r'), lf_only.end());
    // Each CR becomes two blanks and a CR, so "x\r\n" turns into "x  \r\n".
    for (const char c : source) blanks += c == '\r' ? std::string("  \r") : std::string(1, c);
    const std::pair<const char*, const std::string*> variants[] = {
        {"as it is", &source}, {"bare line feeds", &lf_only}, {"trailing blanks", &blanks}};
    for (const auto& [name, bytes] : variants) {
        // The sets are compared within one variant, not across variants. The size check that
        // follows matters because short lists that all came out empty would agree as well.
        const std::string widest = make_short_list(*bytes, ".362", "", {"PELVAN_KERNELS=avx512"});
        ASSERT_GT(widest.size(), 10000u) << name;
        for (const char* set : {"avx2", "sse42", "plain"})
            EXPECT_TRUE(make_short_list(*bytes, ".362", "", {std::string("PELVAN_KERNELS=") + set}) == widest)
                << set << ", " << name;
    }
}

TEST_F(RealShortList, LineFeedOnlyCopyGivesTheSameShortList) {
    NEED_REAL_LISTS();
    std::string source = read_bytes(real_lists() / "fidonet-1996" / "nodelist.362");
    const std::string with_crlf = make_short_list(source, ".362");
    source.erase(std::remove(source.begin(), source.end(), '\r'), source.end());
    EXPECT_EQ(make_short_list(source + "\x1A", ".362"), with_crlf);
    // The week-later list, LF only with a Ctrl-Z, selects as its own reading says.
    const std::string later = read_bytes(real_lists() / "fidonet-1996" / "nodelist.003");
    std::vector<std::string> lines = text_lines(make_short_list(later, ".003"));
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expected_short_list(text_lines(later), want));
}

// ---- The source's own CRC, checked in the run ----

struct CrcRun {
    // `target` holds whatever stands under the short list's name after the run, old or new.
    // `target_made` is drawn from those bytes: it is false when they are still the old list's.
    RunResult result;
    bool target_made = false;
    std::string target;
};

// A run on `bytes` as NODELIST<ext> with the given SOURCE_CRC line (none
// where empty), beside an old SHORT<ext> that must stand after a failure.
CrcRun run_with_source_crc(const TempDir& dir, const std::string& bytes, const std::string& ext,
                           const std::string& check) {
    // Emptying the folder first lets one TempDir serve run after run, with no source, target or
    // control file carried over.
    for (const std::string& name : dir.names()) fs::remove_all(dir / name);
    write_bytes(dir / ("NODELIST" + ext), bytes);
    write_bytes(dir / ("SHORT" + ext), "old list\r\n");
    std::string ctl = "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nINCLUDE_REGION 65\n";
    if (!check.empty()) ctl += "SOURCE_CRC " + check + "\n";
    write_bytes(dir / "my.ctl", ctl);
    CrcRun run;
    run.result = run_in(dir.path(), pelvan_program(), {"my.ctl"});
    run.target = read_bytes(dir / ("SHORT" + ext));
    run.target_made = run.target != "old list\r\n";
    return run;
}

std::string without_cr(std::string bytes) {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

TEST(RealLists, EveryHeaderCrcIsCheckedAndOnlyTheEditedListFails) {
    NEED_REAL_LISTS();
    const char* const names[] = {"fidonet-1996/nodelist.362", "fidonet-1996/nodelist.003", "fsxnet/FSXNET.050",
                                 "fsxnet/FSXNET.115",        "cfido/NODELIST.002",        "cfido/NODELIST.086",
                                 "cfido/NODELIST.093"};
    TempDir dir;
    for (const char* name : names) {
        const std::string bytes = read_bytes(real_lists() / name);
        const std::string ext = fs::path(name).extension().string();
        const bool edited = std::string(name) == "cfido/NODELIST.093";
        // As it stands, and as an LF-only copy, whose CRs are counted all the same.
        for (const std::string& copy : {bytes, without_cr(bytes)}) {
            // The label goes by size: a list that has no CRs to begin with is run twice with the
            // same bytes, and neither run is marked as LF only.
            const std::string what = std::string(name) + (copy.size() == bytes.size() ? "" : " (LF only)");
            const CrcRun warned = run_with_source_crc(dir, copy, ext, "");
            EXPECT_EQ(warned.result.status, 0) << what << warned.result.err;
            EXPECT_TRUE(warned.target_made) << what;
            const std::string warning = "Warning, CRC of NODELIST" + ext + " is 47808, its header says 43182\n";
            // An equality, so it tests both ways: the edited list must bring the warning and the
            // other lists must not.
            EXPECT_EQ(warned.result.err.find("CRC of") != std::string::npos, edited) << what << warned.result.err;
            if (edited) {
                EXPECT_NE(warned.result.err.find(warning), std::string::npos) << warned.result.err;
            }

            const CrcRun required = run_with_source_crc(dir, copy, ext, "REQUIRE");
            EXPECT_EQ(required.result.status, edited ? 1 : 0) << what << required.result.err;
            EXPECT_EQ(required.target_made, !edited) << what;
            if (edited) {
                EXPECT_NE(required.result.err.find("Error, CRC of NODELIST" + ext + " is 47808, its header says 43182\n"),
                          std::string::npos)
                    << required.result.err;
                // After a refused run the folder may hold only these names, so a part-written file
                // under some other name fails here.
                for (const std::string& left : dir.names())
                    EXPECT_TRUE(left == "NODELIST" + ext || left == "SHORT" + ext || left == "my.ctl" || left == "SHORT")
                        << "left beside the old target: " << left;
            } else {
                EXPECT_EQ(required.target, warned.target) << what;
            }
            const CrcRun ignored = run_with_source_crc(dir, copy, ext, "ignore");
            EXPECT_EQ(ignored.result.status, 0) << what;
            EXPECT_EQ(ignored.result.err.find("CRC of"), std::string::npos) << what;
        }
        // Zipped, as lists are shipped: the member is checked as it is read.
        for (const char* kind : {"zip", "gzip"}) {
            // The plain source of the runs before must go, so that the archive is the only
            // NODELIST there is to find.
            for (const std::string& left : dir.names()) fs::remove_all(dir / left);
            make_archive(kind, dir / "NODELIST.Z00", bytes, fs::path(name).filename().string());
            write_bytes(dir / "my.ctl", "SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 203\nSOURCE_CRC REQUIRE\n");
            const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"});
            EXPECT_EQ(r.status, edited ? 1 : 0) << name << " " << kind << r.err;
            EXPECT_EQ(r.err.find("CRC of") != std::string::npos, edited) << name << " " << kind << r.err;
        }
    }
}

// Every real list, zipped (as the lists are shipped) or gzipped, gives the
// short list its unpacked copy gives, under the member's extension.
TEST_F(RealShortList, PackedCopiesGiveTheSameShortList) {
    NEED_REAL_LISTS();
    for (const char* name : {"fidonet-1996/nodelist.362", "fidonet-1996/nodelist.003", "cfido/NODELIST.002",
                             "cfido/NODELIST.086", "cfido/NODELIST.093", "fsxnet/FSXNET.050", "fsxnet/FSXNET.115"}) {
        const fs::path file = real_lists() / name;
        const std::string member = file.filename().string();
        // The archive is named .Z00, but the short list takes the member's extension: nodelist.362
        // packed in NODELIST.Z00 gives SHORT.362.
        const std::string ext = member.substr(member.rfind('.'));
        const std::string plain = make_short_list(read_bytes(file), ext);
        ASSERT_FALSE(plain.empty()) << name;
        for (const char* kind : {"zip", "zip-stored", "gzip"}) {
            // Needed for each kind, as make_short_list removes the folder when it ends. It also
            // writes the archive's bytes anew under the same name, so this copy only serves to
            // build them.
            fs::create_directories(dir / "nl");
            make_archive(kind, dir / "nl" / "NODELIST.Z00", read_bytes(file), member);
            const std::string archive = read_bytes(dir / "nl" / "NODELIST.Z00");
            EXPECT_EQ(make_short_list(archive, ".Z00", ext), plain) << name << " " << kind;
        }
    }
}

// The classic header's number by its own rules (blanks before the line end
// dropped, bytes from 0x80 up as "?"), over the body as written.
unsigned normalised_crc_of(const std::string& body) {
    // A line "Z\xFCrich" with two blanks after it is counted as "Z?rich\r\n". text_lines strips
    // the line ends, so CR LF is put back on each line before the CRC is taken.
    std::string counted;
    for (std::string line : text_lines(body)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        for (char& c : line)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        counted += line + "\r\n";
    }
    return crc16(counted);
}

// Every region and net of the list, so that the short list is all of it
// from its first Zone line on.
std::string control_taking_everything(const std::string& list, const std::string& style) {
    // The two kinds of line complete each other: INCL_REGN_INDP brings a region's own lines and
    // INCLUDE_NET each net. A number used in several zones is simply written more than once.
    std::string control = "SOURCELIST nl/NODELIST\nTARGETLIST SHORT\nHEADER " + style + "\n";
    for (const std::string& line : text_lines(list)) {
        const std::string l = lower(line);
        if (l.rfind("region,", 0) == 0) control += "INCL_REGN_INDP " + field2(line) + "\n";
        if (l.rfind("host,", 0) == 0) control += "INCLUDE_NET " + field2(line) + "\n";
    }
    return control;
}

// The classic header keeps its normalised CRC on every real list; the
// standard header carries the CRC of the bytes as written, which the
// published format's tools check.
TEST(RealLists, EachHeaderStyleCarriesItsCrcOfTheShortList) {
    NEED_REAL_LISTS();
    size_t lists = 0;
    for (const auto& entry : fs::recursive_directory_iterator(real_lists())) {
        const std::string name = entry.path().filename().string();
        const std::string low = lower(name);
        // Lists are known by file name alone, in any letter case; other files in the folder are
        // passed over.
        const bool a_list = low.find("list") != std::string::npos || low.rfind("fsxnet.", 0) == 0 ||
                            low.rfind("tqwnet.2", 0) == 0;
        if (!entry.is_regular_file() || !a_list) continue;
        const std::string list = read_bytes(entry.path());
        for (const std::string style : {"CLASSIC", "STANDARD"}) {
            SCOPED_TRACE(name + " " + style);
            TempDir dir;
            fs::create_directory(dir / "nl");
            write_bytes(dir / "nl" / ("NODELIST" + entry.path().extension().string()), list);
            write_bytes(dir / "my.ctl", control_taking_everything(list, style));
            const RunResult r = run_in(dir.path(), pelvan_program(), {"my.ctl"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string made = read_bytes(dir / ("SHORT" + entry.path().extension().string()));
            const size_t end = made.find("\r\n");
            // The body starts after the header's CR LF, so the header's own bytes are in neither
            // CRC. The number is what follows the last blank of the header.
            const std::string header = made.substr(0, end), body = made.substr(end + 2);
            const unsigned number = static_cast<unsigned>(std::stoul(header.substr(header.rfind(' ') + 1)));
            EXPECT_EQ(number, style == "CLASSIC" ? normalised_crc_of(body) : crc16(body));
            if (style == "CLASSIC") {
                EXPECT_EQ(header.substr(0, 39), ";A            ** Shortlist **          ");
            }
        }
        ++lists;
    }
    // Without a lower bound the test would pass even if the name filter matched no file at all.
    EXPECT_GE(lists, 8u);
}

}  // namespace
