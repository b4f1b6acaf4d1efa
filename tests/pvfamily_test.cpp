/*
 * Checks how one file is chosen from a family that shares a base name and differs in extension.
 * find_newest_bydate goes by date stamp, and by name among equal stamps; find_newest_member also
 * weighs the contents, so that diffs and archives it cannot read are left out. A test writes the
 * members, dates them, searches, and then hands the same base and result to warn_passed_over,
 * which writes the warnings. The InProcess object must exist before those calls, because the
 * messages are read from it afterwards.
 */
#include "pvfamily.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

using namespace testing_support;

std::string str(TextView v) { return std::string(v.data, v.size); }
// Keep the string alive for as long as the view is used. A temporary lasts to the end of the full
// expression, which is enough for a single call; tests that use the view in two calls hold the
// string in base.
TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

TEST(FindNewest, LatestDateStampWins) {
    InProcess run;
    TempDir dir;
    struct File {
        std::string name;
        int year, month, day;
    };
    // The year limits are those of a DOS date stamp, 1980 to 2107. A file of 1975 has no stamp and
    // cannot be chosen, so the search returns 0; one of 2150 counts as the latest possible date
    // and still beats one of 2100. An empty expected name stands for no match.
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string expected;
    } cases[] = {
        {"dates in order", {{"NODELIST.101", 2026, 4, 11}, {"NODELIST.108", 2026, 4, 18}, {"NODELIST.115", 2026, 4, 25}},
         "NODELIST.115"},
        {"any member counts", {{"NODELIST.115", 2026, 4, 25}, {"nodelist.a15", 2026, 4, 26}}, "nodelist.a15"},
        {"bare name", {{"NODELIST.115", 2026, 4, 25}, {"NODELIST", 2026, 5, 1}}, "NODELIST"},
        {"no stamp before 1980", {{"NODELIST.001", 1975, 1, 1}}, ""},
        {"clamped after 2107", {{"NODELIST.001", 2150, 1, 1}, {"NODELIST.002", 2100, 1, 1}}, "NODELIST.001"},
        {"other names do not match", {{"NODELISTS.001", 2026, 1, 1}, {"NODELIST_001", 2026, 1, 1}}, ""},
    };
    for (const Case& c : cases) {
        // All cases share one directory, so it is emptied first; a member left from the case
        // before could win this one.
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        for (const File& f : c.files) {
            write_bytes(dir / f.name, "x");
            set_date(dir / f.name, f.year, f.month, f.day);
        }
        BareName found;
        // A leftover name shows whether a search without a match clears the result: the cases that
        // expect an empty name fail if "stale" survives.
        found.assign("stale");
        const std::string base = (dir / "NODELIST").string();
        EXPECT_EQ(find_newest_bydate(view(base), found), c.expected.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(str(found), c.expected) << c.what;
    }
}

