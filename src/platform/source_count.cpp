// The source count: both CRCs of a source list, counted a stretch at a
// time where the bytes allow.
#include <string.h>

#include "crc16.h"
#include "line_ends.h"
#include "line_scan.h"

namespace platform::hosted {

namespace {

uint16_t low16(uword crc) { return static_cast<uint16_t>(crc & 0xFFFFu); }

constexpr size_t cached_stretch = 256 * 1024;

// Bytes for one CRC, counted a buffer at a time.
class Gathered {
public:
    explicit Gathered(uword crc) : crc_(low16(crc)) {}
    void put(char byte) {
        if (used_ == sizeof bytes_) flush();
        bytes_[used_++] = byte;
    }
    void put(const char* bytes, size_t size) {
        while (size > 0) {
            if (used_ == sizeof bytes_) flush();
            const size_t n = size < sizeof bytes_ - used_ ? size : sizeof bytes_ - used_;
            memcpy(bytes_ + used_, bytes, n);
            used_ += n;
            bytes += n;
            size -= n;
        }
    }
    // With a CR before each line feed that has none.
    void put_with_crs(const char* bytes, size_t size) {
        bool has_cr = false;  // the bytes begin a line
        while (size > 0) {
            if (used_ == sizeof bytes_) flush();
            size_t written = 0;
            const size_t taken = copy_with_crs(bytes, size, bytes_ + used_, sizeof bytes_ - used_, written, has_cr);
            used_ += written;
            bytes += taken;
            size -= taken;
        }
    }
    uint16_t crc() {
        flush();
        return crc_;
    }

private:
    void flush() {
        crc_ = crc16_block(crc_, bytes_, used_);
        used_ = 0;
    }
    uint16_t crc_;
    size_t used_ = 0;
    char bytes_[4096];
};

// The bytes of both CRCs of a pair. While the two stand at the same value
// and take the same bytes, one buffer and one count serve both.
class GatheredPair {
public:
    explicit GatheredPair(CrcPair& pair)
        : pair_(pair), as_read_(pair.as_read), normalised_(pair.normalised), joined_(pair.as_read == pair.normalised) {}
    void put_both(const char* bytes, size_t size) {
        as_read_.put(bytes, size);
        if (!joined_) normalised_.put(bytes, size);
    }
    void put_both_with_crs(const char* bytes, size_t size) {
        as_read_.put_with_crs(bytes, size);
        if (!joined_) normalised_.put_with_crs(bytes, size);
    }
    // Before bytes that may differ between the two.
    void split() {
        if (joined_) normalised_ = as_read_;
        joined_ = false;
    }
    Gathered& as_read() { return as_read_; }
    Gathered& normalised() { return normalised_; }
    void finish() {
        pair_.as_read = as_read_.crc();
        pair_.normalised = joined_ ? pair_.as_read : normalised_.crc();
    }

private:
    CrcPair& pair_;
    Gathered as_read_;
    Gathered normalised_;
    bool joined_;
};

// Whether the bytes are whole lines that both CRCs count as they stand,
// each ending in CR LF, or as they stand but for the CRs of bare LFs.
enum class Clean { no, as_they_stand, but_for_crs };

Clean clean_lines_of(const char* bytes, size_t size) {
    Clean clean = Clean::as_they_stand;
    while (size > 0) {
        const OnePiece line = one_piece_line(bytes, size);
        if (line.bytes == 0 || line.kept != line.text || line.high) return Clean::no;
        if (line.bytes != line.text + 2) clean = Clean::but_for_crs;
        bytes += line.bytes;
        size -= line.bytes;
    }
    return clean;
}

// Counts the clean lines at the start of the bytes, whatever their ends (a
// list may come with bare line feeds), as the line reader gives them: each
// with CR LF. Gives the bytes taken.
size_t count_clean_lines(GatheredPair& gathered, const char* bytes, size_t size) {
    static const LineStops no_stops("");
    const CleanRun run = clean_run(bytes, size, no_stops);
    if (run.lf_only == 0) {
        gathered.put_both(bytes, run.bytes);
    } else {
        gathered.put_both_with_crs(bytes, run.bytes);
    }
    return run.bytes;
}

// Counts the lines in one piece that normalising changes at the start of
// the bytes; gives the bytes taken.
size_t count_changed_lines(GatheredPair& gathered, const char* bytes, size_t size) {
    size_t taken = 0;
    for (OnePiece line; (line = one_piece_line(bytes + taken, size - taken)).bytes != 0 &&
                        (line.kept != line.text || line.high);
         taken += line.bytes) {
        const char* text = bytes + taken;
        gathered.split();
        gathered.as_read().put(text, line.text);
        gathered.as_read().put("\r\n", 2);
        char normalised[clean_line_max + 2];
        gathered.normalised().put(normalised, normalised_line(text, line, normalised));
    }
    return taken;
}

// As the line reader gives the bytes (CRs dropped, a piece at most 253
// characters, its line feed among them) and as each piece is normalised,
// byte by byte, up to the end of the first line feed or of the bytes;
// `piece_chars` and `blanks` carry the piece under way.
size_t count_line_as_read(GatheredPair& gathered, const char* bytes, size_t size, size_t& piece_chars, size_t& blanks) {
    constexpr size_t piece_max = 253;
    gathered.split();
    Gathered& as_read = gathered.as_read();
    Gathered& normalised = gathered.normalised();
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\r') continue;
        ++piece_chars;
        if (c == '\n') {
            as_read.put('\r');
            as_read.put('\n');
        } else {
            as_read.put(c);
        }
        if (c == ' ') {
            ++blanks;
        } else if (c != '\n') {
            for (; blanks > 0; --blanks) normalised.put(' ');
            normalised.put(static_cast<unsigned char>(c) >= 0x80 ? '?' : c);
        }
        if (c == '\n' || piece_chars == piece_max) {
            blanks = 0;
            normalised.put('\r');
            normalised.put('\n');
            piece_chars = 0;
        }
        if (c == '\n') return i + 1;
    }
    return size;
}

}  // namespace

