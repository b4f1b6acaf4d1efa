/*
 * Gives tests scratch folders, raw file access and two ways to exercise code. run_in starts a
 * program in a child process, sends its output to files in the working folder and hands back
 * status and text; make_archive uses it to run a Python script. InProcess instead redirects
 * streams, console and process exit within the test itself and clears the program's globals. Those
 * hooks and globals are process-wide, so InProcess objects must not overlap: the destructor of one
 * would unhook the other.
 */
#include "support.h"

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "GLOBALS.h"
#include "output.h"

namespace testing_support {

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        path_ = fs::temp_directory_path() / ("pelvan-test-" + std::to_string(random()));
        // False means the name already exists, so a clash draws another number and an existing
        // folder is never adopted.
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have removed its own access to the folder, which would stop remove_all from
    // emptying it. Errors are swallowed because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream all;
    // An empty file sets failbit on `all`, not on the result: str() still gives an empty string.
    all << in.rdbuf();
    return all.str();
}

void set_date(const fs::path& file, int year, int month, int day, int hour, int minute) {
    std::tm local{};
    // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // -1 makes mktime work out whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot date " + file.string());
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

RunResult run_in(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, int user) {
    const fs::path out_file = dir / ".stdout", err_file = dir / ".stderr";
    const pid_t child = fork();
    if (child == 0) {
        // No controlling terminal: the console must stay silent.
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        // Opened before chdir and the user switch, so a relative `dir` still resolves and the
        // target user needs no write access here.
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // The group goes first, since after setuid the process may no longer be allowed to change
        // it.
        if (user >= 0 && (setgid(static_cast<gid_t>(user)) != 0 || setuid(static_cast<uid_t>(user)) != 0)) _exit(125);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    RunResult result;
    // Death by signal follows the shell convention: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_bytes(out_file);
    result.err = read_bytes(err_file);
    // Removed so that later directory listings show only what the program left.
    fs::remove(out_file);
    fs::remove(err_file);
    return result;
}

std::string pelvan_program() { return PELVAN_BINARY; }
std::string screen_program() { return PELVAN_SCREEN_BINARY; }

unsigned crc16(const std::string& bytes) {
    unsigned crc = 0;
    for (unsigned char b : bytes) {
        crc ^= static_cast<unsigned>(b) << 8;
        // Works from the top bit down, keeping 16 bits. Byte 0x01 starts as 0x0100, reaches 0x8000
        // after seven shifts, and the eighth gives 0x1021.
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}

fs::path real_lists() {
    const fs::path lists = fs::path(PELVAN_SHARED_DIR) / "data" / "nodelists";
    return fs::is_directory(lists) ? lists : fs::path();
}

void make_archive(const std::string& kind, const fs::path& out, const std::string& content,
                  const std::string& member) {
    const fs::path source = fs::path(out.string() + ".content");
    write_bytes(source, content);
    // run_in does no PATH search, so env finds python3. The child works in the parent folder of
    // `out`, so `out` must be absolute.
    const RunResult r = run_in(out.parent_path(), "/usr/bin/env",
                               {"python3", PELVAN_MAKE_ARCHIVE, kind, out.string(), source.string(), member});
    fs::remove(source);
    if (r.status != 0) throw std::runtime_error("make_archive.py " + kind + " failed: " + r.err);
}

namespace {

[[noreturn]] void throw_exit(int status) { throw ExitCalled{status}; }

// Runs before and after each InProcess; a new global that a run changes needs resetting here too.
void reset_globals() {
    ctlname.clear();
    sourcelist.clear();
    targetlist.clear();
    nodediff = TextView();
    targetdiff = TextView();
    header_style = HeaderStyle::classic;
    keep_count = 0;
    nets_start = nets_end = nets = nullptr;
    regions_start = regions_end = regions = nullptr;
    regnis_start = regnis_end = regnis = nullptr;
    y = 0;
    fullregion = 0;
    source_crc_check = SourceCrcCheck::warn;
    not_found_check = NotFoundCheck::warn;
    unchanged_status = 0;
    short_list = ShortList{};
    reset_run_ending();
}

}  // namespace

InProcess::InProcess(int columns, int rows) : screen(columns, rows, false, false) {
    reset_globals();
    platform::posix::capture_streams(&streams);
    platform::posix::use_console(&screen);
    platform::posix::on_exit_process(throw_exit);
    platform::posix::use_utf8(true);
}

InProcess::~InProcess() {
    // Must come before the capture is dropped, so pending output still reaches `streams`.
    platform::posix::finish();
    platform::posix::capture_streams(nullptr);
    platform::posix::use_console(nullptr);
    platform::posix::on_exit_process(nullptr);
    reset_globals();
}

// The reference is to the live buffer, so copy it to compare with later output.
const std::string& InProcess::out() {
    platform::posix::finish();
    return streams.out;
}

const std::string& InProcess::err() {
    platform::posix::finish();
    return streams.err;
}

std::string InProcess::trimmed_row(int r) const {
    std::string text = row(r);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace testing_support
