#include "CALC_CRC.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "support.h"

namespace {

using namespace testing_support;

std::string str(TextView v) { return std::string(v.data, v.size); }

// The result of assign is dropped, so a text passed here has to fit a CrcLine.
CrcLine line_of(const std::string& text) {
    CrcLine line;
    line.assign(TextView(text.data(), text.size()));
    return line;
}

// Each line's CRC is the start value for the next, so the order of the lines counts, and no lines
// at all give 0.
unsigned crc_of_lines(const std::vector<std::string>& lines) {
    platform::uword crc = 0;
    for (const std::string& text : lines) {
        CrcLine line = line_of(text);
        crc = crcstr(line, crc);
    }
    // Shifting left can leave bits above the low 16 when uword is wider than that, so they are cut
    // off before comparing.
    return crc & 0xFFFFu;
}

// The number is written without padding: CRC 0 takes one digit and 55062 takes five, so the length
// of the header, and with it the place where the body starts, depends on the CRC.
std::string header(unsigned crc) { return ";A            ** Shortlist **          " + std::to_string(crc) + "\r\n"; }

// Works out each entry bit by bit instead of quoting the table. For i = 1 the register starts at
// 0x0100, seven shifts bring it to 0x8000, and the eighth shifts the top bit out and leaves
// 0x1021. Bits above the low 16 stay in reg but do not affect the test of 0x8000, so one mask at
// the end is enough.
TEST(Crctab, IsTheMsbFirstTableOf0x1021) {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
        ASSERT_EQ(crctab.entry[i], reg & 0xFFFF) << i;
    }
}

// The cases fix the order of the steps: one LF goes, then one CR, then the blanks at the end, and
// CR LF is put on. A tab is no blank here, so "a \t \n" loses only the blank after the tab. High
// bytes become '?', and an empty text still becomes a full line end.
TEST(FixUp, NormalisesLineEndsBlanksAndHighBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc\n", "abc\r\n"},
        {"abc", "abc\r\n"},
        {"abc\r\n", "abc\r\n"},
        {"x  \n", "x\r\n"},
        {"   \n", "\r\n"},
        {"", "\r\n"},
        {"\n", "\r\n"},
        {"abc\t\n", "abc\t\r\n"},
        {"a \t \n", "a \t\r\n"},
        {"a\xE9" "c\n", "a?c\r\n"},
        {"a\r\r\n", "a\r\r\n"},  // only one CR goes
        {std::string(253, 'z'), std::string(253, 'z') + "\r\n"},
    };
    for (const Case& c : cases) {
        CrcLine line = line_of(c.in);
        fix_up(line);
        EXPECT_EQ(str(line), c.out) << c.in;
    }
}

// A line of blanks and an empty line both normalise to CR LF, hence the same 55062. A tab at the
// end stays and is counted, so that line differs from plain "abc".
TEST(Crcstr, KnownValues) {
    EXPECT_EQ(crc_of_lines({"abc\n"}), 4634u);
    EXPECT_EQ(crc_of_lines({"abc\n", "x  \n"}), 26372u);
    EXPECT_EQ(crc_of_lines({"\n"}), 55062u);
    EXPECT_EQ(crc_of_lines({"    \n"}), 55062u);
    EXPECT_EQ(crc_of_lines({"abc\t\n"}), 52334u);
    EXPECT_EQ(crc_of_lines({"a\xE9" "c\n"}), crc_of_lines({"a?c\n"}));
    // The published check value of this CRC over "123456789" (the normalised
    // line adds CR LF, so feed the bytes through the table directly).
    platform::uword crc = 0;
    for (char c : std::string("123456789")) crc = crctab.entry[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc << 8);
    EXPECT_EQ(crc & 0xFFFF, 0x31C3u);
}

// Gives each test its own directory and a target SHORT.115 in it that does not exist yet. Tests
// that need an old list, a link or an owner put it there before they call stamp().
class Stamping : public ::testing::Test {
protected:
    InProcess run;
    TempDir dir;
    Name target;

