/*
 * Picks the kernel that finds a run of whole lines and prepares the stop bytes it tests. A
 * LineStops is built first: its constructor reduces the stop bytes to keys and lookup tables,
 * which the kernels can read through its accessors. clean_run and skip_run then hand the block to
 * the kernel chosen on their first call, while the _with forms take a named method each time. A
 * skip run gets one more pass, which may set its plain_with_crs flag.
 */
#include "line_scan.h"

#include "kernel_set.h"
#include "line_scan_kernels.h"

namespace platform::hosted {

namespace {

using namespace scan_kernels;

// The narrow methods differ only in how they skip, so here they share the scan of their wide
// namesakes. A build without the x86 kernels gives the portable scan for every method.
ScanFunction scan_function(ScanMethod method) {
    switch (method) {
#ifdef PELVAN_X86
        case ScanMethod::sse2:
        case ScanMethod::sse2_narrow: return scan_sse2;
        case ScanMethod::avx2:
        case ScanMethod::avx2_narrow: return scan_avx2;
        case ScanMethod::avx512: return scan_avx512;
#endif
        default: return scan_portable;
    }
}

SkipFunction skip_function(ScanMethod method) {
    switch (method) {
#ifdef PELVAN_X86
        case ScanMethod::sse2: return skip_sse2;
        case ScanMethod::sse2_narrow: return skip_sse2_narrow;
        case ScanMethod::avx2: return skip_avx2;
        case ScanMethod::avx2_narrow: return skip_avx2_narrow;
        case ScanMethod::avx512: return skip_avx512;
#endif
        default: return skip_portable;
    }
}

// Follows the set in force, so PELVAN_KERNELS narrows the scans too. The narrow methods are never
// chosen here.
ScanMethod best_method() {
    switch (kernel_set()) {
        case KernelSet::avx512: return ScanMethod::avx512;
        case KernelSet::avx2: return ScanMethod::avx2;
        case KernelSet::sse42: return ScanMethod::sse2;
        default: return ScanMethod::portable;
    }
}

#ifdef PELVAN_X86
// The bit counts that the wider methods are built with.
bool bit_tricks() {
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
#endif

bool normalising_changes(const unsigned char* p, size_t size) {
#ifdef PELVAN_X86
    static const bool wide = kernels_include(KernelSet::avx2);
    if (wide) return normalising_changes_avx2(p, size);
#endif
    return normalising_changes_portable(p, size);
}

// A skip run's flag for lines that are plain but for bare LFs, told once
// the run is known: the scans need not carry it.
SkipRun with_crs_told(SkipRun run, const unsigned char* p) {
    // A plain run needs no second look: with no bare LF in it, the two flags mean the same. Only
    // the other runs pay for reading their bytes again.
    run.plain_with_crs = run.plain || !normalising_changes(p, run.bytes);
    return run;
}

}  // namespace

bool LineStops::has(unsigned char byte) const {
    for (size_t i = 0; i < count_; ++i)
        if (bytes_[i] == byte) return true;
    return false;
}

// Must run after the last change to bytes_, since the fold, the keys and the table all derive from
// them.
void LineStops::fold_keys() {
    fold_ = 0x20;
    // One byte without its partner turns the fold off for the whole set: "Pp" keeps 0x20, but
    // "Pp;" gets 0, as ';' (0x3B) has no 0x1B beside it.
    for (size_t i = 0; i < count_; ++i)
        if (!has(static_cast<unsigned char>(bytes_[i] ^ 0x20))) fold_ = 0;
    size_t keys = 0;
    for (size_t i = 0; i < count_; ++i) {
        const auto key = static_cast<unsigned char>(bytes_[i] | fold_);
        bool seen = false;
        // With the fold on, 'P' and 'p' both become 0x70 and leave one key.
        for (size_t j = 0; j < i; ++j) seen = seen || (bytes_[j] | fold_) == key;
        if (!seen) keys_[keys++] = key;
    }
    key_count_ = keys;
    unsigned char table[16] = {};
    // Slot 0 holds 1, slot 1 holds 0 and so on: a byte looks up the slot of its own low bits, so
    // it can never equal the filler there. The fold leaves those bits alone.
    for (unsigned low = 0; low < 16; ++low) table[low] = static_cast<unsigned char>(low ^ 1);
    by_low_bits_ = true;
    bool taken[16] = {};
    for (size_t k = 0; k < keys; ++k) {
        // 'a' (0x61) and 'q' (0x71) would both need slot 1, so a set with both cannot use the
        // table.
        const unsigned low = keys_[k] & 0x0Fu;
        // The shuffle gives 0 for a byte from 0x80 up, which no such
        // byte can equal; a key from 0x80 up would then never match.
        if (taken[low] || keys_[k] >= 0x80) by_low_bits_ = false;
        taken[low] = true;
        table[low] = keys_[k];
    }
    for (size_t i = 0; i < sizeof low_bits_table_; ++i) low_bits_table_[i] = table[i % 16];
}

bool stop_words_fit(StopWords words) {
    if (words.count > LineStops::max_words) return false;
    unsigned char firsts[LineStops::max_words] = {};
    size_t distinct = 0;
    for (size_t w = 0; w < words.count; ++w) {
        const TextView word = words.words[w];
        if (word.size == 0 || word.size > LineStops::max_word) return false;
        for (size_t i = 0; i < word.size; ++i) {
            // Setting bit 0x20 lowers a capital and moves the signs next to the capitals outside
            // the range: '@' becomes 0x60 and '[' becomes 0x7B, so both are refused.
            const auto lower = static_cast<unsigned char>(word[i] | 0x20);
            if (lower < 'a' || lower > 'z') return false;
        }
        const auto first = static_cast<unsigned char>(word[0] | 0x20);
        bool seen = false;
        for (size_t j = 0; j < distinct; ++j) seen = seen || firsts[j] == first;
        if (!seen) firsts[distinct++] = first;
    }
    // Each distinct first letter takes two stop bytes, one for each case: four letters fill the
    // eight places, and a fifth is refused even where the word count fits.
    return 2 * distinct <= LineStops::max_bytes;
}

// Words past max_words, letters past max_word and stop bytes past max_bytes are dropped without
// notice, so stop_words_fit is to be asked first.
LineStops::LineStops(StopWords words) : count_(0) {
    for (size_t w = 0; w < words.count && w < max_words; ++w) {
        const TextView word = words.words[w];
        const size_t length = word.size < max_word ? word.size : max_word;
        for (size_t i = 0; i < length; ++i) words_[word_count_][i] = static_cast<unsigned char>(word[i] | 0x20);
        word_length_[word_count_++] = static_cast<unsigned char>(length);
        const auto lower = words_[word_count_ - 1][0];
        const unsigned char cases[2] = {lower, static_cast<unsigned char>(lower & ~0x20u)};
        // Words that share a first letter add its two cases once.
        for (const unsigned char byte : cases)
            if (!has(byte) && count_ < max_bytes) bytes_[count_++] = byte;
    }
    // The order matters: tell_second_letters reads the fold_ and by_low_bits_ that fold_keys sets.
    fold_keys();
    tell_second_letters();
}

void LineStops::tell_second_letters() {
    unsigned char table[16] = {};
    by_second_letter_ = by_low_bits_ && word_count_ > 0 && fold_ == 0x20;
    for (size_t w = 0; w < word_count_; ++w) {
        const unsigned low = words_[w][0] & 0x0Fu;
        const unsigned char second = words_[w][1];
        // Under by_low_bits_, equal low bits mean the same first letter. "select" and "set" agree
        // on 'e' in slot 3, while "select" and "source" clash and turn the test off, as does a
        // one-letter word.
        if (word_length_[w] < 2 || (table[low] != 0 && table[low] != second)) by_second_letter_ = false;
        table[low] = second;
    }
    for (size_t i = 0; i < sizeof second_letter_table_; ++i) second_letter_table_[i] = table[i % 16];
}

// Asks the processor alone, not the set in force, so a method wider than PELVAN_KERNELS allows
// still counts as supported.
bool scan_method_supported(ScanMethod method) {
    switch (method) {
        case ScanMethod::portable: return true;
#ifdef PELVAN_X86
        case ScanMethod::sse2:
        case ScanMethod::sse2_narrow: return __builtin_cpu_supports("sse2");
        case ScanMethod::avx2:
        case ScanMethod::avx2_narrow: return __builtin_cpu_supports("avx2") && bit_tricks();
        case ScanMethod::avx512: return __builtin_cpu_supports("avx512bw") && bit_tricks();
#endif
        default: return false;
    }
}

// The method is not checked here: the caller asks scan_method_supported first, or the kernel may
// use instructions the processor lacks.
CleanRun clean_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    return scan_function(method)(reinterpret_cast<const unsigned char*>(data), size, stops);
}

CleanRun clean_run(const char* data, size_t size, const LineStops& stops) {
    static const ScanFunction best = scan_function(best_method());
    return best(reinterpret_cast<const unsigned char*>(data), size, stops);
}

SkipRun skip_run_with(ScanMethod method, const char* data, size_t size, const LineStops& stops) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return with_crs_told(skip_function(method)(p, size, stops), p);
}

SkipRun skip_run(const char* data, size_t size, const LineStops& stops) {
    static const SkipFunction best = skip_function(best_method());
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return with_crs_told(best(p, size, stops), p);
}

}  // namespace platform::hosted
