// Text files, the directory search and the file-name services over the DOS
// functions of interrupt 0x21.
#include "platform/platform.h"

#include "dos_calls.h"
#include "dos_runtime.h"
#include "path_split.h"

namespace {

using platform::TextView;

// DOS error codes the code tells apart.
constexpr uint16_t error_file_not_found = 2;

// File attribute bits.
constexpr uint8_t attr_hidden = 0x02, attr_system = 0x04, attr_label = 0x08, attr_directory = 0x10,
                  attr_archive = 0x20;

// A name for DOS: the text and a zero. Longer names than DOS can take, or
// names holding a zero byte, make the call fail instead of naming another file.
class DosName {
public:
    explicit DosName(TextView name) {
        if (name.size >= sizeof bytes_) return;
        for (size_t i = 0; i < name.size; ++i) {
            if (name[i] == '\0') return;
            bytes_[i] = name[i];
        }
        bytes_[name.size] = '\0';
        valid_ = true;
    }
    bool valid() const { return valid_; }
    const char* c_str() const { return bytes_; }

private:
    char bytes_[128] = {};
    bool valid_ = false;
};

bool get_attributes(const DosName& name, uint8_t& attributes) {
    dos::Regs r;
    r.ax = 0x4300;
    r.dx = dos::offset_of(name.c_str());
    if (!name.valid() || dos::int21(r)) return false;
    attributes = static_cast<uint8_t>(r.cx);
    return true;
}

bool is_directory(const DosName& name) {
    uint8_t attributes = 0;
    return get_attributes(name, attributes) && (attributes & attr_directory) != 0;
}

bool close_handle(uint16_t handle) {
    dos::Regs r;
    r.ax = 0x3E00;
    r.bx = handle;
    return !dos::int21(r);
}

// Transfers of a buffer through DOS; false unless all of it went.
bool read_handle(uint16_t handle, char* bytes, uint16_t size, uint16_t& got) {
    dos::Regs r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = size;
    r.dx = dos::offset_of(bytes);
    if (dos::int21(r)) return false;
    got = r.ax;
    return true;
}

bool write_handle(uint16_t handle, const char* bytes, uint16_t size) {
    dos::Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = size;
    r.dx = dos::offset_of(bytes);
    return !dos::int21(r) && r.ax == size;
}

}  // namespace

namespace platform {

struct File {
    static constexpr uint16_t buffer_size = 1024;

    bool in_use = false;
    bool writing = false;
    bool failed = false;  // the error indicator: sticky
    bool ended = false;   // end of data or Ctrl-Z: nothing more is read
    uint16_t handle = 0;
    uint16_t position = 0;
    uint16_t filled = 0;
    char buffer[buffer_size];

    bool flush() {
        if (failed) return false;
        if (position > 0 && !write_handle(handle, buffer, position)) failed = true;
        position = 0;
        return !failed;
    }

    bool put(char c) {
        if (position == buffer_size && !flush()) return false;
        buffer[position++] = c;
        return true;
    }
};

}  // namespace platform

namespace {

// The program has at most two files open at once.
platform::File file_pool[4];

platform::File* take_file(uint16_t handle, bool writing) {
    for (platform::File& f : file_pool) {
        if (!f.in_use) {
            f.in_use = true;
            f.writing = writing;
            f.failed = false;
            f.ended = false;
            f.handle = handle;
            f.position = 0;
            f.filled = 0;
            return &f;
        }
    }
    close_handle(handle);
    return nullptr;
}

bool open_handle(const DosName& name, uint8_t mode, uint16_t& handle) {
    dos::Regs r;
    r.ax = static_cast<uint16_t>(0x3D00 | mode);
    r.dx = dos::offset_of(name.c_str());
    if (dos::int21(r)) {
        handle = r.ax;  // the error code
        return false;
    }
    handle = r.ax;
    return true;
}

// Opens for writing and empties the file: an existing one keeps its
// attributes (a write of no bytes truncates it), a missing one is created.
platform::File* open_for_writing(const DosName& name) {
    uint16_t handle = 0;
    if (open_handle(name, 1, handle)) {
        if (!write_handle(handle, nullptr, 0)) {
            close_handle(handle);
            return nullptr;
        }
        return take_file(handle, true);
    }
    if (handle != error_file_not_found) return nullptr;
    dos::Regs r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.dx = dos::offset_of(name.c_str());
    if (dos::int21(r)) return nullptr;
    return take_file(r.ax, true);
}

// The directory part of `path` as DOS reads it: up to the last separator, or
// the drive alone.
size_t directory_length(TextView path) {
    size_t length = 0;
    for (size_t i = 0; i < path.size; ++i)
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) length = i + 1;
    return length;
}