    void SetUp() override {
        const std::string p = (dir / "SHORT.115").string();
        target.assign(TextView(p.data(), p.size()));
    }
    // The short list made from `content` as the scan makes it: the lines as
    // reads of it yield them, then the stamping.
    int stamp(const std::string& content) {
        // The body takes the way of a real source through the platform's reads, so long lines are
        // cut and the text ends at a 0x1A just as in a scan.
        write_bytes(dir / "body", content);
        const std::string body = (dir / "body").string();
        platform::File* file = platform::open_file(TextView(body.data(), body.size()), platform::Access::read_text);
        platform::OutputStatus status{};
        // The list has to be begun before the first write, and add_crc at the end turns what was
        // written into the target.
        EXPECT_TRUE(begin_short_list(target, "", status));
        char buffer[list_line_max + 1];
        size_t length = 0;
        while (platform::read_line(file, buffer, list_line_max, length) == platform::ReadResult::line)
            EXPECT_TRUE(write_short_list(TextView(buffer, length)));
        platform::close_file(file);
        // Removed so that dir.names() shows just what the stamping itself leaves behind.
        fs::remove(dir / "body");
        return add_crc(target);
    }
    std::string stamped() const { return read_bytes(dir / "SHORT.115"); }
};

// The header carries 26372, the CRC of "abc" and "x" without its blanks, while the body still has
// the two blanks after the x.
TEST_F(Stamping, WorkedExample) {
    EXPECT_EQ(stamp("abc\r\nx  \r\n"), 1);
    EXPECT_EQ(stamped(), header(26372) + "abc\r\nx  \r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SHORT.115"});  // no temporary file left
    EXPECT_EQ(run.err(), "");
}

// Each case stamps over the list of the one before. A line of 253 characters is read as the text
// and then its line end alone, so the CRC counts two lines although the file has one; 300
// characters split into 253 and 47.
TEST_F(Stamping, EdgeCases) {
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"", header(0)},
        {"\r\n", header(55062) + "\r\n"},
        {"abc", header(4634) + "abc"},  // a last line without a line end stays so
        {"a\xE9" "c\r\n", header(crc_of_lines({"a?c\n"})) + "a\xE9" "c\r\n"},
        {"abc\r\n\x1Ajunk", header(4634) + "abc\r\n"},
        // 253 characters and the line end: two pieces for the CRC, one line in the file.
        {std::string(253, 'q') + "\r\n",
         header(crc_of_lines({std::string(253, 'q'), "\n"})) + std::string(253, 'q') + "\r\n"},
        {std::string(300, 'q') + "\r\n",
         header(crc_of_lines({std::string(253, 'q'), std::string(47, 'q') + "\n"})) + std::string(300, 'q') +
             "\r\n"},
        {std::string("a\0b\r\n", 5), header(crc_of_lines({std::string("a\0b\n", 4)})) + std::string("a\0b\r\n", 5)},
        // Five digits fill the header's room; fewer move a body larger than
        // any buffer down behind it.
        {std::string(200000, 'z'), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp(c.content), 1);
        // A real result has at least a header, so an empty expected text can mark the case that is
        // checked after the loop instead.
        if (!c.expected.empty()) {
            EXPECT_EQ(stamped(), c.expected);
        }
    }
    // The file is still that of the last case, so the 200000-character case has to stay at the end
    // of the table.
    const std::string big = stamped();
    ASSERT_GT(big.size(), 200000u);
    EXPECT_EQ(big.substr(big.find('\n') + 1), std::string(200000, 'z'));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SHORT.115"});
}

