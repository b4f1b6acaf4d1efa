#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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
int last_error = 0;  // -1: the reason is the program's own, in own_reason
// Why a log name was refused, or what damage a packed list has, where the
// system has no word for it (kept as a copy: the damage may be told after
// the file that had it is closed).
std::string own_reason;

void refuse(const char* why);

// The folder that holds `path`, as a name to look up.
std::string folder_holding(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule the kernel keeps for sticky folders that all may write, kept
// here for any folder that others may write, whatever the system's own
// setting: a link there is followed only where the runner or the folder's
// owner made it. (A folder that cannot be looked at is taken as shared.)
bool planted(const std::string& path, const struct stat& link) {
    if (!S_ISLNK(link.st_mode) || link.st_uid == ::geteuid()) return false;
    struct stat folder {};
    if (::stat(folder_holding(path).c_str(), &folder) != 0) return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && link.st_uid != folder.st_uid;
}

constexpr const char* planted_reason = "a link owned by another user";

// Opens `path` to be read, through a link only where it is not planted.
// A link is looked at again once it is followed: one swapped in meanwhile
// is not taken. -1 after the reason is noted.
int open_to_read(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) {
        if (fd < 0) note_failure();
        return fd;
    }
    struct stat before {}, after {};
    if (::lstat(path.c_str(), &before) != 0) {
        note_failure();
        return -1;
    }
    if (planted(path, before)) {
        refuse(planted_reason);
        return -1;
    }
    const int followed = ::open(path.c_str(), flags);
    if (followed < 0) {
        note_failure();
        return -1;
    }
    if (::lstat(path.c_str(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::close(followed);
        refuse(planted_reason);
        return -1;
    }
    return followed;
}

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

void refuse(const char* why) {
    last_error = -1;
    own_reason = why;
}

// Why a file opened to be read may not be, or null when it may.
const char* read_refusal(const struct stat& info) {
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ? nullptr : "not a regular file";
}

// Why an open log may not be written, or null when it may.
const char* log_refusal(const struct stat& info) {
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
        } else if (errno == EISDIR || errno == ENXIO) {
            // A folder, or a FIFO (or socket) that a write-only open without
            // blocking does not take: not a file a log can be.
            refuse("not a regular file");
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
    if (file != nullptr) {
        file->bare_line_feeds = true;
        file->device = info.st_dev;
        file->inode = info.st_ino;
    }
    return file;
}

}  // namespace

}  // namespace platform

namespace platform::posix {

void note_failure() { note_failure(errno); }

// A read that gave nothing at `at` is the end of the file only where the
// file ends there: short of its size it is a failed read, never taken for
// an empty or shorter file.
bool ended_early(int fd, uint64_t at) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        note_failure();
        return true;
    }
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) <= at) return false;
    note_failure("a read gave nothing before the end of the file");
    return true;
}

// A reason of a packed list's own, for the shared code.
static void note_damage(const char* reason) { note_failure(reason); }

bool refill(File& file) {
    const auto read_raw = [](File& f, size_t& got) {
        if (f.mapped.slot != nullptr) {
            const Window window = next_window(f, got);
            if (window != Window::read_on) return window == Window::shown;
        }
        for (;;) {
            const ssize_t n = ::read(f.fd, f.buffer.get(), File::buffer_size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                note_failure();
                return false;
            }
            got = static_cast<size_t>(n);
            if (n == 0 && !f.writing) {
                const off_t at = ::lseek(f.fd, 0, SEEK_CUR);
                if (at < 0) {
                    note_failure();
                    return false;
                }
                return !ended_early(f.fd, static_cast<uint64_t>(at));
            }
            return true;
        }
    };
    return hosted::refill_counted(file, read_raw, note_damage);
}

void note_failure(int error) { last_error = error; }