bool truename(const DosName& name, char (&out)[128]) {
    dos::Regs r;
    r.ax = 0x6000;
    r.si = dos::offset_of(name.c_str());
    r.di = dos::offset_of(out);
    return name.valid() && !dos::int21(r);
}

}  // namespace

namespace platform {

File* open_file(TextView name, Access access) {
    const DosName dos_name(name);
    if (!dos_name.valid() || is_directory(dos_name)) return nullptr;
    if (access == Access::write_text) return open_for_writing(dos_name);
    uint16_t handle = 0;
    if (!open_handle(dos_name, 0, handle)) return nullptr;
    return take_file(handle, false);
}

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    length = 0;
    if (file->failed) return ReadResult::error;
    size_t n = 0;
    while (n < max_chars) {
        if (file->position == file->filled) {
            if (file->ended) break;
            uint16_t got = 0;
            if (!read_handle(file->handle, file->buffer, File::buffer_size, got)) {
                file->failed = true;
                return ReadResult::error;
            }
            file->position = 0;
            file->filled = got;
            if (got == 0) {
                file->ended = true;
                break;
            }
        }
        const char c = file->buffer[file->position++];
        if (c == '\x1A') {
            // Ctrl-Z ends the data: whatever follows is never read.
            file->ended = true;
            file->position = file->filled = 0;
            break;
        }
        if (c == '\r') continue;
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (n == 0) return ReadResult::end;
    length = n;
    return ReadResult::line;
}

bool write_file(File* file, TextView text) {
    for (size_t i = 0; i < text.size && !file->failed; ++i) {
        if (text[i] == '\n' && !file->put('\r')) break;
        file->put(text[i]);
    }
    return !file->failed;
}

bool close_file(File* file) {
    bool ok = true;
    if (file->writing) ok = file->flush();
    if (!close_handle(file->handle)) ok = false;
    file->in_use = false;
    return ok;
}

bool remove_file(TextView name) {
    const DosName dos_name(name);
    dos::Regs r;
    r.ax = 0x4100;
    r.dx = dos::offset_of(dos_name.c_str());
    return dos_name.valid() && !dos::int21(r);
}

// A handle of its own, read in binary: DOS itself applies no text rules.
size_t read_head(TextView name, char* bytes, size_t count) {
    const DosName dos_name(name);
    uint16_t handle = 0;
    if (!dos_name.valid() || !open_handle(dos_name, 0, handle)) return 0;
    uint16_t got = 0;
    const uint16_t asked = count < 0xFFFF ? static_cast<uint16_t>(count) : 0xFFFF;
    if (!read_handle(handle, bytes, asked, got)) got = 0;
    close_handle(handle);
    return got;
}

// DOS's canonical names (drive, full path, capitals) decide; the first name
// must lead to an existing file.
bool same_file(TextView first, TextView second) {
    const DosName a(first), b(second);
    uint8_t attributes = 0;
    if (!get_attributes(a, attributes) || !get_attributes(b, attributes)) return false;
    char full_a[128], full_b[128];
    if (!truename(a, full_a) || !truename(b, full_b)) return false;
    for (size_t i = 0; i < sizeof full_a; ++i) {
        if (full_a[i] != full_b[i]) return false;
        if (full_a[i] == '\0') return true;
    }
    return true;
}

File* create_temp_beside(TextView beside, char* name_out, size_t capacity) {
    static constexpr char hex[] = "0123456789ABCDEF";
    char name[128];
    constexpr size_t bare_size = 12;  // PVxxxxxx.TMP
    const size_t dir_length = directory_length(beside);
    const bool fits = dir_length + bare_size < sizeof name;
    // The copy takes the target's hidden, system and archive bits; read-only
    // would keep it from being removed after a failure.
    uint8_t attributes = 0;
    if (!get_attributes(DosName(beside), attributes)) attributes = 0;
    const uint16_t new_attributes = attributes & (attr_hidden | attr_system | attr_archive);
    const size_t dir_kept = fits ? dir_length : sizeof name - 1 - bare_size;
    // The BIOS tick count makes a name that an earlier run is unlikely to
    // have left; function 0x5B never opens an existing file, so a taken name
    // only costs another try.
    const uint32_t seed = static_cast<uint32_t>(dos::far_read16(0x0040, 0x006C)) |
                          (static_cast<uint32_t>(dos::far_read16(0x0040, 0x006E)) << 16);
    for (uint32_t attempt = 0; attempt < 64; ++attempt) {
        size_t n = 0;
        for (; n < dir_kept; ++n) name[n] = beside[n];
        name[n++] = 'P';
        name[n++] = 'V';
        const uint32_t tag = seed + attempt * 0x9E3779B1u;
        for (int shift = 20; shift >= 0; shift -= 4) name[n++] = hex[(tag >> shift) & 0xF];
        for (char c : ".TMP") if (c != '\0') name[n++] = c;
        name[n] = '\0';
        if (capacity > 0) {
            const size_t copy = n < capacity - 1 ? n : capacity - 1;
            for (size_t i = 0; i < copy; ++i) name_out[i] = name[i];
            name_out[copy] = '\0';
        }
        if (!fits || n + 1 > capacity) return nullptr;

        dos::Regs r;
        r.ax = 0x5B00;
        r.cx = new_attributes;
        r.dx = dos::offset_of(name);
        if (!dos::int21(r)) return take_file(r.ax, true);
        uint8_t clash = 0;
        if (!get_attributes(DosName(TextView(name, n)), clash)) return nullptr;  // not a clash
    }
    return nullptr;
}

// DOS cannot rename a file onto an existing name, so the target is deleted
// first and the temporary file then renamed into its place.
bool replace_file(TextView temp, TextView target) {
    const DosName from(temp), to(target);
    if (!from.valid() || !to.valid()) return false;
    uint8_t attributes = 0;
    if (get_attributes(to, attributes)) {
        dos::Regs r;
        r.ax = 0x4100;
        r.dx = dos::offset_of(to.c_str());
        if (dos::int21(r)) return false;
    }
    dos::Regs r;
    r.ax = 0x5600;
    r.dx = dos::offset_of(from.c_str());
    r.di = dos::offset_of(to.c_str());
    return !dos::int21(r);
}

}  // namespace platform

