// The scan's fast path against the plain line reader: whole scans with it
// on and off must leave the same short list, CRC, streams and screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <random>
#include <string>
#include <vector>

#include "CALC_CRC.h"
#include "hooks.h"
#include "internal.h"
#include "pelvan.h"
#include "pvconfig.h"
#include "pventries.h"
#include "support.h"

namespace {

using namespace testing_support;

TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

constexpr size_t block = platform::File::buffer_size;  // the source's read size
// The windows a source is read through in the mapped scans: one page, so
// that every test's source crosses some (the read size is a multiple of it).
const size_t mapped_window = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// How a scan reads: line by line only, by the fast path over read(), or by
// the fast path over mapped windows.
enum class Way { plain, fast, fast_mapped };

struct Entries {
    std::vector<std::string> regions, regnis, nets;
};

struct Outcome {
    int status = 0;  // what exit_process was given, 0 when the run went through
    std::string list, out, err;
    std::vector<std::string> rows;
    bool operator==(const Outcome&) const = default;
};

// Files this process writes can grow to `bytes` at most while it lasts:
// a write past that fails (EFBIG) part-way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        active_ = bytes != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (active_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool active_ = false;
};

// In `dir`, emptied first, so that both scans name the same files. With a
// `write_limit`, writing the short list fails once it passes that size.
Outcome scan(const TempDir& dir, const std::string& source, const Entries& entries, Way way,
             rlim_t write_limit = RLIM_INFINITY) {
    for (const std::string& name : dir.names()) fs::remove(dir / name);
    platform::posix::use_fast_lines(way != Way::plain);
    platform::posix::use_mapped_reads(way == Way::fast_mapped ? mapped_window : 0);
    Outcome outcome;
    {
        InProcess run{80, 25};
        write_bytes(dir / "NODELIST.123", source);
        sourcelist.assign(view((dir / "NODELIST").string()));
        targetlist.assign(view((dir / "SHORT").string()));
        for (const auto& r : entries.regions) add_region(view(r));
        for (const auto& r : entries.regnis) add_regioni(view(r));
        for (const auto& n : entries.nets) add_net(view(n));
        y = 3;
        try {
            const FileSizeLimit limit(write_limit);
            create_file();
            add_crc(targetlist);
            outcome.list = read_bytes(dir / "SHORT.123");
        } catch (const ExitCalled& exit) {
            outcome.status = exit.status;
        }
        outcome.out = run.out();
        outcome.err = run.err();
        for (int r = 1; r <= 25; ++r) outcome.rows.push_back(run.row(r));
        // Only the target may be left: no new file beside it.
        EXPECT_EQ(dir.names().size(), outcome.status == 0 ? 2u : 1u);
    }
    platform::posix::use_fast_lines(true);
    platform::posix::use_mapped_reads(platform::posix::mapped_window_default);
    return outcome;
}

void expect_same_scan_under_header(const std::string& source, const Entries& entries, const std::string& what,
                                   rlim_t write_limit) {
    TempDir dir;
    const Outcome plain = scan(dir, source, entries, Way::plain, write_limit);
    for (const Way way : {Way::fast, Way::fast_mapped}) {
        const Outcome fast = scan(dir, source, entries, way, write_limit);
        const std::string how = what + (way == Way::fast_mapped ? " (mapped)" : " (read)");
        EXPECT_EQ(fast.status, plain.status) << how;
        EXPECT_TRUE(fast.list == plain.list) << how << ": the short lists differ (" << fast.list.size() << " and "
                                             << plain.list.size() << " bytes)";
        EXPECT_EQ(fast.out, plain.out) << how;
        EXPECT_EQ(fast.err, plain.err) << how;
        EXPECT_EQ(fast.rows, plain.rows) << how;
    }
}

