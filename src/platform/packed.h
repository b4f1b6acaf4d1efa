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
Packed look_into(RawFile& raw, TextView name, TextView family, PackedList& list, Trouble& trouble);

// An unpacker for the list that look_into names, owning `raw`; null unless
// look_into gives readable (then `kind` and `trouble` tell what it gave).
std::unique_ptr<Unpacker> open_packed(std::unique_ptr<RawFile> raw, TextView name, TextView family, Packed& kind,
                                      Trouble& trouble);

// Reads what is left of the list to its end, through `scratch`, so that its
// check is made; false (and `trouble`) when it fails.
bool read_to_end(Unpacker& unpacker, char* scratch, size_t size, Trouble& trouble);

}  // namespace platform::hosted
