// The new list: a uniquely named file beside the target, written from the
// room kept for the header line, that takes the target's place in one move
// only when it is whole and on disk. Until then the target's entry stays as
// it was; a failure, a fatal error or Ctrl-C leaves no new file behind.
#include <cstring>
#include <memory>
#include <new>

#include "internal.h"

namespace platform {

struct Output {
    File file;
    std::string temp;    // the new file's name
    std::string target;  // the name it is to take
    size_t header_room = 0;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;  // those of the file it replaces
    std::string kept;  // the old target's file under a name of the run's, while placed
    bool old_stood = false;  // a file stood under the target's name as it was placed
    bool placed = false;
    Output* next = nullptr;
};

}  // namespace platform

namespace platform::win32 {
namespace {

// Unfinished new lists, for removal at exit; and those a console control
// event (Ctrl-C, the window closed) removes from its own thread. The file is
// open with FILE_SHARE_DELETE, so the name can go while it is written.
Output* pending = nullptr;
// Fixed buffers, each used while its name is set: the short list and the
// full list are written at once, and each must go.
constexpr int interrupt_slots = 4;
char interrupt_names[interrupt_slots][MAX_PATH + 1];

}  // namespace

BOOL WINAPI on_console_event(DWORD) {
    for (char* name : interrupt_names)
        if (name[0] != '\0') ::DeleteFileA(name);
    flush_streams_on_event();
    return FALSE;  // and the process ends as it would have
}

void catch_console_events() {
    static bool handler_set = false;
    if (!handler_set) handler_set = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

namespace {

void track(Output* output) {
    catch_console_events();
    output->next = pending;
    pending = output;
    if (output->temp.size() > MAX_PATH) return;
    for (char* name : interrupt_names) {
        if (name[0] != '\0') continue;
        std::memcpy(name, output->temp.data(), output->temp.size());
        name[output->temp.size()] = '\0';
        return;
    }
}

void forget_interrupt_name(const std::string& temp) {
    for (char* name : interrupt_names)
        if (temp == name) name[0] = '\0';
}

void untrack(Output* output) {
    for (Output** at = &pending; *at != nullptr; at = &(*at)->next) {
        if (*at == output) {
            *at = output->next;
            break;
        }
    }
    forget_interrupt_name(output->temp);
}

// The directory part of a name: up to its last separator, or its drive.
size_t directory_length(const std::string& name) {
    size_t length = 0;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':')) length = i + 1;
    return length;
}

// Attributes a replacement keeps. Read-only is not among them: such a
// target cannot be replaced, and the move says so.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD attributes_to_keep(const std::string& target) {
    const DWORD found = ::GetFileAttributesA(target.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || (found & kept_attributes) == 0) return FILE_ATTRIBUTE_ARCHIVE;
    return found & kept_attributes;
}

