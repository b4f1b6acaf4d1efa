#include "line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CALC_CRC.h"
#include "crc16.h"
#include "platform.h"
#include "support.h"

namespace {

using platform::hosted::clean_line_max;
using platform::hosted::clean_run_with;
using platform::hosted::CleanRun;
using platform::hosted::LineStops;
using platform::hosted::ScanMethod;

const std::string keyword_letters = "zZrRhH";
const LineStops keyword_stops("zZrRhH");

constexpr ScanMethod all_methods[] = {ScanMethod::portable, ScanMethod::sse2, ScanMethod::avx2, ScanMethod::avx512};
const char* name_of(ScanMethod m) {
    switch (m) {
        case ScanMethod::portable: return "portable";
        case ScanMethod::sse2: return "SSE2";
        case ScanMethod::avx2: return "AVX2";
        case ScanMethod::avx512: return "AVX-512";
        case ScanMethod::avx2_narrow: return "AVX2 in 32-byte chunks";
        case ScanMethod::sse2_narrow: return "SSE2 in 32-byte chunks";
    }
    return "?";
}

// The rule written out line by line, the way a reader of the rule would:
// lines copied as bytes are clean (see CleanRun); lines only passed over
// may hold anything past their first byte but a CR that is not their last
// byte before the LF, or a Ctrl-Z. `stops_at(start)` tells whether the line
// at s[start] stops the run by how it begins.
template <class StopsAt>
CleanRun rule_run(const std::string& s, bool skipping, StopsAt stops_at) {
    CleanRun run;
    for (size_t start = 0;;) {
        const size_t lf = s.find('\n', start);
        if (lf == std::string::npos) break;
        std::string line = s.substr(start, lf - start);
        const bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        bool good = line.size() <= clean_line_max && line.find('\r') == std::string::npos &&
                    line.find('\x1A') == std::string::npos;
        if (!skipping) {
            good = good && (line.empty() || line.back() != ' ');
            for (char c : line) good = good && c != 0 && static_cast<unsigned char>(c) < 0x80;
        }
        if (!good || stops_at(start)) break;
        run.lines += 1;
        run.lf_only += !crlf;
        start = lf + 1;
        run.bytes = start;
    }
    return run;
}

CleanRun reference(const std::string& s, const std::string& stops) {
    return rule_run(s, false, [&](size_t start) { return stops.find(s[start]) != std::string::npos; });
}

size_t skip_reference(const std::string& s, const std::string& stops) {
    return rule_run(s, true, [&](size_t start) { return stops.find(s[start]) != std::string::npos; }).bytes;
}

std::string show(const CleanRun& r) {
    return std::to_string(r.bytes) + " bytes, " + std::to_string(r.lines) + " lines, " + std::to_string(r.lf_only) +
           " LF only";
}

// Every method the processor has agrees with the reference on `input`.
void expect_all_methods_agree(const std::string& input, const std::string& what,
                              const std::string& stops = keyword_letters) {
    const LineStops stop_bytes(stops.data(), stops.size());
    const std::string expected = show(reference(input, stops));
    for (ScanMethod m : all_methods) {
        if (!platform::hosted::scan_method_supported(m)) continue;
        ASSERT_EQ(show(clean_run_with(m, input.data(), input.size(), stop_bytes)), expected)
            << name_of(m) << ", stops \"" << stops << "\", on " << what;
    }
    EXPECT_EQ(show(platform::hosted::clean_run(input.data(), input.size(), stop_bytes)), expected) << what;
}

// A skip run's flags against its lines: `plain_with_crs` just where none
// of them holds a byte from 0x80 up or a blank before its end, and `plain`
// only where none ends in a bare LF either.
void expect_flags_hold(const std::string& input, const platform::hosted::SkipRun& run, const std::string& what) {
    const std::string lines = input.substr(0, run.bytes);
    const bool high = std::any_of(lines.begin(), lines.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    bool blank_end = false, bare_lf = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != '\n') continue;
        const bool cr = i > 0 && lines[i - 1] == '\r';
        bare_lf = bare_lf || !cr;
        const size_t text_end = cr ? i - 1 : i;
        blank_end = blank_end || (text_end > 0 && lines[text_end - 1] == ' ');
    }
    EXPECT_EQ(run.plain_with_crs, !(high || blank_end)) << "plain but for CRs: " << what;
    EXPECT_FALSE(run.plain && (high || blank_end || bare_lf)) << "plain, yet altered: " << what;
    EXPECT_FALSE(run.plain && !run.plain_with_crs) << what;
}

