// Preloaded into a run of the program: counts the run's own file and
// directory calls (those on names relative to its working directory and the
// descriptors they give) and fails or kills at one of them.
//   PELVAN_SHIM_LOG=path   the calls counted, one name a line, at exit
//   PELVAN_FAIL_AT=N       the Nth counted call fails with PELVAN_FAIL_ERRNO (EIO)
//   PELVAN_KILL_AT=N       a signal just before the Nth counted call:
//   PELVAN_KILL_SIGNAL=S   SIGKILL unless this names another
//   PELVAN_COUNT_STATS=1   stat, lstat and fstat count (and fail) too
//   PELVAN_FAIL_EMPTY=1    a read or pread that is to fail gives no bytes
//                          instead, as at the end of the file
//   PELVAN_SWAP_AT=N       just before the Nth counted call, the file
//   PELVAN_SWAP_NAME=name  `name` is replaced by a FIFO no one writes
//   PELVAN_ALARM=S         the run ends by SIGALRM after S seconds (a hang)
//   PELVAN_FAIL_UNLINK=name  unlink of `name` fails with PELVAN_FAIL_ERRNO
//                          (not counted)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

long fail_at = -1, kill_at = -1, counted = 0;
int kill_signal = SIGKILL;
int fail_errno = EIO;
bool count_stats = false, fail_empty = false;
long swap_at = -1;
const char* swap_name = nullptr;
const char* fail_unlink = nullptr;
// Indexed by descriptor number; descriptors from 4096 up are passed through uncounted.
bool ours[4096];         // descriptors of the run's own files
bool written_fd[4096];   // ... that were opened for writing
// A fixed buffer lets calls be logged without allocating or doing file work in the middle of the
// run.
char log_text[1 << 16];
size_t log_size = 0;

template <class F>
F real(const char* name) {
    // RTLD_NEXT finds the next definition after this library's own; calling the plain name would
    // come straight back to the wrapper.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void start() {
    if (const char* n = getenv("PELVAN_FAIL_AT")) fail_at = atol(n);
    if (const char* n = getenv("PELVAN_KILL_AT")) kill_at = atol(n);
    if (const char* e = getenv("PELVAN_FAIL_ERRNO")) fail_errno = atoi(e);
    if (const char* k = getenv("PELVAN_KILL_SIGNAL")) kill_signal = atoi(k);
    count_stats = getenv("PELVAN_COUNT_STATS") != nullptr;
    fail_empty = getenv("PELVAN_FAIL_EMPTY") != nullptr;
    if (const char* n = getenv("PELVAN_SWAP_AT")) swap_at = atol(n);
    swap_name = getenv("PELVAN_SWAP_NAME");
    fail_unlink = getenv("PELVAN_FAIL_UNLINK");
    if (const char* a = getenv("PELVAN_ALARM")) alarm(static_cast<unsigned>(atoi(a)));
}

// Runs at normal exit, so a run ended by SIGKILL writes no log. The real functions are used to
// keep the log's own calls out of the count, even for a relative path.
__attribute__((destructor)) void stop() {
    const char* path = getenv("PELVAN_SHIM_LOG");
    if (path == nullptr) return;
    const int fd = real<int (*)(const char*, int, ...)>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    real<ssize_t (*)(int, const void*, size_t)>("write")(fd, log_text, log_size);
    real<int (*)(int)>("close")(fd);
}

// True when this call is to fail.
bool step(const char* name) {
    ++counted;
    const size_t n = strlen(name);
    if (log_size + n + 1 < sizeof log_text) {
        memcpy(log_text + log_size, name, n);
        log_text[log_size + n] = '\n';
        log_size += n + 1;
    }
    if (counted == kill_at) raise(kill_signal);
    if (counted == swap_at && swap_name != nullptr) {
        unlink(swap_name);
        mkfifo(swap_name, 0600);
    }
    if (counted != fail_at) return false;
    errno = fail_errno;
    return true;
}

// Absolute names, such as those of system files, are left out so that they do not shift the count.
bool relative(const char* path) { return path != nullptr && path[0] != '/'; }
bool our_fd(int fd) { return fd >= 0 && fd < 4096 && ours[fd]; }

int track(int fd, int flags) {
    if (fd >= 0 && fd < 4096) {
        ours[fd] = true;
        // O_RDONLY has no bit of its own on Linux, so either of these bits being set means the
        // file can be written.
        written_fd[fd] = (flags & (O_WRONLY | O_RDWR)) != 0;
    }
    return fd;
}