// The platform reads a ZIP's or a gzip file's list; every other packed
// member newer than the list chosen is passed over with a warning.
TEST(FindNewest, PackedMembersAreReadOrPassedOverWithAWarning) {
    TempDir dir;
    const std::string text = ";A Nodelist\r\nZone,1,Z\r\n";
    const std::string warning = "Warning, passed over " + (dir / "NODELIST.Z22").string() + ": unpack it first\n";
    struct Case {
        const char* what;
        // A plain literal ends at its first zero byte when it becomes a string, so the ARJ case
        // writes three bytes. The xz case gives its length, 7, to keep its two zeros.
        std::string newest;        // the bytes of the newest member, NODELIST.Z22
        const char* archive_kind;  // or a kind of make_archive.py that makes it
        const char* found;
        const char* list;
        bool warned;
    } cases[] = {
        {"a ZIP holding the list", "", "deflated", "NODELIST.Z22", "NODELIST.022", false},
        {"a gzip file", "", "gzip", "NODELIST.Z22", "NODELIST.022", false},
        {"a ZIP with no fitting member", "", "no-fit", "NODELIST.122", "NODELIST.122", true},
        {"a ZIP member packed by another method", "", "bzip2", "NODELIST.122", "NODELIST.122", true},
        {"ARC", "\x1A\x08NODELIST.122", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"ARJ", "\x60\xEA\x26\x00", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"LHA", "\x24\x9C-lh5-", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"RAR", "Rar!\x1A\x07\x00", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"7z", "7z\xBC\xAF\x27\x1C\x00\x04", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"bzip2", "BZh91AY", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"xz", std::string("\xFD" "7zXZ\0\0", 7), nullptr, "NODELIST.122", "NODELIST.122", true},
        {"zstd", "\x28\xB5\x2F\xFD\x04", nullptr, "NODELIST.122", "NODELIST.122", true},
        {"text that begins like an archive but is none", "PK list\r\n", nullptr, "NODELIST.Z22", "NODELIST.Z22", false},
        {"a short file", "\x1F", nullptr, "NODELIST.Z22", "NODELIST.Z22", false},
        {"an empty file", "", nullptr, "NODELIST.Z22", "NODELIST.Z22", false},
    };
    for (const Case& c : cases) {
        InProcess run;
        write_bytes(dir / "NODELIST.122", text);
        set_date(dir / "NODELIST.122", 2026, 5, 22);
        if (c.archive_kind != nullptr) {
            make_archive(c.archive_kind, dir / "NODELIST.Z22", text, "NODELIST.022");
        } else {
            write_bytes(dir / "NODELIST.Z22", c.newest);
        }
        // The date is set after the bytes are written, since writing would reset it. One day newer
        // than NODELIST.122, this member wins unless it is passed over.
        set_date(dir / "NODELIST.Z22", 2026, 5, 23);
        FamilyMember found;
        ListLine first_line;
        const std::string base = (dir / "NODELIST").string();
        EXPECT_EQ(find_newest_member(view(base), found, first_line), 1) << c.what;
        warn_passed_over(view(base), found);
        EXPECT_EQ(str(found.name), c.found) << c.what;
        EXPECT_EQ(str(found.list), c.list) << c.what;
        // packed is expected only where an archive was made and also taken. The bzip2 member was
        // made but refused, so the plain NODELIST.122 is chosen and packed is false; the text file
        // beginning with PK is taken, but as a plain list.
        EXPECT_EQ(found.packed, c.archive_kind != nullptr && !c.warned) << c.what;
        EXPECT_EQ(run.err(), c.warned ? warning : "") << c.what;
    }
}

// The list inside an archive names the short list only by an extension of
// one to three ASCII letters or digits: whoever packs the archive may not
// pick another file. Any other name is passed over as an unreadable archive.
TEST(FindNewest, APackedListsNameGivesOnlyAPlainExtension) {
    TempDir dir;
    const std::string text = ";A Nodelist\r\nZone,1,Z\r\n";
    const std::string warning = "Warning, passed over " + (dir / "NODELIST.Z22").string() + ": unpack it first\n";
    struct Case {
        // Some names are split into two literals after a hex escape: a digit right behind it, such
        // as the 2 in "22", would otherwise be read as part of the escape.
        std::string inside;
        bool taken;
    } cases[] = {
        {"NODELIST.022", true},
        {"nodelist.a2", true},
        {"NODELIST.ctl", true},  // a plain extension: the names room holds it apart from the control file
        {"NODELIST.a/../../x", false},
        {"NODELIST.2\\..\\x", false},
        {"lists/SHORT", false},
        {"SHORT.", false},
        {"SHORT. ", false},
        {"NODELIST.0 2", false},
        {"NODELIST.1234", false},
        {"NODELIST", false},
        {".022", false},
        {"NODELIST.\xE2\x80\xAE" "22", false},  // a right-to-left override
        {"NODELIST.\x9B" "22", false},
        {"NODELIST.\x9B", false},
        {"NODELIST.02\x7F", false},
    };
    for (const Case& c : cases) {
        InProcess run;
        write_bytes(dir / "NODELIST.122", text);
        set_date(dir / "NODELIST.122", 2026, 5, 22);
        make_archive("raw-name", dir / "NODELIST.Z22", text, c.inside);
        set_date(dir / "NODELIST.Z22", 2026, 5, 23);
        FamilyMember found;
        ListLine first_line;
        const std::string base = (dir / "NODELIST").string();
        EXPECT_EQ(find_newest_member(view(base), found, first_line), 1) << c.inside;
        warn_passed_over(view(base), found);
        EXPECT_EQ(str(found.name), c.taken ? "NODELIST.Z22" : "NODELIST.122") << c.inside;
        // When the archive is taken, name stays the archive's own while list gives the name inside
        // it, in the case it was packed with: nodelist.a2 comes back in lower case. When it is
        // refused, both name the older plain list.
        EXPECT_EQ(str(found.list), c.taken ? c.inside : "NODELIST.122") << c.inside;
        EXPECT_EQ(run.err(), c.taken ? "" : warning) << c.inside;
    }
}

