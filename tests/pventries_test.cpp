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

// More than two blocks' worth, so that reads and marks cross block ends.
TEST(EntryRecords, KeepEveryRecordInOrderAcrossBlocks) {
    EntryRecords records;
    constexpr platform::uword count = 2 * EntryRecords::per_block + 7;
    for (platform::uword i = 0; i < count; ++i)
        ASSERT_TRUE(records.append(record_of(i % 3 == 0 ? EntryList::region : EntryList::net, std::to_string(i))));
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

    EntryRecord one{};
    records.read(EntryRecords::per_block, &one, 1);
    EXPECT_EQ(text_of(one), std::to_string(EntryRecords::per_block));
    records.clear();
    EXPECT_EQ(records.size(), 0u);
}

}  // namespace
