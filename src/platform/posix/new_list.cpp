// The new list: written into a fresh file beside the target and renamed
// over it only once it is whole and on disk.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "internal.h"
#include "platform.h"

namespace platform {

namespace {

using posix::note_failure;

Output* open_outputs = nullptr;

// The new files' names where a signal handler can reach them: fixed
// buffers, each used while its flag is set.
constexpr int slot_count = 4;
constexpr size_t slot_size = PATH_MAX + 1;
char slot_names[slot_count][slot_size];
volatile sig_atomic_t slot_used[slot_count] = {};

int take_slot(const std::string& name) {
    if (name.size() >= slot_size) return -1;
    for (int i = 0; i < slot_count; ++i) {
        if (slot_used[i]) continue;
        std::memcpy(slot_names[i], name.c_str(), name.size() + 1);
        slot_used[i] = 1;
        return i;
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) slot_used[slot] = 0;
}

// The permission bits of the source the new files are cut from.
mode_t source_bits = 0777;

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask & source_bits;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void forget(Output* output) {
    for (Output** link = &open_outputs; *link != nullptr; link = &(*link)->next_open) {
        if (*link == output) {
            *link = output->next_open;
            break;
        }
    }
    release_slot(output->slot);
    delete output;
}

bool write_at(int fd, const char* bytes, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            note_failure(n == 0 ? EIO : errno);
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Moves `size` bytes at `from` down to `to` (to < from) inside the file. A
// forward copy is safe: each chunk lands only on bytes already read.
bool move_down(Output& output, off_t from, off_t to, off_t size) {
    char* chunk = output.file.buffer.get();
    while (size > 0) {
        const size_t want = size < static_cast<off_t>(File::buffer_size) ? static_cast<size_t>(size) : File::buffer_size;
        const ssize_t n = ::pread(output.file.fd, chunk, want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            note_failure(n == 0 ? EIO : errno);
            return false;
        }
        if (!write_at(output.file.fd, chunk, static_cast<size_t>(n), to)) return false;
        from += n;
        to += n;
        size -= n;
    }
    return true;
}

// The header goes in front of the body: into the room kept for it, or, when
// it is shorter, with the body moved down behind it.
bool put_header(Output& output, TextView header) {
    char disk[2 * 256];
    size_t length = 0;
    for (size_t i = 0; i < header.size; ++i) {
        if (length + 2 > sizeof disk) {
            note_failure(EINVAL);
            return false;
        }
        if (header[i] == '\n') disk[length++] = '\r';
        disk[length++] = header[i];
    }
    if (length > output.room) {
        note_failure(EINVAL);
        return false;
    }
    const off_t end = ::lseek(output.file.fd, 0, SEEK_CUR);
    if (end < 0) {
        note_failure();
        return false;
    }
    const off_t room = static_cast<off_t>(output.room);
    if (!write_at(output.file.fd, disk, length, 0)) return false;
    if (length == output.room) return true;
    const off_t body = end - room;
    if (!move_down(output, room, static_cast<off_t>(length), body)) return false;
    if (::ftruncate(output.file.fd, static_cast<off_t>(length) + body) != 0) {
        note_failure();
        return false;
    }
    return true;
}

// The mode of the file the new one replaces; a new list, or one that
// replaces a link, gets what the umask leaves of 0666, and no more than the
// source's permission bits.
bool take_mode(Output& output) {
    struct stat info {};
    const bool replaces_a_file = ::lstat(output.target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const mode_t mode = replaces_a_file ? (info.st_mode & 07777) : new_file_mode();
    // Run by root (from cron, say), the new list stays its owner's, as the
    // old one was; before the mode, since a change of owner clears set-id bits.
    const bool owner_differs = replaces_a_file && (info.st_uid != ::geteuid() || info.st_gid != ::getegid());
    if (owner_differs && ::geteuid() == 0 && ::fchown(output.file.fd, info.st_uid, info.st_gid) != 0) {
        note_failure();
        return false;
    }
    if (::fchmod(output.file.fd, mode) != 0) {
        note_failure();
        return false;
    }
    return true;
}

bool close_new_file(Output& output) {
    const int fd = output.file.fd;
    output.file.fd = -1;
    if (::close(fd) != 0) {
        note_failure();
        return false;
    }
    return true;
}

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The rename is on disk only once the folder is. The folder is opened
// before the rename, so that a folder that cannot be opened fails the run
// while the old list still stands.
int open_folder(const std::string& path) {
    const std::string dir = directory_of(path);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) note_failure();
    return fd;
}

// A name beside `path` that only this run's file bears: a dot name, so that
// the directory search never offers it as a list, and a later run can tell
// it for a leftover of this program's.
std::string run_name_beside(const std::string& path) { return directory_of(path) + ".pelvan-XXXXXX"; }

// A run's name for the old target, made as mkostemp makes one (a taken
// name only costs another try).
std::string free_name_beside(const std::string& path, int attempt) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = run_name_beside(path);
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                    static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(attempt) << 40) ^
                    reinterpret_cast<uintptr_t>(&name);
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        name[i] = letters[(seed >> 33) % (sizeof letters - 1)];
    }
    return name;
}

