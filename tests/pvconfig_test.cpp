/*
 * Checks how a control file becomes the program's settings. split_string is tried alone on single
 * pieces; then read_control_file runs in this process on files written to a temporary folder. The
 * fixture writes the file and points the global ctlname at it, and the reader leaves its results
 * in the globals sourcelist and targetlist and in the linked lists of nets, regions and
 * independents, which the tests read back through texts(). A return of 1 means the settings can be
 * used and 0 that they were refused with a message, while a control file that cannot be opened or
 * read ends the run, seen here as a thrown ExitCalled.
 */
#include "pvconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace testing_support;

// Goes by the size, not by a closing zero, so a zero byte inside an entry survives into the
// comparison.
std::string str(TextView v) { return std::string(v.data, v.size); }

// The three node types name their text differently (net, region), so the member to read is passed
// in; the result keeps the order of the list, duplicates included.
template <class Node, class Member>
std::vector<std::string> texts(Node* start, Member member) {
    std::vector<std::string> out;
    for (Node* node = start; node != nullptr; node = node->next) out.push_back(str(node->*member));
    return out;
}

TEST(SplitString, KeywordAndOperand) {
    // Only a blank parts keyword from operand: a tab stays in the keyword. Blanks before the
    // operand are dropped, those after it kept ("203 "). Upper case is made of ASCII letters
    // alone, so the byte E9 comes back as it was.
    struct Case {
        std::string piece, keyword, operand;
    } cases[] = {
        {"SOURCELIST C:\\NL\\NODELIST\n", "SOURCELIST", "C:\\NL\\NODELIST"},
        {"include_region   10\n", "INCLUDE_REGION", "10"},
        {"INCLUDE_NET 203 \n", "INCLUDE_NET", "203 "},
        {"INCLUDE_NET\t30\n", "INCLUDE_NET\t30", ""},
        {"\n", "", ""},
        {"INCLUDE_NET\n", "INCLUDE_NET", ""},
        {"INCLUDE_NET 5", "INCLUDE_NET", "5"},  // last line without a line end
        {"TARGETLIST  a b\tc ;x\n", "TARGETLIST", "a b\tc ;x"},
        // The 15th character completes the keyword and also begins the operand.
        {"ABCDEFGHIJKLMNOPQ rest\n", "ABCDEFGHIJKLMNO", "OPQ rest"},
        {"Ab\xE9z x\n", "AB\xE9Z", "x"},
    };
    for (const Case& c : cases) {
        Keyword kw;
        Operand op;
        split_string(TextView(c.piece.data(), c.piece.size()), kw, op);
        EXPECT_EQ(str(kw), c.keyword) << c.piece;
        EXPECT_EQ(str(op), c.operand) << c.piece;
    }
}

// GoogleTest builds the fixture anew for each test, so each has its own folder and its own
// InProcess.
class ControlFile : public ::testing::Test {
protected:
    InProcess run;
    TempDir dir;

