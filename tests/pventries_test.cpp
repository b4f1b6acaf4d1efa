/*
 * Exercises a store that keeps its records in blocks of per_block: records are appended, some are
 * marked as found, and then they are read back in bulk and searched by key. Each record goes in
 * with a one-byte key beside it, and its text is its own index, so a misplaced record shows at
 * once. entry_key is tested apart from the store, which gets small made-up keys here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pventries.h"

namespace {

EntryRecord record_of(EntryList list, const std::string& text) {
    EntryRecord record{};
    record.text.assign(TextView(text.data(), text.size()));
    record.list = list;
    return record;
}

std::string text_of(const EntryRecord& record) { return std::string(record.text.c_str(), record.text.size()); }

// Values that differ only in case have one key; the list is part of it.
TEST(EntryKey, IgnoresCaseAndTellsTheLists) {
    EXPECT_EQ(entry_key(EntryList::net, "Abc9"), entry_key(EntryList::net, "aBC9"));
    int differing = 0;
    for (int n = 0; n < 100; ++n) {
        const std::string value = std::to_string(n);
        const TextView v(value.data(), value.size());
        differing += entry_key(EntryList::net, v) != entry_key(EntryList::region, v);
    }
    // Two lists may now and then give the same key for a value: up to nine clashes in the hundred
    // values still pass.
    EXPECT_GT(differing, 90);
}

// More than two blocks' worth, so that reads and marks cross block ends.
TEST(EntryRecords, KeepEveryRecordInOrderAcrossBlocks) {
    EntryRecords records;
    constexpr platform::uword count = 2 * EntryRecords::per_block + 7;
    // Keys run from 0 to 6 in turn, so key 3 belongs to records 3, 10, 17 and so on; the search
    // below relies on that step of seven.
    for (platform::uword i = 0; i < count; ++i)
        ASSERT_TRUE(records.append(record_of(i % 3 == 0 ? EntryList::region : EntryList::net, std::to_string(i)),
                                   static_cast<uint8_t>(i % 7)));
    EXPECT_EQ(records.size(), count);

    for (const platform::uword marked : {platform::uword{0}, platform::uword{EntryRecords::per_block - 1},
                                         platform::uword{EntryRecords::per_block}, platform::uword{count - 1}})
        records.mark_found(marked);

    // One read that spans both block ends.
    std::vector<EntryRecord> back(count);
    records.read(0, back.data(), count);
    for (platform::uword i = 0; i < count; ++i) {
        EXPECT_EQ(text_of(back[i]), std::to_string(i));
        EXPECT_EQ(back[i].list, i % 3 == 0 ? EntryList::region : EntryList::net);
        const bool marked = i == 0 || i == EntryRecords::per_block - 1 || i == EntryRecords::per_block || i == count - 1;
        EXPECT_EQ(back[i].found, marked) << "record " << i;
    }

    // Each key found in order, across the block ends, and none past the last.
    for (const uint8_t key : {uint8_t{0}, uint8_t{3}, uint8_t{6}}) {
        platform::uword at = records.find(key, 0);
        for (platform::uword want = key; want < count; want += 7) {
            // An ASSERT, since the next search starts at at + 1 and a wrong hit would throw off
            // the steps after it.
            ASSERT_EQ(at, want) << "key " << int{key};
            at = records.find(key, static_cast<platform::uword>(at + 1));
        }
        EXPECT_EQ(at, count) << "key " << int{key};
    }
    EXPECT_EQ(records.find(7, 0), count);

    EntryRecord one{};
    records.read(EntryRecords::per_block, &one, 1);
    EXPECT_EQ(text_of(one), std::to_string(EntryRecords::per_block));
    records.clear();
    EXPECT_EQ(records.size(), 0u);
}

}  // namespace