// Every method skips to `expected` and tells alike whether the run is its
// own normalised form, with CRs or without, as its lines show.
void expect_methods_skip_to(const std::string& input, const LineStops& stops, size_t expected,
                            const std::string& what) {
    const platform::hosted::SkipRun portable =
        platform::hosted::skip_run_with(ScanMethod::portable, input.data(), input.size(), stops);
    expect_flags_hold(input, portable, what);
    for (ScanMethod m : all_methods) {
        if (!platform::hosted::scan_method_supported(m)) continue;
        const platform::hosted::SkipRun run = platform::hosted::skip_run_with(m, input.data(), input.size(), stops);
        ASSERT_EQ(run.bytes, expected) << name_of(m) << " skipping, " << what;
        ASSERT_EQ(run.plain, portable.plain) << name_of(m) << " skipping, " << what;
        ASSERT_EQ(run.plain_with_crs, portable.plain_with_crs) << name_of(m) << " skipping, " << what;
    }
    // The 32-bit build's skips look at fewer bytes past the run's end: their
    // flags may be plain where the others err, never the other way, and
    // must hold for the run's own lines.
    for (ScanMethod m : {ScanMethod::sse2_narrow, ScanMethod::avx2_narrow}) {
        if (!platform::hosted::scan_method_supported(m)) continue;
        const platform::hosted::SkipRun narrow = platform::hosted::skip_run_with(m, input.data(), input.size(), stops);
        ASSERT_EQ(narrow.bytes, expected) << name_of(m) << " skipping, " << what;
        EXPECT_TRUE(narrow.plain || !portable.plain) << name_of(m) << " skipping, " << what;
        expect_flags_hold(input, narrow, std::string(name_of(m)) + " skipping, " + what);
    }
}

// The same for skipping, with any set of stop bytes.
void expect_all_methods_skip_alike(const std::string& input, const std::string& stops, const std::string& what) {
    const LineStops stop_bytes(stops.data(), stops.size());
    const size_t expected = skip_reference(input, stops);
    expect_methods_skip_to(input, stop_bytes, expected, "stops \"" + stops + "\", on " + what);
    EXPECT_EQ(platform::hosted::skip_run(input.data(), input.size(), stop_bytes).bytes, expected) << what;
}

const platform::TextView keyword_word_list[] = {"zone", "region", "host"};
const LineStops keyword_words(platform::StopWords{keyword_word_list, 3});