    void write_control(const std::string& text) {
        write_bytes(dir / "my.ctl", text);
        ctlname.assign(TextView((dir / "my.ctl").c_str(), (dir / "my.ctl").string().size()));
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    int read_expecting_exit() {
        try {
            read_control_file();
        } catch (const ExitCalled& exit) {
            return exit.status;
        }
        // ADD_FAILURE and not FAIL, which returns without a value and so cannot stand in a
        // function that returns int. The -1 then fails the caller's check of the status too.
        ADD_FAILURE() << "the run did not end";
        return -1;
    }
};

TEST_F(ControlFile, WorkedExample) {
    // SOURCELIST gives the name without its extension; NODELIST.115 satisfies the check even
    // though it is empty.
    write_bytes(dir / "NODELIST.115", "");
    write_control(
        "; short list for my hub\n"
        "SOURCELIST " + path("NODELIST") + "\n"
        "TARGETLIST " + path("SHORT") + "\n"
        "include_region   10\n"
        "INCLUDE_NET 102\n"
        "INCL_REGN_INDP 20\n"
        "INCLUDE_NET 203 \n"
        " INCLUDE_NET 305\n"
        "INCLUDE_NET\t30\n"
        "\n");
    EXPECT_EQ(read_control_file(), 1);
    EXPECT_EQ(texts(nets_start, &netnames::net), (std::vector<std::string>{"102", "203 "}));
    EXPECT_EQ(texts(regions_start, &regionnames::region), std::vector<std::string>{"10"});
    EXPECT_EQ(texts(regnis_start, &rgninames::region), std::vector<std::string>{"20"});
    EXPECT_EQ(str(sourcelist), path("NODELIST"));
    EXPECT_EQ(str(targetlist), path("SHORT"));
    EXPECT_EQ(nets, nets_end);  // cursors rest on the last node
    EXPECT_FALSE(fs::exists(dir / "SHORT"));  // the check's file went at once
    // The tab makes an unknown keyword; the indented keyword stays a comment
    // but says so; the empty line and the other comments say nothing.
    EXPECT_EQ(run.err(),
              "Warning, indented line taken as a comment:  INCLUDE_NET 305\n"
              "Warning, unknown keyword in control file: INCLUDE_NET\t30\n");
}

TEST_F(ControlFile, KeywordsIgnoreCaseButMustBeWhole) {
    write_bytes(dir / "NL.1", "");
    write_control("SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") +
                  "\ninclude_net 102\nInclude_Net 102\nINCLUDE_NETS 7\nSourceList elsewhere\r\nsourcelist " +
                  path("NL") + "\r\nINCLUDE_NET 9\x1a INCLUDE_NET 8\n");
    EXPECT_EQ(read_control_file(), 1);
    // Duplicates are kept, so 102 stands twice. INCLUDE_NETS is another keyword, so 7 is absent,
    // and 9 counts although Ctrl-Z and no line feed follows it.
    EXPECT_EQ(texts(nets_start, &netnames::net), (std::vector<std::string>{"102", "102", "9"}));
    EXPECT_EQ(str(sourcelist), path("NL"));  // the last one wins; CR dropped, Ctrl-Z ends the data
}

TEST_F(ControlFile, KeywordsDifferOnlyInTheCaseOfTheirLetters) {
    // Each byte of each include keyword replaced by every other byte that
    // leaves the line one line with one keyword: only the other case of a
    // letter keeps the keyword.
    write_bytes(dir / "NL.1", "");
    std::string text = "SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") + "\n";
    size_t expected[3] = {0, 0, 0};
    const std::string keywords[] = {"INCLUDE_NET", "INCLUDE_REGION", "INCL_REGN_INDP"};
    for (size_t k = 0; k < 3; ++k)
        for (size_t at = 0; at < keywords[k].size(); ++at)
            for (unsigned value = 1; value < 256; ++value) {
                // A blank would end the keyword early, a line feed would end the line, and Ctrl-Z
                // would hide every line after it.
                if (value == ' ' || value == '\n' || value == '\r' || value == 0x1A) continue;
                std::string keyword = keywords[k];
                const char original = keyword[at];
                keyword[at] = static_cast<char>(value);
                // Counts the byte itself at each place and, for a letter, its lower case: 2 for
                // the I, 1 for the underscore. That makes 27 for INCLUDE_REGION (14 places, 13
                // letters) and 26 for INCL_REGN_INDP (14 places, 12 letters).
                if (to_upper_ascii(keyword[at]) == original) ++expected[k];
                text += keyword + " 7\n";
            }
    write_control(text);
    EXPECT_EQ(read_control_file(), 1);
    EXPECT_EQ(texts(nets_start, &netnames::net).size(), expected[0]);
    EXPECT_EQ(texts(regions_start, &regionnames::region).size(), expected[1]);
    EXPECT_EQ(texts(regnis_start, &rgninames::region).size(), expected[2]);
    // A count worked out by hand, so that a wrong to_upper_ascii cannot bend the expected numbers
    // and the reader's alike.
    EXPECT_EQ(expected[0], 11u + 10u);  // itself at each place, and the other case of its ten letters
}