void note_failure(const char* reason) { refuse(reason); }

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
    // What is read is opened without blocking and taken only as a regular
    // file: a FIFO or device put in a list's place cannot hold the run.
    const int fd = writing ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                           : open_to_read(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (writing) note_failure();
        return nullptr;
    }
    struct stat info {};
    const bool told = ::fstat(fd, &info) == 0;
    const int error = errno;
    const char* refused = !told || writing ? nullptr : read_refusal(info);
    if (!told || S_ISDIR(info.st_mode) || refused != nullptr ||
        (!writing && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        if (refused != nullptr) {
            refuse(refused);
        } else {
            note_failure(!told ? error : S_ISDIR(info.st_mode) ? EISDIR : errno);
        }
        ::close(fd);
        return nullptr;
    }
    File* file = open_descriptor(fd, writing);
    if (file != nullptr && !writing) posix::offer_mapping(*file, info);
    return file;
}

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    const ReadResult got =
        text_buffer::read_line(*file, [](File& f) { return posix::refill(f); }, buffer, max_chars, length);
    if (posix::file_cut(*file)) {
        length = 0;
        return ReadResult::error;
    }
    return got;
}

bool line_in_place(File* file, size_t max_chars, TextView& line) {
    return text_buffer::line_in_place(*file, max_chars, line) && !posix::file_cut(*file);
}

bool write_file(File* file, TextView text) {
    return text_buffer::write(*file, [](File& f) { return posix::flush_out(f); }, text);
}

bool count_source_crc(File* source, CrcPair* crc) {
    if (!posix::fast_lines_on()) return false;
    source->count.begin(crc, source->pos);
    return true;
}

bool flush_file(File* file) { return posix::flush_out(*file); }

bool still_named(File* file, TextView name) {
    const time_t now = ::time(nullptr);
    if (now == file->looked) return true;
    file->looked = now;
    std::string path;
    struct stat info {};
    return system_name(name, path) && ::lstat(path.c_str(), &info) == 0 && info.st_dev == file->device &&
           info.st_ino == file->inode;
}

bool close_file(File* file) {
    bool good = hosted::finish_reading(*file, posix::note_damage);
    good = posix::unmap_block(*file) && good;
    good = posix::release_mapping(*file) && good;
    if (file->writing) good = posix::flush_out(*file) && good;
    if (::close(file->fd) != 0 && file->writing) {
        note_failure();
        good = false;
    }
    open_files.remove(file);
    delete file;
    return good;
}

bool close_early(File* file) {
    file->packed.reset();
    return close_file(file);
}

namespace {

class DescriptorRaw final : public hosted::RawFile {
public:
    explicit DescriptorRaw(int fd) : fd_(fd) {}
    ~DescriptorRaw() override {
        if (owned_) ::close(fd_);
    }
    int fd() const { return fd_; }
    void release() { owned_ = false; }  // the file it serves closes the descriptor

    bool read_at(uint64_t offset, char* bytes, size_t count, size_t& got) override {
        got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, bytes + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                note_failure();
                return false;
            }
            if (n == 0) return !posix::ended_early(fd_, offset + got);
            got += static_cast<size_t>(n);
        }
        return true;
    }
    bool size(uint64_t& bytes) override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            note_failure();
            return false;
        }
        bytes = static_cast<uint64_t>(info.st_size);
        return true;
    }

private:
    int fd_;
    bool owned_ = true;
};