// Whether `fd` is still the file under `name`: a later run's sweep may have
// taken it between its creation and its lock.
bool names_descriptor(const std::string& name, int fd) {
    struct stat by_name {}, by_fd {};
    return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

// The run's lock on its file: a shared lock, which a sweep's exclusive
// try cannot take while this run lives. -1 where the lock was not had.
int lock_file(int fd) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return -1;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void remove_new_file(Output& output) {
    close_quietly(output.file.fd);
    ::unlink(output.temp.c_str());
    close_quietly(output.lock);
    close_quietly(output.folder);
}

// The old target's file, kept under a run's name by a second link, so that
// the target's name never goes empty and a failed commit can put it back.
// The kept name is locked as the new file is, so that another run's sweep
// leaves it. A folder that takes no second link (or a target that is no
// file) keeps nothing: the commit then replaces it for good.
bool keep_old_target(Output& output) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat info {};
        if (::lstat(output.target.c_str(), &info) != 0) {
            if (errno == ENOENT) return true;
            note_failure();
            return false;
        }
        output.old_stood = true;
        if (!S_ISREG(info.st_mode)) return true;
        // The old file is locked before it bears a run's name: a sweep of
        // another run could otherwise take that name between link and lock.
        const int fd = ::open(output.target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP)) continue;  // replaced under us: look again
        int lock = fd >= 0 ? lock_file(fd) : -1;
        if (lock < 0) note_failure();
        if (fd >= 0) ::close(fd);
        if (lock < 0) return false;
        std::string name = free_name_beside(output.target, attempt);
        if (::linkat(AT_FDCWD, output.target.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
            const bool taken = errno == EEXIST;
            close_quietly(lock);
            if (taken) continue;
            return true;
        }
        if (names_descriptor(name, lock)) {
            output.kept = std::move(name);
            output.kept_lock = lock;
            return true;
        }
        // Another file took the target's name between the open and the
        // link: that link goes, and the look begins again.
        ::unlink(name.c_str());
        close_quietly(lock);
    }
    note_failure(EEXIST);
    return false;
}

void let_kept_go(Output& output) {
    if (!output.kept.empty()) ::unlink(output.kept.c_str());
    output.kept.clear();
    close_quietly(output.kept_lock);
}

// The kept file back under the target's name, or, where none stood, the
// new file taken away (only while the name still leads to it).
bool restore_old_target(Output& output) {
    if (!output.kept.empty()) {
        if (::rename(output.kept.c_str(), output.target.c_str()) != 0) {
            note_failure();
            return false;
        }
        output.kept.clear();
        return true;
    }
    if (output.old_stood) {
        note_failure(EXDEV);  // the old file went with the rename: nothing to put back
        return false;
    }
    struct stat info {};
    if (::lstat(output.target.c_str(), &info) == 0 && info.st_dev == output.device && info.st_ino == output.inode &&
        ::unlink(output.target.c_str()) != 0) {
        note_failure();
        return false;
    }
    return true;
}

}  // namespace

