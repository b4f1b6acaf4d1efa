// Text files over the Win32 file API, names taken as bytes in the ANSI code
// page. Text mode as on DOS: a read drops carriage returns and ends the data
// at a Ctrl-Z, a write puts a carriage return before every line feed.
#include <cstring>
#include <new>

#include "internal.h"
#include "text_buffer.h"


namespace platform::win32 {
namespace {

DWORD last_failure = 0;
// Why a name was refused, or what damage a packed list has, where the
// system has no word for it (kept as a copy: the damage may be told after
// the file that had it is closed).
std::string own_reason;
constexpr DWORD refused = 0xFFFFFFFFu;
text_buffer::OpenFiles<File> open_files;

}  // namespace

// A reason of a packed list's own, for the shared code.
static void note_damage(const char* reason) { note_failure(reason); }

// A read that gave nothing at `at` is the end of the file only where the
// file ends there: short of its size it is a failed read, never taken for
// an empty or shorter file. True, the failure noted, where it stopped short.
static bool ended_early(HANDLE handle, uint64_t at) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle, &size)) {
        note_last_error();
        return true;
    }
    if (static_cast<uint64_t>(size.QuadPart) <= at) return false;
    note_failure("a read gave nothing before the end of the file");
    return true;
}

bool refill(File& file) {
    const auto read_raw = [](File& f, size_t& got) {
        DWORD n = 0;
        if (!::ReadFile(f.handle, f.buffer.get(), File::buffer_size, &n, nullptr)) {
            note_last_error();
            return false;
        }
        got = n;
        if (n > 0 || f.writing) return true;
        LARGE_INTEGER at, none{};
        if (!::SetFilePointerEx(f.handle, none, &at, FILE_CURRENT)) {
            note_last_error();
            return false;
        }
        return !ended_early(f.handle, static_cast<uint64_t>(at.QuadPart));
    };
    return hosted::refill_counted(file, read_raw, note_damage);
}

