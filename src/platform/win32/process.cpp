// The start and the end of the process: the command line split by the
// program's own rules from GetCommandLineW, its arguments given to `main` as
// bytes in the ANSI code page; memory for list nodes; the exit.
#include <cstdlib>
#include <new>
#include <vector>

#include "command_line.h"
#include "internal.h"

// The program's `main`, which the build renames so that this one runs first.
int pelvan_main(int argc, char* argv[]);

// The C runtime's own splitting and wildcard expansion are not used.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Characters the ANSI code page lacks become "?" rather than a look-alike:
// a best fit could turn a character into a quote, a separator or a drive.
std::string ansi_argument(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    const std::vector<std::wstring> wide = win32::split_command_line(::GetCommandLineW());
    static std::vector<std::string> bytes;
    static std::vector<char*> argv;
    for (const std::wstring& arg : wide) bytes.push_back(ansi_argument(arg));
    for (std::string& arg : bytes) argv.push_back(arg.data());
    argv.push_back(nullptr);
    platform::exit_process(pelvan_main(static_cast<int>(bytes.size()), argv.data()));
}

namespace platform {

void* allocate(size_t size) { return ::operator new(size, std::nothrow); }

// As the C library's exit does with its streams: what was written so far
// reaches the files and the streams, and an unfinished new list goes.
void exit_process(int status) {
    win32::close_open_files();
    win32::flush_streams();
    ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