// The running CRC of a file's content as reads of at most 253 characters
// yield it.
platform::uword crc_of_content(const std::string& content, platform::uword crc = 0) {
    std::string piece;
    // Adds the collected piece to the running CRC and empties it, so the check after the loop
    // counts only what is left over.
    auto count = [&] {
        CrcLine line = line_of(piece);
        crc = crcstr(line, crc);
        piece.clear();
    };
    for (char c : content) {
        // The reads hand over a line end as a single LF, so a CR must not count toward the length
        // of a piece.
        if (c == '\r') continue;
        piece += c;
        // A piece ends at its LF or when it is full. After 253 characters without one, the LF that
        // follows becomes a piece of its own.
        if (c == '\n' || piece.size() == list_line_max) count();
    }
    // The rest of a content that does not end in LF still counts as a line.
    if (!piece.empty()) count();
    return crc;
}

// The body moves by a different distance for each number of digits, so one list is stamped for
// each width from 1 to 5. Short last lines are tried until their CRCs have shown all five.
TEST_F(Stamping, HeaderOfEveryWidthLeavesTheBodyWhole) {
    // Bodies larger than a buffer whose CRCs have 1 to 5 digits.
    const std::string front = std::string(70000, 'b') + "\r\n";
    // Counted once and used as the start for each candidate. This works because the front ends
    // with a line end, so no piece runs over into the last line.
    const platform::uword front_crc = crc_of_content(front);
    std::set<size_t> widths;
    for (int i = 0; widths.size() < 5 && i < 1000000; ++i) {
        const std::string last = "n" + std::to_string(i) + "\r\n";
        const unsigned crc = crc_of_content(last, front_crc) & 0xFFFFu;
        // insert reports false for a width already seen, which skips the slow stamping of another
        // 70000-byte body.
        if (!widths.insert(std::to_string(crc).size()).second) continue;
        EXPECT_EQ(stamp(front + last), 1);
        EXPECT_EQ(stamped(), header(crc) + front + last) << crc;
    }
    // Fails if the limit of the loop was reached before all widths turned up.
    EXPECT_EQ(widths.size(), 5u);
}

