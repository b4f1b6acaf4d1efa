// Runs commands in turns, so that drift in the machine's speed falls on all
// alike, and prints each round's wall times and then each command's peak
// resident memory:
//   pelvan_measure RUNS CMD ARGS... [::: CMD ARGS...]...
//   round SECONDS SECONDS...     (RUNS lines, one column per command)
//   peak KIB KIB...
// Each command runs without a controlling terminal (so no console to draw
// on), with standard output to /dev/null unless KEEP_STDOUT is set, and
// standard error there too where DROP_STDERR is set.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Wall time of one run of argv and its peak memory; false when it failed.
bool run_once(char** argv, double& seconds, long& peak_kib) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_WRONLY);
        if (std::getenv("KEEP_STDOUT") == nullptr) dup2(null, 1);
        if (std::getenv("DROP_STDERR") != nullptr) dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_kib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS COMMAND [ARGS...] [::: COMMAND [ARGS...]]...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<char**> commands;
    commands.push_back(argv + 2);
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], ":::") == 0) {
            argv[i] = nullptr;  // ends the command before it
            commands.push_back(argv + i + 1);
        }
    std::vector<long> peak(commands.size(), 0);
    for (int round = 0; round < runs; ++round) {
        std::printf("round");
        for (size_t c = 0; c < commands.size(); ++c) {
            double seconds = 0;
            long kib = 0;
            if (!run_once(commands[c], seconds, kib)) {
                std::fprintf(stderr, "%s failed\n", commands[c][0]);
                return 1;
            }
            if (kib > peak[c]) peak[c] = kib;
            std::printf(" %.6f", seconds);
        }
        std::printf("\n");
    }
    std::printf("peak");
    for (long kib : peak) std::printf(" %ld", kib);
    std::printf("\n");
    return 0;
}
