#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal.h"
#include "platform.h"
#include "text_buffer.h"

namespace platform {

using posix::note_failure;

namespace {


// A name as the system takes it; a name holding a zero byte names no file.
bool system_name(TextView name, std::string& out) {
    if (std::memchr(name.data, '\0', name.size) != nullptr) return false;
    out.assign(name.data, name.size);
    return true;
}

text_buffer::OpenFiles<File> open_files;
int last_error = 0;

File* open_descriptor(int fd, bool writing) {
    auto* file = new (std::nothrow) File;
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->writing = writing;
    open_files.add(file);
    return file;
}

// Why a log name was refused, where the system has no word for it.
const char* refusal = nullptr;

void refuse(const char* why) {
    last_error = -1;
    refusal = why;
}

// Why an open log may not be written, or null when it may.
const char* log_refusal(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return "is a directory";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_nlink != 1) return "has more than one link";
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return "owned by another user";
    return nullptr;
}

// Whoever else may write the log's folder may plant anything under its
// name: nothing there is followed, nothing blocks the open, and only a file
// of this user's (or root's) that no other name shares is written.
File* open_log(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          0666);
    if (fd < 0) {
        if (errno == ELOOP) {
            refuse("is a symbolic link");
        } else {
            note_failure();
        }
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        note_failure();
        ::close(fd);
        return nullptr;
    }
    if (const char* why = log_refusal(info)) {
        refuse(why);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    File* file = open_descriptor(fd, true);
    if (file != nullptr) file->bare_line_feeds = true;
    return file;
}

}  // namespace

}  // namespace platform

namespace platform::posix {

void note_failure() { last_error = errno; }

bool refill(File& file) {
    for (;;) {
        const ssize_t n = ::read(file.fd, file.buffer.get(), File::buffer_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            note_failure();
            file.error = true;
            return false;
        }
        file.pos = 0;
        file.end = static_cast<size_t>(n);
        if (n == 0) file.ended = true;
        return n > 0;
    }
}

void note_failure(int error) { last_error = error; }

bool flush_out(File& file) {
    size_t done = 0;
    while (done < file.end) {
        const ssize_t n = ::write(file.fd, file.buffer.get() + done, file.end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            note_failure(n == 0 ? EIO : errno);
            file.error = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    file.end = 0;
    return !file.error;
}

}  // namespace platform::posix

namespace platform {

File* open_file(TextView name, Access access) {
    std::string path;
    if (!system_name(name, path) || path.empty()) {
        note_failure(ENOENT);
        return nullptr;
    }
    if (access == Access::append_log) return open_log(path);
    const bool writing = access != Access::read_text;
    int flags = O_RDONLY | O_CLOEXEC;
    if (access == Access::write_text) flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        note_failure();
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        note_failure(S_ISDIR(info.st_mode) ? EISDIR : errno);
        ::close(fd);
        return nullptr;
    }
    return open_descriptor(fd, writing);
}

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    return text_buffer::read_line(*file, [](File& f) { return posix::refill(f); }, buffer, max_chars, length);
}

bool write_file(File* file, TextView text) {
    return text_buffer::write(*file, [](File& f) { return posix::flush_out(f); }, text);
}

bool close_file(File* file) {
    bool good = !file->error;
    if (file->writing) good = posix::flush_out(*file) && good;
    if (::close(file->fd) != 0 && file->writing) {
        note_failure();
        good = false;
    }
    open_files.remove(file);
    delete file;
    return good;
}

bool read_head(TextView name, char* bytes, size_t count, size_t& got) {
    got = 0;
    std::string path;
    if (!system_name(name, path)) {
        note_failure(ENOENT);
        return false;
    }
    // Non-blocking, so that a FIFO put in the file's place cannot hold the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        note_failure();
        return false;
    }
    struct stat info {};
    bool good = ::fstat(fd, &info) == 0;
    if (!good) note_failure();
    while (good && S_ISREG(info.st_mode) && got < count) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            note_failure();
            good = false;
        }
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return good;
}

bool same_file(TextView first, TextView second) {
    std::string a, b;
    struct stat sa {}, sb {};
    if (!system_name(first, a) || !system_name(second, b)) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TextView failure_reason() {
    if (last_error == 0) return TextView();
    if (last_error == -1) return TextView(refusal, std::strlen(refusal));
    const char* text = std::strerror(last_error);
    return TextView(text, std::strlen(text));
}

namespace {

// The check file this run made: its name and which file it is.
struct MadeCheckFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool made = false;
} check_file;

}  // namespace

CheckFile create_check_file(TextView name) {
    std::string path;
    if (!system_name(name, path) || path.empty()) {
        note_failure(ENOENT);
        return CheckFile::failed;
    }
    // Never O_TRUNC, never through a link: what stands there already stays
    // exactly as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) {
            check_file.path = path;
            check_file.device = info.st_dev;
            check_file.inode = info.st_ino;
            check_file.made = true;
            posix::catch_fatal_signals();
        }
        if (::close(fd) == 0) return CheckFile::made;
        note_failure();
        return CheckFile::failed;
    }
    if (errno != EEXIST) {
        note_failure();
        return CheckFile::failed;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        note_failure();
        return CheckFile::failed;
    }
    if (S_ISDIR(info.st_mode)) {
        note_failure(EISDIR);
        return CheckFile::failed;
    }
    return S_ISREG(info.st_mode) && info.st_size == 0 ? CheckFile::stood_empty : CheckFile::stood;
}

void remove_check_file() {
    posix::remove_check_file_now();
    check_file.made = false;
}

}  // namespace platform

namespace platform::posix {

// Only lstat and unlink, so that a signal handler may call it too.
void remove_check_file_now() {
    if (!check_file.made) return;
    struct stat info {};
    if (::lstat(check_file.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
        info.st_dev == check_file.device && info.st_ino == check_file.inode)
        ::unlink(check_file.path.c_str());
}

}  // namespace platform

namespace platform::posix {

// As the C library's exit does with its streams: what was written so far
// reaches the file.
void close_open_files() {
    while (open_files.first() != nullptr) close_file(open_files.first());
}

}  // namespace platform::posix
