// Packed lists read through the platform: which member is read, its bytes
// under the text rules, and the damage that ends the read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "support.h"

namespace {

using namespace testing_support;
using platform::Packed;
using platform::TextView;

TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

// A list of many lines, so that the packed data spans several blocks, with
// a line end of each kind.
std::string sample_list() {
    std::string text = ";A Sample list\r\nZone,1,Z\r\n";
    for (int n = 1; n <= 30000; ++n) text += "," + std::to_string(n) + ",Node_" + std::to_string(n * 7919 % 100003) + ",Town,Sysop,1-1,9600\r\n";
    return text + "Host,203,bare_lf\n,1,Last\r\n";
}

// What read_line gives of a file, joined; "<error: reason>" where a read or
// the closing fails.
std::string read_all(platform::File* file) {
    std::string text;
    char buffer[254];
    for (;;) {
        size_t length = 0;
        const platform::ReadResult got = platform::read_line(file, buffer, 253, length);
        if (got == platform::ReadResult::error) {
            platform::close_file(file);
            return text + "<error: " + std::string(platform::failure_reason().data, platform::failure_reason().size) + ">";
        }
        if (got == platform::ReadResult::end) break;
        text.append(buffer, length);
    }
    if (!platform::close_file(file))
        return text + "<close: " + std::string(platform::failure_reason().data, platform::failure_reason().size) + ">";
    return text;
}

std::string text_of(const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    return text;
}

TEST(PackedList, TheFittingMemberIsReadWhole) {
    TempDir dir;
    const std::string list = sample_list();
    struct Case {
        const char* kind;
        const char* member;      // the name it is stored under
        Packed look;
        const char* list_name;   // what look_into names
    } cases[] = {
        {"stored", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"deflated", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"zip", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"zip-stored", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"zip64", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"descriptor", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"folder", "nodelist.022", Packed::readable, "nodelist.022"},
        {"two", "NodeList.022", Packed::readable, "NodeList.022"},
        {"only", "WEEK22.TXT", Packed::readable, "WEEK22.TXT"},
        {"gzip", "NODELIST.022", Packed::readable, "NODELIST.022"},
        {"no-fit", "NODELIST.022", Packed::unreadable, ""},
        {"bzip2", "NODELIST.022", Packed::unreadable, ""},
        {"only", "NODE\x01LIST.022", Packed::unreadable, ""},  // a control byte in the name
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.kind) + " " + c.member;
        const std::string name = (dir / "NODELIST.Z22").string();
        make_archive(c.kind, dir / "NODELIST.Z22", list, c.member);
        platform::PackedList inside{};
        EXPECT_EQ(platform::look_into(view(name), "NODELIST", inside), c.look) << what;
        platform::File* file = platform::open_packed(view(name), "NODELIST");
        EXPECT_EQ(file != nullptr, c.look == Packed::readable) << what;
        if (file == nullptr) continue;
        EXPECT_EQ(std::string(inside.name), c.list_name) << what;
        EXPECT_EQ(read_all(file), text_of(list)) << what;
    }
}

TEST(PackedList, AGzipFileWithoutAStoredNameIsNamedAfterItself) {
    TempDir dir;
    write_bytes(dir / "l", "Zone,1,Z\r\n");
    ASSERT_EQ(run_in(dir.path(), "/bin/sh", {"-c", "gzip -n -c l > NODELIST.022.gz && gzip -n -c l > NODELIST.G22"}).status, 0);
    for (const auto& [file, expected] : {std::pair{"NODELIST.022.gz", "NODELIST.022"}, {"NODELIST.G22", "NODELIST.G22"}}) {
        platform::PackedList inside{};
        EXPECT_EQ(platform::look_into(view((dir / file).string()), "NODELIST", inside), Packed::readable) << file;
        EXPECT_EQ(std::string(inside.name), expected) << file;
    }
}

// A gzip file may be several members end to end, as `cat a.gz b.gz`
// makes it: the list is all of them. Bytes after the last member that are
// no member are damage, never a list cut short in silence.
TEST(PackedList, AGzipFileOfSeveralMembersIsReadWhole) {
    TempDir dir;
    write_bytes(dir / "a", "Zone,1,Z\r\n,1,First\r\n");
    write_bytes(dir / "b", "Host,203,N\r\n,1,Second\r\n");
    const std::string script =
        "gzip -c a > NODELIST.G22 && gzip -c b >> NODELIST.G22 && "
        "cp NODELIST.G22 JUNK.G22 && printf 'not gzip' >> JUNK.G22";
    ASSERT_EQ(run_in(dir.path(), "/bin/sh", {"-c", script}).status, 0);
    EXPECT_EQ(read_all(platform::open_packed(view((dir / "NODELIST.G22").string()), "NODELIST")),
              "Zone,1,Z\n,1,First\nHost,203,N\n,1,Second\n");
    const std::string junk = read_all(platform::open_packed(view((dir / "JUNK.G22").string()), "JUNK"));
    EXPECT_NE(junk.find("<error: the packed data is damaged"), std::string::npos) << junk;
}