// CREATE_NEW never opens an existing file nor follows a link planted under
// the name, so a name that is taken only costs another try.
HANDLE create_unique(const std::string& beside, std::string& name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string dir = beside.substr(0, directory_length(beside));
    uint32_t seed = ::GetTickCount() ^ (::GetCurrentProcessId() * 0x9E3779B1u);
    for (int attempt = 0; attempt < 100; ++attempt, seed += 0x9E3779B1u) {
        name = dir + "PV";
        for (int shift = 20; shift >= 0; shift -= 4) name += hex[(seed >> shift) & 0xF];
        name += ".TMP";
        const HANDLE handle =
            ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // The run's lock while it writes: a later run's sweep passes over
            // a file it cannot lock.
            OVERLAPPED whole{};
            ::LockFileEx(handle, 0, 0, 1, 0, &whole);
            return handle;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            note_failure(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    note_failure(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Whether the target and the new file beside it (its folder and a name of
// 12 characters) both fit the system's bounds on a whole path, counted
// from the drive as the system counts them: past them the new file could
// not be made, and the folder would be blamed for it.
bool within_path_bounds(const std::string& target) {
    char full[MAX_PATH];
    char* base = nullptr;
    const DWORD length = ::GetFullPathNameA(target.c_str(), MAX_PATH, full, &base);
    if (length == 0 || length >= MAX_PATH) return false;
    const size_t folder = base != nullptr ? static_cast<size_t>(base - full) : length;
    return folder + 12 < MAX_PATH;
}

// What stands under the target's name: nothing or a file on disk may be
// replaced; a directory, a device or a pipe may not.
bool replaceable(const std::string& target) {
    const HANDLE handle =
        ::CreateFileA(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD attributes = ::GetFileAttributesA(target.c_str());
        return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool file = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle(handle);
    return file;
}

bool seek(HANDLE handle, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) return true;
    note_last_error();
    return false;
}

bool position(HANDLE handle, uint64_t& at) {
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(handle, zero, &now, FILE_CURRENT)) {
        note_last_error();
        return false;
    }
    at = static_cast<uint64_t>(now.QuadPart);
    return true;
}

// Moves the body, which starts at `from`, to start at `to` (< from) and
// ends the file behind it.
bool move_body_left(HANDLE handle, uint64_t from, uint64_t to, uint64_t end, char* chunk, size_t chunk_size) {
    for (uint64_t done = 0; from + done < end;) {
        const uint64_t left = end - from - done;
        const DWORD want = static_cast<DWORD>(left < chunk_size ? left : chunk_size);
        DWORD got = 0;
        if (!seek(handle, from + done)) return false;
        if (!::ReadFile(handle, chunk, want, &got, nullptr) || got != want) {
            note_last_error();
            return false;
        }
        if (!seek(handle, to + done) || !write_all(handle, chunk, got)) return false;
        done += got;
    }
    if (!seek(handle, to + (end - from)) || !::SetEndOfFile(handle)) {
        note_last_error();
        return false;
    }
    return true;
}

// The header as it goes to disk: a line feed as CR LF.
std::string disk_text(TextView text) {
    std::string bytes;
    for (size_t i = 0; i < text.size; ++i) {
        if (text[i] == '\n') bytes += '\r';
        bytes += text[i];
    }
    return bytes;
}

bool put_header_and_sync(Output& output, TextView header) {
    File& file = output.file;
    if (!flush_out(file)) return false;
    const std::string head = disk_text(header);
    if (head.size() > output.header_room) {
        note_failure(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (head.size() < output.header_room) {
        uint64_t end = 0;
        if (!position(file.handle, end) ||
            !move_body_left(file.handle, output.header_room, head.size(), end, file.buffer.get(), File::buffer_size))
            return false;
    }
    if (!seek(file.handle, 0) || !write_all(file.handle, head.data(), head.size())) return false;
    if (!::FlushFileBuffers(file.handle)) {
        note_last_error();
        return false;
    }
    return true;
}

bool close_output_file(Output& output) {
    const HANDLE handle = output.file.handle;
    output.file.handle = INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle)) return true;
    note_last_error();
    return false;
}

bool wide_names(const std::string& first, const std::string& second, std::wstring& a, std::wstring& b) {
    if (wide_name(TextView(first.data(), first.size()), a) && wide_name(TextView(second.data(), second.size()), b))
        return true;
    note_failure(ERROR_INVALID_NAME);
    return false;
}

// MOVEFILE_WRITE_THROUGH returns once the move is on disk.
bool move_file(const std::string& from, const std::string& to, bool replace) {
    std::wstring a, b;
    if (!wide_names(from, to, a, b)) return false;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(a.c_str(), b.c_str(), flags)) return true;
    note_last_error();
    return false;
}

// The old target's file, kept under a PV*.TMP name of the run's own by a
// second link, so that the target's name never goes empty and a failed
// commit can put it back. A folder that takes no second link (FAT), or a
// target that is no plain file, keeps nothing: the commit then replaces it
// for good.
bool keep_old_target(Output& output) {
    const DWORD attributes = ::GetFileAttributesA(output.target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    output.old_stood = true;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return true;
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string dir = output.target.substr(0, directory_length(output.target));
    uint32_t seed = ::GetTickCount() ^ (::GetCurrentProcessId() * 0x7F4A7C15u);
    for (int attempt = 0; attempt < 100; ++attempt, seed += 0x9E3779B1u) {
        std::string name = dir + "PV";
        for (int shift = 20; shift >= 0; shift -= 4) name += hex[(seed >> shift) & 0xF];
        name += ".TMP";
        std::wstring link, existing;
        if (!wide_names(name, output.target, link, existing)) return false;
        if (::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) {
            output.kept = name;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return true;
    }
    return true;
}

// The kept file back under the target's name, or, where none stood, the
// new file taken away.
bool restore_old_target(Output& output) {
    if (!output.kept.empty()) {
        if (!move_file(output.kept, output.target, true)) return false;
        output.kept.clear();
        return true;
    }
    if (output.old_stood) {
        note_failure(ERROR_NOT_SUPPORTED);  // the old file went with the move: nothing to put back
        return false;
    }
    if (::DeleteFileA(output.target.c_str())) return true;
    note_last_error();
    return false;
}

// The new file's name replaces the target's entry; a link there is
// replaced, not followed.
bool move_into_place(Output& output) {
    std::wstring from, to;
    if (!wide_names(output.temp, output.target, from, to)) return false;
    if (output.attributes != FILE_ATTRIBUTE_ARCHIVE) ::SetFileAttributesW(from.c_str(), output.attributes);
    if (!keep_old_target(output)) return false;
    if (move_file(output.temp, output.target, true)) return true;
    // The target as it was: a second name of the old file goes again.
    if (!output.kept.empty()) ::DeleteFileA(output.kept.c_str());
    output.kept.clear();
    return false;
}

void remove_new_file(Output* output) {
    untrack(output);
    close_output_file(*output);
    ::DeleteFileA(output->temp.c_str());
    delete output;
}

}  // namespace

void discard_pending_outputs() {
    while (pending != nullptr) remove_new_file(pending);
}

File& output_file(Output& output) { return output.file; }

}  // namespace platform::win32

namespace platform {

using namespace win32;

Output* create_output(TextView target, size_t header_room, OutputStatus& status) {
    status = OutputStatus::failed;
    std::string name;
    if (!ansi_name(target, name)) {
        note_failure(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!replaceable(name)) {
        status = OutputStatus::not_a_file;
        return nullptr;
    }
    // A read-only list is not replaced: the move would refuse it at the end
    // anyway, after the whole scan.
    const DWORD present = ::GetFileAttributesA(name.c_str());
    if (present != INVALID_FILE_ATTRIBUTES && (present & FILE_ATTRIBUTE_READONLY) != 0) {
        note_failure(ERROR_ACCESS_DENIED);
        status = OutputStatus::read_only;
        return nullptr;
    }
    if (!within_path_bounds(name)) {
        note_failure(ERROR_FILENAME_EXCED_RANGE);
        status = OutputStatus::name_too_long;
        return nullptr;
    }
    auto* output = new (std::nothrow) Output;
    if (output == nullptr) {
        note_failure(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    output->target = name;
    output->header_room = header_room;
    output->attributes = attributes_to_keep(name);
    output->file.writing = true;
    output->file.handle = create_unique(name, output->temp);
    if (output->file.handle == INVALID_HANDLE_VALUE) {
        status = OutputStatus::folder_refused;
        delete output;
        return nullptr;
    }
    track(output);
    if (!seek(output->file.handle, header_room)) {
        remove_new_file(output);
        return nullptr;
    }
    status = OutputStatus::ready;
    return output;
}

bool write_output(Output* output, TextView text) { return write_file(&output->file, text); }

bool seal_output(Output* output, TextView header) {
    const bool written = put_header_and_sync(*output, header);
    return close_output_file(*output) && written;
}

namespace {

// The file on disk under `name`, opened for reading: INVALID_HANDLE_VALUE
// with `missing` where nothing but such a file stands there (nothing at
// all, a link, a folder, a device), alone where it could not be examined.
HANDLE open_plain(const std::string& name, bool& missing) {
    missing = false;
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!missing) win32::note_failure(error);
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        missing = true;
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool read_exactly(HANDLE handle, char* bytes, DWORD size) {
    DWORD got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!::ReadFile(handle, bytes + got, size - got, &n, nullptr) || n == 0) {
            win32::note_failure(n == 0 ? ERROR_HANDLE_EOF : ::GetLastError());
            return false;
        }
        got += n;
    }
    return true;
}

Sameness same_bytes(HANDLE first, HANDLE second) {
    LARGE_INTEGER first_size, second_size;
    if (!::GetFileSizeEx(first, &first_size) || !::GetFileSizeEx(second, &second_size)) {
        win32::note_failure(::GetLastError());
        return Sameness::unreadable;
    }
    if (first_size.QuadPart != second_size.QuadPart) return Sameness::differs;
    constexpr DWORD piece = 64 * 1024;
    std::unique_ptr<char[]> a(new (std::nothrow) char[piece]), b(new (std::nothrow) char[piece]);
    if (a == nullptr || b == nullptr) {
        win32::note_failure(ERROR_NOT_ENOUGH_MEMORY);
        return Sameness::unreadable;
    }
    for (LONGLONG left = first_size.QuadPart; left > 0;) {
        const DWORD want = left < piece ? static_cast<DWORD>(left) : piece;
        if (!read_exactly(first, a.get(), want) || !read_exactly(second, b.get(), want)) return Sameness::unreadable;
        if (std::memcmp(a.get(), b.get(), want) != 0) return Sameness::differs;
        left -= want;
    }
    return Sameness::same;
}

}  // namespace

Sameness same_as_target(Output* output) {
    bool missing = false;
    const HANDLE old_file = open_plain(output->target, missing);
    if (old_file == INVALID_HANDLE_VALUE) return missing ? Sameness::differs : Sameness::unreadable;
    const HANDLE new_file = open_plain(output->temp, missing);
    Sameness same = Sameness::unreadable;
    if (new_file != INVALID_HANDLE_VALUE) {
        same = same_bytes(new_file, old_file);
        ::CloseHandle(new_file);
    } else if (missing) {
        win32::note_failure(ERROR_FILE_NOT_FOUND);
    }
    ::CloseHandle(old_file);
    return same;
}

bool place_output(Output* output) {
    if (!move_into_place(*output)) return false;
    // The name is the target's now: a Ctrl-C from here on leaves it there.
    forget_interrupt_name(output->temp);
    output->placed = true;
    return true;
}

bool put_back(Output* output) {
    const bool restored = restore_old_target(*output);
    output->temp.clear();
    remove_new_file(output);
    return restored;
}

// The moves' write-through made the folder durable with them: there is no
// folder to sync.
bool settle_output(Output* output) {
    if (!output->kept.empty()) ::DeleteFileA(output->kept.c_str());
    untrack(output);
    delete output;
    return true;
}

void discard_output(Output* output) { remove_new_file(output); }

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The names create_unique and keep_old_target give: PV, six hex digits and
// .TMP (a search for the pattern also finds long names by their short ones).
bool is_run_name(const char* name) {
    if (std::strlen(name) != 12 || name[0] != 'P' || name[1] != 'V' || std::strcmp(name + 8, ".TMP") != 0) return false;
    for (int i = 2; i < 8; ++i)
        if (!is_hex_digit(name[i])) return false;
    return true;
}

}  // namespace

// A living run holds its new file open and locked while it writes it, so
// an open that shares nothing is had only on a dead run's, and deletes it
// as it closes. (An old target kept during a living run's commit is not
// held: a file held open cannot be replaced, here or in wine.)
bool sweep_leftovers(TextView target, void (*removed)(TextView name)) {
    const std::string path(target.data, target.size);
    const std::string dir = path.substr(0, win32::directory_length(path));
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((dir + "PV??????.TMP").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Nothing there, no such folder, one that may not be listed or a
        // name too long to search: the run's later steps refuse the last
        // two with their own messages.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED ||
            error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME)
            return true;
        win32::note_failure(error);
        return false;
    }
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !is_run_name(found.cFileName))
            continue;
        const std::string name = dir + found.cFileName;
        const HANDLE file = ::CreateFileA(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        ::CloseHandle(file);
        removed(TextView(name.data(), name.size()));
    } while (::FindNextFileA(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error == ERROR_NO_MORE_FILES) return true;
    win32::note_failure(error);
    return false;
}

}  // namespace platform