void SourceCount::begin(CrcPair* pair, size_t pos) {
    pair_ = pair;
    rebase(pos);
    piece_chars_ = blanks_ = 0;
}

void SourceCount::count_plain(const char* buffer) {
    const size_t size = plain_to_ - counted_to_;
    if (size > 0 && with_crs_) {
        GatheredPair gathered(*pair_);
        gathered.put_both_with_crs(buffer + counted_to_, size);
        gathered.finish();
    } else if (size > 0) {
        // The CRC is linear: over the same bytes, two running values that
        // differ by d end up differing by what d becomes over as many zeros.
        const uint16_t apart = low16(pair_->as_read ^ pair_->normalised);
        pair_->as_read = crc16_block(low16(pair_->as_read), buffer + counted_to_, size);
        pair_->normalised = apart == 0 ? pair_->as_read : pair_->as_read ^ crc16_after_zeros(apart, size);
    }
    counted_to_ = plain_to_;
    with_crs_ = false;
}

// Runs of clean lines, lines in one piece that normalising changes, and the
// rest as the line reader gives it.
void SourceCount::count_as_read(const char* bytes, size_t size) {
    GatheredPair gathered(*pair_);
    for (size_t done = 0; done < size;) {
        size_t taken = 0;
        if (at_piece_start()) {
            taken = count_clean_lines(gathered, bytes + done, size - done);
            if (taken == 0) taken = count_changed_lines(gathered, bytes + done, size - done);
        }
        if (taken == 0) taken = count_line_as_read(gathered, bytes + done, size - done, piece_chars_, blanks_);
        done += taken;
    }
    gathered.finish();
}

void SourceCount::add_clean_lines(const char* buffer, size_t from, size_t to, bool bare_lfs) {
    if (pair_ == nullptr) return;
    // What the line reader took since the last run: mostly keyword lines,
    // which stand as they are too, or but for their CRs.
    if (from > plain_to_ && !take_into_stretch(buffer, from)) {
        count_plain(buffer);
        count_as_read(buffer + counted_to_, from - counted_to_);
        rebase(from);
    }
    if (!at_piece_start()) {
        count_plain(buffer);
        count_as_read(buffer + from, to - from);
        rebase(to);
        return;
    }
    plain_to_ = to;
    with_crs_ = with_crs_ || bare_lfs;
    // Counted while the cache still holds what the scan just read: a block
    // (a mapped window) can be larger than the cache nearest the processor.
    if (plain_to_ - counted_to_ >= cached_stretch) count_plain(buffer);
}

bool SourceCount::take_into_stretch(const char* buffer, size_t to) {
    const Clean lines = at_piece_start() ? clean_lines_of(buffer + plain_to_, to - plain_to_) : Clean::no;
    if (lines == Clean::no) return false;
    plain_to_ = to;
    with_crs_ = with_crs_ || lines == Clean::but_for_crs;
    return true;
}

void SourceCount::read_to(const char* buffer, size_t pos) {
    if (pair_ != nullptr && pos - counted_to_ >= cached_stretch) settle(buffer, pos);
}

void SourceCount::settle(const char* buffer, size_t pos) {
    if (pair_ == nullptr) return;
    if (pos > plain_to_) take_into_stretch(buffer, pos);
    count_plain(buffer);
    if (pos > counted_to_) count_as_read(buffer + counted_to_, pos - counted_to_);
    rebase(pos);
}

void SourceCount::finish() {
    if (pair_ == nullptr || piece_chars_ == 0) return;
    // The last piece had no line end: its normalised form gets one.
    blanks_ = piece_chars_ = 0;
    pair_->normalised = crc16_block(low16(pair_->normalised), "\r\n", 2);
}

}  // namespace platform::hosted
