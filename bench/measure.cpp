// Runs a command several times and prints its best wall time in seconds and
// its peak resident memory in KiB: "SECONDS KIB". Standard output of the
// command goes to /dev/null unless KEEP_STDOUT is set.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    double best = 1e300;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            if (std::getenv("KEEP_STDOUT") == nullptr) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
            }
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        if (seconds < best) best = seconds;
        if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
    }
    std::printf("%.4f %ld\n", best, peak);
    return 0;
}
