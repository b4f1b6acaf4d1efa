#include "pventries.h"

#include <stddef.h>

#include <new>

#include "output.h"
#include "platform/words.h"

namespace {

// Counts the include entries read, across the three lists.
platform::uword entries_appended = 0;

// An entry "Z:N", Z one or more digits, names the value N under zone Z only:
// the length of Z, or 0 for an entry that names no zone. Taken from the
// text the entry is made of, not from the node's copy of it, which its
// stores may not have reached yet.
uint8_t zone_size_of(TextView entry) {
    size_t colon = 0;
    if (platform::index_include_lists && entry.size >= 8)
        colon = platform::words::first_marked(platform::words::non_digits(platform::words::load(entry.data)));
    while (colon < entry.size && static_cast<unsigned char>(entry[colon] - '0') <= 9) ++colon;
    return colon > 0 && colon < entry.size && entry[colon] == ':' ? static_cast<uint8_t>(colon) : 0;
}

// Where include lists may be long (the platforms that index them), the
// nodes of all three lists come from blocks of many at a time, one
// allocation a block, and each is found again by its `order` alone: the
// index holds that number, not a pointer.
class NodeBlocks {
public:
    static constexpr size_t node_size = sizeof(netnames);
    static_assert(sizeof(regionnames) == node_size && sizeof(rgninames) == node_size);

    // Room for the node numbered `order`, the next one after all taken
    // so far; null when memory ran out.
    void* take(platform::uword order) {
        const size_t block = order / per_block;
        if (block == count_ && !add_block()) return nullptr;
        return at(order);
    }

    void* at(platform::uword order) const { return blocks_[order / per_block] + order % per_block * node_size; }

private:
    static constexpr size_t per_block = 2048;

    bool add_block() {
        if (count_ == capacity_) {
            // The old directory is left behind: nothing in the run is freed.
            const size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
            auto** blocks = static_cast<unsigned char**>(platform::allocate(capacity * sizeof(unsigned char*)));
            if (blocks == nullptr) return false;
            for (size_t i = 0; i < count_; ++i) blocks[i] = blocks_[i];
            blocks_ = blocks;
            capacity_ = capacity;
        }
        blocks_[count_] = count_ < small_blocks ? static_cast<unsigned char*>(platform::allocate(block_bytes)) : from_arena();
        if (blocks_[count_] == nullptr) return false;
        ++count_;
        return true;
    }

    // Past the first blocks, 32 at a time (2 MiB), which a platform may
    // give in larger pages that cost fewer faults.
    static constexpr size_t block_bytes = per_block * node_size;
    static constexpr size_t small_blocks = 8;
    static constexpr size_t arena_blocks = 32;

    unsigned char* from_arena() {
        if (arena_left_ == 0) {
            arena_ = static_cast<unsigned char*>(platform::allocate(arena_blocks * block_bytes));
            if (arena_ == nullptr) return nullptr;
            arena_left_ = arena_blocks;
        }
        --arena_left_;
        unsigned char* const block = arena_;
        arena_ += block_bytes;
        return block;
    }

    unsigned char** blocks_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    unsigned char* arena_ = nullptr;
    size_t arena_left_ = 0;
};

NodeBlocks node_blocks;

// Regions and nets (not independent regions) read so far.
platform::uword regions_and_nets = 0;

bool append_record(EntryList list, TextView st) {
    EntryRecord record{};
    const TextView entry = head(st, entry_max);
    record.text.assign(entry);
    record.zone_size = zone_size_of(entry);
    record.found = false;
    record.list = list;
    const TextView value(entry.data + (record.zone_size == 0 ? 0 : record.zone_size + 1u),
                         entry.size - (record.zone_size == 0 ? 0 : record.zone_size + 1u));
    if (!entry_records.append(record, entry_key(list, value))) return false;
    ++entries_appended;
    if (list != EntryList::regioni) ++regions_and_nets;
    return true;
}

template <class Node, Entry Node::*Text>
bool append_node(Node*& start, Node*& end, Node*& cursor, TextView st) {
    void* memory = platform::index_include_lists ? node_blocks.take(entries_appended)
                                                 : platform::allocate(sizeof(Node));
    if (memory == nullptr) return false;
    Node* node = new (memory) Node{};
    cursor = node;
    if (start == nullptr) {
        start = node;
    } else {
        end->next = node;
    }
    end = node;
    const TextView entry = head(st, entry_max);
    if (platform::index_include_lists) {
        // Without a library call for a text of a few bytes, many thousands of times.
        platform::words::copy_short((node->*Text).storage(), entry.data, entry.size);
        (node->*Text).fill_to(entry.size);
    } else {
        (node->*Text).assign(entry);
    }
    node->next = nullptr;
    node->zone_size = zone_size_of(entry);
    node->order = entries_appended++;
    return true;
}

}  // namespace

