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

// The records in big blocks, of any number the memory holds.
class EntryRecords {
public:
    // False when memory ran out; nothing is added then.
    bool append(const EntryRecord& record);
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