// A list read through a link another user could not read must not come
// out readable to all.
void cap_new_modes(File* source) {
    struct stat info {};
    if (source != nullptr && ::fstat(source->fd, &info) == 0) source_bits = info.st_mode & 0777;
}

Output* create_output(TextView target, size_t header_room, OutputStatus& status) {
    status = OutputStatus::failed;
    std::string path;
    if (target.size == 0 || std::memchr(target.data, '\0', target.size) != nullptr) {
        note_failure(ENOENT);
        return nullptr;
    }
    path.assign(target.data, target.size);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            note_failure(0);
            status = OutputStatus::not_a_file;
            return nullptr;
        }
        // A list its owner made read-only is not replaced behind their back,
        // as writing it in place would not be either; root, whom the system
        // lets write it, is held to its mode too, as DOS and Windows hold
        // everyone to the read-only attribute.
        if (S_ISREG(info.st_mode) &&
            ((info.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) {
            const bool refused = (info.st_mode & 0222) == 0 || errno == EACCES || errno == EROFS;
            note_failure();
            if (refused) status = OutputStatus::read_only;
            return nullptr;
        }
    } else if (errno != ENOENT) {
        note_failure();
        return nullptr;
    }
    posix::catch_fatal_signals();
    // Past the size limit a write fails and is reported, instead of the
    // process dying with the new file left behind.
    std::signal(SIGXFSZ, SIG_IGN);

    auto* output = new (std::nothrow) Output;
    if (output == nullptr) {
        note_failure(ENOMEM);
        return nullptr;
    }
    output->target = path;
    output->room = header_room;
    output->temp = run_name_beside(path);
    output->slot = take_slot(output->temp);
    if (output->slot < 0) {
        note_failure(ENAMETOOLONG);
        delete output;
        return nullptr;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        output->temp = run_name_beside(path);
        fd = ::mkostemp(output->temp.data(), O_CLOEXEC);  // new and exclusive, never through a link
        if (fd < 0) break;
        output->lock = lock_file(fd);
        if (output->lock >= 0 && names_descriptor(output->temp, fd)) break;
        close_quietly(output->lock);
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        note_failure();
        status = OutputStatus::folder_refused;
        forget(output);
        return nullptr;
    }
    std::memcpy(slot_names[output->slot], output->temp.c_str(), output->temp.size() + 1);
    output->file.fd = fd;
    output->file.writing = true;
    output->next_open = open_outputs;
    open_outputs = output;
    if (::lseek(fd, static_cast<off_t>(header_room), SEEK_SET) < 0) {
        note_failure();
        discard_output(output);
        return nullptr;
    }
    status = OutputStatus::ready;
    return output;
}

bool write_output(Output* output, TextView text) { return write_file(&output->file, text); }

bool seal_output(Output* output, TextView header) {
    bool done = !output->file.error && posix::flush_out(output->file) && put_header(*output, header);
    if (done && ::fsync(output->file.fd) != 0) {
        note_failure();
        done = false;
    }
    struct stat info {};
    if (done && ::fstat(output->file.fd, &info) != 0) {
        note_failure();
        done = false;
    }
    output->device = info.st_dev;
    output->inode = info.st_ino;
    done = done && take_mode(*output) && close_new_file(*output);
    if (done) output->folder = open_folder(output->target);
    return done && output->folder >= 0;
}