TEST(FindNewest, OnlyPackedMembersNewerThanTheListChosenAreTold) {
    InProcess run;
    TempDir dir;
    // Two members that cannot be read stand on either side of the list in date: the 8th, the 15th
    // and the 22nd. The older one gets no warning, because reading it could not have changed the
    // choice.
    write_bytes(dir / "NODELIST.A08", "\x60\xEA old");
    set_date(dir / "NODELIST.A08", 2026, 5, 8);
    write_bytes(dir / "NODELIST.115", "Zone,1,Z\r\n");
    set_date(dir / "NODELIST.115", 2026, 5, 15);
    write_bytes(dir / "NODELIST.A22", "\x60\xEA new");
    set_date(dir / "NODELIST.A22", 2026, 5, 22);
    FamilyMember found;
    ListLine first_line;
    const std::string base = (dir / "NODELIST").string();
    EXPECT_EQ(find_newest_member(view(base), found, first_line), 1);
    warn_passed_over(view(base), found);
    EXPECT_EQ(str(found.name), "NODELIST.115");
    EXPECT_EQ(run.err(), "Warning, passed over " + (dir / "NODELIST.A22").string() + ": unpack it first\n");

    // Nothing readable left: no member qualifies, and each is told.
    fs::remove(dir / "NODELIST.115");
    InProcess again;
    // found still holds NODELIST.115 from the first search, so the empty name expected below also
    // proves that a failed search resets it.
    EXPECT_EQ(find_newest_member(view(base), found, first_line), 0);
    warn_passed_over(view(base), found);
    EXPECT_EQ(str(found.name), "");
    const std::string err = again.err();
    // Each warning is looked for by itself, which leaves the order of the two open.
    EXPECT_NE(err.find("passed over " + (dir / "NODELIST.A22").string()), std::string::npos) << err;
    EXPECT_NE(err.find("passed over " + (dir / "NODELIST.A08").string()), std::string::npos) << err;
}