namespace dos {

// As the C library's exit does with its streams: what was written so far
// reaches the file.
void close_open_files() {
    for (platform::File& f : file_pool)
        if (f.in_use) platform::close_file(&f);
}

}  // namespace dos

// ---- Directory search ----

namespace {

struct [[gnu::packed]] DiskTransferArea {
    uint8_t reserved[21];  // DOS's own state of the search
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[13];
};
static_assert(sizeof(DiskTransferArea) == 43);

struct Search {
    bool in_use = false;
    int attribute = 0;
    DiskTransferArea dta;
};

Search searches[2];

void set_dta(DiskTransferArea* dta) {
    dos::Regs r;
    r.ax = 0x1A00;
    r.dx = dos::offset_of(dta);
    dos::int21(r);
}

void release(platform::ffblk* record) {
    if (record->ff_state != nullptr) static_cast<Search*>(record->ff_state)->in_use = false;
    record->ff_state = nullptr;
}

// Asks DOS for the search's next match; false, and the search over, when
// none is left.
bool next_match(platform::ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return false;
    set_dta(&search->dta);
    dos::Regs r;
    r.ax = 0x4F00;
    if (dos::int21(r)) {
        release(record);
        return false;
    }
    return true;
}

// Fills the record from the DTA, or moves past matches that the attribute
// does not ask for (DOS itself leaves those out; this keeps it so).
int take_match(platform::ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    const int attribute = search->attribute;
    for (;;) {
        const DiskTransferArea& d = search->dta;
        const uint8_t unasked = static_cast<uint8_t>(
            (attr_hidden | attr_system | attr_label | attr_directory) & ~static_cast<uint8_t>(attribute));
        if ((d.attributes & unasked) == 0) {
            size_t i = 0;
            for (; i + 1 < platform::ff_name_size && d.name[i] != '\0'; ++i) record->ff_name[i] = d.name[i];
            record->ff_name[i] = '\0';
            record->ff_fdate = d.date;
            record->ff_ftime = d.time;
            record->ff_fsize = d.size;
            return 0;
        }
        if (!next_match(record)) return -1;
    }
}

}  // namespace

namespace platform {

int findfirst(TextView pattern, ffblk* record, int attribute) {
    // A new search on a record ends the one it held. The record may be
    // fresh, so its state counts only when it is one of ours.
    for (Search& s : searches)
        if (record->ff_state == &s) s.in_use = false;
    record->ff_state = nullptr;
    record->ff_name[0] = '\0';
    const DosName name(pattern);
    if (!name.valid()) return -1;
    Search* search = nullptr;
    for (Search& s : searches)
        if (!s.in_use) search = &s;
    if (search == nullptr) return -1;
    search->in_use = true;
    search->attribute = attribute;
    record->ff_state = search;
    set_dta(&search->dta);
    dos::Regs r;
    r.ax = 0x4E00;
    r.cx = static_cast<uint16_t>(attribute);
    r.dx = dos::offset_of(name.c_str());
    if (dos::int21(r)) {
        release(record);
        return -1;
    }
    return take_match(record);
}

int findnext(ffblk* record) { return next_match(record) ? take_match(record) : -1; }

void findclose(ffblk* record) { release(record); }

PathParts fnsplit(TextView path) { return dos::split_path(path); }

}  // namespace platform
