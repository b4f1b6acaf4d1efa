#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"

namespace platform {

// Text-mode files over descriptors, with a buffer in each direction so that
// lines cost no system call of their own.
struct File {
    int fd = -1;
    bool writing = false;
    bool error = false;
    bool ended = false;  // end of the data or a Ctrl-Z: nothing more is read
    size_t pos = 0;
    size_t end = 0;
    std::unique_ptr<char[]> buffer{new char[buffer_size]};
    File* next_open = nullptr;  // the files open now, for closing them at exit
    File* prev_open = nullptr;
    static constexpr size_t buffer_size = 64 * 1024;
};

namespace {

constexpr char ctrl_z = '\x1A';

// A name as the system takes it; a name holding a zero byte names no file.
bool system_name(TextView name, std::string& out) {
    if (std::memchr(name.data, '\0', name.size) != nullptr) return false;
    out.assign(name.data, name.size);
    return true;
}

bool refill(File& file) {
    for (;;) {
        const ssize_t n = ::read(file.fd, file.buffer.get(), File::buffer_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error = true;
            return false;
        }
        file.pos = 0;
        file.end = static_cast<size_t>(n);
        if (n == 0) file.ended = true;
        return n > 0;
    }
}

bool flush_out(File& file) {
    size_t done = 0;
    while (done < file.end) {
        const ssize_t n = ::write(file.fd, file.buffer.get() + done, file.end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file.error = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    file.end = 0;
    return !file.error;
}

File* open_files = nullptr;

File* open_descriptor(int fd, bool writing) {
    auto* file = new (std::nothrow) File;
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->writing = writing;
    file->next_open = open_files;
    if (open_files != nullptr) open_files->prev_open = file;
    open_files = file;
    return file;
}

void forget(File* file) {
    if (file->prev_open != nullptr) file->prev_open->next_open = file->next_open;
    if (file->next_open != nullptr) file->next_open->prev_open = file->prev_open;
    if (open_files == file) open_files = file->next_open;
}

}  // namespace

File* open_file(TextView name, Access access) {
    std::string path;
    if (!system_name(name, path) || path.empty()) return nullptr;
    const bool writing = access == Access::write_text;
    const int flags = writing ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return open_descriptor(fd, writing);
}

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    length = 0;
    if (file->error) return ReadResult::error;
    while (length < max_chars) {
        if (file->pos == file->end) {
            if (file->ended || !refill(*file)) break;
        }
        // Copy the run up to the next byte that needs a decision: the line
        // feed, a carriage return or a Ctrl-Z (searched with memchr, which
        // is many times faster than a loop over the bytes).
        const char* from = file->buffer.get() + file->pos;
        size_t run = file->end - file->pos;
        if (run > max_chars - length) run = max_chars - length;
        size_t i = run;
        if (const void* lf = std::memchr(from, '\n', i)) i = static_cast<size_t>(static_cast<const char*>(lf) - from);
        if (const void* cr = std::memchr(from, '\r', i)) i = static_cast<size_t>(static_cast<const char*>(cr) - from);
        if (const void* z = std::memchr(from, ctrl_z, i)) i = static_cast<size_t>(static_cast<const char*>(z) - from);
        std::memcpy(buffer + length, from, i);
        length += i;
        file->pos += i;
        if (i == run) continue;
        const char c = from[i];
        ++file->pos;
        if (c == '\r') continue;
        if (c == ctrl_z) {
            file->ended = true;
            file->pos = file->end;
            break;
        }
        buffer[length++] = '\n';
        break;
    }
    if (file->error) {
        length = 0;
        return ReadResult::error;
    }
    buffer[length] = '\0';
    return length > 0 ? ReadResult::line : ReadResult::end;
}

bool write_file(File* file, TextView text) {
    if (file->error) return false;
    size_t done = 0;
    while (done < text.size) {
        // Room for the longest step: a stretch of text, or a CR LF.
        if (File::buffer_size - file->end < 2 && !flush_out(*file)) return false;
        if (text[done] == '\n') {
            file->buffer[file->end++] = '\r';
            file->buffer[file->end++] = '\n';
            ++done;
            continue;
        }
        size_t stretch = text.size - done;
        if (const void* lf = std::memchr(text.data + done, '\n', stretch))
            stretch = static_cast<size_t>(static_cast<const char*>(lf) - (text.data + done));
        if (stretch > File::buffer_size - file->end) stretch = File::buffer_size - file->end;
        std::memcpy(file->buffer.get() + file->end, text.data + done, stretch);
        file->end += stretch;
        done += stretch;
    }
    return true;
}

bool close_file(File* file) {
    bool good = !file->error;
    if (file->writing) good = flush_out(*file) && good;
    if (::close(file->fd) != 0 && file->writing) good = false;
    forget(file);
    delete file;
    return good;
}

bool remove_file(TextView name) {
    std::string path;
    return system_name(name, path) && ::unlink(path.c_str()) == 0;
}

size_t read_head(TextView name, char* bytes, size_t count) {
    std::string path;
    if (!system_name(name, path)) return 0;
    // Non-blocking, so that a FIFO put in the file's place cannot hold the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info {};
    size_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (got < count) {
            const ssize_t n = ::read(fd, bytes + got, count - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return got;
}

bool same_file(TextView first, TextView second) {
    std::string a, b;
    struct stat sa {}, sb {};
    if (!system_name(first, a) || !system_name(second, b)) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// Where a name that is a symbolic link leads: the list was written through
// the link, so its stamped copy must take the place of the file, not of the
// link.
bool linked_name(TextView name, std::string& out) {
    if (!system_name(name, out)) return false;
    struct stat info {};
    if (::lstat(out.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = ::realpath(out.c_str(), nullptr)) {
            out = real;
            std::free(real);
        }
    }
    return true;
}

}  // namespace

File* create_temp_beside(TextView beside, char* name_out, size_t capacity) {
    std::string target;
    name_out[0] = '\0';
    if (!linked_name(beside, target)) return nullptr;
    const size_t slash = target.rfind('/');
    // A dot name: the directory search never offers it as a list.
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".pelvan-XXXXXX";
    std::snprintf(name_out, capacity, "%s", temp.c_str());
    if (temp.size() >= capacity) return nullptr;
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // new and exclusive, never through a link
    std::snprintf(name_out, capacity, "%s", temp.c_str());
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
    return open_descriptor(fd, true);
}

bool replace_file(TextView temp, TextView target) {
    std::string from, to;
    return system_name(temp, from) && linked_name(target, to) && ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform

namespace platform::posix {

// As the C library's exit does with its streams: what was written so far
// reaches the file.
void close_open_files() {
    while (open_files != nullptr) close_file(open_files);
}

}  // namespace platform::posix
