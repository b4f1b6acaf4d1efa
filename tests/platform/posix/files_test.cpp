/*
 * Checks the platform layer's file calls against real files in scratch folders: text reading and
 * writing, link rules, replacing a target with a finished output, and check files. The reading
 * tests go through pieces, which writes the content to a file, reads it by both reading routes and
 * returns the pieces once they agree; the expected result is a literal table, a byte-by-byte model
 * or a count. The output tests depend on the order create, write, seal, place, settle, and look at
 * the folder between steps. Tests of refusals also check what was left on disk or which reason was
 * kept.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform.h"
#include "support.h"

namespace {

using namespace testing_support;
using platform::TextView;

// The size goes along with the pointer, so zero bytes inside the string stay part of the text.
TextView view(const std::string& s) { return TextView(s.data(), s.size()); }
std::string str(TextView v) { return std::string(v.data, v.size); }

// Every piece that reads of at most `max_chars` characters yield, then
// "<end>": by read_line alone, or, with `in_place`, by line_in_place
// wherever it takes the line (which then counts as the piece read_line
// would have given: the line and its line feed) and read_line elsewhere.
std::vector<std::string> read_pieces(const std::string& content, size_t max_chars, bool in_place) {
    TempDir dir;
    write_bytes(dir / "f", content);
    const std::string name = (dir / "f").string();
    platform::File* file = platform::open_file(view(name), platform::Access::read_text);
    std::vector<std::string> out;
    // One more than the widest piece: read_line puts a zero after the text, at buffer[max_chars]
    // when a piece is full.
    std::vector<char> buffer(max_chars + 1);
    for (;;) {
        TextView line;
        // A false here does not mean the end of the file. Control falls through to read_line,
        // which alone tells a line from the end or an error, so the loop can stop only there.
        if (in_place && platform::line_in_place(file, max_chars, line)) {
            out.push_back(std::string(line.data, line.size) + "\n");
            continue;
        }
        size_t length = 0;
        const auto got = platform::read_line(file, buffer.data(), max_chars, length);
        if (got != platform::ReadResult::line) {
            out.push_back(got == platform::ReadResult::end ? "<end>" : "<error>");
            break;
        }
        EXPECT_EQ(buffer[length], '\0');
        out.emplace_back(buffer.data(), length);
    }
    platform::close_file(file);
    return out;
}

// Both ways must give the same pieces.
std::vector<std::string> pieces(const std::string& content, size_t max_chars) {
    const std::vector<std::string> copied = read_pieces(content, max_chars, false);
    // Expecting rather than asserting lets the function still return the copied pieces, which the
    // caller then compares with its own expectation.
    EXPECT_EQ(read_pieces(content, max_chars, true), copied) << content << " " << max_chars;
    return copied;
}

using Pieces = std::vector<std::string>;

TEST(TextFiles, ReadsLinesInPieces) {
    // The content is a std::string so that a row can hold a zero byte; that row gives its length,
    // since a plain literal would end at the zero.
    struct Case {
        std::string content;
        size_t max;
        Pieces expected;
    } cases[] = {
        {"ab\r\ncd\r\n", 10, {"ab\n", "cd\n", "<end>"}},
        {"ab\ncd", 10, {"ab\n", "cd", "<end>"}},
        {"abcdef\n", 3, {"abc", "def", "\n", "<end>"}},
        {"abc\r\n", 3, {"abc", "\n", "<end>"}},
        {"a\rb\r\r\n", 10, {"ab\n", "<end>"}},  // every carriage return goes
        {"ab\r\n\x1A" "cd\r\n", 10, {"ab\n", "<end>"}},
        {"ab\x1A" "cd", 10, {"ab", "<end>"}},
        {"\x1A", 10, {"<end>"}},
        {"", 10, {"<end>"}},
        {std::string("a\0b\n", 4), 10, {std::string("a\0b\n", 4), "<end>"}},
        {"\n\n", 10, {"\n", "\n", "<end>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pieces(c.content, c.max), c.expected) << c.content;
}

// The pieces as the text mode defines them, a byte at a time.
Pieces model_pieces(const std::string& content, size_t max_chars) {
    // Carriage returns are dropped before they count towards the width. With "abc\r\n" and a width
    // of 3, the third letter fills and pushes "abc", the carriage return is skipped, and the line
    // feed becomes a piece of its own.
    Pieces out;
    std::string piece;
    for (char c : content) {
        if (c == '\x1A') break;
        if (c == '\r') continue;
        piece += c;
        // A moved-from string has no promised value, so clear is needed before the next byte is
        // added.
        if (c == '\n' || piece.size() == max_chars) out.push_back(std::move(piece)), piece.clear();
    }
    // Text left without a line feed, at the end of the content or before a Ctrl-Z, is still a
    // piece; an empty rest is not, so "ab\n" gives no extra piece.
    if (!piece.empty()) out.push_back(piece);
    out.push_back("<end>");
    return out;
}

TEST(TextFiles, PiecesAgreeWithTheTextModeAtEveryPlace) {
    // Lines of every length up to past the reader's first words, their
    // line end, carriage return or Ctrl-Z at every place, against pieces
    // of many widths, and random mixtures of the bytes that matter.
    const std::string ends[] = {"\n", "\r\n", "\r", "\x1A", "\r\r\n"};
    const size_t widths[] = {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 78, 253};
    for (size_t length = 0; length <= 90; ++length)
        for (const std::string& end : ends) {
            // What follows shows how each ending acts: after a lone carriage return the run joins
            // "tail", after Ctrl-Z nothing more may come. The last line holds 0 to 8 tabs; a
            // length of 10 gives one.
            std::string content = std::string(length, 'x') + end + "tail\n" + std::string(length % 9, '\t') + "\n";
            for (size_t width : widths) ASSERT_EQ(pieces(content, width), model_pieces(content, width)) << length << " " << width;
        }
    // A fixed seed, with plain remainders instead of a library distribution, gives the same
    // contents on every run, so a failing round can be repeated.
    std::mt19937 rng(5);
    const char bytes[] = {'a', 'b', '\t', '\0', '\x80', '\xFF', '\x1B', '\x0B', ' '};
    for (int round = 0; round < 200; ++round) {
        std::string content;
        for (size_t n = rng() % 400; n > 0; --n) {
            const unsigned pick = rng() % 100;
            // Of 100 picks, 0 to 2 give a line feed and 3 and 4 a carriage return. Pick 5 gives
            // Ctrl-Z only in every fourth round, because it ends the text early; in the other
            // rounds it falls to the byte table and the content is read to its end.
            content += pick < 3 ? '\n' : pick < 5 ? '\r' : pick == 5 && round % 4 == 0 ? '\x1A' : bytes[rng() % sizeof bytes];
        }
        for (size_t width : widths) ASSERT_EQ(pieces(content, width), model_pieces(content, width)) << round << " " << width;
    }
}

TEST(TextFiles, LinesCrossTheBufferWhole) {
    // A line is 100 bytes and 512 KiB is 524288, so the first buffer edge falls 88 bytes into a
    // line. The content comes to 11264 lines, and the count below adds one for "<end>".
    std::string content, line = std::string(99, 'x') + "\n";
    while (content.size() < 1100 * 1024) content += line;  // past two of the reader's buffers
    const Pieces got = pieces(content, 253);
    ASSERT_EQ(got.size(), content.size() / line.size() + 1);
    for (size_t i = 0; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], line) << i;
}

TEST(TextFiles, CrLfEndsAcrossTheBuffer) {
    // The first line puts a carriage return on the reader's last byte
    // (buffers of 512 KiB), its line feed in the next buffer.
    std::string content = std::string(88, 'y') + "\n";
    const std::string line = std::string(98, 'x') + "\r\n";
    while (content.size() < 1100 * 1024) content += line;
    // Guards the arithmetic: after the 89 bytes of the first line, byte 524287 is 524198 bytes
    // into the 100-byte lines, at offset 98 of one, its carriage return. Changing either line
    // length moves the seam.
    ASSERT_EQ(content[512 * 1024 - 1], '\r');
    const Pieces got = pieces(content, 253);
    // The 89 bytes taken off are the first line; the 2 added stand for that line and "<end>".
    ASSERT_EQ(got.size(), (content.size() - 89) / line.size() + 2);
    for (size_t i = 1; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], std::string(98, 'x') + "\n") << i;
}

TEST(TextFiles, WritesCrLfAndReportsFailures) {
    TempDir dir;
    const std::string name = (dir / "out").string();
    platform::File* file = platform::open_file(view(name), platform::Access::write_text);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform::write_file(file, "a\nb"));
    // The length is given because the text holds a zero, which must be written like any other
    // byte.
    EXPECT_TRUE(platform::write_file(file, TextView("\n\0\n", 3)));
    EXPECT_TRUE(platform::close_file(file));
    EXPECT_EQ(read_bytes(dir / "out"), std::string("a\r\nb\r\n\0\r\n", 9));

    // This device opens normally but refuses every write for lack of space, so the failure can
    // only show in the calls after the opening.
    platform::File* full = platform::open_file("/dev/full", platform::Access::write_text);
    ASSERT_NE(full, nullptr);
    const std::string big(2 * 1024 * 1024, 'x');  // more than the buffer holds
    EXPECT_FALSE(platform::write_file(full, view(big)));
    // The failed write is reported again at the close, so a caller that checks only the close
    // still learns of it.
    EXPECT_FALSE(platform::close_file(full));
}

TEST(TextFiles, OpenFailures) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string sub = (dir / "sub").string(), missing = (dir / "missing").string();
    // POSIX lets a folder be opened for reading and fails only at the read, so the refusal is
    // asked for at the opening.
    EXPECT_EQ(platform::open_file(view(sub), platform::Access::read_text), nullptr);
    EXPECT_EQ(platform::open_file(view(sub), platform::Access::write_text), nullptr);
    EXPECT_EQ(platform::open_file(view(missing), platform::Access::read_text), nullptr);
    EXPECT_EQ(platform::open_file("", platform::Access::write_text), nullptr);
    // Taken as a C string, this name would stop at the zero and create "missing"; the last check
    // shows that no such file appeared.
    const std::string with_zero = missing + std::string(1, '\0') + "x";
    EXPECT_EQ(platform::open_file(view(with_zero), platform::Access::write_text), nullptr);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(TextFiles, FailedReadYieldsErrorsFromThenOn) {
    // The file opens, but a read at offset 0 fails because no memory is mapped there, which gives
    // a read error without a broken disk.
    platform::File* file = platform::open_file("/proc/self/mem", platform::Access::read_text);
    ASSERT_NE(file, nullptr);
    char buffer[16];
    // Starts at a value no read here can give, so the zero below proves that read_line sets the
    // length on an error too.
    size_t length = 99;
    EXPECT_EQ(platform::read_line(file, buffer, 15, length), platform::ReadResult::error);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(platform::read_line(file, buffer, 15, length), platform::ReadResult::error);
    platform::close_file(file);
}

TEST(TextFiles, SameFileFollowsLinksAndPaths) {
    TempDir dir;
    // Both files hold the same byte, so equal contents cannot pass for the same file.
    write_bytes(dir / "a", "x");
    write_bytes(dir / "b", "x");
    fs::create_symlink(dir / "a", dir / "link");
    const std::string a = (dir / "a").string(), b = (dir / "b").string(), link = (dir / "link").string(),
                      dotted = (dir / "." / "a").string(), missing = (dir / "none").string();
    EXPECT_TRUE(platform::same_file(view(a), view(link)));
    EXPECT_TRUE(platform::same_file(view(a), view(dotted)));
    EXPECT_FALSE(platform::same_file(view(a), view(b)));
    EXPECT_FALSE(platform::same_file(view(missing), view(missing)));
}

std::string view_str(TextView v) { return std::string(v.data, v.size); }

// In a folder others may write, a link is followed only where the runner
// or the folder's owner made it, whatever fs.protected_symlinks says: a
// link another user planted is neither looked into nor opened.
TEST(TextFiles, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    // The table also counts on root being the runner: its owner 0 stands for the runner's own
    // link.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    TempDir dir;
    fs::create_directory(dir / "spool");
    write_bytes(dir / "secret", "root's own\r\n");
    ::chmod((dir / "secret").c_str(), 0600);
    // A link is refused when its owner is neither the runner nor the folder's owner and group or
    // others may write to the folder. The last row has the same foreign owner but mode 0755, so it
    // is followed.
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t link_owner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky folder all may write", 01777, 65534, false},
        {"another user's link in a folder all may write", 0777, 65534, false},
        {"another user's link in a folder its group may write", 0775, 65534, false},
        {"the runner's own link in a shared folder", 01777, 0, true},
        {"another user's link in a folder only its owner writes", 0755, 65534, true},
    };
    const fs::path link = dir / "spool" / "NODELIST.999";
    const std::string name = link.string();
    for (const Case& c : cases) {
        fs::remove(link);
        fs::create_symlink(dir / "secret", link);
        // lchown changes the link itself; chown would follow it and give away the secret file. The
        // link is made anew for each row, so no owner carries over.
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0) << c.what;
        ::chmod((dir / "spool").c_str(), c.folder_mode);
        EXPECT_EQ(platform::planted_link(view(name)), !c.followed) << c.what;
        platform::File* file = platform::open_file(view(name), platform::Access::read_text);
        char head[4];
        size_t got = 0;
        EXPECT_EQ(platform::read_head(view(name), head, sizeof head, got), c.followed) << c.what;
        EXPECT_EQ(file != nullptr, c.followed) << c.what;
        if (file != nullptr) platform::close_file(file);
        if (!c.followed) {
            EXPECT_EQ(str(platform::failure_reason()), "a link owned by another user") << c.what;
        }
    }
    // The folder's owner made it: followed.
    ASSERT_EQ(::chown((dir / "spool").c_str(), 65534, 65534), 0);
    ::chmod((dir / "spool").c_str(), 01777);
    EXPECT_FALSE(platform::planted_link(view(name)));
}

TEST(NewList, TakesTheTargetsPlaceOnlyWhenFinished) {
    TempDir dir;
    write_bytes(dir / "T.1", "old");
    const std::string target = (dir / "T.1").string();
    platform::OutputStatus status{};
    platform::Output* a = platform::create_output(view(target), 8, status);
    ASSERT_EQ(status, platform::OutputStatus::ready);
    // A second output for the same target gets a file of its own, so neither disturbs the other.
    platform::Output* b = platform::create_output(view(target), 8, status);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dir.names().size(), 3u);  // two new files beside the target
    EXPECT_TRUE(platform::write_output(a, "body\n"));
    EXPECT_EQ(read_bytes(dir / "T.1"), "old");
    platform::discard_output(b);
    // The heading takes 4 bytes as "hd\r\n" out of the 8 set aside; the final contents show that
    // the unused 4 leave no gap before the body.
    ASSERT_TRUE(platform::seal_output(a, "hd\n"));  // shorter than its room
    EXPECT_EQ(read_bytes(dir / "T.1"), "old");
    ASSERT_TRUE(platform::place_output(a));
    EXPECT_TRUE(platform::settle_output(a));
    EXPECT_EQ(read_bytes(dir / "T.1"), "hd\r\nbody\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"T.1"});
}

TEST(NewList, SpecialFilesAtTheTargetAreNotFiles) {
    TempDir dir;
    fs::create_directory(dir / "D");
    // Opening a FIFO for writing normally waits for a reader, so a target like this has to be
    // recognised without such an open, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "F").c_str(), 0600), 0);
    for (const char* name : {"D", "F"}) {
        const std::string target = (dir / name).string();
        platform::OutputStatus status{};
        EXPECT_EQ(platform::create_output(view(target), 8, status), nullptr);
        EXPECT_EQ(status, platform::OutputStatus::not_a_file) << name;
    }
    // A refused target must leave no new file beside it.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"D", "F"}));
}

TEST(NewList, FailuresGiveTheSystemsReason) {
    platform::OutputStatus status{};
    EXPECT_EQ(platform::create_output("/proc/self/none", 8, status), nullptr);
    EXPECT_EQ(status, platform::OutputStatus::folder_refused);
    EXPECT_FALSE(view_str(platform::failure_reason()).empty());
}

TEST(CheckFile, MadeOnlyWhereNothingStands) {
    using platform::CheckFile;
    TempDir dir;
    write_bytes(dir / "kept", "data");
    write_bytes(dir / "empty", "");
    fs::create_symlink(dir / "kept", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "D");
    const std::pair<const char*, CheckFile> cases[] = {
        {"kept", CheckFile::stood},   {"empty", CheckFile::stood_empty}, {"link", CheckFile::stood},
        {"dangling", CheckFile::stood}, {"D", CheckFile::failed},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(platform::create_check_file(view((dir / name).string())), expected) << name;
    // The reason is that of the last row, "D", so the folder has to stay last in the table.
    EXPECT_EQ(view_str(platform::failure_reason()), "Is a directory");
    EXPECT_EQ(read_bytes(dir / "kept"), "data");
    // An ordinary creating open would go through the dangling link and make its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));  // a link is never followed
    EXPECT_TRUE(fs::exists(dir / "empty"));
}

// Nothing rests under the base name while the run goes on; a check file
// that cannot be removed again is told.
TEST(CheckFile, GoesAtOnce) {
    TempDir dir;
    const std::string name = (dir / "SHORT").string();
    ASSERT_EQ(platform::create_check_file(view(name)), platform::CheckFile::made);
    EXPECT_FALSE(fs::exists(dir / "SHORT"));
}

}  // namespace