// Under either header, whose CRCs count lines that normalising changes
// differently.
void expect_same_scan(const std::string& source, const Entries& entries, const std::string& what,
                      rlim_t write_limit = RLIM_INFINITY) {
    for (const HeaderStyle style : {HeaderStyle::classic, HeaderStyle::standard}) {
        header_style = style;
        expect_same_scan_under_header(source, entries,
                                      what + (style == HeaderStyle::standard ? ", standard header" : ""), write_limit);
    }
    header_style = HeaderStyle::classic;
}

const Entries some_entries = {{"10"}, {"20", "1:30"}, {"102", "2:201", "1:201", "102", "3A"}};

// Node lines up to `size` bytes (CR LF lines; the last one stretched or cut
// to fit), so that what follows starts exactly there.
std::string filler(size_t size) {
    std::string text;
    int n = 1;
    while (size - text.size() > 60) text += "," + std::to_string(n++) + ",Node_filler,City,Sysop,0-0,9600,CM\r\n";
    const size_t left = size - text.size();
    if (left >= 3) text += std::string(left - 2, 'x') + "\r\n";
    else text += std::string(left, ',');
    return text;
}

// The header declares a CRC, so that both scans count the source's CRC too
// and their warnings name the CRC they found.
const std::string head_of_list = ";A list : 12345\r\nZone,1,Zone_1\r\n,1,Gate\r\nRegion,10,R10\r\n,1,Indep\r\n";

TEST(CleanLines, EdgeCasesAgreeWithTheLineReader) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"lines of 252, 253 and 254 characters",
         std::string(252, 'a') + "\r\n" + std::string(253, 'b') + "\r\n" + std::string(254, 'c') + "\n" + "Host,102\r\n" +
             std::string(252, 'd') + "\n" + std::string(253, 'e') + "\n" + std::string(253, 'f') + "Host,1\r\n"},
        {"a piece that begins with a keyword word",
         std::string(253, ',') + "Host,102,N\r\n,1,A\r\n" + std::string(253, ',') + "Region,20,R\r\n,1,B\r\n"},
        {"a line over 64 KiB", std::string(70000, 'n') + "\r\n,2,After\r\n" + std::string(66000, 'h') + "\n,3,X\r\n"},
        {"a CR alone, CRs inside, blanks before the end",
         ",1,A\r,2,B\r\n\rHost,102,N\r\n,3,C \r\n,4,D\t\r\n,5,E  \n \r\n\r\n,6,F\r\r\n"},
        {"bytes from 0x80, NUL", ",1,\xE9t\xE9\r\n,2,\x80\r\n" + std::string(",3,a\0b\r\n", 8) + ",4,\xFF\n"},
        {"LF-only lines", ",1,A\n,2,B\nHost,102,N\n,3,C\nhost,9\n,4,D\n"},
        {"no final line end", ",1,A\r\nHost,102,N\r\n,2,last"},
        {"a Ctrl-Z ends the data", ",1,A\r\nHost,102,N\r\n,2,B\x1A,3,after\r\nHost,201\r\n"},
        {"lower and upper case keyword words", "hOsT,102,x\r\nHub,5,H\r\n,1,A\r\nREGION,20\r\n,1,B\r\nzONE,2\r\n"},
        {"skipped lines with bytes from 0x80, NULs and blanks",
         "Region,77,R\r\n,1,\xE9t\xE9 \r\n" + std::string(",2,a\0b\r\n\0\r\n", 11) + ",3,x  \n\xFF\r\n \r\n\xDAone\r\n" +
             "Host,102,N\r\n,4,kept\r\nHost,998\r\n,5,\x80\r\n[\r\n{\r\nHost,201,N\r\n,6,kept\r\n"},
        {"a skipped line with a CR before a keyword word",
         "Region,77,R\r\n,1,A\r\n\rHost,102,N\r\n,2,kept\r\nHost,998\r\n,3,x\rRegion,20,R\r\n,4,y\r\n"},
    };
    for (const Case& c : cases) expect_same_scan(head_of_list + c.bytes, some_entries, c.what);
}