// Opened for reading its raw bytes without blocking, so that a FIFO put in
// the file's place cannot hold the run; -1 (the failure noted) where it
// cannot be opened or told.
int open_without_blocking(TextView name, struct stat& info) {
    std::string path;
    if (!system_name(name, path) || path.empty()) {
        note_failure(ENOENT);
        return -1;
    }
    const int fd = open_to_read(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0) {
        note_failure();
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain file opened for reading its raw bytes; a FIFO or a device in its
// place is refused without being read.
std::unique_ptr<DescriptorRaw> open_raw(TextView name) {
    struct stat info {};
    const int fd = open_without_blocking(name, info);
    if (fd < 0) return nullptr;
    auto raw = std::make_unique<DescriptorRaw>(fd);
    if (!S_ISREG(info.st_mode)) {
        note_failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return nullptr;
    }
    return raw;
}

}  // namespace

// A device or FIFO in the file's place gives no bytes, and is not read.
bool read_head(TextView name, char* bytes, size_t count, size_t& got) {
    got = 0;
    struct stat info {};
    const int fd = open_without_blocking(name, info);
    if (fd < 0) return false;
    DescriptorRaw raw(fd);
    return !S_ISREG(info.st_mode) || raw.read_at(0, bytes, count, got);
}

Packed look_into(TextView name, TextView family, PackedList& list, unsigned which) {
    return hosted::look_into_raw(open_raw(name).get(), name, family, which, list, posix::note_damage);
}

File* open_packed(TextView name, TextView family, unsigned which) {
    return hosted::open_packed_raw(
        open_raw(name), name, family, which, posix::note_damage, [] { note_failure(EINVAL); },
        [](DescriptorRaw& raw) { return open_descriptor(raw.fd(), false); });
}

bool is_plain_file(TextView name) {
    std::string path;
    struct stat info {};
    return system_name(name, path) && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool remove_plain_file(TextView name) {
    std::string path;
    struct stat info {};
    if (!system_name(name, path)) {
        note_failure(EINVAL);
        return false;
    }
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        note_failure(EPERM);
        return false;
    }
    if (::lstat(path.c_str(), &info) != 0 || ::unlink(path.c_str()) != 0) {
        note_failure();
        return false;
    }
    return true;
}

bool nothing_at(TextView name) {
    std::string path;
    struct stat info {};
    if (!system_name(name, path) || path.empty()) return false;
    return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool planted_link(TextView name) {
    std::string path;
    struct stat link {};
    return system_name(name, path) && ::lstat(path.c_str(), &link) == 0 && planted(path, link);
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
    if (last_error == -1) return TextView(own_reason.data(), own_reason.size());
    const char* text = std::strerror(last_error);
    return TextView(text, std::strlen(text));
}

namespace {

// One try at the check file; `vanished` where a name stood at the try and
// was gone by the look at it.
CheckFile try_check_file(const std::string& path, bool& vanished) {
    vanished = false;
    // Never O_TRUNC, never through a link: what stands there already stays
    // exactly as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // Made by this very call: the name is this run's to remove, at once,
        // before anything else can end the run.
        const bool removed = ::unlink(path.c_str()) == 0;
        if (!removed) note_failure();
        const bool closed = ::close(fd) == 0;
        if (removed && !closed) note_failure();
        if (!removed) return CheckFile::left;
        return closed ? CheckFile::made : CheckFile::failed;
    }
    if (errno != EEXIST) {
        note_failure();
        return CheckFile::failed;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        vanished = errno == ENOENT;
        note_failure();
        return CheckFile::failed;
    }
    if (S_ISDIR(info.st_mode)) {
        note_failure(EISDIR);
        return CheckFile::failed;
    }
    return S_ISREG(info.st_mode) && info.st_size == 0 ? CheckFile::stood_empty : CheckFile::stood;
}

}  // namespace

CheckFile create_check_file(TextView name) {
    std::string path;
    if (!system_name(name, path) || path.empty()) {
        note_failure(ENOENT);
        return CheckFile::failed;
    }
    // A name that vanished was most likely another run's check file, made
    // and removed at once: the try begins again.
    bool vanished = true;
    CheckFile made = CheckFile::failed;
    for (int attempt = 0; attempt < 100 && vanished; ++attempt) made = try_check_file(path, vanished);
    return made;
}

}  // namespace platform

namespace platform::posix {

// As the C library's exit does with its streams: what was written so far
// reaches the file.
void close_open_files() {
    while (open_files.first() != nullptr) close_file(open_files.first());
}

}  // namespace platform::posix