bool write_all(HANDLE handle, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes + done, static_cast<DWORD>(count - done), &written, nullptr)) {
            note_last_error();
            return false;
        }
        if (written == 0) {
            note_failure(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

bool flush_out(File& file) {
    if (!file.error && file.end > 0 && !write_all(file.handle, file.buffer.get(), file.end)) file.error = true;
    file.end = 0;
    return !file.error;
}

namespace {

File* adopt(HANDLE handle, bool writing) {
    auto* file = new (std::nothrow) File;
    if (file == nullptr) {
        ::CloseHandle(handle);
        note_failure(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->handle = handle;
    file->writing = writing;
    open_files.add(file);
    return file;
}

// Only files on disk count: a device (CON, NUL, a port) or a pipe under a
// name is never read as a list nor written as one.
bool on_disk(HANDLE handle) {
    if (::GetFileType(handle) == FILE_TYPE_DISK) return true;
    note_failure("not a regular file");
    return false;
}

HANDLE open_handle(TextView name, DWORD access, DWORD disposition) {
    std::string path;
    if (!ansi_name(name, path)) {
        note_failure(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) note_last_error();
    return handle;
}

// A log is a plain file on disk: never a device or a pipe, and never a
// link or other reparse point, which is opened as itself and refused.
HANDLE open_log(TextView name) {
    std::string path;
    if (!ansi_name(name, path)) {
        note_failure(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        note_last_error();
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const char* why = nullptr;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
        why = "not a plain file";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "is a directory";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "is a link";
    }
    if (why == nullptr) return handle;
    note_failure(why);
    ::CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void note_failure(DWORD error) { last_failure = error; }

void note_failure(const char* reason) {
    last_failure = refused;
    own_reason = reason;
}

bool ansi_name(TextView name, std::string& out) {
    if (name.size == 0 || std::memchr(name.data, '\0', name.size) != nullptr) return false;
    out.assign(name.data, name.size);
    return true;
}

bool wide_name(TextView name, std::wstring& out) {
    std::string bytes;
    if (!ansi_name(name, bytes)) return false;
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return true;
}

File* adopt_handle(HANDLE handle, bool writing) { return adopt(handle, writing); }

}  // namespace platform::win32

namespace platform {

using namespace win32;

File* open_file(TextView name, Access access) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (access) {
        case Access::read_text: handle = open_handle(name, GENERIC_READ, OPEN_EXISTING); break;
        case Access::write_text: handle = open_handle(name, GENERIC_WRITE, CREATE_ALWAYS); break;
        case Access::append_log: handle = open_log(name); break;
    }
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!on_disk(handle)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    File* file = adopt(handle, access != Access::read_text);
    if (file != nullptr && access == Access::append_log) ::GetFileInformationByHandle(handle, &file->identity);
    return file;
}

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    return text_buffer::read_line(*file, [](File& f) { return refill(f); }, buffer, max_chars, length);
}

bool line_in_place(File* file, size_t max_chars, TextView& line) {
    return text_buffer::line_in_place(*file, max_chars, line);
}

bool write_file(File* file, TextView text) {
    return text_buffer::write(*file, [](File& f) { return flush_out(f); }, text);
}

bool count_source_crc(File* source, CrcPair* crc) {
    source->count.begin(crc, source->pos);
    return true;
}

bool flush_file(File* file) { return flush_out(*file); }

bool close_file(File* file) {
    bool good = hosted::finish_reading(*file, note_damage);
    if (file->writing) good = flush_out(*file) && good;
    if (!::CloseHandle(file->handle) && file->writing) {
        note_last_error();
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

// A device or pipe in the file's place is not read, so that it cannot hold
// the run: true and no bytes.
bool read_head(TextView name, char* bytes, size_t count, size_t& got) {
    got = 0;
    const HANDLE handle = open_handle(name, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool good = true;
    while (::GetFileType(handle) == FILE_TYPE_DISK && got < count) {
        DWORD n = 0;
        if (!::ReadFile(handle, bytes + got, static_cast<DWORD>(count - got), &n, nullptr)) {
            note_last_error();
            good = false;
        }
        if (n == 0) break;
        got += n;
    }
    ::CloseHandle(handle);
    return good;
}

namespace {

class HandleRaw final : public hosted::RawFile {
public:
    explicit HandleRaw(HANDLE handle) : handle_(handle) {}
    ~HandleRaw() override {
        if (owned_) ::CloseHandle(handle_);
    }
    HANDLE handle() const { return handle_; }
    void release() { owned_ = false; }  // the file it serves closes the handle

    bool read_at(uint64_t offset, char* bytes, size_t count, size_t& got) override {
        got = 0;
        while (got < count) {
            OVERLAPPED at{};
            const uint64_t from = offset + got;
            at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(from >> 32);
            DWORD n = 0;
            if (!::ReadFile(handle_, bytes + got, static_cast<DWORD>(count - got), &n, &at)) {
                if (::GetLastError() == ERROR_HANDLE_EOF) return !ended_early(handle_, from);
                note_last_error();
                return false;
            }
            if (n == 0) return !ended_early(handle_, from);
            got += n;
        }
        return true;
    }
    bool size(uint64_t& bytes) override {
        LARGE_INTEGER value;
        if (!::GetFileSizeEx(handle_, &value)) {
            note_last_error();
            return false;
        }
        bytes = static_cast<uint64_t>(value.QuadPart);
        return true;
    }

private:
    HANDLE handle_;
    bool owned_ = true;
};

std::unique_ptr<HandleRaw> open_raw(TextView name) {
    const HANDLE handle = open_handle(name, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto raw = std::make_unique<HandleRaw>(handle);
    if (!on_disk(handle)) return nullptr;
    return raw;
}

}  // namespace

Packed look_into(TextView name, TextView family, PackedList& list, unsigned which) {
    return hosted::look_into_raw(open_raw(name).get(), name, family, which, list, note_damage);
}

File* open_packed(TextView name, TextView family, unsigned which) {
    return hosted::open_packed_raw(
        open_raw(name), name, family, which, note_damage, [] { note_failure(ERROR_BAD_FORMAT); },
        [](HandleRaw& raw) { return adopt(raw.handle(), false); });
}

namespace {

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Which file `name` leads to; `flags` may add FILE_FLAG_OPEN_REPARSE_POINT,
// so that a link under the name is taken for itself.
bool identity(TextView name, BY_HANDLE_FILE_INFORMATION& info, DWORD flags = 0) {
    std::string path;
    if (!ansi_name(name, path)) return false;
    const HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    return got;
}

}  // namespace

bool is_plain_file(TextView name) {
    std::wstring wide;
    if (!win32::wide_name(name, wide)) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & not_plain) == 0;
}

bool remove_plain_file(TextView name) {
    std::wstring wide;
    if (!is_plain_file(name) || !win32::wide_name(name, wide)) {
        note_failure(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::DeleteFileW(wide.c_str())) return true;
    note_last_error();
    return false;
}

bool nothing_at(TextView name) {
    std::string path;
    if (!ansi_name(name, path) || ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Links here need a privilege to be made, and who may read a file is its
// folder's inherited rights, not bits to copy: neither rule applies.
bool planted_link(TextView) { return false; }

void cap_new_modes(File*) {}

bool same_file(TextView first, TextView second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!identity(first, a) || !identity(second, b)) return false;
    return same_identity(a, b);
}

bool still_named(File* file, TextView name) {
    // GetTickCount, which XP has, wraps after 49.7 days: the seconds are
    // only ever compared for equality, so a wrap costs one more look.
    const DWORD second = ::GetTickCount() / 1000 + 1;
    if (second == file->looked) return true;
    file->looked = second;
    BY_HANDLE_FILE_INFORMATION now;
    return identity(name, now, FILE_FLAG_OPEN_REPARSE_POINT) && same_identity(now, file->identity);
}

// The system's message for the error, without its line end and full stop.
TextView failure_reason() {
    static char text[256];
    if (last_failure == 0) return TextView(text, 0);
    if (last_failure == refused) return TextView(own_reason.data(), own_reason.size());
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, last_failure, 0,
                               text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    return TextView(text, n);
}

// CREATE_NEW never opens what is there: an existing entry stays exactly as
// it is, and only a directory under the name (or nothing creatable) fails.
CheckFile create_check_file(TextView name) {
    std::string path;
    if (!ansi_name(name, path)) {
        note_failure(ERROR_INVALID_NAME);
        return CheckFile::failed;
    }
    const HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        // Made by this very call: the name is this run's to remove.
        ::CloseHandle(handle);
        if (::DeleteFileA(path.c_str())) return CheckFile::made;
        note_last_error();
        return CheckFile::left;
    }
    const DWORD error = ::GetLastError();
    // The entry itself, as it stands: a link there is described, not followed.
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &entry)) {
        note_failure(error);
        return CheckFile::failed;
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        note_failure(ERROR_DIRECTORY);
        return CheckFile::failed;
    }
    const bool empty = entry.nFileSizeHigh == 0 && entry.nFileSizeLow == 0 &&
                       (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return empty ? CheckFile::stood_empty : CheckFile::stood;
}

}  // namespace platform

namespace platform::win32 {

void close_open_files() {
    discard_pending_outputs();
    while (open_files.first() != nullptr) platform::close_file(open_files.first());
}

}  // namespace platform::win32
