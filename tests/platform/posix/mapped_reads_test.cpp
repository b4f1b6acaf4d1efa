// Files read through mapped windows against the same files read with
// read(): the same lines everywhere, and a file cut short under the reader
// is a read error, never zeros taken as the file's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "hooks.h"
#include "internal.h"
#include "platform.h"
#include "support.h"

namespace {

using namespace testing_support;
using platform::ReadResult;
using platform::TextView;

// One page: small, so that short files cross many windows.
const size_t window = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
constexpr size_t max_chars = 253;

TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

// Windows of `window` bytes for as long as it lives (0: read()).
class Windows {
public:
    explicit Windows(size_t size) { platform::posix::use_mapped_reads(size); }
    ~Windows() { platform::posix::use_mapped_reads(platform::posix::mapped_window_default); }
};

platform::File* open_for_reading(const fs::path& path) {
    platform::File* file = platform::open_file(view(path.string()), platform::Access::read_text);
    EXPECT_NE(file, nullptr) << path;
    return file;
}

// The next piece, by line_in_place on every other call where it takes the
// line, else read_line; "<end>" or "<error>" where there is none.
std::string next_piece(platform::File* file, int turn) {
    TextView line;
    if (turn % 2 == 0 && platform::line_in_place(file, max_chars, line)) return std::string(line.data, line.size) + "\n";
    char buffer[max_chars + 1];
    size_t length = 0;
    switch (platform::read_line(file, buffer, max_chars, length)) {
        case ReadResult::line:
            return std::string(buffer, length);
        case ReadResult::end:
            return "<end>";
        default:
            return "<error>";
    }
}

// A file of `bytes` opened for reading through windows of `size`.
struct OpenedFile {
    OpenedFile(const std::string& bytes, size_t size) : windows(size) {
        write_bytes(path, bytes);
        file = open_for_reading(path);
    }
    TempDir dir;
    const fs::path path = dir / "f";
    Windows windows;
    platform::File* file = nullptr;
};

std::vector<std::string> read_all(const fs::path& path) {
    platform::File* file = open_for_reading(path);
    std::vector<std::string> pieces;
    for (int turn = 0; pieces.empty() || pieces.back()[0] != '<'; ++turn) pieces.push_back(next_piece(file, turn));
    if (!platform::close_file(file)) pieces.push_back("<close failed>");
    return pieces;
}

// CR LF lines of node text up to `size` bytes.
std::string lines_of(size_t size) {
    std::string text;
    for (int n = 1; text.size() + 40 <= size; ++n) text += "," + std::to_string(n) + ",Node,City,Sysop,0-0,9600\r\n";
    return text + std::string(size - text.size(), 'x');
}

TEST(MappedReads, LinesAgreeWithReadAcrossEveryWindowEdge) {
    const std::vector<std::string> at_the_edge = {
        "\r\n", "\r", "\n", ",1,x\r\n", std::string(300, 'L') + "\r\n", "\x1A,after the end\r\n", std::string(1, '\0'),
    };
    TempDir dir;
    for (const std::string& seam : at_the_edge)
        for (size_t at : {window - 1, window, window + 1, 3 * window - 2})
            for (size_t tail : {size_t{0}, size_t{17}, 2 * window}) {
                std::string content = lines_of(at) + seam + lines_of(tail);
                const fs::path path = dir / "f";
                write_bytes(path, content);
                std::vector<std::string> read, mapped;
                {
                    const Windows none(0);
                    read = read_all(path);
                }
                {
                    const Windows small(window);
                    mapped = read_all(path);
                }
                EXPECT_EQ(mapped, read) << "seam " << seam.substr(0, 8) << " at " << at << ", tail " << tail;
                EXPECT_EQ(read.back(), "<end>");
            }
}

TEST(MappedReads, AFileCutShortUnderTheReaderFailsTheRead) {
    // Where the cut falls: before what was read, inside a page of the
    // window being read, at a window's edge, inside a later window, and
    // inside the last page (where no bus error comes at all).
    const size_t size = 5 * window + 1000;
    for (size_t cut : {size_t{0}, size_t{100}, window, 2 * window + 10, size - 10}) {
        OpenedFile list(lines_of(size - 2) + "\r\n", window);
        platform::File* file = list.file;
        ASSERT_EQ(next_piece(file, 1)[0], ',');
        ASSERT_EQ(::truncate(list.path.c_str(), static_cast<off_t>(cut)), 0);
        std::string piece;
        for (int turn = 0; piece.empty() || piece[0] != '<'; ++turn) piece = next_piece(file, turn);
        EXPECT_EQ(piece, "<error>") << "cut at " << cut;
        const platform::TextView reason = platform::failure_reason();
        EXPECT_EQ(std::string(reason.data, reason.size), "the file was cut short while it was read") << cut;
        EXPECT_FALSE(platform::close_file(file)) << cut;
    }
    // The handler is left as it was for the next file.
    TempDir dir;
    write_bytes(dir / "g", lines_of(3 * window));
    const Windows small(window);
    EXPECT_EQ(read_all(dir / "g").back(), "<end>");
}

// A run long enough is written to the new list straight from the window;
// a list cut short just before that write makes the write fail, and that is
// the list's read error, not the new list's write error.
std::string cut_before_write;

TEST(MappedReads, AListCutShortUnderAWriteFromItsWindowIsAReadError) {
    const size_t big = (128 * 1024 + window - 1) / window * window;  // a run of it is written directly
    OpenedFile list(lines_of(4 * big - 2) + "\r\n", big);
    platform::File* file = list.file;
    ASSERT_EQ(next_piece(file, 1)[0], ',');
    const std::string target = (list.dir / "SHORT").string();
    platform::OutputStatus status{};
    platform::Output* output = platform::create_output(view(target), 46, status);
    ASSERT_NE(output, nullptr);
    cut_before_write = list.path.string();
    platform::posix::before_direct_write([] { ASSERT_EQ(::truncate(cut_before_write.c_str(), 0), 0); });
    static const TextView words[] = {"zone", "region", "host"};
    platform::uword crc = 0;
    const bool passed = platform::pass_clean_lines(file, output, crc, platform::StopWords{words, 3});
    platform::posix::before_direct_write(nullptr);
    EXPECT_TRUE(passed) << "the new list's write did not fail";
    EXPECT_EQ(next_piece(file, 1), "<error>");
    const TextView reason = platform::failure_reason();
    EXPECT_EQ(std::string(reason.data, reason.size), "the file was cut short while it was read");
    platform::discard_output(output);
    EXPECT_FALSE(platform::close_file(file));
}

TEST(MappedReads, AFileThatGrowsIsReadOnPastItsMappedEnd) {
    OpenedFile grown(lines_of(2 * window - 2) + "\r\n", window);
    platform::File* file = grown.file;
    const fs::path& path = grown.path;
    ASSERT_EQ(next_piece(file, 0)[0], ',');
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const std::string more = ",999,Appended\r\n";
        ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
    }
    std::vector<std::string> pieces;
    for (int turn = 0; pieces.empty() || pieces.back()[0] != '<'; ++turn) pieces.push_back(next_piece(file, turn));
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[pieces.size() - 2], ",999,Appended\n");
    EXPECT_EQ(pieces.back(), "<end>");
    EXPECT_TRUE(platform::close_file(file));
}

TEST(MappedReads, ABusErrorOutsideTheWindowsStillEndsTheProcess) {
    TempDir dir;
    write_bytes(dir / "big", lines_of(2 * window));
    write_bytes(dir / "small", "x");
    EXPECT_DEATH(
        {
            const Windows small(window);
            platform::File* file = open_for_reading(dir / "big");
            next_piece(file, 0);  // the handler is in place
            const int fd = ::open((dir / "small").c_str(), O_RDONLY);
            auto* past = static_cast<volatile char*>(::mmap(nullptr, 2 * window, PROT_READ, MAP_PRIVATE, fd, 0));
            std::printf("%d\n", past[window]);  // past the small file's only page
        },
        "");
    // A bus error sent by another process, too (under a sanitizer, its
    // own handler ends the process with a report).
    EXPECT_DEATH(
        {
            const Windows small(window);
            platform::File* file = open_for_reading(dir / "big");
            next_piece(file, 0);
            ::raise(SIGBUS);
            std::exit(0);
        },
        "");
}

}  // namespace