namespace {

// The file under `name`, opened for reading without following a link or
// waiting on a FIFO: -1 with `missing` where nothing but a file stands there
// (nothing at all, a link, a FIFO, a device), -1 alone where it could not be
// examined.
int open_plain(const std::string& name, struct stat& info, bool& missing) {
    missing = false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ELOOP || errno == ENXIO;
        if (!missing) note_failure();
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        note_failure();
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        missing = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads `size` bytes, or fails (a file shorter than it said counts too).
bool read_exactly(int fd, char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            note_failure();
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

Sameness same_bytes(int first, int second, off_t size) {
    constexpr size_t piece = 64 * 1024;
    std::string a(piece, '\0'), b(piece, '\0');
    for (off_t left = size; left > 0;) {
        const size_t want = left < static_cast<off_t>(piece) ? static_cast<size_t>(left) : piece;
        if (!read_exactly(first, a.data(), want) || !read_exactly(second, b.data(), want)) return Sameness::unreadable;
        if (std::memcmp(a.data(), b.data(), want) != 0) return Sameness::differs;
        left -= static_cast<off_t>(want);
    }
    return Sameness::same;
}

}  // namespace

Sameness same_as_target(Output* output) {
    struct stat new_info {}, old_info {};
    bool missing = false;
    const int old_fd = open_plain(output->target, old_info, missing);
    if (old_fd < 0) return missing ? Sameness::differs : Sameness::unreadable;
    const int new_fd = open_plain(output->temp, new_info, missing);
    Sameness same = Sameness::unreadable;
    if ((new_fd < 0 && missing) ||
        (new_fd >= 0 && (new_info.st_dev != output->device || new_info.st_ino != output->inode))) {
        errno = ESTALE;  // the run's file is gone from its name, or another stands there
        note_failure();
    } else if (new_fd >= 0) {
        same = new_info.st_size != old_info.st_size ? Sameness::differs : same_bytes(new_fd, old_fd, new_info.st_size);
    }
    if (new_fd >= 0) ::close(new_fd);
    ::close(old_fd);
    return same;
}

bool place_output(Output* output) {
    if (!keep_old_target(*output)) return false;
    if (::rename(output->temp.c_str(), output->target.c_str()) != 0) {
        note_failure();
        let_kept_go(*output);
        return false;
    }
    release_slot(output->slot);
    output->slot = -1;
    return true;
}

bool put_back(Output* output) {
    const bool restored = restore_old_target(*output);
    let_kept_go(*output);
    close_quietly(output->lock);
    close_quietly(output->folder);
    forget(output);
    return restored;
}

// The new list stands whole under its name now; a failure here only means
// the change may not outlive a crash, and is reported as such.
bool settle_output(Output* output) {
    const bool durable = ::fsync(output->folder) == 0;
    if (!durable) note_failure();
    let_kept_go(*output);
    close_quietly(output->lock);
    close_quietly(output->folder);
    forget(output);
    return durable;
}

void discard_output(Output* output) {
    remove_new_file(*output);
    forget(output);
}

}  // namespace platform

namespace platform::posix {

void discard_open_outputs() {
    while (open_outputs != nullptr) discard_output(open_outputs);
}

void remove_output_files_now() {
    for (int i = 0; i < slot_count; ++i)
        if (slot_used[i]) ::unlink(slot_names[i]);
}

}  // namespace platform::posix

namespace platform {

namespace {

// The names create_output and keep_old_target give: ".pelvan-" and six
// characters.
bool is_run_name(const char* name) {
    constexpr char prefix[] = ".pelvan-";
    return std::strncmp(name, prefix, sizeof prefix - 1) == 0 && std::strlen(name) == sizeof prefix - 1 + 6;
}

// A living run holds a lock on each of its files, so the exclusive lock
// is had only on a dead run's; the name must still lead to the file locked.
bool remove_if_left(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool removed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_descriptor(name, fd) &&
                         ::unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

bool sweep_leftovers(TextView target, void (*removed)(TextView name)) {
    const std::string folder = directory_of(std::string(target.data, target.size));
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    // A folder that is not there holds nothing, and one that may be written
    // but not listed is the commit's to refuse, with its own message.
    if (dir == nullptr && (errno == ENOENT || errno == ENOTDIR || errno == EACCES)) return true;
    if (dir == nullptr) {
        note_failure();
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (!is_run_name(entry->d_name)) continue;
        const std::string name = folder + entry->d_name;
        if (remove_if_left(name)) removed(TextView(name.data(), name.size()));
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) note_failure(error);
    return error == 0;
}

}  // namespace platform
