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
constexpr uint16_t error_too_many_open_files = 4;
constexpr uint16_t error_disk_full = 39;
constexpr uint16_t error_path_not_found = 3;

// File attribute bits.
constexpr uint8_t attr_readonly = 0x01, attr_hidden = 0x02, attr_system = 0x04, attr_label = 0x08, attr_directory = 0x10,
                  attr_archive = 0x20;

// A name for DOS: the text and a zero. Longer names than DOS can take, or
// names holding a zero byte, make the call fail instead of naming another file.
class DosName {
public:
    explicit DosName(TextView name) {
        // Each operation on a name starts without the reason of an earlier one.
        dos::last_error = 0;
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

bool seek_handle(uint16_t handle, uint8_t whence, uint32_t offset, uint32_t& position) {
    dos::Regs r;
    r.ax = static_cast<uint16_t>(0x4200 | whence);
    r.bx = handle;
    r.cx = static_cast<uint16_t>(offset >> 16);
    r.dx = static_cast<uint16_t>(offset & 0xFFFF);
    if (dos::int21(r)) return false;
    position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
    return true;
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

// Where the first `byte` of [from, from + size) stands; `size` where none
// does. ES is DS here, as everywhere in the program.
[[gnu::noinline]] uint16_t find_byte(const char* from, uint16_t size, char byte) {
    if (size == 0) return 0;
    uint32_t at = dos::offset_of(from), left = size;
    bool found;
    asm("repne scasb %%es:(%%edi)" : "+D"(at), "+c"(left), "=@ccz"(found) : "a"(byte) : "memory");
    return found ? static_cast<uint16_t>(size - left - 1) : size;
}

// Copies [from, from + size) to `to` without its CRs; the bytes copied.
uint16_t copy_without_crs(char* to, const char* from, uint16_t size) {
    uint16_t copied = find_byte(from, size, '\r');
    __builtin_memcpy(to, from, copied);
    for (uint16_t i = copied; i < size; ++i)
        if (from[i] != '\r') to[copied++] = from[i];
    return copied;
}

// Whether a byte of [text, text + size) is 0x80 or more.
[[gnu::noinline]] bool has_high_byte(const char* text, uint16_t size) {
    uint32_t high = 0;
    uint16_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t word;
        __builtin_memcpy(&word, text + i, 4);
        high |= word;
    }
    for (; i < size; ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x80808080u) != 0;
}

[[gnu::noinline]] uint16_t crc_of(uint16_t crc, const char* text, uint16_t size) {
    return static_cast<uint16_t>(platform::crc16_update(crc, TextView(text, size)));
}

// Both CRCs of a source, as the program counts them, after one piece of a
// line as read_line gives it: `text` (its CRs dropped, at most 253
// characters) and its line feed where `line_end`. Read as it stands, each
// line feed as CR LF; and normalised: no blanks at its end, each byte from
// 0x80 up as "?", and CR LF after every piece.
void count_line(platform::CrcPair& pair, const char* text, uint16_t size, bool line_end) {
    uint16_t kept = size;
    while (kept > 0 && text[kept - 1] == ' ') --kept;
    const bool high = has_high_byte(text, kept);
    // Nearly every line: both stand alike and count the same bytes.
    const bool alike = pair.as_read == pair.normalised && line_end && kept == size && !high;
    auto as_read = crc_of(static_cast<uint16_t>(pair.as_read), text, size);
    if (line_end) as_read = crc_of(as_read, "\r\n", 2);
    auto normalised = static_cast<uint16_t>(pair.normalised);
    if (alike) {
        normalised = as_read;
    } else {
        uint16_t from = 0;
        for (uint16_t i = 0; high && i < kept; ++i) {
            if (static_cast<unsigned char>(text[i]) < 0x80) continue;
            normalised = crc_of(crc_of(normalised, text + from, static_cast<uint16_t>(i - from)), "?", 1);
            from = static_cast<uint16_t>(i + 1);
        }
        normalised = crc_of(crc_of(normalised, text + from, static_cast<uint16_t>(kept - from)), "\r\n", 2);
    }
    pair.as_read = as_read;
    pair.normalised = normalised;
}

bool write_handle(uint16_t handle, const char* bytes, uint16_t size) {
    dos::Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = size;
    r.dx = dos::offset_of(bytes);
    if (dos::int21(r)) return false;
    // Fewer bytes than asked, and no error: the disk is full.
    if (r.ax != size) dos::last_error = error_disk_full;
    return r.ax == size;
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
    CrcPair* crc = nullptr;  // where the file counts the source CRCs of what it yields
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

// The program has at most this many files open at once: the source, its
// diffs (diff_chain_max), the new short list, the new full list and the
// log, which stays open from its first line to the end of the run. Each
// has its slot from the start: a run that could not open a diff for want
// of memory would name the diff, not the memory.
platform::File own_files[4 + platform::diff_chain_max];

platform::File* take_file(uint16_t handle, bool writing) {
    for (platform::File& f : own_files) {
        if (!f.in_use) {
            f.in_use = true;
            f.writing = writing;
            f.failed = false;
            f.ended = false;
            f.handle = handle;
            f.position = 0;
            f.filled = 0;
            f.crc = nullptr;
            return &f;
        }
    }
    close_handle(handle);
    dos::last_error = error_too_many_open_files;
    return nullptr;
}

// Whether the handle is a device (CON, AUX, a port): reading one would wait
// for input (IOCTL 4400h, bit 7 of its information). Called directly rather
// than through dos::int21, which moves all six registers in and out.
bool is_device(uint16_t handle) {
    uint32_t ax = 0x4400, info = 0;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=d"(info), "=@ccc"(carry) : "b"(static_cast<uint32_t>(handle)) : "memory");
    return !carry && (info & 0x80) != 0;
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

// Creates a missing file (function 0x3C, no attributes) for writing.
platform::File* create_for_writing(const DosName& name) {
    dos::Regs r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.dx = dos::offset_of(name.c_str());
    if (dos::int21(r)) return nullptr;
    return take_file(r.ax, true);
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
    return create_for_writing(name);
}

// Opens for writing at the end, creating a missing file; nothing is emptied.
platform::File* open_for_appending(const DosName& name) {
    uint16_t handle = 0;
    if (!open_handle(name, 1, handle)) {
        if (handle != error_file_not_found) return nullptr;
        return create_for_writing(name);
    }
    uint32_t end = 0;
    if (!seek_handle(handle, 2, 0, end)) {
        close_handle(handle);
        return nullptr;
    }
    return take_file(handle, true);
}

TextView view_of_c(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return TextView(text, n);
}

// The directory part of `path` as DOS reads it: up to the last separator, or
// the drive alone.
size_t directory_length(TextView path) {
    size_t length = 0;
    for (size_t i = 0; i < path.size; ++i)
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) length = i + 1;
    return length;
}

// Deletes a file (function 0x41).
bool remove_name(const char* name) {
    dos::Regs r;
    r.ax = 0x4100;
    r.dx = dos::offset_of(name);
    return !dos::int21(r);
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
    if (access == Access::append_log) return open_for_appending(dos_name);
    uint16_t handle = 0;
    if (!open_handle(dos_name, 0, handle)) return nullptr;
    // Only files are read: a device would wait for its input.
    if (is_device(handle)) {
        close_handle(handle);
        return nullptr;
    }
    return take_file(handle, false);
}

namespace {

// The buffer, all of it taken, filled anew; false at the end of the data or
// on a failed read, which sets the file's error.
bool refill(File* file) {
    if (file->ended || file->failed) return false;
    uint16_t got = 0;
    if (!read_handle(file->handle, file->buffer, File::buffer_size, got)) {
        file->failed = true;
        return false;
    }
    file->position = 0;
    file->filled = got;
    file->ended = got == 0;
    return got > 0;
}

}  // namespace

ReadResult read_line(File* file, char* buffer, size_t max_chars, size_t& length) {
    length = 0;
    if (file->failed) return ReadResult::error;
    size_t n = 0;
    while (n < max_chars) {
        if (file->position == file->filled && !refill(file)) {
            if (file->failed) return ReadResult::error;
            break;
        }
        // What the buffer holds of this line, found by string instructions
        // rather than a test a byte: up to its line feed, or as much as
        // there is room for (a CR takes no room: it is dropped).
        const char* from = file->buffer + file->position;
        const uint16_t held = static_cast<uint16_t>(file->filled - file->position);
        const uint16_t span = max_chars - n < held ? static_cast<uint16_t>(max_chars - n) : held;
        const uint16_t feed = find_byte(from, span, '\n');
        const uint16_t take = feed < span ? static_cast<uint16_t>(feed + 1) : span;
        // Ctrl-Z ends the data: whatever follows is never read.
        const uint16_t end_mark = find_byte(from, take, '\x1A');
        n += copy_without_crs(buffer + n, from, end_mark < take ? end_mark : take);
        if (end_mark < take) {
            file->ended = true;
            file->position = file->filled = 0;
            break;
        }
        file->position = static_cast<uint16_t>(file->position + take);
        if (feed < span) break;
    }
    buffer[n] = '\0';
    if (n == 0) return ReadResult::end;
    length = n;
    if (file->crc != nullptr) {
        const bool line_end = buffer[n - 1] == '\n';
        count_line(*file->crc, buffer, static_cast<uint16_t>(line_end ? n - 1 : n), line_end);
    }
    return ReadResult::line;
}

namespace {

// Whether the line [text, text + size) begins with one of the words, in
// either case.
bool begins_with_a_word(const char* text, uint16_t size, StopWords stops) {
    for (size_t w = 0; w < stops.count; ++w) {
        const TextView word = stops.words[w];
        if (word.size > size) continue;
        size_t i = 0;
        while (i < word.size && ((text[i] ^ word[i]) & ~0x20) == 0 && ((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z'))
            ++i;
        if (i == word.size) return true;
    }
    return false;
}

}  // namespace

// The lines of segments the scan does not want are passed over in the
// buffer, counted but never copied out: most of a list's lines. Lines for an
// output are left to the scan, which writes them itself.
bool pass_clean_lines(File* file, Output* output, uword&, StopWords stops, CrcOver) {
    if (output != nullptr || file->failed || stops.count > 8) return true;
    for (;;) {
        // A failed read stays set: the next read_line reports it.
        if (file->position == file->filled && !refill(file)) return true;
        const char* line = file->buffer + file->position;
        const uint16_t held = static_cast<uint16_t>(file->filled - file->position);
        // A line feed within 253 bytes, after at most 252 characters and a CR.
        const uint16_t span = held < 254 ? held : 254;
        const uint16_t feed = find_byte(line, span, '\n');
        if (feed == span) return true;  // past the buffer's end, or too long: read_line takes it
        uint16_t text = feed;
        if (text > 0 && line[text - 1] == '\r') --text;
        if (text > 252 || find_byte(line, text, '\r') < text || find_byte(line, feed, '\x1A') < feed ||
            begins_with_a_word(line, text, stops))
            return true;
        if (file->crc != nullptr) count_line(*file->crc, line, text, true);
        file->position = static_cast<uint16_t>(file->position + feed + 1);
    }
}

// The file counts what it yields, read_line and pass_clean_lines alike.
bool count_source_crc(File* file, CrcPair* crc) {
    file->crc = crc;
    return true;
}

namespace {

// Four bytes a turn, four look-ups on 32-bit registers: table k gives the
// CRC of a byte followed by k zero bytes. The tables (2 KiB, in the BSS:
// the image has no room to spare) are made at the first call.
uint16_t crc_tables[4][256];
bool crc_tables_made = false;

void make_crc_tables() {
    for (unsigned v = 0; v < 256; ++v) {
        unsigned reg = v << 8;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) : (reg << 1);
        crc_tables[0][v] = static_cast<uint16_t>(reg);
    }
    for (unsigned k = 1; k < 4; ++k)
        for (unsigned v = 0; v < 256; ++v) {
            const uint16_t before = crc_tables[k - 1][v];
            crc_tables[k][v] = static_cast<uint16_t>((before << 8) ^ crc_tables[0][before >> 8]);
        }
    crc_tables_made = true;
}

}  // namespace

uword crc16_update(uword crc, TextView bytes) {
    if (!crc_tables_made) make_crc_tables();
    uint32_t value = static_cast<uint16_t>(crc), at = dos::offset_of(bytes.data), words = bytes.size / 4,
             rest = bytes.size & 3, index = 0, data = 0;
    const auto tables = static_cast<uint32_t>(dos::offset_of(crc_tables));
    if (words > 0)
        asm("1:\n\t"
            "movl (%[at]), %[data]\n\t"
            "addl $4, %[at]\n\t"
            "xorb %%ah, %b[data]\n\t"  // the first byte meets the CRC's high byte
            "xorb %%al, %h[data]\n\t"  // the second its low byte
            "movzbl %b[data], %[index]\n\t"
            "movw 1536(%[tables],%[index],2), %%ax\n\t"
            "movzbl %h[data], %[index]\n\t"
            "xorw 1024(%[tables],%[index],2), %%ax\n\t"
            "shrl $16, %[data]\n\t"
            "movzbl %b[data], %[index]\n\t"
            "xorw 512(%[tables],%[index],2), %%ax\n\t"
            "movzbl %h[data], %[index]\n\t"
            "xorw (%[tables],%[index],2), %%ax\n\t"
            "decl %[words]\n\t"
            "jnz 1b"
            : "+a"(value), [at] "+r"(at), [words] "+r"(words), [index] "=&r"(index), [data] "=&q"(data)
            : [tables] "r"(tables)
            : "cc", "memory");
    // The bytes after the last whole four, a byte a turn through table 0.
    for (const auto* p = reinterpret_cast<const unsigned char*>(bytes.data) + (bytes.size & ~size_t{3}); rest > 0;
         --rest, ++p)
        value = crc_tables[0][((value >> 8) ^ *p) & 0xFFu] ^ (value << 8);
    return static_cast<uint16_t>(value);
}

// Lines are copied out of the small buffer one by one.
bool line_in_place(File*, size_t, TextView&) { return false; }

// Text goes into the buffer a run of bytes at a time, each line feed as CR
// LF: a call a byte would cost more than the rest of the scan.
bool write_file(File* file, TextView text) {
    size_t i = 0;
    while (i < text.size && !file->failed) {
        const size_t left = text.size - i;
        const uint16_t run = find_byte(text.data + i, left < 0xFFFF ? static_cast<uint16_t>(left) : 0xFFFF, '\n');
        for (uint16_t done = 0; done < run && !file->failed;) {
            if (file->position == File::buffer_size && !file->flush()) break;
            const uint16_t room = static_cast<uint16_t>(File::buffer_size - file->position);
            const uint16_t now = static_cast<uint16_t>(run - done) < room ? static_cast<uint16_t>(run - done) : room;
            __builtin_memcpy(file->buffer + file->position, text.data + i + done, now);
            file->position = static_cast<uint16_t>(file->position + now);
            done = static_cast<uint16_t>(done + now);
        }
        i += run;
        if (i < text.size && text[i] == '\n') {
            if (!file->put('\r') || !file->put('\n')) break;
            ++i;
        }
    }
    return !file->failed;
}

// The directory then holds the file's new size as well (function 0x68,
// DOS 3.3 and later; older DOS writes it at the close), so that a reset of
// the machine loses no line already written.
bool flush_file(File* file) {
    if (!file->flush()) return false;
    dos::Regs r;
    r.ax = 0x6800;
    r.bx = file->handle;
    dos::int21(r);
    return true;
}

// Nothing else runs to move a file while this program does.
bool still_named(File*, TextView) { return true; }

bool close_file(File* file) {
    bool ok = true;
    if (file->writing) ok = file->flush();
    if (!close_handle(file->handle)) ok = false;
    file->in_use = false;
    return ok;
}

// DOS has no links: a plain file is one that is no folder or volume label.
bool is_plain_file(TextView name) {
    uint8_t attributes = 0;
    return get_attributes(DosName(name), attributes) && (attributes & (attr_directory | 0x08)) == 0;
}

bool remove_plain_file(TextView name) {
    const DosName dos_name(name);
    return is_plain_file(name) && remove_name(dos_name.c_str());
}

// Nothing here is packed: closing early is closing.
bool close_early(File* file) { return close_file(file); }

// A handle of its own, read in binary: DOS itself applies no text rules. A
// device in the file's place is not read, so that it cannot hold the run.
bool read_head(TextView name, char* bytes, size_t count, size_t& got) {
    got = 0;
    const DosName dos_name(name);
    uint16_t handle = 0;
    if (!dos_name.valid() || !open_handle(dos_name, 0, handle)) return false;
    uint16_t read = 0;
    const uint16_t asked = count < 0xFFFF ? static_cast<uint16_t>(count) : 0xFFFF;
    const bool good = is_device(handle) || read_handle(handle, bytes, asked, read);
    close_handle(handle);
    got = good ? read : 0;
    return good;
}

// The DOS build unpacks nothing: every packed list is for the user to
// unpack first.
Packed look_into(TextView, TextView, PackedList&, unsigned) { return Packed::unreadable; }

File* open_packed(TextView, TextView, unsigned) { return nullptr; }

// DOS says "file not found" (2) or "path not found" (3) where nothing stands.
bool nothing_at(TextView name) {
    const DosName dos_name(name);
    dos::Regs r;
    r.ax = 0x4300;
    r.dx = dos::offset_of(dos_name.c_str());
    return dos_name.valid() && dos::int21(r) && (r.ax == 2 || r.ax == 3);
}

// DOS's canonical names (drive, full path, capitals) decide; the first name
// must lead to an existing file.
// No links, no owners, no permission bits here.
bool planted_link(TextView) { return false; }

void cap_new_modes(File*) {}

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

}  // namespace platform

uint16_t dos::last_error = 0;

namespace {

// DOS's own errors in words, as the other builds give the system's.
struct ErrorText {
    uint8_t code;
    const char* text;
};

constexpr ErrorText error_texts[] = {
    {1, "Invalid function"},         {2, "File not found"},     {3, "Path not found"},
    {4, "Too many open files"},      {5, "Access denied"},      {6, "Invalid handle"},
    {8, "Not enough memory"},        {15, "Invalid drive"},     {17, "Not the same drive"},
    {19, "Disk is write-protected"}, {21, "Drive not ready"},   {23, "Data error"},
    {25, "Seek error"},              {27, "Sector not found"},  {29, "Write fault"},
    {30, "Read fault"},              {31, "General failure"},   {32, "Sharing violation"},
    {33, "Lock violation"},          {39, "Disk full"},         {80, "File exists"},
    {82, "Cannot make directory entry"},
};

}  // namespace

namespace platform {

TextView failure_reason() {
    for (const ErrorText& e : error_texts)
        if (e.code == dos::last_error) return view_of_c(e.text);
    return TextView();
}

namespace {

// The size of the plain file `name`, by the file's own handle.
bool empty_plain_file(const DosName& name) {
    uint8_t attributes = 0;
    if (!get_attributes(name, attributes) || (attributes & (attr_directory | attr_label)) != 0) return false;
    uint16_t handle = 0;
    if (!open_handle(name, 0, handle)) return false;
    uint32_t end = 1;
    const bool sized = seek_handle(handle, 2, 0, end);
    close_handle(handle);
    return sized && end == 0;
}

}  // namespace

// Function 0x5B creates only where nothing stands; whatever stands there
// already (the source, the control file, any file) is left as it is, but a
// directory is no place for the check file. What it made goes at once.
CheckFile create_check_file(TextView name) {
    const DosName dos_name(name);
    if (!dos_name.valid()) return CheckFile::failed;
    dos::Regs r;
    r.ax = 0x5B00;
    r.cx = 0;
    r.dx = dos::offset_of(dos_name.c_str());
    if (!dos::int21(r)) {
        if (!close_handle(r.ax)) return CheckFile::failed;
        return remove_name(dos_name.c_str()) ? CheckFile::made : CheckFile::left;
    }
    uint8_t attributes = 0;
    if (!get_attributes(dos_name, attributes) || (attributes & attr_directory) != 0) return CheckFile::failed;
    return empty_plain_file(dos_name) ? CheckFile::stood_empty : CheckFile::stood;
}

struct Output {
    bool in_use = false;
    File* file = nullptr;
    uint16_t room = 0;
    char temp[128];
    char target[128];
    bool kept = false;  // once placed, the old target stands under temp, as .OLD
};

}  // namespace platform

namespace {

// The short list and the full list that the diffs bring up to date.
platform::Output output_pool[2];

bool write_at(uint16_t handle, uint32_t at, const char* bytes, uint16_t size) {
    uint32_t position = 0;
    return seek_handle(handle, 0, at, position) && write_handle(handle, bytes, size);
}

// Moves the body down to `to` (below `from`) chunk by chunk, front first:
// each chunk lands only on bytes already read.
bool move_down(platform::File& file, uint32_t from, uint32_t to, uint32_t size) {
    while (size > 0) {
        const uint16_t want = size < platform::File::buffer_size ? static_cast<uint16_t>(size) : platform::File::buffer_size;
        uint32_t position = 0;
        uint16_t got = 0;
        if (!seek_handle(file.handle, 0, from, position) || !read_handle(file.handle, file.buffer, want, got) ||
            got != want)
            return false;
        if (!write_at(file.handle, to, file.buffer, got)) return false;
        from += got;
        to += got;
        size -= got;
    }
    return true;
}

// The header in front of the body: into the room kept for it, or with the
// body moved down behind a shorter one and the file cut after it (a write
// of no bytes sets the end).
bool put_header(platform::Output& output, TextView header) {
    char disk[260];
    size_t length = 0;
    for (size_t i = 0; i < header.size; ++i) {
        if (length + 2 > sizeof disk) return false;
        if (header[i] == '\n') disk[length++] = '\r';
        disk[length++] = header[i];
    }
    platform::File& file = *output.file;
    uint32_t end = 0;
    if (length > output.room || !file.flush() || !seek_handle(file.handle, 1, 0, end)) return false;
    // A write of no bytes would cut the file there.
    if (length > 0 && !write_at(file.handle, 0, disk, static_cast<uint16_t>(length))) return false;
    if (length == output.room) return true;
    const uint32_t body = end - output.room;
    return move_down(file, output.room, length, body) && write_handle(file.handle, nullptr, 0);
}

void release(platform::Output& output) {
    if (output.file != nullptr) platform::close_file(output.file);
    output.file = nullptr;
    output.in_use = false;
    output.kept = false;
}

// A new PVxxxxxx.TMP in the directory of `target`, with the target's
// hidden, system and archive bits (read-only would keep it from being
// removed after a failure). The BIOS tick count makes a name that an earlier
// run is unlikely to have left; function 0x5B never opens an existing file,
// so a taken name only costs another try.
platform::File* create_temp(const char* target, size_t target_length, char (&name)[128]) {
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr size_t bare_size = 12;
    const size_t dir_length = directory_length(TextView(target, target_length));
    if (dir_length + bare_size >= sizeof name) return nullptr;
    uint8_t attributes = 0;
    if (!get_attributes(DosName(TextView(target, target_length)), attributes)) attributes = 0;
    const uint16_t new_attributes = attributes & (attr_hidden | attr_system | attr_archive);
    const uint32_t seed = static_cast<uint32_t>(dos::far_read16(0x0040, 0x006C)) |
                          (static_cast<uint32_t>(dos::far_read16(0x0040, 0x006E)) << 16);
    for (uint32_t attempt = 0; attempt < 64; ++attempt) {
        size_t n = 0;
        for (; n < dir_length; ++n) name[n] = target[n];
        name[n++] = 'P';
        name[n++] = 'V';
        const uint32_t tag = seed + attempt * 0x9E3779B1u;
        for (int shift = 20; shift >= 0; shift -= 4) name[n++] = hex[(tag >> shift) & 0xF];
        for (char c : ".TMP") if (c != '\0') name[n++] = c;
        name[n] = '\0';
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

}  // namespace

namespace platform {

Output* create_output(TextView target, size_t header_room, OutputStatus& status) {
    status = OutputStatus::failed;
    const DosName name(target);
    if (!name.valid()) return nullptr;
    if (is_directory(name)) {
        status = OutputStatus::not_a_file;
        return nullptr;
    }
    // A read-only list is not replaced: DOS would refuse to delete it at the
    // end anyway, after the whole scan.
    uint8_t attributes = 0;
    if (get_attributes(name, attributes) && (attributes & attr_readonly) != 0) {
        status = OutputStatus::read_only;
        return nullptr;
    }
    Output* output = nullptr;
    for (Output& o : output_pool)
        if (!o.in_use) output = &o;
    if (output == nullptr) return nullptr;
    for (size_t i = 0; i <= target.size; ++i) output->target[i] = name.c_str()[i];
    output->file = create_temp(output->target, target.size, output->temp);
    if (output->file == nullptr) {
        status = OutputStatus::folder_refused;
        return nullptr;
    }
    output->in_use = true;
    output->room = static_cast<uint16_t>(header_room);
    uint32_t position = 0;
    if (!seek_handle(output->file->handle, 0, output->room, position)) {
        discard_output(output);
        return nullptr;
    }
    status = OutputStatus::ready;
    return output;
}

bool write_output(Output* output, TextView text) { return write_file(output->file, text); }

namespace {

// The DOS error of a rename, 0 where it was done.
uint16_t rename_error(const char* from, const char* to) {
    dos::Regs r;
    r.ax = 0x5600;
    r.dx = dos::offset_of(from);
    r.di = dos::offset_of(to);
    return dos::int21(r) ? r.ax : 0;
}

bool rename_name(const char* from, const char* to) { return rename_error(from, to) == 0; }

// DOS renames onto no existing name, so the old target waits aside while
// the new file takes its name: under the new file's own PVxxxxxx name with
// .OLD for .TMP, which the temp buffer then holds.
void name_temp(Output& output, const char* extension) {
    char* end = output.temp;
    while (*end != '\0') ++end;
    for (int i = 0; i < 3; ++i) end[i - 3] = extension[i];
}

}  // namespace

bool seal_output(Output* output, TextView header) {
    const bool written = put_header(*output, header);
    File* file = output->file;
    output->file = nullptr;
    return close_file(file) && written;
}

namespace {

// A handle on the file under `name` for reading: false with `missing`
// where no file stands there, alone where DOS refused it. (A device name
// was refused as a target when the new file was made.)
bool open_plain(const char* name, uint16_t& handle, bool& missing) {
    missing = false;
    if (open_handle(DosName(view_of_c(name)), 0, handle)) return true;
    missing = handle == error_file_not_found || handle == error_path_not_found;
    return false;
}

Sameness same_bytes(uint16_t first, uint16_t second) {
    char a[256], b[256];
    for (;;) {
        uint16_t got_a = 0, got_b = 0;
        if (!read_handle(first, a, sizeof a, got_a) || !read_handle(second, b, sizeof b, got_b))
            return Sameness::unreadable;
        if (got_a != got_b) return Sameness::differs;
        if (got_a == 0) return Sameness::same;
        for (uint16_t i = 0; i < got_a; ++i)
            if (a[i] != b[i]) return Sameness::differs;
    }
}

}  // namespace

Sameness same_as_target(Output* output) {
    uint16_t old_file = 0, new_file = 0;
    bool missing = false;
    if (!open_plain(output->target, old_file, missing)) return missing ? Sameness::differs : Sameness::unreadable;
    Sameness same = Sameness::unreadable;
    if (open_plain(output->temp, new_file, missing)) {
        same = same_bytes(new_file, old_file);
        close_handle(new_file);
    }
    close_handle(old_file);
    return same;
}

// Between the two renames no file bears the target's name; a crash there
// leaves both files whole, as PVxxxxxx.OLD and .TMP.
bool place_output(Output* output) {
    name_temp(*output, "OLD");
    const uint16_t aside = rename_error(output->target, output->temp);
    output->kept = aside == 0;
    name_temp(*output, "TMP");
    if (aside != 0 && aside != error_file_not_found) return false;  // none there: nothing to keep
    if (rename_name(output->temp, output->target)) {
        name_temp(*output, "OLD");
        return true;
    }
    if (output->kept) {
        name_temp(*output, "OLD");
        rename_name(output->temp, output->target);
        name_temp(*output, "TMP");
    }
    return false;
}

bool settle_output(Output* output) {
    if (output->kept) remove_name(output->temp);
    release(*output);
    return true;
}

bool put_back(Output* output) {
    bool restored = remove_name(output->target);
    if (output->kept) restored = restored && rename_name(output->temp, output->target);
    release(*output);
    return restored;
}

void discard_output(Output* output) {
    if (output->file != nullptr) close_file(output->file);
    output->file = nullptr;
    remove_name(output->temp);
    release(*output);
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The names create_temp and place_output give: PV, six hex digits, and
// .TMP or .OLD.
bool is_run_name(const char* name) {
    if (name[0] != 'P' || name[1] != 'V' || name[8] != '.') return false;
    for (int i = 2; i < 8; ++i)
        if (!is_hex_digit(name[i])) return false;
    const bool tmp = name[9] == 'T' && name[10] == 'M' && name[11] == 'P';
    const bool old = name[9] == 'O' && name[10] == 'L' && name[11] == 'D';
    return (tmp || old) && name[12] == '\0';
}

}  // namespace

bool sweep_leftovers(TextView target, void (*removed)(TextView name)) {
    static constexpr char wildcard[] = "PV??????.???";
    char name[128];
    const size_t dir = directory_length(target);
    if (dir + sizeof wildcard > sizeof name) return true;
    for (size_t i = 0; i < dir; ++i) name[i] = target[i];
    for (size_t i = 0; i < sizeof wildcard; ++i) name[dir + i] = wildcard[i];
    ffblk found;
    int got = findfirst(TextView(name, dir + sizeof wildcard - 1), &found, 0);
    for (; got == 0; got = findnext(&found)) {
        if (!is_run_name(found.ff_name)) continue;
        size_t n = dir;
        for (const char* c = found.ff_name; *c != '\0'; ++c) name[n++] = *c;
        name[n] = '\0';
        if (remove_name(name)) removed(TextView(name, n));
    }
    return got != search_failed;
}

}  // namespace platform

namespace dos {

void discard_open_outputs() {
    for (platform::Output& o : output_pool)
        if (o.in_use) platform::discard_output(&o);
}

// As the C library's exit does with its streams: what was written so far
// reaches the file.
void close_open_files() {
    for (platform::File& f : own_files)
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

// DOS errors that mean only that nothing (more) matches: file or path not
// found, invalid drive, no more files. Anything else is a failed read.
bool no_more_matches(uint16_t error) { return error == 2 || error == 3 || error == 15 || error == 18; }

// Asks DOS for the search's next match: 0, or the search over and 1 when
// none is left, search_failed when the directory could not be read.
int next_match(platform::ffblk* record) {
    auto* search = static_cast<Search*>(record->ff_state);
    if (search == nullptr) return 1;
    set_dta(&search->dta);
    dos::Regs r;
    r.ax = 0x4F00;
    if (dos::int21(r)) {
        release(record);
        return no_more_matches(r.ax) ? 1 : platform::search_failed;
    }
    return 0;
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
        const int next = next_match(record);
        if (next != 0) return next;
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
    if (!name.valid()) return 1;
    Search* search = nullptr;
    for (Search& s : searches)
        if (!s.in_use) search = &s;
    if (search == nullptr) return 1;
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
        return no_more_matches(r.ax) ? 1 : search_failed;
    }
    return take_match(record);
}

int findnext(ffblk* record) {
    const int next = next_match(record);
    return next == 0 ? take_match(record) : next;
}

void findclose(ffblk* record) { release(record); }

PathParts fnsplit(TextView path) { return dos::split_path(path); }

}  // namespace platform
