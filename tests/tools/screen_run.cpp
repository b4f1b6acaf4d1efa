// Runs the program against an in-memory screen and writes that screen out
// when the run ends, so that tests can see what a console would show.
//
//   pelvan_screen COLUMNS ROWS SCREENFILE [--out-elsewhere] [--err-elsewhere] -- ARGS...
//
// The standard streams go to this process's own descriptors; they land on
// the screen as well unless marked as going elsewhere. SCREENFILE receives
// one line per row (glyphs in UTF-8) and a last line "cursor COLUMN ROW".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hooks.h"

int pelvan_main(int argc, char* argv[]);

namespace {

std::unique_ptr<platform::posix::MemoryScreen> screen;
std::string screen_file;

void dump_screen() {
    std::ofstream out(screen_file, std::ios::binary);
    out << screen->render_utf8() << "cursor " << screen->model().cursor_column() << ' '
        << screen->model().cursor_row() << '\n';
}

[[noreturn]] void dump_and_exit(int status) {
    dump_screen();
    std::_Exit(status);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s COLUMNS ROWS SCREENFILE [--out-elsewhere] [--err-elsewhere] -- ARGS...\n",
                     argv[0]);
        return 2;
    }
    const int columns = std::atoi(argv[1]);
    const int rows = std::atoi(argv[2]);
    screen_file = argv[3];
    bool out_shown = true;
    bool err_shown = true;
    int next = 4;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
        if (std::strcmp(argv[next], "--out-elsewhere") == 0) out_shown = false;
        if (std::strcmp(argv[next], "--err-elsewhere") == 0) err_shown = false;
    }
    std::vector<char*> program_args{const_cast<char*>("pelvan")};
    for (int i = next + 1; i < argc; ++i) program_args.push_back(argv[i]);
    program_args.push_back(nullptr);

    screen = std::make_unique<platform::posix::MemoryScreen>(columns, rows, out_shown, err_shown);
    platform::posix::use_console(screen.get());
    platform::posix::on_exit_process(dump_and_exit);
    const int status = pelvan_main(static_cast<int>(program_args.size() - 1), program_args.data());
    platform::posix::finish();
    dump_screen();
    return status;
}
