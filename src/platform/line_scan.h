// Finds, in a block of a text file as it lies on disk, the run of whole lines
// from its start that can be copied as bytes: lines that a text-mode line
// reader would give back unchanged in one piece and that the CRC
// normalisation would not touch, and that do not begin with a byte the
// caller wants to look at itself (the first letters of the keyword words).
#pragma once

#include <stddef.h>

#include "platform.h"

namespace platform::hosted {

// Longest clean line, line end not counted: the core reads lines in pieces of
// 253 characters, of which the line feed must be one.
inline constexpr size_t clean_line_max = 252;

// The bytes at which a line stops the run: a few, looked for in every chunk
// of the block at once.
class LineStops {
public:
    static constexpr size_t max_bytes = 8;
    template <size_t N>
    LineStops(const char (&bytes)[N]) : count_(N - 1) {
        static_assert(N - 1 <= max_bytes, "at most eight stop bytes");
        for (size_t i = 0; i + 1 < N; ++i) bytes_[i] = static_cast<unsigned char>(bytes[i]);
        fold_keys();
    }
    // The caller makes sure that count is at most max_bytes.
    LineStops(const char* bytes, size_t count) : count_(count <= max_bytes ? count : max_bytes) {
        for (size_t i = 0; i < count_; ++i) bytes_[i] = static_cast<unsigned char>(bytes[i]);
        fold_keys();
    }
    // Lines that begin with one of the words (letters, either case): their
    // first letters in both cases are the stop bytes, and a line that begins
    // with one of those stops only where the whole word follows. The caller
    // makes sure that there are at most max_words words of at most
    // max_word letters, and at most max_bytes first letters in both cases.
    static constexpr size_t max_words = 8, max_word = 8;
    explicit LineStops(StopWords words);

    size_t count() const { return count_; }
    unsigned char operator[](size_t i) const { return bytes_[i]; }
    bool has(unsigned char byte) const;
    bool has_words() const { return word_count_ > 0; }

    // Whether the line at `line` (with `available` bytes of the block from
    // there on), which begins with a stop byte, stops the run: always so
    // without words, else where a word begins it or the block ends before
    // that can be told.
    bool stops_line(const unsigned char* line, size_t available) const {
        if (word_count_ == 0) return true;
        for (size_t w = 0; w < word_count_; ++w) {
            const size_t length = word_length_[w];
            if ((line[0] | 0x20u) != words_[w][0]) continue;
            if (available < length) return true;
            size_t i = 1;
            while (i < length && (line[i] | 0x20u) == words_[w][i]) ++i;
            if (i == length) return true;
        }
        return false;
    }

    // The same set as fewer keys: a byte is a stop byte exactly when
    // (byte | fold()) is one of the keys. The fold is 0x20 where every stop
    // byte has its partner of the other case (its bit 0x20 flipped) in the
    // set too, so that the fold lets no other byte in; else it is 0.
    unsigned char fold() const { return fold_; }
    size_t key_count() const { return key_count_; }
    unsigned char key(size_t i) const { return keys_[i]; }
    // Where no two keys share their low four bits and all lie below 0x80:
    // for each value of those bits, the key that has them, or else a byte
    // that has other low bits and so can match nothing. A byte shuffle with
    // this table then tests all keys at once; the 16 bytes stand four times
    // over, one for each lane of the widest shuffle.
    bool by_low_bits() const { return by_low_bits_; }
    const unsigned char* low_bits_table() const { return low_bits_table_; }
    // Where the stops are words of two letters or more, tested by low bits,
    // and the words that share a first letter share their second too: for
    // each first letter's low four bits, that second letter (lower case),
    // laid out as low_bits_table. A line whose second letter, folded to
    // lower case, differs from its first letter's entry begins no word.
    bool by_second_letter() const { return by_second_letter_; }
    const unsigned char* second_letter_table() const { return second_letter_table_; }

private:
    void fold_keys();
    void tell_second_letters();

    unsigned char bytes_[max_bytes] = {};
    size_t count_;
    unsigned char fold_ = 0;
    unsigned char keys_[max_bytes] = {};
    size_t key_count_ = 0;
    unsigned char low_bits_table_[64] = {};
    bool by_low_bits_ = false;
    unsigned char second_letter_table_[64] = {};
    bool by_second_letter_ = false;
    unsigned char words_[max_words][max_word] = {};  // lower case
    unsigned char word_length_[max_words] = {};
    size_t word_count_ = 0;
};

// Whether the stop words fit a LineStops.
bool stop_words_fit(StopWords words);

// Lines in a run are clean: they end in LF or CR LF (the only CR of the
// line), hold no Ctrl-Z, NUL or byte from 0x80 up, have no blank before the
// line end and at most clean_line_max characters before it.
struct CleanRun {
    size_t bytes = 0;    // the run is data[0, bytes): whole lines only
    size_t lines = 0;
    size_t lf_only = 0;  // lines among them that end in a bare LF (CR LF on the way out)
};

// The longest such run from the start of data[0, size) in which no line
// begins with a byte of `stops`. The line after the run, if any, is the
// first that is not clean, begins with a stop byte, or has no line end
// within the block.
CleanRun clean_run(const char* data, size_t size, const LineStops& stops);

// Lines that are only passed over, not copied, need less: the line reader
// must just go on where reading them one by one would have left it, and
// what a skipped line holds after its first byte the scan never looks at. The
// lines of a skip run end in LF, hold no CR but one just before the LF
// (a dropped CR would move the next piece's start) and no Ctrl-Z (it ends
// the data), have at most clean_line_max characters before the line end
// (a longer one's next piece begins mid-line) and do not begin with a stop
// byte. Blanks, NULs and bytes from 0x80 up may stand in them anywhere.
// The longest such run from the start of data[0, size): its length, and
// whether any of its lines ends in a bare LF, holds a byte from 0x80 up or a
// blank before its line end (`plain` false; it may be false for less), so
// that its bytes as they stand with CR LF ends are not already its
// normalised lines; `plain_with_crs` the same but for bare LFs, so that the
// bytes are those lines once a CR is put before each bare LF.
struct SkipRun {
    size_t bytes = 0;
    bool plain = true;
    bool plain_with_crs = false;
};
SkipRun skip_run(const char* data, size_t size, const LineStops& stops);

// The same with a given way to find line ends, for tests and the benchmark.
// avx2_narrow, sse2_narrow: the skips in 32-byte chunks that the 32-bit
// build takes for avx2 and sse2 (their copying scans are the wide ones').
enum class ScanMethod { portable, sse2, avx2, avx512, avx2_narrow, sse2_narrow };
bool scan_method_supported(ScanMethod method);
CleanRun clean_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops);
SkipRun skip_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops);

}  // namespace platform::hosted