TEST(CleanLines, BlockBoundaries) {
    // What stands at, just before and just after the end of the first block.
    const std::vector<std::string> at_the_seam = {
        "Host,102,N\r\n,1,Kept\r\n", "Host,999,N\r\n,1,Dropped\r\n", "\x1A,1,after\r\n", std::string(253, 'L') + "\r\n",
        std::string(252, 'L') + "\r\n", ",1,A \r\n",  "\r\n", ",1,\x80\r\n", "Region,20,R\r\n,1,x\n", "\n",
        std::string(",1,\0\r\n", 7), "\rHost,102,N\r\n", "\r",
    };
    for (const std::string& seam : at_the_seam)
        for (size_t at : {block - 300, block - 255, block - 253, block - 2, block - 1, block, block + 1})
            // The filler copied (region 10 is taken whole), and passed over.
            for (const std::string& head : {head_of_list, head_of_list + "Region,77,R\r\n"}) {
                const std::string source = head + filler(at - head.size()) + seam + ",9,tail\r\n";
                expect_same_scan(source, some_entries, "at " + std::to_string(at) + ": " + seam.substr(0, 12));
            }
}

TEST(CleanLines, NoZoneLineStopsTheSameWay) {
    expect_same_scan(filler(block + 10), some_entries, "no zone");
    expect_same_scan(filler(block - 1) + "Zone,1\r\n,1,A\r\n", some_entries, "zone right before the seam");
}

// Random lists with the features above mixed in, and random control files
// with zone-qualified and duplicate entries.
std::string random_line(std::mt19937& rng) {
    static const char* const starts[] = {",",        ",",     ",",        ",",   ",",     ",",    "Host,", "Region,",
                                         "Zone,",    "host,", "HOST,",    "Hub,", "Hold,", "Pvt,", "Down,", "HUB,",
                                         "hOLD,",    "Ho",    "H",        "Re",   "Zon",   "hostname", "regional",
                                         "zonexyz", ";S ",   "",         " "};
    static const char* const values[] = {"1", "2", "10", "20", "30", "102", "201", "3a", " 1", "0102", ""};
    static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\n", "\r", " \r\n", "  \n"};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::string line = starts[pick(std::size(starts))];
    line += values[pick(std::size(values))];
    line += ",Name,City,Sysop,1-2-3,9600,CM";
    const size_t odd = pick(40);
    if (odd == 0) line += "\xE9";
    if (odd == 1) line += std::string("a\0b", 3);
    if (odd == 2) line += "\r";
    if (odd == 3) line += "\x1A";
    if (odd == 4) line += std::string(200 + pick(120), 'w');  // around the piece length
    if (odd == 5 && pick(20) == 0) line += std::string(65536 + pick(1000), 'W');
    line += ends[pick(std::size(ends))];
    return line;
}

Entries random_entries(std::mt19937& rng) {
    static const char* const values[] = {"1", "2", "10", "20", "30", "102", "201", "3A", "1:102", "2:201",
                                         "1:20", "2:10", "01:1", "1:", ":1", "102"};
    Entries entries;
    auto some = [&](std::vector<std::string>& list, size_t most) {
        for (size_t n = rng() % (most + 1); n > 0; --n) list.push_back(values[rng() % std::size(values)]);
    };
    some(entries.regions, 2);
    some(entries.regnis, 3);
    some(entries.nets, 6);
    if (entries.nets.empty() && entries.regions.empty()) entries.nets.push_back("102");
    return entries;
}

TEST(CleanLines, RandomListsAgreeWithTheLineReader) {
    std::mt19937 rng(11);
    for (int round = 0; round < 24; ++round) {
        std::string source = round % 5 == 0 ? "" : round % 2 ? ";A header : 0\r\nZone,1,Z\r\n" : ";A header\r\nZone,1,Z\r\n";
        const size_t size = (round % 3 == 0 ? 600 : 20) * 1024 + rng() % 4096;
        while (source.size() < size) source += random_line(rng);
        if (round % 2 == 0) source += "Host,102,last line without end";
        expect_same_scan(source, random_entries(rng), "round " + std::to_string(round));
    }
}