int open_as(const char* fn, int dirfd, const char* path, int flags, mode_t mode) {
    if (!relative(path)) {
        if (dirfd == AT_FDCWD && strcmp(fn, "open") == 0) return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
        return real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
    }
    // open, open64 and openat all log as "open", so the count does not depend on which of them the
    // program was built to call.
    if (step("open")) return -1;
    return track(real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode), flags);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // Callers pass a mode only along with O_CREAT; without it there is no argument to read.
    const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_as("open", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_as("open", AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return open_as("openat", dirfd, path, flags, mode);
}

int mkostemp(char* tmpl, int flags) {
    if (relative(tmpl) && step("mkostemp")) return -1;
    const int fd = real<int (*)(char*, int)>("mkostemp")(tmpl, flags);
    // mkostemp rewrites just the end of the template, so its first character still tells relative
    // from absolute here.
    return relative(tmpl) ? track(fd, O_RDWR) : fd;
}

// A failed read, or in the empty mode a read that gives nothing.
ssize_t failed_read() { return fail_empty ? 0 : -1; }

ssize_t read(int fd, void* buf, size_t n) {
    if (our_fd(fd) && step("read")) return failed_read();
    return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, n);
}
ssize_t write(int fd, const void* buf, size_t n) {
    if (our_fd(fd) && step("write")) return -1;
    return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    if (our_fd(fd) && step("pread")) return failed_read();
    return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    if (our_fd(fd) && step("pwrite")) return -1;
    return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }
int fsync(int fd) {
    if (our_fd(fd) && step("fsync")) return -1;
    return real<int (*)(int)>("fsync")(fd);
}
int fchmod(int fd, mode_t mode) {
    if (our_fd(fd) && step("fchmod")) return -1;
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}
int ftruncate(int fd, off_t length) {
    if (our_fd(fd) && step("ftruncate")) return -1;
    return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }
// Closing a file that was only read loses nothing, so only closes of
// written files count.
int close(int fd) {
    const bool counts = our_fd(fd) && written_fd[fd];
    if (fd >= 0 && fd < 4096) ours[fd] = written_fd[fd] = false;
    if (counts && step("close")) {
        real<int (*)(int)>("close")(fd);
        return -1;
    }
    return real<int (*)(int)>("close")(fd);
}
int unlink(const char* path) {
    if (fail_unlink != nullptr && strcmp(path, fail_unlink) == 0) {
        errno = fail_errno;
        return -1;
    }
    return real<int (*)(const char*)>("unlink")(path);
}

int rename(const char* from, const char* to) {
    if (relative(from) && step("rename")) return -1;
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}
int stat(const char* path, struct stat* info) {
    if (count_stats && relative(path) && step("stat")) return -1;
    return real<int (*)(const char*, struct stat*)>("stat")(path, info);
}
int lstat(const char* path, struct stat* info) {
    if (count_stats && relative(path) && step("lstat")) return -1;
    return real<int (*)(const char*, struct stat*)>("lstat")(path, info);
}
int fstat(int fd, struct stat* info) {
    if (count_stats && our_fd(fd) && step("fstat")) return -1;
    return real<int (*)(int, struct stat*)>("fstat")(fd, info);
}
int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    if (count_stats && (relative(path) || our_fd(dirfd)) && step("stat")) return -1;
    return real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, info, flags);
}
DIR* opendir(const char* path) {
    if (relative(path) && step("opendir")) return nullptr;
    DIR* dir = real<DIR* (*)(const char*)>("opendir")(path);
    if (dir != nullptr && relative(path)) track(dirfd(dir), O_RDONLY);
    return dir;
}
int closedir(DIR* dir) {
    const int fd = dirfd(dir);
    if (fd >= 0 && fd < 4096) ours[fd] = written_fd[fd] = false;
    return real<int (*)(DIR*)>("closedir")(dir);
}
dirent* readdir(DIR* dir) {
    if (our_fd(dirfd(dir)) && step("readdir")) return nullptr;
    return real<dirent* (*)(DIR*)>("readdir")(dir);
}
dirent64* readdir64(DIR* dir) {
    if (our_fd(dirfd(dir)) && step("readdir")) return nullptr;
    return real<dirent64* (*)(DIR*)>("readdir64")(dir);
}

}  // extern "C"