// A damaged packed member newer than every list ends the run: reading an
// older list instead would hide the newer one.
TEST(FindNewest, ADamagedPackedMemberNewerThanTheListsEndsTheRun) {
    TempDir dir;
    write_bytes(dir / "NODELIST.122", "Zone,1,Z\r\n");
    set_date(dir / "NODELIST.122", 2026, 5, 22);
    make_archive("truncated", dir / "NODELIST.Z15", std::string(5000, 'x'), "NODELIST.015");
    set_date(dir / "NODELIST.Z15", 2026, 5, 15);
    {
        InProcess run;  // older: it plays no part
        FamilyMember found;
        ListLine first_line;
        EXPECT_EQ(find_newest_member(view((dir / "NODELIST").string()), found, first_line), 1);
        EXPECT_EQ(str(found.name), "NODELIST.122");
        EXPECT_EQ(run.err(), "");
    }
    // The same damaged file moves from the 15th to the 29th, past the list of the 22nd; its date
    // alone turns it from ignored to fatal.
    set_date(dir / "NODELIST.Z15", 2026, 5, 29);
    InProcess run;
    FamilyMember found;
    ListLine first_line;
    // Under InProcess the end of the run arrives as an ExitCalled exception. Should the search
    // return instead, no exception would come and the test would pass this point unnoticed, hence
    // the ADD_FAILURE.
    try {
        find_newest_member(view((dir / "NODELIST").string()), found, first_line);
        ADD_FAILURE() << "the run went on";
    } catch (const ExitCalled& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(run.err(), "Error reading " + (dir / "NODELIST.Z15").string() +
                             ": the archive is cut short or damaged: it has no central directory\n");
}

// A member is a diff by its first two lines alone: a list's header, then a
// command with a count.
TEST(FindNewest, MemberIsTakenForADiffByItsFirstTwoLines) {
    const std::string header = ";A Nodelist for day 101 : 12345";
    struct Case {
        const char* what;
        std::string bytes;
        bool diff;
    } cases[] = {
        {"a diff", header + "\r\nD1\r\nA1\r\n", true},
        {"LF only, a count of five digits", header + "\nC12345\n", true},
        {"its command the last bytes", header + "\r\nA1", true},
        {"a trailing blank after the count", header + "\r\nC12 \r\n", true},
        {"a list", header + "\r\n;S comment\r\nZone,1,Z\r\n", false},
        {"a list whose second line is a zone", header + "\r\nZone,1,Z\r\n", false},
        {"no header", "Zone,1,Z\r\nD1\r\n", false},
        {"a command without a count", header + "\r\nA\r\n", false},
        {"a lower-case command", header + "\r\nc12\r\n", false},
        {"a command after a Ctrl-Z", header + "\x1A\r\nD1\r\n", false},
        {"one line only", header + "\r\n", false},
        {"a count longer than any list", header + "\r\nC" + std::string(20, '1') + "\r\n", false},
        {"a header longer than one read", ";" + std::string(300, 'x') + "\r\nD1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "NODELIST.101", "Zone,1,Z\r\n");
        set_date(dir / "NODELIST.101", 2026, 5, 1);
        // The extension is the same in every case, so only the bytes can decide. A diff is no list
        // and drops out, leaving the older NODELIST.101; anything else makes this newer file the
        // choice, even where the line only resembles a command.
        write_bytes(dir / "NODELIST.D08", c.bytes);
        set_date(dir / "NODELIST.D08", 2026, 5, 8);
        InProcess run;
        FamilyMember found;
        ListLine first_line;
        EXPECT_EQ(find_newest_member(view((dir / "NODELIST").string()), found, first_line), 1);
        EXPECT_EQ(str(found.name), c.diff ? "NODELIST.101" : "NODELIST.D08");
    }
}

// Whatever order the directory gives: the later time of day wins, and the
// greater name among equal stamps.
TEST(FindNewest, SameDayIsDecidedByTimeThenName) {
    struct Member {
        const char* name;
        int day, hour, minute;
    };
    // In the first case 18:30 wins although NL.001 is the least name, and in the second the equal
    // stamps leave it to the name. The third has two files four minutes apart across midnight: the
    // day counts before the clock, so 0:02 on the 25th beats 23:58 on the 24th, against both name
    // and hour.
    struct Case {
        std::vector<Member> members;
        const char* expected;
    } cases[] = {
        {{{"NL.003", 25, 6, 0}, {"NL.001", 25, 18, 30}, {"NL.002", 25, 9, 0}}, "NL.001"},
        {{{"NL.001", 25, 6, 0}, {"NL.003", 25, 6, 0}, {"NL.002", 25, 6, 0}}, "NL.003"},
        {{{"NL.009", 24, 23, 58}, {"NL.001", 25, 0, 2}}, "NL.001"},
    };
    for (const Case& c : cases) {
        InProcess run;
        TempDir dir;
        for (const Member& m : c.members) {
            write_bytes(dir / m.name, "x");
            set_date(dir / m.name, 2026, 4, m.day, m.hour, m.minute);
        }
        BareName found;
        EXPECT_EQ(find_newest_bydate(view((dir / "NL").string()), found), 1);
        EXPECT_EQ(str(found), c.expected);
    }
}

}  // namespace
