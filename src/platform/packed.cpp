/*
 * Finds the one list inside a ZIP archive or gzip file and hands out its unpacked bytes block by
 * block. choose tells the two formats apart by their first bytes and settles on a member and a
 * name; look_into stops there, while open_packed goes on to build a Stored or Inflating reader
 * that takes over the raw file. CRC and size checks can finish only at the end of the data, so a
 * reader has to be read until it gives no more bytes, as read_to_end does. A reader that has
 * failed once keeps failing with the same reason.
 */
#include "packed.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace platform::hosted {

namespace {

// ---- Reasons given for damage ----
constexpr const char* no_directory = "the archive is cut short or damaged: it has no central directory";
constexpr const char* bad_directory = "the archive's central directory is damaged";
constexpr const char* bad_local_header = "the archive's member header is damaged";
constexpr const char* ends_early = "the packed data ends early";
constexpr const char* bad_check = "the unpacked list fails its CRC-32 check";
constexpr const char* bad_size = "the unpacked list is not the size the archive gives";
constexpr const char* gzip_cut_short = "the gzip file is cut short";
constexpr const char* bad_gzip_header = "the gzip header is damaged";
constexpr const char* no_memory = "out of memory";
constexpr const char* too_big = "unpacks to more than 256 MiB";
constexpr const char* too_dense = "unpacks to more than 200 times its packed size";

// A list is some megabytes and packs to a fifth of that or so: a member
// that would unpack to far more is a bomb, refused before it costs the run
// its time or its disk.
constexpr uint64_t unpacked_max = uint64_t{256} << 20;
constexpr uint64_t ratio_max = 200;

// Why `size` unpacked bytes of `packed` are past the bounds, or null.
const char* beyond_bounds(uint64_t size, uint64_t packed) {
    if (size > unpacked_max) return too_big;
    // The first test keeps packed * ratio_max from overflowing. 256 MiB / 200 is 1342177, and from
    // that packed size up the fixed bound above is the one that matters. A packed size of 1000
    // allows 200000 bytes.
    if (packed < unpacked_max / ratio_max && size > packed * ratio_max) return too_dense;
    return nullptr;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

bool signature(const unsigned char* p, const char* four) { return std::memcmp(p, four, 4) == 0; }

// Exactly `count` bytes from `at`; fewer is the damage `if_short`.
bool read_exact(RawFile& raw, uint64_t at, void* bytes, size_t count, Trouble& trouble, const char* if_short) {
    size_t got = 0;
    // A failed read leaves a null damage, which sets it apart from a short one: the file could not
    // be read, and that says nothing about the archive.
    if (!raw.read_at(at, static_cast<char*>(bytes), count, got)) {
        trouble.damage = nullptr;
        return false;
    }
    if (got == count) return true;
    trouble.damage = if_short;
    return false;
}

// ---- Names ----

TextView bare_of(TextView path) {
    // Either slash ends a folder, so "a/b\c.txt" gives "c.txt", and a path that ends in a slash
    // gives an empty name. The result points into path and lives no longer than its bytes.
    size_t from = path.size;
    while (from > 0 && path[from - 1] != '/' && path[from - 1] != '\\') --from;
    return TextView(path.data + from, path.size - from);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_nocase(TextView text, TextView prefix) {
    if (text.size < prefix.size) return false;
    for (size_t i = 0; i < prefix.size; ++i)
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    return true;
}

// A name that may become part of a file name here: its extension names the
// short list.
bool fits_as_name(TextView bare) {
    if (bare.size == 0 || bare.size >= ff_name_size) return false;
    for (size_t i = 0; i < bare.size; ++i) {
        const auto c = static_cast<unsigned char>(bare[i]);
        // The characters refused are those Windows does not allow in a file name, and the control
        // bytes. Bytes from 0x80 up pass.
        if (c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
    }
    return true;
}

// The family's base name with any extension, or none.
bool of_family(TextView bare, TextView family) {
    // The dot keeps longer names out: for a family "files", "FILES.TXT" and "files" belong and
    // "files2.txt" does not. The sizes are compared first, so the byte after the family name is
    // read only where there is one.
    return starts_nocase(bare, family) && (bare.size == family.size || bare[family.size] == '.');
}

void copy_name(TextView name, PackedList& list) {
    std::memcpy(list.name, name.data, name.size);
    list.name[name.size] = '\0';
}

// ---- ZIP ----

struct Member {
    // Filled from the central directory, not from the local header. The sizes and the offset are
    // 64 bits wide because a ZIP64 field may replace the 32-bit values first read into them.
    uint16_t flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0;
    uint64_t packed_size = 0, size = 0, header_at = 0;
    std::string name;  // without its folder
};

// The entries must lie within `size` bytes from `at`. For member_data `at` is also the limit that
// packed data may not cross.
struct Directory {
    uint64_t at = 0, size = 0, entries = 0;
};

constexpr size_t end_record_size = 22;
constexpr size_t max_comment = 0xFFFF;

// The end of central directory record (the ZIP64 one where the archive has
// it) within the last bytes of the archive.
Packed find_directory(RawFile& raw, Directory& dir, Trouble& trouble) {
    uint64_t file_size = 0;
    if (!raw.size(file_size)) return Packed::damaged;
    if (file_size < end_record_size) {
        trouble.damage = no_directory;
        return Packed::damaged;
    }
    // The record is 22 bytes and a comment of at most 65535 may follow it, so it begins within the
    // last 65557 bytes. A smaller file is read whole.
    const size_t tail_size = static_cast<size_t>(file_size < end_record_size + max_comment ? file_size
                                                                                        : end_record_size + max_comment);
    const uint64_t tail_at = file_size - tail_size;
    std::vector<unsigned char> tail(tail_size);
    if (!read_exact(raw, tail_at, tail.data(), tail_size, trouble, no_directory)) return Packed::damaged;
    // The search runs backwards from the last place where a whole record fits, tail_size - 22.
    // `found` is tested before i is lowered, so i stays on the hit. A signature counts only if the
    // comment length at offset 20 keeps the record within the file, which rules out many chance
    // matches.
    size_t i = tail_size - end_record_size + 1;
    bool found = false;
    while (!found && i-- > 0)
        found = signature(&tail[i], "PK\x05\x06") && i + end_record_size + le16(&tail[i + 20]) <= tail_size;
    if (!found) {
        trouble.damage = no_directory;
        return Packed::damaged;
    }
    const unsigned char* end = &tail[i];
    uint64_t end_at = tail_at + i;
    uint32_t disk = le16(end + 4), directory_disk = le16(end + 6);
    dir.entries = le16(end + 10);
    dir.size = le32(end + 12);
    dir.at = le32(end + 16);
    // All ones in any of these fields says that the real value is in the ZIP64 record.
    if (dir.entries == 0xFFFF || dir.size == 0xFFFFFFFF || dir.at == 0xFFFFFFFF) {
        // ZIP64: a locator right before the record leads to the larger one.
        unsigned char record[56];
        if (i < 20 || !signature(end - 20, "PK\x06\x07")) {
            trouble.damage = bad_directory;
            return Packed::damaged;
        }
        if (!read_exact(raw, le64(end - 20 + 8), record, sizeof record, trouble, bad_directory)) return Packed::damaged;
        if (!signature(record, "PK\x06\x06")) {
            trouble.damage = bad_directory;
            return Packed::damaged;
        }
        // The directory has to end before the ZIP64 record, which itself lies ahead of the
        // locator, so the limit for the check below moves down to it.
        end_at = le64(end - 20 + 8);
        disk = le32(record + 16);
        directory_disk = le32(record + 20);
        dir.entries = le64(record + 32);
        dir.size = le64(record + 40);
        dir.at = le64(record + 48);
    }
    if (disk != 0 || directory_disk != 0) return Packed::unreadable;  // one volume of several
    // Written with a subtraction because dir.at + dir.size could wrap round. Testing dir.at first
    // keeps the difference from going below zero: with end_at 1000 and dir.at 100, a size up to
    // 900 passes.
    if (dir.at > end_at || dir.size > end_at - dir.at) {
        trouble.damage = bad_directory;
        return Packed::damaged;
    }
    return Packed::readable;
}

// The ZIP64 extra field holds, in this order, those of the sizes and the
// offset that the entry itself gives as all ones.
bool take_zip64_fields(const unsigned char* extra, size_t size, Member& m) {
    while (size >= 4) {
        // Each extra field is a tag, a length and that many bytes. Fields with other tags are
        // stepped over, and an entry with no ZIP64 field keeps the values it has.
        const uint16_t tag = le16(extra), length = le16(extra + 2);
        if (length > size - 4) return false;
        if (tag == 0x0001) {
            const unsigned char* p = extra + 4;
            size_t left = length;
            // Only the values marked as all ones take eight bytes from the field. If just the
            // offset is marked, the first eight bytes are the offset, so the order of this list
            // must not change.
            for (uint64_t* field : {&m.size, &m.packed_size, &m.header_at}) {
                if (*field != 0xFFFFFFFF) continue;
                if (left < 8) return false;
                *field = le64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        extra += 4 + length;
        size -= 4 + length;
    }
    return true;
}

constexpr size_t entry_size = 46;

// One entry of the central directory at `at`; `next` is where the next begins.
bool read_entry(RawFile& raw, uint64_t at, uint64_t directory_end, Member& m, bool& is_file, uint64_t& next,
                std::vector<unsigned char>& scratch, Trouble& trouble) {
    unsigned char e[entry_size];
    // `at` is never past directory_end, since an entry whose end would lie beyond it is refused
    // below; the subtraction therefore cannot wrap.
    if (directory_end - at < entry_size) {
        trouble.damage = bad_directory;
        return false;
    }
    if (!read_exact(raw, at, e, entry_size, trouble, bad_directory)) return false;
    if (!signature(e, "PK\x01\x02")) {
        trouble.damage = bad_directory;
        return false;
    }
    const size_t name_size = le16(e + 28), extra_size = le16(e + 30), comment_size = le16(e + 32);
    next = at + entry_size + name_size + extra_size + comment_size;
    if (next > directory_end) {
        trouble.damage = bad_directory;
        return false;
    }
    // The name and the extra field lie side by side and are fetched in one read; the comment after
    // them counts only towards `next`. The caller keeps scratch from entry to entry so that its
    // storage is used again.
    scratch.resize(name_size + extra_size);
    if (!read_exact(raw, at + entry_size, scratch.data(), scratch.size(), trouble, bad_directory)) return false;
    m.flags = le16(e + 8);
    m.method = le16(e + 10);
    m.time = le16(e + 12);
    m.date = le16(e + 14);
    m.crc = le32(e + 16);
    m.packed_size = le32(e + 20);
    m.size = le32(e + 24);
    m.header_at = le32(e + 42);
    if (!take_zip64_fields(scratch.data() + name_size, extra_size, m)) {
        trouble.damage = bad_directory;
        return false;
    }
    const TextView full(reinterpret_cast<const char*>(scratch.data()), name_size);
    // A ZIP marks a folder by a slash at the end of its name; a backslash is taken the same way.
    is_file = name_size > 0 && full[name_size - 1] != '/' && full[name_size - 1] != '\\';
    const TextView bare = bare_of(full);
    m.name.assign(bare.data, bare.size);
    return true;
}

// DOS dates and times hold the larger unit in the higher bits, so plain numbers compare in order
// of time: 29 February 2024 is 22621 and 1 March 2024 is 22625.
bool later(const Member& a, const Member& b) {
    return a.date != b.date ? a.date > b.date : a.time > b.time;
}

// The member of the family (the `which`th latest of them), else the only file.
Packed choose_zip_member(RawFile& raw, TextView family, unsigned which, Member& chosen, Directory& dir,
                         Trouble& trouble) {
    const Packed found = find_directory(raw, dir, trouble);
    if (found != Packed::readable) return found;
    std::vector<unsigned char> scratch;
    Member m, only;
    std::vector<Member> fitting;
    uint64_t files = 0, at = dir.at;
    const uint64_t directory_end = dir.at + dir.size;
    for (uint64_t n = 0; n < dir.entries; ++n) {
        bool is_file = false;
        // `at` is passed twice, by value as the start of this entry and by reference to receive
        // the start of the next. If the archive claims more entries than it has, the loop ends
        // here once the directory's bytes run out.
        if (!read_entry(raw, at, directory_end, m, is_file, at, scratch, trouble)) return Packed::damaged;
        if (!is_file) continue;
        if (++files == 1) only = m;
        const TextView name(m.name.data(), m.name.size());
        if (of_family(name, family) && fits_as_name(name)) fitting.push_back(m);
    }
    // Latest first; of equal stamps, the first in the directory.
    std::stable_sort(fitting.begin(), fitting.end(), [](const Member& a, const Member& b) { return later(a, b); });
    // With two members of the family, `which` 0 gives the later, 1 the earlier and 2 is
    // unreadable. The only file stands in just for `which` 0, when no member fits the family and
    // the archive has exactly one file.
    if (which < fitting.size()) {
        chosen = fitting[which];
    } else if (!fitting.empty() || which > 0 || files != 1 || !fits_as_name(TextView(only.name.data(), only.name.size()))) {
        return Packed::unreadable;
    } else {
        chosen = only;
    }
    // Flag bit 0 marks encryption. Method 0 is stored and 8 is deflate, the two that Stored and
    // Inflating can read.
    const bool encrypted = (chosen.flags & 1) != 0;
    if (encrypted || (chosen.method != 0 && chosen.method != 8)) return Packed::unreadable;
    // Stored reads `size` bytes while member_data checks packed_size against the directory, so the
    // two must be equal for that check to cover the reading.
    if (chosen.method == 0 && chosen.packed_size != chosen.size) {
        trouble.damage = bad_directory;
        return Packed::damaged;
    }
    // Unpacking checks the size it declares; a declared size past the bounds
    // is refused at once.
    if (const char* why = beyond_bounds(chosen.size, chosen.packed_size)) {
        trouble.damage = why;
        return Packed::damaged;
    }
    return Packed::readable;
}

// Where the member's data begins, past its local header.
bool member_data(RawFile& raw, const Member& m, const Directory& dir, uint64_t& at, Trouble& trouble) {
    unsigned char header[30];
    if (!read_exact(raw, m.header_at, header, sizeof header, trouble, bad_local_header)) return false;
    if (!signature(header, "PK\x03\x04")) {
        trouble.damage = bad_local_header;
        return false;
    }
    // The lengths come from the local header itself, since its extra field may differ in length
    // from the one in the directory.
    at = m.header_at + sizeof header + le16(header + 26) + le16(header + 28);
    if (at > dir.at || m.packed_size > dir.at - at) {
        trouble.damage = bad_local_header;
        return false;
    }
    return true;
}

// ---- gzip ----

constexpr size_t gzip_min_size = 18;  // header, an empty block, trailer
constexpr size_t gzip_head_size = 4096;

// The name a gzip file stored, else its own without ".gz".
Packed gzip_list_name(RawFile& raw, TextView own, std::string& name, Trouble& trouble) {
    std::vector<unsigned char> head(gzip_head_size);
    size_t got = 0;
    if (!raw.read_at(0, reinterpret_cast<char*>(head.data()), head.size(), got)) return Packed::damaged;
    if (got < gzip_min_size) {
        trouble.damage = gzip_cut_short;
        return Packed::damaged;
    }
    if (head[2] != 8) return Packed::unreadable;  // no other method is defined
    const unsigned char flags = head[3];
    if ((flags & 0xE0) != 0) {
        trouble.damage = bad_gzip_header;
        return Packed::damaged;
    }
    size_t at = 10;
    // The optional extra field comes before the name, with its length in two bytes. It may carry
    // `at` past what was read, hence the test against `got` before the name is looked for.
    if ((flags & 0x04) != 0) at += 2 + le16(&head[at]);
    name.clear();
    if ((flags & 0x08) != 0 && at < got) {
        // The search covers only the bytes really read, as the zeros that fill the rest of head
        // would pass for the end of a name. A name with no end in these bytes is ignored and the
        // file's own name serves.
        const void* zero = std::memchr(&head[at], '\0', got - at);
        if (zero != nullptr) {
            const TextView stored(reinterpret_cast<const char*>(&head[at]),
                                  static_cast<size_t>(static_cast<const unsigned char*>(zero) - &head[at]));
            const TextView bare = bare_of(stored);
            if (fits_as_name(bare)) name.assign(bare.data, bare.size);
        }
    }
    if (name.empty()) {
        TextView bare = bare_of(own);
        // "list.txt.GZ" becomes "list.txt"; a file called just ".gz" keeps its name, as nothing
        // would be left.
        if (bare.size > 3 && starts_nocase(TextView(bare.data + bare.size - 3, 3), ".gz")) bare.size -= 3;
        name.assign(bare.data, bare.size);
    }
    return Packed::readable;
}

// ---- What a packed file holds ----

enum class Kind : unsigned char { zip, gzip };

struct Choice {
    Kind kind = Kind::zip;
    Member member;  // a ZIP's
    Directory dir;
    std::string list_name;
};

Packed choose(RawFile& raw, TextView own, TextView family, unsigned which, Choice& choice, Trouble& trouble) {
    unsigned char magic[4];
    size_t got = 0;
    if (!raw.read_at(0, reinterpret_cast<char*>(magic), sizeof magic, got)) return Packed::damaged;
    // An archive without members starts directly with its end record, so that signature counts as
    // a ZIP too.
    if (got >= 4 && (signature(magic, "PK\x03\x04") || signature(magic, "PK\x05\x06"))) {
        choice.kind = Kind::zip;
        const Packed found = choose_zip_member(raw, family, which, choice.member, choice.dir, trouble);
        choice.list_name = choice.member.name;
        return found;
    }
    if (got >= 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        choice.kind = Kind::gzip;
        // A gzip file is treated as one list, so there is no second one to ask for.
        return which == 0 ? gzip_list_name(raw, own, choice.list_name, trouble) : Packed::unreadable;
    }
    return Packed::unreadable;
}

// ---- Unpacking ----

class Failing {
protected:
    // The first block asked for is small, so that a look at the first line
    // unpacks little more than that line; the blocks after are as asked.
    size_t block(size_t count) {
        constexpr size_t first_block = 4096;
        // A small request passes unchanged and does not use up the small start: requests of 100,
        // 65536 and 65536 bytes become 100, 4096 and 65536.
        if (started_ || count <= first_block) return count;
        started_ = true;
        return first_block;
    }

    // The reason is kept as a pointer, so its text must last as long as this object. The later
    // calls of read find it through failed() and go no further.
    bool fail(Trouble& trouble, const char* damage) {
        failed_ = true;
        damage_ = damage;
        trouble.damage = damage;
        return false;
    }
    bool failed(Trouble& trouble) const {
        trouble.damage = damage_;
        return failed_;
    }

private:
    bool failed_ = false;
    bool started_ = false;
    const char* damage_ = nullptr;
};

// A stored member: its bytes as they are, with their CRC-32 taken.
class Stored final : public Unpacker, Failing {
public:
    Stored(std::unique_ptr<RawFile> raw, uint64_t at, const Member& m)
        : raw_(std::move(raw)), at_(at), left_(m.size), expected_(m.crc) {}

    bool read(char* bytes, size_t count, size_t& got, Trouble& trouble) override {
        got = 0;
        if (failed(trouble)) return false;
        count = block(count);
        const size_t n = left_ < count ? static_cast<size_t>(left_) : count;
        if (n == 0) return true;
        // read_exact has already told a failed read from a short one; its reason is passed on as
        // it is, so that later calls repeat it.
        if (!read_exact(*raw_, at_, bytes, n, trouble, ends_early)) return fail(trouble, trouble.damage);
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n));
        at_ += n;
        left_ -= n;
        // The check can be made only on the last block. Where it fails, `got` is still 0, though
        // the bytes have been written to the buffer.
        if (left_ == 0 && crc_ != expected_) return fail(trouble, bad_check);
        got = n;
        return true;
    }

private:
    std::unique_ptr<RawFile> raw_;
    uint64_t at_, left_;
    uint32_t expected_;
    uLong crc_ = crc32(0, nullptr, 0);
};

// A deflated member (raw deflate, checked here against the directory's CRC
// and size) or a gzip file (zlib checks its trailer).
class Inflating final : public Unpacker, Failing {
public:
    static constexpr size_t input_size = 64 * 1024;

    // `zip` is read only here and not kept, so the Member may go once the constructor returns.
    // Null means gzip. left_ counts down as input is taken, while packed_size_ stays whole for the
    // ratio check.
    Inflating(std::unique_ptr<RawFile> raw, uint64_t at, uint64_t packed_size, const Member* zip)
        : raw_(std::move(raw)), at_(at), left_(packed_size), packed_size_(packed_size), zip_(zip != nullptr) {
        if (zip != nullptr) {
            expected_crc_ = zip->crc;
            expected_size_ = zip->size;
        }
    }
    ~Inflating() override {
        // Only a stream that inflateInit2 has set up may be ended.
        if (ready_) inflateEnd(&stream_);
    }

    // Must succeed before the first read, which needs both the buffer and the stream. Negative
    // window bits tell zlib to expect raw deflate with no wrapper, and 16 added to them a gzip
    // header and trailer.
    bool start(Trouble& trouble) {
        input_.reset(new (std::nothrow) unsigned char[input_size]);
        if (input_ == nullptr || inflateInit2(&stream_, zip_ ? -MAX_WBITS : 16 + MAX_WBITS) != Z_OK)
            return fail(trouble, no_memory);
        ready_ = true;
        return true;
    }

    bool read(char* bytes, size_t count, size_t& got, Trouble& trouble) override {
        got = 0;
        if (failed(trouble)) return false;
        if (done_) return true;
        count = block(count);
        stream_.next_out = reinterpret_cast<Bytef*>(bytes);
        stream_.avail_out = static_cast<uInt>(count);
        // The loop goes on until the block is full or the data ends, so no bytes for a count above
        // zero means the end and not a pause.
        while (stream_.avail_out > 0 && !done_) {
            if (stream_.avail_in == 0 && !take_input(trouble)) return false;
            const int z = inflate(&stream_, Z_NO_FLUSH);
            if (z == Z_STREAM_END) {
                // A gzip file may hold several members one after the other,
                // as `cat a.gz b.gz` makes it: the list goes on in the next
                // one, and bytes after the last that are no member are damage.
                done_ = zip_ || (stream_.avail_in == 0 && left_ == 0);
                // inflateReset leaves next_in and avail_in alone, so the next member is read on
                // from the input already in the buffer.
                if (!done_ && inflateReset(&stream_) != Z_OK) return fail(trouble, no_memory);
            } else if (z != Z_OK) {
                // Built in a member and not a local, because the pointer handed to fail is used
                // after this call returns.
                reason_ = std::string("the packed data is damaged (") + (stream_.msg != nullptr ? stream_.msg : "zlib") + ")";
                return fail(trouble, z == Z_MEM_ERROR ? no_memory : reason_.c_str());
            }
        }
        got = count - stream_.avail_out;
        produced_ += got;
        // Counts what really came out, over all members of a gzip file, whose unpacked size is not
        // known beforehand. With 100 packed bytes the reader stops once it has produced more than
        // 20000.
        if (const char* why = beyond_bounds(produced_, packed_size_)) return fail(trouble, why);
        if (!zip_) return true;
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(got));
        // Raw deflate has no trailer for zlib to check. Too many bytes are refused at once; too
        // few can be told only when the stream is done.
        if (produced_ > expected_size_ || (done_ && produced_ != expected_size_)) return fail(trouble, bad_size);
        if (done_ && crc_ != expected_crc_) return fail(trouble, bad_check);
        return true;
    }

private:
    // Called only when the last input is used up, since it writes over the same buffer. A read may
    // bring less than asked for: at_ and left_ move by what came. Limiting n to left_ keeps a ZIP
    // member from running on into what follows it.
    bool take_input(Trouble& trouble) {
        size_t n = left_ < input_size ? static_cast<size_t>(left_) : input_size;
        size_t got = 0;
        if (n > 0 && !raw_->read_at(at_, reinterpret_cast<char*>(input_.get()), n, got)) return fail(trouble, nullptr);
        if (got == 0) return fail(trouble, ends_early);
        at_ += got;
        left_ -= got;
        stream_.next_in = input_.get();
        stream_.avail_in = static_cast<uInt>(got);
        return true;
    }

    std::unique_ptr<RawFile> raw_;
    uint64_t at_, left_, packed_size_;
    bool zip_;
    uint32_t expected_crc_ = 0;
    uint64_t expected_size_ = 0;
    std::unique_ptr<unsigned char[]> input_;
    // Zeroed so that zlib uses its own allocation functions and starts with no input.
    z_stream stream_{};
    bool ready_ = false, done_ = false;
    uLong crc_ = crc32(0, nullptr, 0);
    uint64_t produced_ = 0;
    std::string reason_;
};

}  // namespace

Packed look_into(RawFile& raw, TextView name, TextView family, unsigned which, PackedList& list, Trouble& trouble) {
    Choice choice;
    const Packed found = choose(raw, name, family, which, choice, trouble);
    // The name is filled in only for a readable file; otherwise `list` is left as it was.
    if (found == Packed::readable) copy_name(TextView(choice.list_name.data(), choice.list_name.size()), list);
    return found;
}

std::unique_ptr<Unpacker> open_packed(std::unique_ptr<RawFile> raw, TextView name, TextView family, unsigned which,
                                      Packed& kind, Trouble& trouble) {
    Choice choice;
    // The same choice as in look_into, made afresh, so equal arguments lead to the same member as
    // long as the file has not changed.
    kind = choose(*raw, name, family, which, choice, trouble);
    if (kind != Packed::readable) return nullptr;
    uint64_t at = 0, packed_size = 0;
    const Member* zip = nullptr;
    if (choice.kind == Kind::zip) {
        // Has to come before raw is moved into a reader. On each return of null the raw file is
        // closed with this function's own pointer to it.
        if (!member_data(*raw, choice.member, choice.dir, at, trouble)) {
            kind = Packed::damaged;
            return nullptr;
        }
        if (choice.member.method == 0) return std::make_unique<Stored>(std::move(raw), at, choice.member);
        packed_size = choice.member.packed_size;
        zip = &choice.member;
    } else if (!raw->size(packed_size)) {
        // For gzip `at` stays 0 and packed_size is the whole file, so in Inflating nothing left to
        // read means the end of the file.
        kind = Packed::damaged;
        return nullptr;
    }
    auto inflating = std::make_unique<Inflating>(std::move(raw), at, packed_size, zip);
    if (!inflating->start(trouble)) {
        kind = Packed::damaged;
        return nullptr;
    }
    return inflating;
}

// Reads the rest for the sake of the checks at its end; each block overwrites the one before it.
// `size` must be above zero, or the first read gives no bytes and the loop ends with nothing
// checked.
bool read_to_end(Unpacker& unpacker, char* scratch, size_t size, Trouble& trouble) {
    size_t got = 0;
    do {
        if (!unpacker.read(scratch, size, got, trouble)) return false;
    } while (got > 0);
    return true;
}

}  // namespace platform::hosted
