// The shortest edit behind the diff for downlinks: it keeps a longest
// common subsequence, so that the diff adds as few lines as can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pvmakediff.h"

namespace {

// Replays an edit script as it is reported: i and j are the positions reached in a and b. A change
// moves past deleted and inserted lines without looking at them, while a keep must find equal
// lines on both sides.
struct Edit final : EditSink {
    std::vector<uint32_t> a, b;
    size_t i = 0, j = 0;
    size_t kept = 0;
    bool consistent = true;
    void change(uint32_t deleted, uint32_t inserted) override {
        i += deleted;
        j += inserted;
    }
    void keep(uint32_t lines) override {
        // The bounds are tested before the elements are read. Both positions move on after a
        // mismatch too, so the final i and j still tell how much of each list the script covered.
        for (uint32_t n = 0; n < lines; ++n, ++i, ++j)
            if (i >= a.size() || j >= b.size() || a[i] != b[j]) consistent = false;
        kept += lines;
    }
};

// Works from the ends back: row[j] is the length for the rest of a after the current line and b
// from j on. For {1, 2, 3} and {2, 3} it returns 2.
size_t lcs_length(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (size_t i = a.size(); i-- > 0;) {
        // The last slot of both rows is never written and stays 0, the length against an empty
        // rest of b. Descending j means next[j + 1] is already there.
        for (size_t j = b.size(); j-- > 0;) next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
        std::swap(row, next);
    }
    return row[0];
}

Edit edit_of(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Edit edit;
    // The lists are copied in before the call, because keep() compares against them while the
    // script is being reported.
    edit.a = a;
    edit.b = b;
    EXPECT_TRUE(shortest_edit(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()), edit));
    return edit;
}

TEST(ShortestEdit, KeepsALongestCommonSubsequence) {
    // A fixed seed repeats the same 400 rounds on each run, so a reported round can be found
    // again.
    std::mt19937 random(18);
    for (int round = 0; round < 400; ++round) {
        // Few distinct values: many repeats, the hard case for a diff.
        const uint32_t values = 1 + random() % 6;
        std::vector<uint32_t> a(random() % 40), b;
        for (uint32_t& v : a) v = random() % values;
        b = a;
        for (int changes = random() % 8; changes > 0; --changes) {
            // The position may equal the size of b: nothing can be erased there, so the step
            // becomes an insertion at the end.
            const size_t at = b.empty() ? 0 : random() % (b.size() + 1);
            if (random() % 2 && at < b.size()) {
                b.erase(b.begin() + static_cast<long>(at));
            } else {
                b.insert(b.begin() + static_cast<long>(at), random() % values);
            }
        }
        const Edit edit = edit_of(a, b);
        ASSERT_TRUE(edit.consistent) << "round " << round;
        EXPECT_EQ(edit.i, a.size());
        EXPECT_EQ(edit.j, b.size());
        EXPECT_EQ(edit.kept, lcs_length(a, b)) << "round " << round;
    }
}

TEST(ShortestEdit, EdgesOfTheLists) {
    const std::vector<uint32_t> none, some = {1, 2, 3};
    EXPECT_EQ(edit_of(none, none).kept, 0u);
    EXPECT_EQ(edit_of(some, none).i, 3u);
    EXPECT_EQ(edit_of(none, some).j, 3u);
    EXPECT_EQ(edit_of(some, some).kept, 3u);
    EXPECT_EQ(edit_of(some, {4, 5}).kept, 0u);
}

}  // namespace