bool add_net(TextView st) {
    if (platform::entries_in_big_blocks) return append_record(EntryList::net, st);
    return append_node<netnames, &netnames::net>(nets_start, nets_end, nets, st);
}
bool add_region(TextView st) {
    if (platform::entries_in_big_blocks) return append_record(EntryList::region, st);
    return append_node<regionnames, &regionnames::region>(regions_start, regions_end, regions, st);
}
bool add_regioni(TextView st) {
    if (platform::entries_in_big_blocks) return append_record(EntryList::regioni, st);
    return append_node<rgninames, &rgninames::region>(regnis_start, regnis_end, regnis, st);
}

void* entry_node(platform::uword order) { return node_blocks.at(order); }

bool regions_or_nets_named() {
    if (platform::entries_in_big_blocks) return regions_and_nets > 0;
    return nets_start != nullptr || regions_start != nullptr;
}

EntryRecords entry_records;

namespace {

constexpr uint32_t record_bytes = sizeof(EntryRecord);
constexpr uint32_t keys_at = EntryRecords::per_block * record_bytes;  // the keys follow the records
constexpr uint16_t block_bytes = static_cast<uint16_t>(EntryRecords::per_block * (record_bytes + 1));
static_assert(EntryRecords::per_block * (record_bytes + 1) <= 0xFFFFu, "one far copy reaches a whole block");

}  // namespace

bool EntryRecords::append(const EntryRecord& record, uint8_t key) {
    if (size_ >= records_max) return false;
    const size_t block = size_ / per_block;
    if (blocks_[block] == nullptr && (blocks_[block] = platform::big_allocate(block_bytes)) == nullptr) return false;
    platform::big_write(blocks_[block], size_ % per_block * record_bytes, &record, record_bytes);
    platform::big_write(blocks_[block], keys_at + size_ % per_block, &key, 1);
    ++size_;
    return true;
}

platform::uword EntryRecords::find(uint8_t key, platform::uword from) const {
    while (from < size_) {
        const platform::uword in_block = static_cast<platform::uword>(from % per_block);
        const platform::uword left = size_ - from < per_block - in_block ? static_cast<platform::uword>(size_ - from)
                                                                        : static_cast<platform::uword>(per_block - in_block);
        const uint16_t at = platform::big_find(blocks_[from / per_block], keys_at + in_block, left, key);
        if (at < left) return static_cast<platform::uword>(from + at);
        from = static_cast<platform::uword>(from + left);
    }
    return size_;
}

void EntryRecords::read(platform::uword first, EntryRecord* to, platform::uword count) const {
    while (count > 0) {
        const platform::uword in_block = static_cast<platform::uword>(first % per_block);
        const platform::uword now = count < per_block - in_block ? count : static_cast<platform::uword>(per_block - in_block);
        platform::big_read(blocks_[first / per_block], in_block * record_bytes, to,
                           static_cast<uint16_t>(now * record_bytes));
        first = static_cast<platform::uword>(first + now);
        count = static_cast<platform::uword>(count - now);
        to += now;
    }
}

void EntryRecords::mark_found(platform::uword order) {
    const bool found = true;
    platform::big_write(blocks_[order / per_block], order % per_block * record_bytes + offsetof(EntryRecord, found),
                        &found, 1);
}

void EntryRecords::clear() {
    for (platform::BigBlock*& block : blocks_) {
        platform::big_free(block);
        block = nullptr;
    }
    size_ = 0;
}