TEST_F(Stamping, KeepsTheTargetsPermissions) {
    write_bytes(dir / "SHORT.115", "old\r\n");
    ::chmod((dir / "SHORT.115").c_str(), 0640);
    EXPECT_EQ(stamp("abc\r\n"), 1);
    struct stat info {};
    ::stat((dir / "SHORT.115").c_str(), &info);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Only root can give a file away; as anyone else the list is simply theirs.
TEST_F(Stamping, RunByRootTheNewListKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a stamping for another owner";
    write_bytes(dir / "SHORT.115", "old\r\n");
    // Any owner but root's 0 would do: a new file made by this process would belong to root, so
    // the difference shows whether the owner was carried over.
    ASSERT_EQ(::chown((dir / "SHORT.115").c_str(), 65534, 65534), 0);
    ::chmod((dir / "SHORT.115").c_str(), 0640);
    EXPECT_EQ(stamp("abc\r\n"), 1);
    struct stat info {};
    ::stat((dir / "SHORT.115").c_str(), &info);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// With umask 027 the usual 0666 of a new file becomes 0640: the group loses writing and others
// lose everything.
TEST_F(Stamping, NewListGetsTheModeTheUmaskLeaves) {
    // The mask belongs to the whole process, so it is put back before the checks, or later tests
    // would create files under it.
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(stamp("abc\r\n"), 1);
    ::umask(old_mask);
    struct stat info {};
    ::stat((dir / "SHORT.115").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The link itself gives way to a regular file, and the file it pointed to keeps its content. That
// file lies in a subdirectory, so the listing of dir shows only the target and "real".
TEST_F(Stamping, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    fs::create_directory(dir / "real");
    write_bytes(dir / "real" / "list", "keep\r\n");
    fs::create_symlink(dir / "real" / "list", dir / "SHORT.115");
    EXPECT_EQ(stamp("abc\r\n"), 1);
    EXPECT_FALSE(fs::is_symlink(dir / "SHORT.115"));
    EXPECT_EQ(stamped(), header(4634) + "abc\r\n");
    EXPECT_EQ(read_bytes(dir / "real" / "list"), "keep\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHORT.115", "real"}));
}

TEST_F(Stamping, IgnoresAFixedNameTemporaryFileOfOthers) {
    // A link planted under the old fixed name must not be written through.
    write_bytes(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "shortlst.tmp");
    EXPECT_EQ(stamp("abc\r\n"), 1);
    EXPECT_EQ(read_bytes(dir / "victim"), "keep");
}

// With no list begun, add_crc returns 0, reports the target's name on the error output and creates
// nothing.
TEST_F(Stamping, WithoutAScanThereIsNothingToStamp) {
    EXPECT_EQ(add_crc(target), 0);
    EXPECT_EQ(run.err(), "Can't open " + str(target) + "\n");
    EXPECT_TRUE(dir.names().empty());
}

// Until add_crc runs, the lines written are not in the target, so dropping them leaves the old
// list as it was and no other file beside it.
TEST_F(Stamping, ADroppedListLeavesTheTargetAndNoFile) {
    write_bytes(dir / "SHORT.115", "old\r\n");
    platform::OutputStatus status{};
    ASSERT_TRUE(begin_short_list(target, "", status));
    EXPECT_TRUE(write_short_list("new\n"));
    drop_short_list();
    EXPECT_EQ(stamped(), "old\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SHORT.115"});
}

// Only what follows the last colon counts, so the 12:34 in a title does no harm. Leading zeros and
// blanks before the line end are accepted, while 65536, which does not fit 16 bits, a letter, a
// second number or a missing one means that no CRC is declared.
TEST(DeclaredCrc, TheNumberAfterTheLastColon) {
    struct Case {
        std::string line;
        bool declared;
        unsigned crc;
    } cases[] = {
        {";A FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 : 22374\r\n", true, 22374},
        {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 03512\n", true, 3512},
        {";A list: 12:34 : 00000", true, 0},
        {";A list : 65535  \r\n", true, 65535},
        {";A list : 65536\r\n", false, 0},
        {";A            ** Shortlist **          39158\r\n", false, 0},
        {";A list : 123x\r\n", false, 0},
        {";A list :\r\n", false, 0},
        {";A list : 1 2\r\n", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // None of the cases expects 7, so a declared 0 shows that the value was really stored.
        platform::uword crc = 7;
        EXPECT_EQ(declared_crc(TextView(c.line.data(), c.line.size()), crc), c.declared) << c.line;
        if (c.declared) {
            EXPECT_EQ(crc, c.crc) << c.line;
        }
    }
}

}  // namespace

// A ListCrc keeps two sums over the same pieces, and matches() accepts either. The normalised sum
// is checked against crcstr chained over the pieces, the other against a CRC of the raw text built
// here.
TEST(ListCrc, MatchesTheNormalisedLinesOrTheBytesAsTheyStand) {
    // "abc" alone gives 4634 (the worked example); a trailing blank or an
    // 8-bit byte changes only the CRC over the bytes as they stand.
    struct Case {
        std::vector<std::string> pieces;
        unsigned normalised;
        bool raw_differs;
    } cases[] = {
        {{"abc\n"}, 4634, false},
        {{"abc  \n"}, 4634, true},
        {{"a\xE9" "c\n"}, 0, true},
        {{"abc"}, 4634, false},  // a last line without its line end
        {{"x\n", "abc \n", "y\n"}, 0, true},
    };
    for (const Case& c : cases) {
        ListCrc list;
        CrcLine plain;
        platform::uword expected = 0;
        for (const std::string& piece : c.pieces) {
            list.add(TextView(piece.data(), piece.size()));
            plain.assign(TextView(piece.data(), piece.size()));
            expected = crcstr(plain, expected);
        }
        // Has to come after the last piece and before matches(), since a last line may lack its
        // line end.
        list.finish();
        EXPECT_EQ(list.normalised(), expected & 0xFFFFu) << c.pieces[0];
        // 0 marks the cases that give no fixed number; those are held against crcstr alone.
        if (c.normalised != 0) {
            EXPECT_EQ(list.normalised(), c.normalised);
        }
        EXPECT_TRUE(list.matches(expected));
        // The bytes as they stand: each line's text and CR LF.
        std::string raw;
        for (std::string piece : c.pieces) {
            // Taking off the LF and putting on CR LF treats a last line without a line end like
            // the others, so "abc" gives the same raw sum as "abc\n".
            if (!piece.empty() && piece.back() == '\n') piece.pop_back();
            raw += piece + "\r\n";
        }
        const unsigned raw_crc = testing_support::crc16(raw);
        EXPECT_TRUE(list.matches(static_cast<platform::uword>(raw_crc))) << c.pieces[0];
        // Checks the case itself: where the two sums differ, the match above can only have come
        // from the raw one.
        EXPECT_EQ(raw_crc != (expected & 0xFFFFu), c.raw_differs) << c.pieces[0];
    }
}

// A piece's normalised CRC, counted where it lies when nothing in it needs
// replacing, is crcstr's on a copy of it, for every kind of end and byte.
TEST(ListCrc, EachPieceCountsAsCrcstrOnACopy) {
    // The last piece is cut after 252 letters and a blank, so its high byte falls away and the
    // blank is now at the end, where it is stripped.
    const std::string pieces[] = {"abc\n",        "abc\r\n",      "abc  \r\n",        "   \n",
                                  "\n",           "",             "a\xE9\n",          "\xE9  \r\n",
                                  "ab\rc\n",      "tail  ",       std::string(260, 'q') + "\n",
                                  std::string(252, 'q') + " \xFF\n"};
    for (const std::string& piece : pieces) {
        ListCrc list;
        list.add(TextView(piece.data(), piece.size()));
        CrcLine copy;
        // add() counts no more than list_line_max characters of a piece, so the copy is cut to the
        // same length.
        copy.assign(head(TextView(piece.data(), piece.size()), list_line_max));
        EXPECT_EQ(list.normalised(), crcstr(copy, 0) & 0xFFFFu) << piece.substr(0, 12);
    }
}

namespace {

// Over a list many times as long as what the count gathers before it
// counts: pieces of every kind fall across each gathering's end, and the
// pair is what counting piece by piece gives.
template <typename Crc>
void expect_long_list_counts_as_its_pieces(const char* which) {
    std::mt19937 rng(31);
    const std::string alphabet = "abc ,:\r\xE9\xFF";
    Crc list;
    platform::uword normalised = 0;
    std::string raw;
    bool last_ended = true;
    for (int n = 0; n < 3000; ++n) {
        std::string piece(rng() % 300, 'x');
        for (char& c : piece) c = alphabet[rng() % alphabet.size()];
        const bool ended = rng() % 8 != 0;
        if (ended) piece += '\n';
        list.add(TextView(piece.data(), piece.size()));
        CrcLine copy;
        copy.assign(head(TextView(piece.data(), piece.size()), list_line_max));
        normalised = crcstr(copy, normalised);
        raw += ended ? piece.substr(0, piece.size() - 1) + "\r\n" : piece;
        last_ended = ended;
    }
    list.finish();
    if (!last_ended) raw += "\r\n";
    EXPECT_EQ(list.normalised(), normalised & 0xFFFFu) << which;
    const unsigned raw_crc = testing_support::crc16(raw);
    EXPECT_TRUE(list.matches(static_cast<platform::uword>(raw_crc))) << which;
    EXPECT_NE(raw_crc, normalised & 0xFFFFu);
}

}  // namespace

TEST(ListCrc, ALongListCountsAsItsPiecesOneByOne) {
    expect_long_list_counts_as_its_pieces<ListCrc>("the platform's");
    expect_long_list_counts_as_its_pieces<ListCrcOf<0>>("each piece as it comes");
    expect_long_list_counts_as_its_pieces<ListCrcOf<7>>("gathered 7 bytes at a time");
}
