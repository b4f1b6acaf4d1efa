// Helpers shared by the tests: scratch directories, files, running the
// program, and driving the modules in-process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hooks.h"

namespace testing_support {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the files in the directory, sorted.
    std::vector<std::string> names() const;

private:
    fs::path path_;
};

// Names of the entries in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);

void write_bytes(const fs::path& file, const std::string& bytes);
std::string read_bytes(const fs::path& file);

// Sets a file's last write to the given local day and time (noon unless told).
void set_date(const fs::path& file, int year, int month, int day, int hour = 12, int minute = 0);

// Lines joined with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

// CRC-16/XMODEM of the bytes, as list headers carry it.
unsigned crc16(const std::string& bytes);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program in `dir` with the given arguments and no terminal; the
// environment gets the extra "NAME=value" entries. With a user id, the
// program runs as that user (when the test may switch users).
RunResult run_in(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, int user = -1);

// The built program and tools.
std::string pelvan_program();
std::string screen_program();

// Folder of the real nodelists, or empty where it is absent.
fs::path real_lists();

// Makes the packed file `out` holding `content` under the member name
// `member`, of a kind that tests/support/make_archive.py names.
void make_archive(const std::string& kind, const fs::path& out, const std::string& content,
                  const std::string& member);

// ---- In-process runs of the modules ----

// What exit_process does in-process: unwinds to the test.
struct ExitCalled {
    int status;
};

// Empties the run's globals, captures the streams, gives the console a
// screen in memory and turns exit_process into ExitCalled, for one test.
class InProcess {
public:
    explicit InProcess(int columns = 80, int rows = 25);
    ~InProcess();
    platform::posix::StreamCapture streams;
    platform::posix::MemoryScreen screen;
    std::string row(int r) const { return screen.row(r); }
    // What the streams received so far (flushed first).
    const std::string& out();
    const std::string& err();
    // The row without its trailing blanks.
    std::string trimmed_row(int r) const;
};

}  // namespace testing_support
