// The new list: written into a fresh file beside the target and renamed
// over it only once it is whole and on disk.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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
// replaces a link, gets what the umask leaves of 0666.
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

// The rename is on disk only once the folder is. The folder is opened
// before the rename, so that a folder that cannot be opened fails the run
// while the old list still stands.
int open_folder(const std::string& path) {
    const std::string dir = directory_of(path);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) note_failure();
    return fd;
}

bool sync_folder(int fd) {
    const bool synced = ::fsync(fd) == 0;
    if (!synced) note_failure();
    ::close(fd);
    return synced;
}

void remove_new_file(Output& output) {
    if (output.file.fd >= 0) ::close(output.file.fd);
    output.file.fd = -1;
    ::unlink(output.temp.c_str());
}

}  // namespace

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
        // as writing it in place would not be either.
        if (S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            note_failure();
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
    // A dot name: the directory search never offers it as a list.
    output->temp = directory_of(path) + ".pelvan-XXXXXX";
    output->slot = take_slot(output->temp);
    if (output->slot < 0) {
        note_failure(ENAMETOOLONG);
        delete output;
        return nullptr;
    }
    const int fd = ::mkostemp(output->temp.data(), O_CLOEXEC);  // new and exclusive, never through a link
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

Finished finish_output(Output* output, TextView header) {
    bool done = !output->file.error && posix::flush_out(output->file) && put_header(*output, header);
    if (done && ::fsync(output->file.fd) != 0) {
        note_failure();
        done = false;
    }
    done = done && take_mode(*output) && close_new_file(*output);
    const int folder = done ? open_folder(output->target) : -1;
    done = done && folder >= 0;
    if (done && ::rename(output->temp.c_str(), output->target.c_str()) != 0) {
        note_failure();
        done = false;
    }
    if (!done) {
        if (folder >= 0) ::close(folder);
        remove_new_file(*output);
        forget(output);
        return Finished::failed;
    }
    release_slot(output->slot);
    output->slot = -1;
    // The new list stands whole under its name now; a failure here only
    // means the change may not outlive a crash, and is reported as such.
    const bool durable = sync_folder(folder);
    forget(output);
    return durable ? Finished::in_place : Finished::not_durable;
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
