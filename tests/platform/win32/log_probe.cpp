// The Windows layer's hold on a log, in wine: whether a log's name still
// leads to the open file once it was moved away, or another file took the
// name, as a log rotation does while a run writes it. Exit status 0 where every check
// holds; else the failed check is printed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

int failures = 0;

void expect(bool good, const char* what) {
    if (good) return;
    std::printf("FAIL: %s\n", what);
    ++failures;
}

std::string contents(const char* name) {
    std::string bytes;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return bytes;
    char piece[256];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.append(piece, got);
    std::fclose(f);
    return bytes;
}

// The name is looked up at most once in a clock second.
void next_second() { ::Sleep(1100); }

platform::File* open_log() {
    platform::File* log = platform::open_file("probe.log", platform::Access::append_log);
    expect(log != nullptr, "the log opens");
    return log;
}

void write_line(platform::File* log, const char* line) {
    expect(platform::write_file(log, platform::TextView(line, std::strlen(line))) && platform::flush_file(log),
           "a line is written");
}

}  // namespace

int main() {
    ::DeleteFileA("probe.log");
    ::DeleteFileA("probe.log.1");

    // Left alone: the name leads to the file, now and a second later.
    platform::File* log = open_log();
    if (log == nullptr) return 1;
    write_line(log, "first\n");
    expect(platform::still_named(log, "probe.log"), "the untouched log is still named");
    next_second();
    expect(platform::still_named(log, "probe.log"), "the untouched log is still named a second later");

    // Moved away, as a rotation moves it: the next line belongs to a new
    // log; the old one keeps what it got.
    expect(::MoveFileA("probe.log", "probe.log.1") != 0, "the log can be moved while it is held");
    next_second();
    expect(!platform::still_named(log, "probe.log"), "a moved log is no longer named");
    write_line(log, "to the moved log\n");
    expect(platform::close_file(log), "the moved log closes");
    expect(contents("probe.log.1") == "first\r\nto the moved log\r\n", "the moved log holds its lines");

    // A new log under the name, then moved away with another file put in
    // its place, as a rotation that makes the next log does. (A log removed
    // while it is held keeps its name until it is closed, as a file pending
    // deletion: that is left to the system.)
    log = open_log();
    if (log == nullptr) return 1;
    write_line(log, "second\n");
    next_second();
    expect(platform::still_named(log, "probe.log"), "the new log is named");
    ::DeleteFileA("probe.log.1");
    expect(::MoveFileA("probe.log", "probe.log.1") != 0, "the new log can be moved while it is held");
    FILE* other = std::fopen("probe.log", "wb");
    expect(other != nullptr, "another file can take the name");
    if (other != nullptr) std::fclose(other);
    next_second();
    expect(!platform::still_named(log, "probe.log"), "a log whose name another file took is no longer named");
    expect(platform::close_file(log), "the moved log closes");
    expect(contents("probe.log.1") == "second\r\n", "the moved log holds its line");
    expect(contents("probe.log").empty(), "the file under the name got nothing");

    ::DeleteFileA("probe.log");
    ::DeleteFileA("probe.log.1");
    return failures == 0 ? 0 : 1;
}
