// The include entries: the nodes of the three include lists, in the
// control file's order and numbered across all three (`order`), so that an
// index can name a node by its number alone.
#pragma once

#include "GLOBALS.h"

// The keywords that make entries, as messages about entries name them.
inline constexpr TextView net_keyword = "INCLUDE_NET";
inline constexpr TextView region_keyword = "INCLUDE_REGION";
inline constexpr TextView regioni_keyword = "INCL_REGN_INDP";

inline constexpr size_t entry_max = Entry::capacity;

// Each false, keeping nothing, where no memory is left for the entry.
bool add_net(TextView st);
bool add_region(TextView st);
bool add_regioni(TextView st);

// The node numbered `order`. Only where the platform indexes the include
// lists, whose nodes are then kept in numbered blocks.
void* entry_node(platform::uword order);

// Whether the control file named any region or net (independent regions
// alone make no short list).
bool regions_or_nets_named();

// Where the platform keeps the entries in big blocks (a 16-bit build, whose
// own segment would hold a few hundred), each is a record numbered by its
// `order`, and the lists are these records in order, each knowing its list.
enum class EntryList : uint8_t { net, region, regioni };

struct EntryRecord {
    Entry text;
    uint8_t zone_size;
    bool found;
    EntryList list;
};

// A byte from a value (of an entry "Z:N", N) and its list, the same for
// values that differ only in case: a lookup reads only the records whose
// byte is the value's, found by a string search over the bytes alone.
inline uint8_t entry_key(EntryList list, TextView value) {
    uint32_t h = static_cast<uint32_t>(list) + 1u;
    for (size_t i = 0; i < value.size; ++i) h = h * 31u + (static_cast<unsigned char>(value[i]) | 0x20u);
    return static_cast<uint8_t>(h ^ h >> 8 ^ h >> 16);
}

// The records in big blocks, of any number the memory holds; beside the
// records of each block, their keys (entry_key), a byte each.
class EntryRecords {
public:
    // False when memory ran out; nothing is added then.
    bool append(const EntryRecord& record, uint8_t key);
    // The first record from `from` on whose key is `key`; size() where none is.
    platform::uword find(uint8_t key, platform::uword from) const;
    platform::uword size() const { return size_; }
    // Copies records [first, first + count) to `to`.
    void read(platform::uword first, EntryRecord* to, platform::uword count) const;
    void mark_found(platform::uword order);
    // Gives the memory back (to start again, as the tests do).
    void clear();

    // Records a block: 32 KiB, well inside one far copy.
    static constexpr platform::uword per_block = 2048;

private:
    // As many as a 16-bit order numbers.
    static constexpr size_t blocks_max = 32;
    static constexpr uint32_t records_max = 0xFFFFu;
    platform::BigBlock* blocks_[blocks_max] = {};
    platform::uword size_ = 0;
};

// The entries of the control file, where the platform keeps them so.
extern EntryRecords entry_records;
