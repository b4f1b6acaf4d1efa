// The include lists' lookups: the index gives what walking the lists gives.
#include "pvlookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pventries.h"
#include "support.h"

namespace {

using namespace testing_support;

TextView view(const std::string& s) { return TextView(s.data(), s.size()); }

// One lookup by the index against walking the list: the same answer, the
// same found marks and the same cursor.
void expect_index_agrees(const std::string& zone, const std::string& value) {
    std::vector<bool> before;
    for (netnames* node = nets_start; node != nullptr; node = node->next) before.push_back(node->found);
    const bool walked = net_listed_by_walk(view(zone), view(value));
    netnames* const walked_cursor = nets;
    std::vector<bool> walk_marks;
    size_t i = 0;
    for (netnames* node = nets_start; node != nullptr; node = node->next, ++i) {
        walk_marks.push_back(node->found);
        node->found = before[i];
    }
    EXPECT_EQ(net_listed(view(zone), view(value)), walked) << zone << "|" << value;
    EXPECT_EQ(nets, walked_cursor);
    std::vector<bool> index_marks;
    for (netnames* node = nets_start; node != nullptr; node = node->next) index_marks.push_back(node->found);
    EXPECT_EQ(index_marks, walk_marks) << zone << "|" << value;
}

// Over random entry sets and values, with entries added between lookups too.
TEST(Lookups, IndexAgreesWithTheWalk) {
    static const char* const pieces[] = {"1", "2", "10", "a", "B", "0", " ", ":", "1:", "2:"};
    std::mt19937 rng(7);
    auto random_text = [&](size_t most) {
        std::string text;
        for (size_t n = rng() % (most + 1); n > 0; --n) text += pieces[rng() % std::size(pieces)];
        return text.substr(0, 9);
    };
    for (int round = 0; round < 40; ++round) {
        InProcess run;
        const size_t entries = round == 0 ? 0 : rng() % (round < 30 ? 12 : 3000);
        // Regions in between: the nodes of the lists share one numbering.
        for (size_t n = 0; n < entries; ++n) {
            add_net(view(random_text(4)));
            if (n % 3 == 0) add_region(view(random_text(2)));
        }
        for (int lookup = 0; lookup < 200; ++lookup) {
            if (lookup == 100) add_net("10");
            // Values of the list may be longer than any entry.
            const std::string zone = random_text(1), value = lookup % 10 == 9 ? random_text(3) + random_text(8) + random_text(8) : random_text(3);
            expect_index_agrees(zone, value);
        }
    }
}

// Long lists of numbers, as real control files hold them: in rising order,
// falling, or none, with gaps, repeats and zones, and numbers that are not
// written as a list writes them, looked up in rising order (as the scan
// does), falling and at random.
TEST(Lookups, NumberedEntriesAgreeWithTheWalk) {
    std::mt19937 rng(11);
    for (int shape = 0; shape < 9; ++shape) {
        InProcess run;
        std::vector<unsigned> numbers;
        for (unsigned n = 0; n < 5000; ++n) numbers.push_back(100 + 3 * n + rng() % 3);
        if (shape % 3 == 1) std::reverse(numbers.begin(), numbers.end());
        if (shape % 3 == 2) std::shuffle(numbers.begin(), numbers.end(), rng);
        for (unsigned number : numbers) {
            const unsigned pick = rng() % 50;
            std::string entry = std::to_string(number);
            if (pick == 0) entry = "2:" + entry;
            if (pick == 1) entry = "0" + entry;
            if (pick == 2 && shape >= 3) entry += "a";
            add_net(view(entry));
            if (pick == 3) add_net(view(entry));  // listed twice
            if (pick == 4 && shape >= 6) add_region(view(entry));
        }
        add_net("999999999");
        add_net("0");
        std::vector<unsigned> lookups;
        for (unsigned value = 90; value < 15200; value += 1 + rng() % 6) lookups.push_back(value);
        if (shape % 3 == 1) std::reverse(lookups.begin(), lookups.end());
        if (shape % 3 == 2) std::shuffle(lookups.begin(), lookups.end(), rng);
        lookups.resize(1500);
        for (unsigned value : lookups) {
            const std::string zone = rng() % 4 == 0 ? "2" : "1";
            std::string text = std::to_string(value);
            if (rng() % 20 == 0) text = "0" + text;
            expect_index_agrees(zone, text);
        }
        for (const char* value : {"0", "00", "999999999", "1000000000", "", "a"}) expect_index_agrees("1", value);
    }
}

}  // namespace
