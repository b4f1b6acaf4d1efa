// Bounded texts: fixed-capacity buffers that cannot be overrun, and the few
// comparisons the program makes on them. Texts carry their length, so a byte
// 0x00 read from a file is an ordinary character.
#pragma once

#include "platform/platform.h"

using platform::TextView;

constexpr char to_upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool equal_nocase(TextView a, TextView b) {
    if (a.size != b.size) return false;
    for (size_t i = 0; i < a.size; ++i)
        if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return false;
    return true;
}

constexpr bool equal_exact(TextView a, TextView b) {
    if (a.size != b.size) return false;
    for (size_t i = 0; i < a.size; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

constexpr TextView head(TextView text, size_t count) {
    return TextView(text.data, count < text.size ? count : text.size);
}

// Zero-terminated C text as a view.
constexpr TextView view_of(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return TextView(text, n);
}

// The type that holds a FixedText's length.
template <bool Short>
struct TextLength {
    using type = size_t;
};
template <>
struct TextLength<true> {
    using type = unsigned char;
};

// A text of at most Capacity characters in Capacity + 1 bytes; the byte after
// the text is always zero. Operations that would not fit change nothing and
// report false.
template <size_t Capacity>
class FixedText {
public:
    static constexpr size_t capacity = Capacity;

    constexpr FixedText() { bytes_[0] = '\0'; }

    constexpr TextView view() const { return TextView(bytes_, length_); }
    constexpr operator TextView() const { return view(); }
    constexpr size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr char operator[](size_t i) const { return bytes_[i]; }
    constexpr const char* c_str() const { return bytes_; }

    constexpr void clear() { set_length(0); }

    constexpr bool assign(TextView text) {
        if (text.size > Capacity) return false;
        copy_in(0, text);
        set_length(text.size);
        return true;
    }

    constexpr bool append(TextView text) {
        if (text.size > Capacity - length_) return false;
        copy_in(length_, text);
        set_length(length_ + text.size);
        return true;
    }

    constexpr bool push_back(char c) { return append(TextView(&c, 1)); }

    constexpr void pop_back() {
        if (length_ > 0) set_length(length_ - 1);
    }

    constexpr char back() const { return length_ > 0 ? bytes_[length_ - 1] : '\0'; }

    // Lets a platform read straight into the buffer; `fill_to` then sets the
    // length the read gave (never more than the capacity).
    char* storage() { return bytes_; }
    void fill_to(size_t length) { set_length(length <= Capacity ? length : Capacity); }

    // For in-place rewriting such as mapping bytes.
    constexpr void set(size_t i, char c) { bytes_[i] = c; }

private:
    // One library copy at run time: a loop inlined at every assignment
    // costs the DOS program's one segment dearly.
    constexpr void copy_in(size_t at, TextView text) {
        if (__builtin_is_constant_evaluated()) {
            for (size_t i = 0; i < text.size; ++i) bytes_[at + i] = text[i];
        } else if (text.size > 0) {
            __builtin_memcpy(bytes_ + at, text.data, text.size);
        }
    }
    constexpr void set_length(size_t length) {
        length_ = static_cast<Length>(length);
        bytes_[length_] = '\0';
    }

    // A byte holds the length of a short text: include entries, the
    // most numerous texts, take less room on the 16-bit build's heap.
    using Length = typename TextLength<(Capacity < 256)>::type;
    char bytes_[Capacity + 1] = {};
    Length length_ = 0;
};