// Whether the line at s[start] stops a run under the keyword words: a whole
// word begins it, letters in either case, or the data ends before that can
// be told.
bool word_stops(const std::string& s, size_t start,
                const std::vector<std::string>& words = {"zone", "region", "host"}) {
    for (const std::string& word : words) {
        const size_t n = word.size();
        if ((s[start] | 0x20) != word[0]) continue;
        if (s.size() - start < n) return true;
        size_t i = 1;
        while (i < n && (s[start + i] | 0x20) == word[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// The line rules above with the stop-word test in place of the stop bytes.
CleanRun reference_by_words(const std::string& s, bool skipping) {
    return rule_run(s, skipping, [&](size_t start) { return word_stops(s, start); });
}

// Skipping by stop words: every method ends the run where the rule does
// and tells alike whether it is its own normalised form.
void expect_skip_by_words_alike(const std::string& input, const LineStops& stops, const std::vector<std::string>& words,
                                const std::string& what) {
    const size_t expected = rule_run(input, true, [&](size_t start) { return word_stops(input, start, words); }).bytes;
    expect_methods_skip_to(input, stops, expected, what);
}

void expect_words_skip_alike(const std::string& input, const std::string& what) {
    expect_skip_by_words_alike(input, keyword_words, {"zone", "region", "host"}, what);
}

void expect_words_agree(const std::string& input, const std::string& what) {
    const std::string expected = show(reference_by_words(input, false));
    for (ScanMethod m : all_methods) {
        if (!platform::hosted::scan_method_supported(m)) continue;
        ASSERT_EQ(show(clean_run_with(m, input.data(), input.size(), keyword_words)), expected) << name_of(m) << ", " << what;
    }
    expect_words_skip_alike(input, what);
}

// Copying, and skipping by the keyword letters and by the keyword words.
void expect_all_methods_agree_both_ways(const std::string& input, const std::string& what) {
    expect_all_methods_agree(input, what);
    expect_all_methods_skip_alike(input, keyword_letters, what);
    expect_words_skip_alike(input, what);
}

TEST(CleanRun, StopsAtTheFirstLineThatCannotBeCopiedAsBytes) {
    const std::string l252(clean_line_max, 'a');
    struct Case {
        std::string input;
        size_t bytes, lines, lf_only;
    } cases[] = {
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},  // no line end: not a whole line
        {"abc\r\n", 5, 1, 0},
        {"abc\n", 4, 1, 1},
        {"\r\n\n", 3, 2, 1},
        {"abc\t\r\n", 6, 1, 0},  // a tab stays in the CRC as it stays on disk
        {"a\r\nb\rc\r\n", 3, 1, 0},
        {"a\r\nb\r\r\n", 3, 1, 0},
        {"a\r\nb\r", 3, 1, 0},
        {"a\r\nb \r\n", 3, 1, 0},
        {"a\r\nb \n", 3, 1, 0},
        {"a\r\n \r\n", 3, 1, 0},
        {"a\r\nb\x1A\r\n", 3, 1, 0},
        {std::string("a\r\nb\0\r\n", 7), 3, 1, 0},
        {"a\r\nb\xE9\r\n", 3, 1, 0},
        {"a\r\nHost,1\r\n", 3, 1, 0},
        {"a\r\nhost,1\r\n", 3, 1, 0},
        {"a\r\nzonexyz\r\n", 3, 1, 0},
        {"a\r\nRegion,1\r\n", 3, 1, 0},
        {"Zone,1\r\n", 0, 0, 0},
        {"a\r\n,Host\r\nPvt,2\r\nHub,1\r\n", 17, 3, 0},  // the first byte alone decides
        {l252 + "\r\n" + l252 + "\n", 2 * clean_line_max + 3, 2, 1},
        {"a\r\n" + l252 + "a\r\n", 3, 1, 0},
        {"a\r\n" + l252 + "aa\r\n", 3, 1, 0},
        {"a\r\n" + std::string(70000, 'x') + "\r\nb\r\n", 3, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string expected = show(CleanRun{c.bytes, c.lines, c.lf_only});
        ASSERT_EQ(show(reference(c.input, keyword_letters)), expected) << "the reference, on " << c.input.substr(0, 40);
        expect_all_methods_agree(c.input, c.input.substr(0, 40));
    }
}

TEST(SkipRun, PassesOverWhatOnlyACopyMustAvoid) {
    const std::string l252(clean_line_max, 'a');
    struct Case {
        std::string input;
        size_t bytes;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"abc\r\nd\n", 7},
        {"a \r\nb  \n \r\n", 11},                                   // blanks before the end
        {std::string("a\0b\r\n\0\r\n", 8), 8},                       // NULs, one beginning a line
        {"\xE9t\xE9\r\n,\x80\xFF\n", 9},                              // bytes from 0x80 up
        {"a\r\nb\rc\r\n", 3},                                        // a CR alone
        {"a\r\nb\r\r\n", 3},
        {"a\r\n\rHost\r\n", 3},                                      // the read drops the CR: a Host line
        {"a\r\nb\r", 3},
        {"a\r\nb\x1A\r\n", 3},                                       // the data ends there
        {"a\r\n\x1A", 3},
        {"a\r\nHost,1\r\n", 3},
        {"a\r\nzone\r\n", 3},
        {"a\r\nRegion\r\n", 3},
        {"[\r\n{\r\n:\r\nJ\r\nY\r\n\x5A\r\n", 15},                 // neighbours of the stop letters, then 'Z'
        {"\xFA\r\n\xDA\r\n\xF2\r\nz\r\n", 9},                         // 'z' and 'Z' with 0x80 set
        {l252 + "\r\n" + l252 + "\n", 2 * clean_line_max + 3},
        {"a\r\n" + l252 + "a\r\n", 3},                                // 253 characters: two pieces
        {"a\r\n" + l252 + "a\n", 3},
        {"a\r\n" + std::string(70000, 'x') + "\r\nb\r\n", 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(skip_reference(c.input, keyword_letters), c.bytes) << "the reference, on " << c.input.substr(0, 40);
        expect_all_methods_skip_alike(c.input, keyword_letters, c.input.substr(0, 40));
        // The same after node lines enough for a word's test to look ahead.
        expect_words_skip_alike(std::string(3, ',') + "1\r\n" + std::string(100, 'n') + "\r\n" + c.input,
                                "words, " + c.input.substr(0, 40));
    }
}

// Every byte value at a line start, at every place in a chunk, against stop
// sets that fold by case, that do not, and whose keys share low bits or lie
// above 0x80: the quicker stop tests must let no other byte in.
TEST(LineStops, StopTestIsExactForEveryByteAndStopSetBothWays) {
    const std::string sets[] = {"zZrRhH", "zZrRh", "[{", "Z", "aq", "aAqQ", std::string("\0 ", 2), "\xE9\xC9",
                                "\xE9", "aAbBcCdD", "", "\x1A:"};
    for (const std::string& stops : sets) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const char b = static_cast<char>(byte);
            if (b == '\n' || b == '\r' || b == '\x1A') continue;  // line ends and data end have their own rules
            std::string input;
            for (size_t at = 0; at < 70; ++at) input += std::string(at % 7, 'x') + "\n" + b + "\n";
            const std::string what = "byte " + std::to_string(byte);
            expect_all_methods_skip_alike(input, stops, what);
            expect_all_methods_skip_alike(std::string(1, b) + "\n", stops, what + " first");
            // Copied as bytes, each line ends in CR LF, as clean lines do.
            std::string crlf;
            for (size_t at = 0; at < 70; ++at) crlf += std::string(at % 7, 'x') + "\r\n" + b + "\r\n";
            expect_all_methods_agree(crlf, what, stops);
            expect_all_methods_agree(std::string(1, b) + "\r\n", what + " first", stops);
        }
    }
    const LineStops keyword(keyword_letters.data(), keyword_letters.size());
    EXPECT_EQ(keyword.fold(), 0x20) << "the keyword letters come in case pairs";
    EXPECT_EQ(keyword.key_count(), 3u);
    EXPECT_TRUE(keyword.by_low_bits()) << "z, r and h differ in their low bits";
}

TEST(CleanRun, FindsEveryFaultAtEveryPlaceAroundChunkBoundaries) {
    const std::string faults[] = {"Host,1\r\n", "region\r\n", "z\r\n", "\x1A\r\n", std::string("\0\r\n", 3),
                                  "\x80\r\n",  " \r\n",     "a \r\n", "a\r\r\n", "a\rb\r\n",
                                  "\r",        "\r\n",      "\n",     std::string(253, 'q') + "\r\n",
                                  "[\r\n",     "{a\r\n",     "\xFA\r\n", "\rHost\r\n", std::string(252, 'q') + "\r\n",
                                  "a\x1A\n",   ",\xE9\0 \n"};
    for (const std::string& fault : faults)
        for (size_t at = 0; at < 200; ++at) {
            // Clean lines filling exactly `at` bytes, then the fault, then
            // more clean lines.
            std::string input;
            while (input.size() < at) {
                const size_t left = at - input.size();
                const size_t text = left >= 2 ? std::min<size_t>(left - 2, 40) : 0;
                input += left == 1 ? "\n" : std::string(text, 'n') + "\r\n";
            }
            input += fault + "after\r\nlines\n";
            expect_all_methods_agree_both_ways(input, "fault " + fault.substr(0, 8) + " at " + std::to_string(at));
        }
}

// Random text-file bytes: mostly short node lines, with the lines and bytes
// that spoil a run mixed in at a rate that varies from input to input.
class RandomList {
public:
    explicit RandomList(unsigned seed) : random_(seed) {}

    std::string input() {
        noise_ = std::uniform_real_distribution<double>(0, 0.02)(random_);
        keyword_rate_ = std::uniform_real_distribution<double>(0, 0.3)(random_);
        std::string out;
        const int lines = static_cast<int>(random_() % 300);
        for (int i = 0; i < lines; ++i) out += line();
        return out;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    size_t length() {
        const unsigned pick = random_() % 1000;
        if (pick < 2) return 65536 + random_() % 2000;
        if (pick < 150) return clean_line_max - 2 + random_() % 5;  // 250 to 254
        if (pick < 200) return random_() % 400;
        return random_() % 80;
    }

    char byte() {
        static const char spoilers[] = {' ', '\t', '\r', '\x1A', '\0', '\x80', '\xFF', '\xE9'};
        if (chance(noise_)) return spoilers[random_() % sizeof spoilers];
        static const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,_-";
        return plain[random_() % (sizeof plain - 1)];
    }

    std::string line() {
        static const char* const keywords[] = {"Host,", "Region,", "Zone,", "hub,", "Pvt,", ",", ";"};
        std::string text = chance(keyword_rate_) ? keywords[random_() % 7] : "";
        for (size_t n = length(); text.size() < n;) text += byte();
        if (chance(noise_ * 5)) text += ' ';
        const unsigned end = random_() % 100;
        if (end < 70) return text + "\r\n";
        if (end < 95) return text + "\n";
        if (end < 98 && chance(noise_ * 50)) return text + "\r";
        return text + "\n";
    }

    std::mt19937 random_;
    double noise_ = 0;
    double keyword_rate_ = 0;
};

TEST(CleanRun, AgreesWithTheRuleOnRandomLists) {
    RandomList lists(21);
    size_t runs_with_lines = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::string input = lists.input();
        expect_all_methods_agree_both_ways(input, "random list " + std::to_string(trial));
        if (reference(input, keyword_letters).lines > 3) ++runs_with_lines;
    }
    EXPECT_GT(runs_with_lines, 100u) << "the inputs should give runs worth checking";
}

// The lines of `bytes` as the core reads them: text mode, pieces of at most
// 253 characters.
std::vector<std::string> lines_as_read(const std::string& bytes) {
    testing_support::TempDir dir;
    testing_support::write_bytes(dir / "list", bytes);
    const std::string name = (dir / "list").string();
    platform::File* file = platform::open_file(platform::TextView(name.data(), name.size()), platform::Access::read_text);
    std::vector<std::string> lines;
    char buffer[list_line_max + 1];
    size_t length = 0;
    while (platform::read_line(file, buffer, list_line_max, length) == platform::ReadResult::line)
        lines.emplace_back(buffer, length);
    platform::close_file(file);
    return lines;
}

// A skip run read by the line reader: one piece a line, ending in its line
// feed, none beginning with a stop byte, and the reader just past the run.
TEST(SkipRun, TheLineReaderReadsItsLinesInOnePieceEach) {
    RandomList lists(41);
    size_t lines_seen = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const std::string input = lists.input();
        const std::string bytes =
            input.substr(0, platform::hosted::skip_run(input.data(), input.size(), keyword_stops).bytes);
        const std::vector<std::string> pieces = lines_as_read(bytes);
        ASSERT_EQ(pieces.size(), static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'))) << trial;
        for (const std::string& piece : pieces) {
            ASSERT_EQ(piece.back(), '\n') << trial;
            ASSERT_EQ(keyword_letters.find(piece[0]), std::string::npos) << trial << ": " << piece;
        }
        lines_seen += pieces.size();
    }
    EXPECT_GT(lines_seen, 500u) << "the runs should hold lines worth reading";
}

// The run as a text file writes it back: every line ending in CR LF.
std::string as_written(const std::string& run) {
    std::string out;
    for (char c : run) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

TEST(CleanRun, ItsBytesAsWrittenCarryTheCrcOfItsNormalisedLines) {
    RandomList lists(31);
    for (int trial = 0; trial < 400; ++trial) {
        const std::string input = lists.input();
        const CleanRun run = platform::hosted::clean_run(input.data(), input.size(), keyword_stops);
        const std::string bytes = input.substr(0, run.bytes);
        const std::vector<std::string> lines = lines_as_read(bytes);
        ASSERT_EQ(lines.size(), run.lines) << "each line of a run is read in one piece";

        platform::uword crc = 0;
        std::string written;
        for (const std::string& text : lines) {
            written += as_written(text);
            CrcLine line;
            line.assign(platform::TextView(text.data(), text.size()));
            crc = crcstr(line, crc);
        }
        const std::string disk = as_written(bytes);
        ASSERT_EQ(written, disk) << "the lines written back one by one are the run's bytes";
        ASSERT_EQ(platform::hosted::crc16_block(0, disk.data(), disk.size()), crc & 0xFFFFu) << "trial " << trial;
        if (run.lf_only == 0) {
            ASSERT_EQ(disk, bytes);
        }
    }
}

// ---- Stop words: a line stops a run only where the whole word begins it ----

// Hub and Hold lines begin with the letter of Host but pass; every byte value
// in every place of each word, with the line start at every place in a chunk.
TEST(StopWords, EveryByteAfterALineStartAgreesWithTheWordRule) {
    const std::vector<std::string> words = {"Zone", "Region", "Host", "host", "ZONE"};
    for (const std::string& word : words)
        for (size_t k = 1; k < word.size(); ++k)
            for (unsigned byte = 0; byte < 256; ++byte) {
                if (byte == '\n' || byte == '\r' || byte == 0x1A) continue;
                std::string line = word;
                line[k] = static_cast<char>(byte);
                line += ",1,Name\r\n";
                std::string input;
                for (size_t at = 0; at < 70; ++at) input += std::string(at % 9, 'x') + "\r\n" + line;
                expect_words_agree(input, word + " with byte " + std::to_string(byte) + " at " + std::to_string(k));
            }
    const std::string mix = "Hub,1,H\r\nHold,2,H\r\nhUB,3\r\nHo\r\nH\r\nRe\r\nZon\r\nzonE,1\r\n,4,after\r\n";
    EXPECT_EQ(reference_by_words(mix, false).lines, 7u) << "Hub, Hold and cut words pass; the Zone line stops";
    expect_words_agree(mix, "the Hub and Hold mix");
    // A word cut by the end of the data stops the run: the line reader decides it.
    expect_words_agree(",1\r\nHo", "a word cut by the end");
    expect_words_agree(",1\r\nHost", "a whole word at the end");
}

// Word sets whose words share a first letter, agree or not on the second,
// or are a letter long: each method tells their lines apart as the rule
// does, over lines that begin with every pair of letters that matter.
TEST(StopWords, OtherWordSetsAgreeWithTheirRule) {
    struct Set {
        std::vector<std::string> words;
        bool by_second_letter;
    } sets[] = {{{"host", "hold"}, true}, {{"host", "hub", "zone"}, false}, {{"h", "zone"}, false},
                {{"zone", "region", "host"}, true}, {{"aa", "ab"}, false}, {{"down", "pvt", "hub", "hold"}, false}};
    const std::string letters = "hHoOuUsSzZrReEdDpPaAbB";
    for (const Set& set : sets) {
        std::vector<platform::TextView> views;
        for (const std::string& word : set.words) views.emplace_back(word.data(), word.size());
        const LineStops stops(platform::StopWords{views.data(), views.size()});
        std::string what = "words";
        for (const std::string& word : set.words) what += " " + word;
        EXPECT_EQ(stops.by_second_letter(), set.by_second_letter) << what;
        for (char first : letters)
            for (char second : letters) {
                std::string input;
                for (size_t at = 0; at < 70; ++at)
                    input += std::string(at % 9, 'x') + "\r\n" + first + second + (at % 2 ? "st" : "ld") + ",1\r\n";
                expect_skip_by_words_alike(input, stops, set.words, what + ", lines " + first + second);
            }
    }
}

TEST(StopWords, AgreeWithTheWordRuleOnRandomLists) {
    RandomList lists(51);
    for (int trial = 0; trial < 600; ++trial) expect_words_agree(lists.input(), "random list " + std::to_string(trial));
}

// What the platform counts into the source's CRCs, whether the line reader
// or the fast path (copying or passing over) takes the lines, is what
// counting each piece as read gives.
platform::CrcPair counted_by_the_reader(const std::string& bytes) {
    platform::CrcPair pair;
    const std::vector<std::string> pieces = lines_as_read(bytes);
    size_t first = 0;
    while (first < pieces.size() && pieces[first].back() != '\n') ++first;  // the first line, in pieces
    for (size_t i = first + 1; i < pieces.size(); ++i)
        count_source_line(pair, platform::TextView(pieces[i].data(), pieces[i].size()));
    return pair;
}

platform::CrcPair counted_by_the_platform(const std::string& bytes, std::mt19937& random) {
    testing_support::TempDir dir;
    testing_support::write_bytes(dir / "list", bytes);
    const std::string name = (dir / "list").string();
    platform::File* file = platform::open_file(platform::TextView(name.data(), name.size()), platform::Access::read_text);
    const std::string target = (dir / "SHORT").string();
    platform::OutputStatus status{};
    platform::Output* output = platform::create_output(platform::TextView(target.data(), target.size()), 46, status);
    platform::CrcPair pair;
    char buffer[list_line_max + 1];
    size_t length = 0;
    bool counting = false;
    platform::uword crc = 0;
    static const platform::TextView words[] = {"zone", "region", "host"};
    for (;;) {
        if (counting && random() % 3 != 0) {
            platform::pass_clean_lines(file, random() % 2 ? output : nullptr, crc, platform::StopWords{words, 3});
        }
        if (platform::read_line(file, buffer, list_line_max, length) != platform::ReadResult::line) break;
        if (!counting && buffer[length - 1] == '\n') counting = platform::count_source_crc(file, &pair);
    }
    platform::close_file(file);
    platform::discard_output(output);
    return pair;
}

TEST(SourceCrc, ThePlatformCountsAsTheReaderWouldEitherWay) {
    RandomList lists(61);
    std::mt19937 random(62);
    size_t differing = 0;
    size_t spanning = 0;  // lists over more than two blocks of the source's buffer
    for (int trial = 0; trial < 150; ++trial) {
        std::string input = ";A header : 00000\r\n";
        // Some lists span several blocks of the source's buffer.
        const int parts = trial % 15 == 0 ? 100 : 1;
        for (int part = 0; part < parts; ++part) input += lists.input();
        if (parts > 1) spanning += input.size() > 2 * 256 * 1024;
        const platform::CrcPair expected = counted_by_the_reader(input);
        const platform::CrcPair got = counted_by_the_platform(input, random);
        ASSERT_EQ(got.as_read & 0xFFFFu, expected.as_read & 0xFFFFu) << "trial " << trial;
        ASSERT_EQ(got.normalised & 0xFFFFu, expected.normalised & 0xFFFFu) << "trial " << trial;
        differing += expected.as_read != expected.normalised;
    }
    EXPECT_GT(differing, 30u) << "the lists should hold lines that normalising changes";
    EXPECT_GE(spanning, 5u) << "the lists should cross the buffer's refills";
}

// The count alone, settled at any place (inside a line too, as at a refill
// of the source's buffer): the clean lines it takes a line at a time, bare
// line feeds among them, count as the reader's pieces do.
TEST(SourceCrc, ACountSettledAnywhereAgreesWithTheReader) {
    RandomList lists(63);
    std::mt19937 random(64);
    for (int trial = 0; trial < 300; ++trial) {
        // Lines of blanks only, and blanks before either end, among the rest.
        static const char* const edges[] = {" \r\n", "   \n", "a \r\n", "b  \n", "\r\n", "\n", "\xE9 \r\n"};
        std::string input = ";A header : 00000\r\n";
        for (int i = 0; i < 4; ++i) input += edges[random() % 7] + lists.input();
        std::replace(input.begin(), input.end(), '\x1A', 'z');  // the reader's end of file
        const platform::CrcPair expected = counted_by_the_reader(input);
        platform::CrcPair got;
        platform::hosted::SourceCount count;
        size_t pos = input.find('\n') + 1;
        count.begin(&got, pos);
        while (pos < input.size()) {
            pos += 1 + random() % (random() % 2 ? 40 : 700);
            if (pos > input.size()) pos = input.size();
            count.settle(input.data(), pos);
        }
        count.finish();
        ASSERT_EQ(got.as_read & 0xFFFFu, expected.as_read & 0xFFFFu) << "trial " << trial;
        ASSERT_EQ(got.normalised & 0xFFFFu, expected.normalised & 0xFFFFu) << "trial " << trial;
    }
}

}  // namespace
