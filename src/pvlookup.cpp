#include "pvlookup.h"

#include "output.h"
#include "platform/words.h"
#include "pventries.h"

namespace {

// The value N of an entry "Z:N", or the whole of an entry without a zone.
template <class Node, Entry Node::*Text>
TextView value_of(const Node& node) {
    const TextView text = node.*Text;
    const size_t at = node.zone_size == 0 ? 0 : node.zone_size + 1u;
    return TextView(text.data + at, text.size - at);
}

template <class Node, Entry Node::*Text>
bool matches(const Node& node, TextView zone, TextView value) {
    if (!equal_nocase(value_of<Node, Text>(node), value)) return false;
    return node.zone_size == 0 || equal_nocase(head(node.*Text, node.zone_size), zone);
}

// Marks `node` found where it matches; `first` keeps the first match.
template <class Node, Entry Node::*Text>
void mark_match(Node* node, TextView zone, TextView value, Node*& first) {
    if (!matches<Node, Text>(*node, zone, value)) return;
    node->found = true;
    if (first == nullptr) first = node;
}

// Walks the whole list, so that every entry that matches is marked (a net may
// be listed twice, or with and without its zone); the cursor is left on the
// first match.
template <class Node, Entry Node::*Text>
bool walk_listed(Node* start, Node*& cursor, TextView zone, TextView value) {
    Node* first = nullptr;
    for (Node* node = start; node != nullptr; node = node->next) mark_match<Node, Text>(node, zone, value, first);
    cursor = first;
    return first != nullptr;
}

// The values, without their case, hashed the same for entries and lookups:
// each byte with its 0x20 bit set, which makes a letter's two cases one
// (and some other bytes too, which only costs a probe). A value is taken
// in words: its first eight bytes and its last eight (four and four for
// a shorter one), and every word between. The closing mix spreads values
// that differ only in their last digits (net numbers in a row) over the
// whole table, so that probes stay short.
uint32_t value_hash(TextView value) {
    using platform::words::load;
    constexpr uint64_t fold = 0x2020202020202020u;
    const char* bytes = value.data;
    const size_t size = value.size;
    uint64_t first = 0;
    uint64_t last = 0;
    if (size >= 8) {
        first = load(bytes);
        last = load(bytes + size - 8);
        for (size_t i = 8; i + 8 < size; i += 8) first = ((first | fold) ^ (load(bytes + i) | fold)) * 0x9E3779B97F4A7C15u;
    } else if (size >= 4) {
        uint32_t half = 0;
        __builtin_memcpy(&half, bytes, 4);
        first = half;
        __builtin_memcpy(&half, bytes + size - 4, 4);
        last = half;
    } else if (size > 0) {
        const auto byte = [bytes](size_t i) { return uint64_t{static_cast<unsigned char>(bytes[i])}; };
        first = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
    }
    uint64_t hash = (first | fold) * 0x9E3779B97F4A7C15u ^ ((last | fold) + size) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

// A value as a list writes a number (one to nine digits, with no zero in
// front unless it is the whole value) and that number. For these values,
// and only for them, the same number is the same text.
bool as_number(TextView value, uint32_t& number) {
    if (value.size == 0 || value.size > 9 || (value[0] == '0' && value.size > 1)) return false;
    uint32_t n = 0;
    for (size_t i = 0; i < value.size; ++i) {
        const auto digit = static_cast<unsigned char>(value[i] - '0');
        if (digit > 9) return false;
        n = n * 10 + digit;
    }
    number = n;
    return true;
}

// The entries of one list whose value is a number, as pairs of the number
// and the node's `order`, in rising order of the number and in list order
// where two are the same. The scan asks for numbers nearly in rising order
// (a list gives its regions and nets so), so each search starts where the
// last one ended and steps out from there by 1, 2, 4...: a lookup reads a
// few pairs next to the last ones, which the cache still holds, where a
// place found by a hash would be a miss for nearly every lookup once the
// list is long.
class NumberedEntries {
public:
    struct Pair {
        uint32_t number;
        platform::uword order;
    };

    // Room for `capacity` pairs; false when memory ran out.
    bool start(size_t capacity) {
        pairs_ = static_cast<Pair*>(platform::allocate(capacity * sizeof(Pair)));
        size_ = 0;
        rising_ = true;
        last_ = 0;
        return pairs_ != nullptr;
    }

    void add(uint32_t number, platform::uword order) {
        if (size_ > 0 && number < pairs_[size_ - 1].number) rising_ = false;
        pairs_[size_++] = Pair{number, order};
    }

    // Sorts the pairs unless they came in order (as in most control
    // files); false when memory ran out.
    bool finish() { return rising_ || sort(); }

    size_t size() const { return size_; }
    const Pair& operator[](size_t i) const { return pairs_[i]; }

    // The first pair whose number is `number` or more (size() where none is).
    size_t first_from(uint32_t number) {
        // [low, high] holds the answer: the pairs before `low` are below
        // the number, those from `high` on are not.
        size_t low = 0;
        size_t high = size_;
        const size_t at = last_;
        if (at < size_ && pairs_[at].number < number) {
            low = at + 1;
            for (size_t step = 1; at + step < size_; step *= 2) {
                if (pairs_[at + step].number >= number) {
                    high = at + step;
                    break;
                }
                low = at + step + 1;
            }
        } else {
            high = at;
            for (size_t step = 1; step <= at; step *= 2) {
                if (pairs_[at - step].number < number) {
                    low = at - step + 1;
                    break;
                }
                high = at - step;
            }
        }
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (pairs_[middle].number < number) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        last_ = low;
        return low;
    }

private:
    // A stable radix sort, ten bits a pass: every number is below 2^30.
    bool sort() {
        auto* other = static_cast<Pair*>(platform::allocate(size_ * sizeof(Pair)));
        if (other == nullptr) return false;
        constexpr unsigned digit_bits = 10;
        constexpr uint32_t digit_mask = (1u << digit_bits) - 1;
        for (unsigned shift = 0; shift < 30; shift += digit_bits) {
            uint32_t starts[1u << digit_bits] = {};
            for (size_t i = 0; i < size_; ++i) ++starts[pairs_[i].number >> shift & digit_mask];
            uint32_t sum = 0;
            for (uint32_t& at : starts) {
                const uint32_t count = at;
                at = sum;
                sum += count;
            }
            for (size_t i = 0; i < size_; ++i) other[starts[pairs_[i].number >> shift & digit_mask]++] = pairs_[i];
            Pair* const sorted = other;
            other = pairs_;
            pairs_ = sorted;
        }
        return true;
    }

    Pair* pairs_ = nullptr;
    size_t size_ = 0;
    bool rising_ = true;
    size_t last_ = 0;  // where the last search ended
};

// The index over one include list: its numbered entries (nearly all of
// them, in any real control file) as NumberedEntries, the others in a
// hash table of open addressing over the nodes' numbers, put in list
// order, so that the entries of one value come up in list order too. Made
// at the first lookup and again whenever the list has changed since (its
// first or last node is another).
template <class Node, Entry Node::*Text>
class ListIndex {
public:
    // False where there is no index (memory ran out): then the list is walked.
    bool ready_for(const Node* start, const Node* end) {
        if (start == indexed_start_ && end == indexed_end_ && ready_) return true;
        indexed_start_ = start;
        indexed_end_ = end;
        ready_ = build(start, end);
        return ready_;
    }

    // The same marks and answer as walk_listed.
    bool mark_listed(Node*& cursor, TextView zone, TextView value) {
        Node* first = nullptr;
        uint32_t number = 0;
        if (as_number(value, number)) {
            for (size_t i = numbered_.first_from(number); i < numbered_.size() && numbered_[i].number == number; ++i)
                mark_match<Node, Text>(node_at(numbered_[i].order), zone, value, first);
        } else if (slot_count_ > 0) {
            const uint32_t hash = value_hash(value);
            if (may_hold(hash))
                for (size_t i = slot_of(hash); slots_[i].number != 0; i = following(i))
                    if (slots_[i].hash == hash) mark_match<Node, Text>(node_at(slots_[i].number - 1u), zone, value, first);
        }
        cursor = first;
        return first != nullptr;
    }

private:
    // The hash beside the node's number, so that a probe past other values
    // never touches their nodes. The number is the node's `order` plus
    // one: 0 marks a free slot.
    struct Slot {
        uint32_t hash;
        platform::uword number;
    };

    static Node* node_at(platform::uword order) { return static_cast<Node*>(entry_node(order)); }

    // A bit a hash, of the hash's top bits: one bit in eight or fewer is
    // set, so that most of the values a list holds that no entry names are
    // turned away here, in a table small enough to stay in the cache,
    // without a probe of the large one.
    bool may_hold(uint32_t hash) const {
        const uint32_t bit = hash >> filter_shift_;
        return (filter_[bit / 32] >> (bit % 32) & 1u) != 0;
    }

    // The slot from the hash's low bits (the filter takes its top ones),
    // scaled to a table of any size.
    size_t slot_of(uint32_t hash) const {
        const uint32_t turned = hash << 16 | hash >> 16;
        return static_cast<size_t>((uint64_t{turned} * slot_count_) >> 32);
    }

    size_t following(size_t i) const { return i + 1 == slot_count_ ? 0 : i + 1; }

    bool build(const Node* start, const Node* end) {
        // The numbers between the first node and the last: the list's
        // length, or more where the lists were read in turns.
        const size_t count = start == nullptr ? 0 : end->order - start->order + 1u;
        if (!numbered_.start(count)) return false;
        size_t others = 0;
        for (const Node* node = start; node != nullptr; node = node->next) {
            uint32_t number = 0;
            if (as_number(value_of<Node, Text>(*node), number)) {
                numbered_.add(number, node->order);
            } else {
                ++others;
            }
        }
        slot_count_ = 0;
        return numbered_.finish() && (others == 0 || hash_others(start, others));
    }

    bool hash_others(const Node* start, size_t count) {
        slot_count_ = count + count / 2 + 16;  // at most two thirds full: short probes
        size_t filter_bits = 256;
        while (filter_bits < 8 * count) filter_bits *= 2;  // 8 bits an entry or more
        slots_ = static_cast<Slot*>(platform::allocate(slot_count_ * sizeof(Slot)));
        filter_ = static_cast<uint32_t*>(platform::allocate(filter_bits / 8));
        if (slots_ == nullptr || filter_ == nullptr) return false;  // memory the run will not get back anyway
        filter_shift_ = 32;
        for (size_t bits = 1; bits < filter_bits; bits *= 2) --filter_shift_;
        for (size_t i = 0; i < slot_count_; ++i) slots_[i] = Slot{0, 0};
        for (size_t i = 0; i < filter_bits / 32; ++i) filter_[i] = 0;
        // The nodes go in in list order, each some nodes after its slot was
        // asked for: in a large table nearly every slot is a cache miss,
        // and this way the misses overlap.
        constexpr size_t ahead = 16;
        Slot waiting[ahead];
        size_t hashed = 0;
        for (const Node* node = start; node != nullptr; node = node->next) {
            const TextView value = value_of<Node, Text>(*node);
            uint32_t number = 0;
            if (as_number(value, number)) continue;
            if (hashed >= ahead) put(waiting[hashed % ahead]);
            const uint32_t hash = value_hash(value);
            __builtin_prefetch(&slots_[slot_of(hash)], 1);
            waiting[hashed % ahead] = Slot{hash, static_cast<platform::uword>(node->order + 1u)};
            ++hashed;
        }
        for (size_t i = hashed > ahead ? hashed - ahead : 0; i < hashed; ++i) put(waiting[i % ahead]);
        return true;
    }

    void put(Slot slot) {
        size_t i = slot_of(slot.hash);
        while (slots_[i].number != 0) i = following(i);
        slots_[i] = slot;
        const uint32_t bit = slot.hash >> filter_shift_;
        filter_[bit / 32] |= uint32_t{1} << (bit % 32);
    }

    const Node* indexed_start_ = nullptr;
    const Node* indexed_end_ = nullptr;
    bool ready_ = false;
    NumberedEntries numbered_;
    Slot* slots_ = nullptr;
    size_t slot_count_ = 0;  // 0 where every entry is numbered
    uint32_t* filter_ = nullptr;
    unsigned filter_shift_ = 32;
};

ListIndex<netnames, &netnames::net> net_index;
ListIndex<regionnames, &regionnames::region> region_index;
ListIndex<rgninames, &rgninames::region> regioni_index;

template <class Node, Entry Node::*Text>
bool mark_listed(ListIndex<Node, Text>& index, Node* start, Node* end, Node*& cursor, TextView zone,
                 TextView value) {
    if (platform::index_include_lists && index.ready_for(start, end))
        return index.mark_listed(cursor, zone, value);
    return walk_listed<Node, Text>(start, cursor, zone, value);
}

// The records in big blocks are copied near a batch at a time.
constexpr platform::uword record_batch = 32;

// walk_listed over the records of `list`: only those whose key is the
// value's are read.
bool records_listed(EntryList list, TextView zone, TextView value) {
    bool listed = false;
    const uint8_t key = entry_key(list, value);
    for (platform::uword at = entry_records.find(key, 0); at < entry_records.size();
         at = entry_records.find(key, static_cast<platform::uword>(at + 1))) {
        EntryRecord record;
        entry_records.read(at, &record, 1);
        if (record.list != list || !matches<EntryRecord, &EntryRecord::text>(record, zone, value)) continue;
        listed = true;
        if (!record.found) entry_records.mark_found(at);
    }
    return listed;
}

TextView keyword_of(EntryList list) {
    switch (list) {
        case EntryList::net: return net_keyword;
        case EntryList::region: return region_keyword;
        case EntryList::regioni: return regioni_keyword;
    }
    return net_keyword;
}

// The records are in the control file's order already.
// An entry as the report shows it: in quotes where it holds a blank (a
// trailing one is easy to write and hard to see), and with a hint where it
// is written as a node's address. False where it shows as it stands.
using ShownEntry = FixedText<Entry::capacity + 40>;

bool shown_entry(TextView keyword, TextView entry, ShownEntry& shown) {
    bool blank = false, address = false;
    for (size_t i = 0; i < entry.size; ++i) {
        blank = blank || entry[i] == ' ' || entry[i] == '\t';
        address = address || entry[i] == '/';
    }
    if (!blank && !address) return false;
    shown.assign(blank ? TextView("\"") : TextView());
    shown.append(entry);
    if (blank) shown.push_back('"');
    if (address)
        shown.append(equal_exact(keyword, net_keyword) ? TextView(" (a net is written Z:N or N)")
                                                      : TextView(" (a region is written Z:R or R)"));
    return true;
}

// Tells one entry the source never carried: `again` where the entry before
// was a net told as it stands. True where this one was too.
bool tell_unfound(BulkWarnings& report, TextView source_name, TextView keyword, TextView entry, bool again) {
    ShownEntry shown;
    const bool decorated = shown_entry(keyword, entry, shown);
    if (platform::index_include_lists && again && !decorated) {
        report.warn_again(entry);
    } else {
        report.warn(source_name, keyword, decorated ? TextView(shown) : entry);
    }
    return !decorated;
}

size_t report_unfound_records(TextView source_name, BulkWarnings& report) {
    EntryRecord batch[record_batch];
    size_t unfound = 0;
    const platform::uword size = entry_records.size();
    for (platform::uword first = 0; first < size; first = static_cast<platform::uword>(first + record_batch)) {
        const platform::uword count = size - first < record_batch ? static_cast<platform::uword>(size - first) : record_batch;
        entry_records.read(first, batch, count);
        for (platform::uword i = 0; i < count; ++i) {
            if (batch[i].found) continue;
            tell_unfound(report, source_name, keyword_of(batch[i].list), batch[i].text, false);
            ++unfound;
        }
    }
    return unfound;
}

}  // namespace

bool net_listed(TextView zone, TextView value) {
    if (platform::entries_in_big_blocks) return records_listed(EntryList::net, zone, value);
    return mark_listed(net_index, nets_start, nets_end, nets, zone, value);
}
bool region_listed(TextView zone, TextView value) {
    if (platform::entries_in_big_blocks) return records_listed(EntryList::region, zone, value);
    return mark_listed(region_index, regions_start, regions_end, regions, zone, value);
}
bool regioni_listed(TextView zone, TextView value) {
    if (platform::entries_in_big_blocks) return records_listed(EntryList::regioni, zone, value);
    return mark_listed(regioni_index, regnis_start, regnis_end, regnis, zone, value);
}

bool net_listed_by_walk(TextView zone, TextView value) {
    return walk_listed<netnames, &netnames::net>(nets_start, nets, zone, value);
}

size_t report_unfound_entries(TextView source_name) {
    BulkWarnings report(not_found_check == NotFoundCheck::require ? "Error, not found in %s: %s %s\n"
                                                                   : "Warning, not found in %s: %s %s\n");
    if constexpr (platform::entries_in_big_blocks) return report_unfound_records(source_name, report);
    // Each list is in the file's order; the three are merged by `order`.
    constexpr platform::uword none = static_cast<platform::uword>(~0u);
    const netnames* net = nets_start;
    const regionnames* region = regions_start;
    const rgninames* regioni = regnis_start;
    size_t unfound = 0;
    for (;;) {
        const platform::uword b = region != nullptr ? region->order : none;
        const platform::uword c = regioni != nullptr ? regioni->order : none;
        // The nets before the next entry of the other two lists in one run:
        // a long control file is most likely a long list of nets.
        bool again = false;  // the report before was of a net too
        for (const platform::uword next_other = b < c ? b : c; net != nullptr && net->order < next_other; net = net->next) {
            if (net->found) continue;
            again = tell_unfound(report, source_name, net_keyword, net->net, again);
            ++unfound;
        }
        if (b == none && c == none) return unfound;
        if (b < c) {
            if (!region->found) {
                tell_unfound(report, source_name, region_keyword, region->region, false);
                ++unfound;
            }
            region = region->next;
        } else {
            if (!regioni->found) {
                tell_unfound(report, source_name, regioni_keyword, regioni->region, false);
                ++unfound;
            }
            regioni = regioni->next;
        }
    }
}