// Lines that begin with a keyword word's first letters and any byte after
// them: only a whole word stops the fast path, as only it makes a keyword line.
TEST(CleanLines, EveryByteAfterALineStartAgreesWithTheLineReader) {
    std::string source = head_of_list;
    for (const std::string& word : {std::string("Host,102"), std::string("Region,20"), std::string("Zone,2")})
        for (size_t k = 1; k < 4; ++k)
            for (unsigned byte = 0; byte < 256; ++byte) {
                if (byte == '\n' || byte == '\r' || byte == 0x1A) continue;
                std::string line = word;
                line[k] = static_cast<char>(byte);
                source += line + ",N\r\n,1,node\r\n";
            }
    expect_same_scan(source, some_entries, "every byte after a line start");
    // A list as real ones are: Hub, Hold, Pvt and Down lines among the nodes,
    // in a wanted net and in one passed over.
    std::string mix = head_of_list;
    for (int net = 100; net < 400; ++net) {
        mix += "Host," + std::to_string(net) + ",Net\r\n";
        for (const char* kind : {"Hub", "Hold", "", "", "Pvt", "", "Down", "", "hub", "HOLD"})
            mix += std::string(kind) + ",1," + kind + "_node,City,Sysop,1-2-3,9600,CM\r\n";
    }
    expect_same_scan(mix, some_entries, "Hub and Hold lines");
}

// Writing the short list fails part-way (the file may grow no further):
// both scans stop at the same place with the same message, and no new file
// is left.
TEST(CleanLines, AWriteThatFailsPartWayStopsBothScansAlike) {
    std::string source = head_of_list;
    for (int line = 0; source.size() < 600 * 1024; ++line) source += "," + std::to_string(line) + ",Node,City,Sysop,0-0,9600,CM\r\n";
    for (rlim_t limit : {rlim_t{100}, rlim_t{5000}, rlim_t{300 * 1024}}) {
        expect_same_scan(source, some_entries, "limit " + std::to_string(limit), limit);
        TempDir dir;
        const Outcome fast = scan(dir, source, some_entries, Way::fast, limit);
        EXPECT_EQ(fast.status, 1) << limit;
        EXPECT_NE(fast.err.find("Error writing"), std::string::npos) << fast.err;
    }
}

// A write that fails stops the pass with false and sticks: finishing the
// list fails too, and the target is not made.
TEST(CleanLines, AFailedWriteIsReportedAndSticks) {
    for (size_t size : {size_t{1000}, size_t{300 * 1024}}) {  // buffered, and written straight through
        TempDir dir;
        std::string body;
        while (body.size() < size) body += ",1,Node\r\n";
        write_bytes(dir / "src", body);
        platform::File* source = platform::open_file(view((dir / "src").string()), platform::Access::read_text);
        ASSERT_NE(source, nullptr);
        platform::OutputStatus status{};
        const std::string target = (dir / "SHORT").string();
        platform::Output* output = platform::create_output(view(target), 46, status);
        ASSERT_NE(output, nullptr);
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ASSERT_GE(::dup2(full, output->file.fd), 0);
        ::close(full);
        platform::uword crc = 0;
        static const TextView words[] = {"zone", "region", "host"};
        const bool passed = platform::pass_clean_lines(source, output, crc, platform::StopWords{words, 3});
        EXPECT_EQ(passed, size < 64 * 1024) << size;
        EXPECT_FALSE(platform::seal_output(output, "header\n")) << size;
        platform::discard_output(output);
        EXPECT_FALSE(fs::exists(dir / "SHORT")) << size;
        platform::close_file(source);
    }
}

}  // namespace