TEST_F(ControlFile, LongLinesAreNeverReadAsSeveralLines) {
    fs::create_directory(dir / "my lists");
    write_bytes(dir / "my lists" / "NL.1", "");
    // 78 characters exactly: one piece, then its line feed alone.
    const std::string exact = "INCLUDE_NET" + std::string(64, ' ') + "203";
    ASSERT_EQ(exact.size(), 78u);
    // Lines whose rest, past the first piece, reads as a keyword line.
    const std::string comment = ";" + std::string(77, '-') + "INCLUDE_NET 77";
    // The first piece is all blanks, and the line draws no warning about an indented comment: the
    // errors checked below hold the unknown keyword's alone.
    const std::string blank_comment = std::string(78, ' ') + "INCLUDE_NET 78";
    // 11 + 66 + 1 = 78, so the 7 is the last character of the first piece. The entry is 7, and
    // what follows it is dropped without a word.
    const std::string entry = "INCLUDE_NET" + std::string(66, ' ') + "7" + "INCLUDE_NET 79";
    const std::string unknown = "INCLUDE_NETS" + std::string(66, '.') + "INCLUDE_NET 80";
    // A name of three pieces, taken whole with the blank inside it.
    std::string source = path("my lists/");
    while (source.size() < 160) source += "./";
    // Each "./" stays in the same folder, so the long name still leads to NL.1. With SOURCELIST
    // and its blank the line has at least 11 + 160 + 2 = 173 characters, more than two pieces of
    // 78.
    source += "NL";
    // The check really creates this file, so its last part must stay within what a file system
    // allows for one name, commonly 255 bytes.
    const std::string target = path(std::string(150, 't'));
    write_control("SOURCELIST " + source + "\nTARGETLIST " + target + "\n" + exact + "\n" + comment + "\n" +
                  blank_comment + "\n" + entry + "\n" + unknown + "\nINCLUDE_REGION 1");
    EXPECT_EQ(read_control_file(), 1);
    EXPECT_EQ(texts(nets_start, &netnames::net), (std::vector<std::string>{"203", "7"}));
    EXPECT_EQ(texts(regions_start, &regionnames::region), std::vector<std::string>{"1"});
    EXPECT_EQ(str(sourcelist), source);
    EXPECT_EQ(str(targetlist), target);
    EXPECT_EQ(run.err(), "Warning, unknown keyword in control file: " + unknown.substr(0, 78) + "\n");
}

// A refused line ends the run once the file is read (the lines after it
// count only for the names they give); its message is the only one.
TEST_F(ControlFile, NamesLongerThanTheProgramHoldsEndTheRun) {
    write_bytes(dir / "NL.1", "");
    const std::string held = path("NL") + std::string(platform::name_capacity, 'x');
    // One character more than a name may have, the smallest excess; the message quotes just the
    // first 78 characters of the line.
    const std::string line = "SOURCELIST " + std::string(platform::name_capacity + 1, 'y');
    struct Case {
        std::string control, message;
    } cases[] = {
        {"SOURCELIST " + held + "\n", "Error, line too long in control file: " + ("SOURCELIST " + held).substr(0, 78) + "\n"},
        {line + "\nINCLUDE_NET 1\n", "Error, line too long in control file: " + line.substr(0, 78) + "\n"},
    };
    for (const Case& c : cases) {
        // One for each case, as the whole error text is compared and must hold that case's message
        // alone.
        InProcess fresh;
        write_control(c.control);
        EXPECT_EQ(read_control_file(), 0);
        EXPECT_EQ(fresh.err(), c.message);
    }
}

TEST_F(ControlFile, ByteOrderMarkIsPassedOverOnlyAtTheStart) {
    write_bytes(dir / "NL.1", "");
    const std::string bom = "\xEF\xBB\xBF";
    write_control(bom + "SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") + "\n" + bom + "INCLUDE_NET 1\n" +
                  "INCLUDE_NET 2\n");
    EXPECT_EQ(read_control_file(), 1);
    EXPECT_EQ(str(sourcelist), path("NL"));
    EXPECT_EQ(texts(nets_start, &netnames::net), std::vector<std::string>{"2"});
    // The second mark is read as part of the keyword, so the warning repeats its bytes and net 1
    // is not taken.
    EXPECT_EQ(run.err(), "Warning, unknown keyword in control file: " + bom + "INCLUDE_NET 1\n");
}