TEST(PackedList, OfSeveralFittingMembersTheLatestIsRead) {
    TempDir dir;
    const std::string made = (dir / "two.zip").string();
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('NODELIST.015', (2026, 4, 10, 12, 0, 0)), 'Zone,1,old\\r\\n')\n"
        "    z.writestr(zipfile.ZipInfo('NODELIST.022', (2026, 4, 17, 12, 0, 0)), 'Zone,1,new\\r\\n')\n"
        "    z.writestr(zipfile.ZipInfo('NODELIST.008', (2026, 4, 3, 12, 0, 0)), 'Zone,1,older\\r\\n')\n";
    ASSERT_EQ(run_in(dir.path(), "/usr/bin/env", {"python3", "-c", script, made}).status, 0);
    platform::PackedList inside{};
    EXPECT_EQ(platform::look_into(view(made), "nodelist", inside), Packed::readable);
    EXPECT_EQ(std::string(inside.name), "NODELIST.022");
    EXPECT_EQ(read_all(platform::open_packed(view(made), "nodelist")), "Zone,1,new\n");
}

// Damage found as the list is read is a read error, with its reason; a
// Ctrl-Z that ends the text early does not keep the rest from its check.
TEST(PackedList, DamageIsAReadErrorWithItsReason) {
    TempDir dir;
    const std::string list = sample_list();
    const std::string name = (dir / "NODELIST.Z22").string();
    struct Case {
        const char* kind;
        std::string content;
        Packed look;
        std::string reason;
    } cases[] = {
        {"flipped", list, Packed::readable, "the unpacked list"},
        {"flipped", "Zone,1,Z\r\n\x1A" + list, Packed::readable, "the unpacked list"},
        {"stored-flipped", list, Packed::readable, "the unpacked list fails its CRC-32 check"},
        // A size past the bounds declared: refused before anything is unpacked.
        {"huge-size", list, Packed::damaged, "unpacks to more than 256 MiB"},
        {"deflated", std::string(4 << 20, '\0'), Packed::damaged, "unpacks to more than 200 times its packed size"},
        // A gzip file declares no size: refused as it unpacks past the bound.
        {"gzip", std::string(4 << 20, '\0'), Packed::readable, "unpacks to more than 200 times its packed size"},
        {"truncated", list, Packed::damaged, "the archive is cut short or damaged: it has no central directory"},
        {"gzip-truncated", list, Packed::readable, "the packed data ends early"},
    };
    for (const Case& c : cases) {
        make_archive(c.kind, dir / "NODELIST.Z22", c.content, "NODELIST.022");
        platform::PackedList inside{};
        EXPECT_EQ(platform::look_into(view(name), "NODELIST", inside), c.look) << c.kind;
        platform::File* file = platform::open_packed(view(name), "NODELIST");
        if (c.look != Packed::readable) {
            EXPECT_EQ(file, nullptr) << c.kind;
            EXPECT_EQ(std::string(platform::failure_reason().data, platform::failure_reason().size), c.reason) << c.kind;
            continue;
        }
        ASSERT_NE(file, nullptr) << c.kind;
        const std::string got = read_all(file);
        EXPECT_NE(got.find(c.reason), std::string::npos) << c.kind << ": " << got.substr(got.size() > 200 ? got.size() - 200 : 0);
        EXPECT_EQ(got.find(">"), got.size() - 1) << c.kind;
    }
}

// The fast path takes the unpacked bytes as it takes a list's.
TEST(PackedList, TheFastPathPassesUnpackedLines) {
    TempDir dir;
    const std::string list = sample_list();
    make_archive("deflated", dir / "NODELIST.Z22", list, "NODELIST.022");
    platform::File* file = platform::open_packed(view((dir / "NODELIST.Z22").string()), "NODELIST");
    ASSERT_NE(file, nullptr);
    platform::uword crc = 0;
    std::string rest;
    char buffer[254];
    size_t passed = 0;
    for (;;) {
        static const TextView zone[] = {"zone"};
        ASSERT_TRUE(platform::pass_clean_lines(file, nullptr, crc, platform::StopWords{zone, 1}));
        size_t length = 0;
        if (platform::read_line(file, buffer, 253, length) != platform::ReadResult::line) break;
        rest.append(buffer, length);
        ++passed;
    }
    EXPECT_TRUE(platform::close_file(file));
    EXPECT_EQ(rest.substr(0, 9), "Zone,1,Z\n");
    EXPECT_LT(passed, 100u);  // most lines went by without the line reader
}

}  // namespace
