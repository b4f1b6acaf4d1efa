// Packed family members as the hosted platforms (POSIX and Windows) read
// them: the walk of a ZIP archive's central directory and the gzip header,
// written once here, with zlib doing the inflating. The platform gives the
// raw bytes through `RawFile`; the unpacked bytes come out a block at a time
// into the platform's own file buffer, so that its line reader and the
// scan's fast path work on them as on any list.
#pragma once

#include <stdint.h>

#include <memory>

#include "platform.h"

namespace platform::hosted {

// The packed file's bytes, read at an offset; the platform's own.
class RawFile {
public:
    virtual ~RawFile() = default;
    // Up to `count` bytes from `offset` into `bytes`, fewer only at the end
    // of the file. False when the read failed (the platform notes why).
    virtual bool read_at(uint64_t offset, char* bytes, size_t count, size_t& got) = 0;
    // The file's size; false when it cannot be told (the platform notes why).
    virtual bool size(uint64_t& bytes) = 0;
};

// What went wrong with a packed file: its own damage, told in `damage`, or
// a failed read of the raw file (null `damage`: the platform noted why).
struct Trouble {
    const char* damage = nullptr;
};

// The unpacked bytes of the list inside, checked as they come.
class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Up to `count` unpacked bytes into `bytes`; `got` 0 at the end of the
    // list, once its CRC-32 and size have matched. False on failure, with
    // `trouble` saying which; every later call fails too.
    virtual bool read(char* bytes, size_t count, size_t& got, Trouble& trouble) = 0;
};

// platform::look_into over the raw file.
Packed look_into(RawFile& raw, TextView name, TextView family, unsigned which, PackedList& list, Trouble& trouble);

// An unpacker for the list that look_into names, owning `raw`; null unless
// look_into gives readable (then `kind` and `trouble` tell what it gave).
std::unique_ptr<Unpacker> open_packed(std::unique_ptr<RawFile> raw, TextView name, TextView family, unsigned which,
                                      Packed& kind, Trouble& trouble);

// Reads what is left of the list to its end, through `scratch`, so that its
// check is made; false (and `trouble`) when it fails.
bool read_to_end(Unpacker& unpacker, char* scratch, size_t size, Trouble& trouble);

// ---- The platforms' files over these ----
// `BufferedFile` is as for text_buffer.h, with `packed`, an Unpacker held
// by a unique_ptr; `note(reason)` keeps a reason for failure_reason(). A
// platform's RawFile type has release(), after which it leaves the file it
// reads open for the File that takes it over.

// The next block of a packed list into the file's buffer, as refill does.
template <class BufferedFile, class Note>
bool refill_packed(BufferedFile& file, Note note) {
    size_t got = 0;
    Trouble trouble;
    if (!file.packed->read(&file.buffer[0], BufferedFile::buffer_size, got, trouble)) {
        if (trouble.damage != nullptr) note(trouble.damage);
        file.error = true;
        return false;
    }
    file.pos = 0;
    file.end = got;
    if (got == 0) file.ended = true;
    return got > 0;
}

// Whether a packed list being closed passes its check, read to its end.
template <class BufferedFile, class Note>
bool close_packed(BufferedFile& file, Note note) {
    Trouble trouble;
    if (read_to_end(*file.packed, &file.buffer[0], BufferedFile::buffer_size, trouble)) return true;
    if (trouble.damage != nullptr) note(trouble.damage);
    return false;
}

// A list file's refill on the hosted platforms: its CRCs counted up to
// where the reader stands, then the next block, unpacked or as
// `read_raw(file, got)` reads it (false, with the failure noted, when the
// system refused).
template <class BufferedFile, class ReadRaw, class Note>
bool refill_counted(BufferedFile& file, ReadRaw read_raw, Note note) {
    file.count.settle(&file.buffer[0], file.pos);
    bool got = false;
    if (file.packed != nullptr) {
        got = refill_packed(file, note);
    } else {
        size_t bytes = 0;
        if (!read_raw(file, bytes)) {
            file.error = true;
            return false;
        }
        file.pos = 0;
        file.end = bytes;
        if (bytes == 0) file.ended = true;
        got = bytes > 0;
    }
    if (!file.error) file.count.rebase(0);
    return got;
}

// The reading side of closing a file: its CRCs counted to the end, and a
// packed list's check; false when reading it failed anywhere.
template <class BufferedFile, class Note>
bool finish_reading(BufferedFile& file, Note note) {
    file.count.settle(&file.buffer[0], file.pos);
    file.count.finish();
    if (file.error) return false;
    return file.packed == nullptr || close_packed(file, note);
}

// platform::look_into over a raw file the platform opened (null when it
// could not, the reason noted).
template <class Note>
Packed look_into_raw(RawFile* raw, TextView name, TextView family, unsigned which, PackedList& list, Note note) {
    if (raw == nullptr) return Packed::failed;
    Trouble trouble;
    const Packed found = look_into(*raw, name, family, which, list, trouble);
    if (found != Packed::damaged) return found;
    // No damage of its own: a read of the raw file failed (the platform noted why).
    if (trouble.damage == nullptr) return Packed::failed;
    note(trouble.damage);
    return found;
}

// platform::open_packed over a raw file the platform opened: `adopt(raw)`
// makes the platform's File over what `raw` reads (null, and that closed,
// when out of memory); `unreadable()` notes the reason where look_into
// would not give readable.
template <class Raw, class Note, class Unreadable, class Adopt>
auto open_packed_raw(std::unique_ptr<Raw> raw, TextView name, TextView family, unsigned which, Note note,
                     Unreadable unreadable, Adopt adopt) -> decltype(adopt(*raw)) {
    if (raw == nullptr) return nullptr;
    Raw& kept = *raw;
    Trouble trouble;
    Packed kind = Packed::damaged;
    std::unique_ptr<Unpacker> unpacker = open_packed(std::move(raw), name, family, which, kind, trouble);
    if (unpacker == nullptr) {
        if (kind == Packed::damaged && trouble.damage != nullptr) note(trouble.damage);
        if (kind == Packed::unreadable) unreadable();
        return nullptr;
    }
    kept.release();
    auto* file = adopt(kept);
    if (file != nullptr) file->packed = std::move(unpacker);
    return file;
}

}  // namespace platform::hosted