TEST_F(ControlFile, EntriesOfNineCharactersFitAndTenEndTheRun) {
    write_bytes(dir / "NL.1", "");
    write_control("SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") +
                  "\nINCLUDE_NET 123456789\nINCL_REGN_INDP 1234567890\nINCLUDE_NET 12345678901\n");
    EXPECT_EQ(read_control_file(), 0);
    // The ten-character entry is the one reported; the longer one on the next line adds no second
    // message. What was read before it stays in the lists.
    EXPECT_EQ(run.err(), "Error, entry too long in control file: 1234567890\n");
    EXPECT_EQ(texts(nets_start, &netnames::net), std::vector<std::string>{"123456789"});
    EXPECT_FALSE(fs::exists(dir / "T"));  // it ends before the check
}

TEST_F(ControlFile, ConfigurationCheckMessages) {
    write_bytes(dir / "NL.1", "");
    // A keyword left out fails like a bad name, with nothing where the name would be. In the last
    // case INCL_REGN_INDP alone does not count as a region or net.
    struct Case {
        std::string control, message;
    } cases[] = {
        {"SOURCELIST " + path("NONE") + "\nTARGETLIST " + path("T") + "\nINCLUDE_NET 1\n",
         "Error, unable to open source list " + path("NONE") + "\n"},
        {"TARGETLIST " + path("T") + "\nINCLUDE_NET 1\n", "Error, unable to open source list \n"},
        {"SOURCELIST " + path("NL") + "\nTARGETLIST " + path("no/such/T") + "\nINCLUDE_NET 1\n",
         "Error, unable to create target list " + path("no/such/T") + ": No such file or directory\n"},
        {"SOURCELIST " + path("NL") + "\nINCLUDE_NET 1\n",
         "Error, unable to create target list : No such file or directory\n"},
        {"SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") + "\nINCL_REGN_INDP 1\n",
         "Error, no regions or nets specified!\n"},
    };
    for (const Case& c : cases) {
        InProcess fresh;
        write_control(c.control);
        EXPECT_EQ(read_control_file(), 0) << c.control;
        EXPECT_EQ(fresh.err(), c.message);
    }
    EXPECT_FALSE(fs::exists(dir / "T"));  // the check's file went at once, before the lists failed it
}

TEST_F(ControlFile, TargetThatIsADirectoryCannotBeCreated) {
    write_bytes(dir / "NL.1", "");
    fs::create_directory(dir / "T");
    write_control("SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") + "\nINCLUDE_NET 1\n");
    EXPECT_EQ(read_control_file(), 0);
    // The target is tried under the very name given, with no extension added, which is why a
    // folder called T stands in its way.
    EXPECT_EQ(run.err(), "Error, unable to create target list " + path("T") + ": Is a directory\n");
}

TEST_F(ControlFile, MissingControlFileEndsTheRun) {
    // Set directly, because write_control would create the file.
    ctlname.assign("no-such.ctl");
    EXPECT_EQ(read_expecting_exit(), 1);
    EXPECT_EQ(run.err(),
              "! ERROR! Can't open control file.\n"
              "\xE2\x96\xA0 The control file must be either in the current\n"
              "  directory or specified on the command line.\n"
              "no-such.ctl: No such file or directory\n");
}

// On Linux this file opens, but a read at offset 0 asks for an unmapped address and fails. A
// reader that took the failure for the end of the data would go on as with an empty control file.
TEST_F(ControlFile, FailedReadIsAnErrorNotTheEnd) {
    // Reading this file fails with an I/O error at once.
    ctlname.assign("/proc/self/mem");
    EXPECT_EQ(read_expecting_exit(), 1);
    EXPECT_EQ(run.err(), "Error reading /proc/self/mem: Input/output error\n");
}

TEST_F(ControlFile, ZeroBytesAreOrdinaryCharacters) {
    write_bytes(dir / "NL.1", "");
    write_control("SOURCELIST " + path("NL") + "\nTARGETLIST " + path("T") + "\nINCLUDE_NET 1" +
                  std::string(1, '\0') + "2\n");
    EXPECT_EQ(read_control_file(), 1);
    // The literal is in two parts because "\02" would be one octal escape, and the length 3 is
    // given because the constructor would otherwise stop at the zero.
    EXPECT_EQ(texts(nets_start, &netnames::net), std::vector<std::string>{std::string("1\0" "2", 3)});
}

}  // namespace
