// The game's manifest data (manifest/) checked for its own consistency, without any
// cartridge: file A's entries, pieces and sites; its counts by range; the cartridge facts
// against the manifest and the expectations; the page statistics of the dispatch tables
// (every row accounts for 256 addresses, the totals are the sums of the rows); the
// outcomes at one address agree with each other; the banked entry functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exec/isa.h"
#include "support/cartridge.h"

namespace {

// ---------------------------------------------------------------------------
// Reading the line-based files: tokens before '#', the comment after it.

struct Line {
    std::string file;
    int number = 0;
    std::vector<std::string> tokens;
    std::string comment;
    std::string where() const { return file + ":" + std::to_string(number); }
};

std::string data_path(const std::string& name) { return std::string(VARNOLT_SOURCE_DIR) + "/manifest/" + name; }

std::vector<Line> read_lines(const std::string& name) {
    std::vector<Line> out;
    std::ifstream in(data_path(name));
    EXPECT_TRUE(in.good()) << "cannot open " << data_path(name);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        Line line;
        line.file = name;
        line.number = number;
        size_t hash = text.find('#');
        if (hash != std::string::npos) {
            line.comment = text.substr(hash + 1);
            text.resize(hash);
        }
        std::istringstream words(text);
        std::string w;
        while (words >> w) line.tokens.push_back(w);
        out.push_back(line);
    }
    return out;
}

bool parse_hex(const std::string& s, size_t min_digits, size_t max_digits, unsigned& out) {
    if (s.size() < min_digits || s.size() > max_digits) return false;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

unsigned address(const Line& l, const std::string& s) {
    unsigned v = 0;
    EXPECT_TRUE(parse_hex(s, 4, 4, v)) << l.where() << ": not an address: " << s;
    return v;
}

unsigned number(const Line& l, const std::string& s) {
    EXPECT_TRUE(!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << l.where() << ": not a count: " << s;
    return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10));
}

struct Range {
    unsigned first = 0, last = 0;
    bool contains(unsigned a) const { return a >= first && a <= last; }
};

Range range(const Line& l, const std::string& s) {
    Range r;
    size_t dash = s.find('-');
    if (dash == std::string::npos) {
        r.first = r.last = address(l, s);
    } else {
        r.first = address(l, s.substr(0, dash));
        r.last = address(l, s.substr(dash + 1));
    }
    EXPECT_LE(r.first, r.last) << l.where() << ": range " << s;
    return r;
}

// Statistics after the head words of a line: "keys 1 2 3 variants 4 5 6 7 ...". A
// statistic is a lower-case word; its values follow it (counts, or upper-case addresses).
bool is_statistic(const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::map<std::string, std::vector<std::string>> stats(const Line& l, size_t from) {
    std::map<std::string, std::vector<std::string>> out;
    std::string current;
    for (size_t i = from; i < l.tokens.size(); ++i) {
        const std::string& t = l.tokens[i];
        if (is_statistic(t)) {
            EXPECT_EQ(out.count(t), 0u) << l.where() << ": repeated statistic " << t;
            current = t;
            out[current];
        } else {
            EXPECT_FALSE(current.empty()) << l.where() << ": value without a statistic";
            out[current].push_back(t);
        }
    }
    return out;
}

std::vector<unsigned> counts(const Line& l, const std::vector<std::string>& values) {
    std::vector<unsigned> out;
    for (const auto& v : values) out.push_back(number(l, v));
    return out;
}

// ---------------------------------------------------------------------------
// The manifest of file A (only the directives it uses).

struct Site {
    int line = 0;
    std::vector<std::string> options;
    bool has(const std::string& o) const { return std::find(options.begin(), options.end(), o) != options.end(); }
};

struct ManifestA {
    std::string file;
    std::vector<std::string> helpers;
    std::string routine;
    std::string bank;
    std::string property;
    unsigned default_case = 0xFFFFFFFFu;
    std::vector<unsigned> entries;
    std::vector<Range> pieces;
    std::map<unsigned, Site> sites;
    int routines = 0;

    bool in_piece(unsigned a) const {
        return std::any_of(pieces.begin(), pieces.end(), [a](const Range& r) { return r.contains(a); });
    }
    bool is_entry(unsigned a) const { return std::binary_search(entries.begin(), entries.end(), a); }
};

const ManifestA& manifest_a() {
    static const ManifestA m = [] {
        ManifestA m;
        for (const Line& l : read_lines("file_a.manifest")) {
            if (l.tokens.empty()) continue;
            const std::string& d = l.tokens[0];
            if (d == "file") {
                m.file = l.tokens.at(1);
            } else if (d == "helpers") {
                m.helpers.assign(l.tokens.begin() + 1, l.tokens.end());
            } else if (d == "bus-read8" || d == "pack-flags") {
                // file options, read by the translator
            } else if (d == "routine") {
                m.routine = l.tokens.at(1);
                ++m.routines;
            } else if (d == "bank") {
                m.bank = l.tokens.at(1);
            } else if (d == "property") {
                m.property = l.tokens.at(1);
            } else if (d == "default") {
                m.default_case = address(l, l.tokens.at(1));
            } else if (d == "entries") {
                for (size_t i = 1; i < l.tokens.size(); ++i) m.entries.push_back(address(l, l.tokens[i]));
            } else if (d == "pieces") {
                for (size_t i = 1; i < l.tokens.size(); ++i) m.pieces.push_back(range(l, l.tokens[i]));
            } else if (d == "site") {
                unsigned a = address(l, l.tokens.at(1));
                EXPECT_EQ(m.sites.count(a), 0u) << l.where() << ": site repeated";
                Site& s = m.sites[a];
                s.line = l.number;
                s.options.assign(l.tokens.begin() + 2, l.tokens.end());
            } else {
                ADD_FAILURE() << l.where() << ": unexpected directive " << d;
            }
        }
        return m;
    }();
    return m;
}

// The entry-function name of a bank-0 address.
std::string bank0_name(unsigned a) {
    switch (a) {
    case 0x0000: return "rst_00";
    case 0x0008: return "rst_08";
    case 0x0010: return "rst_10";
    case 0x0018: return "rst_18";
    case 0x0020: return "rst_20";
    case 0x0028: return "rst_28";
    case 0x0030: return "rst_30";
    case 0x0038: return "rst_38";
    case 0x0040: return "int_vblank";
    case 0x0048: return "int_lcd_stat";
    case 0x0050: return "int_timer";
    case 0x0058: return "int_serial";
    case 0x0060: return "int_joypad";
    case 0x0100: return "pz_main";
    default: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "func_%04x", a);
    return buf;
}

// ---------------------------------------------------------------------------
// Expectations: outcomes, page statistics, routine statistics.

struct Outcome {
    Line line;
    unsigned bank = 0;
    unsigned address = 0;
    std::string function;  // empty: fallback
    unsigned reason = 0, count = 0;
};

struct Expectations {
    std::vector<Outcome> outcomes;
    std::vector<Line> pages;     // "page" and "pages" lines
    std::vector<Line> routines;  // "routine" lines
    std::vector<Line> files;     // "file" lines
};

Expectations read_expectations(const std::string& name) {
    Expectations e;
    for (const Line& l : read_lines(name)) {
        if (l.tokens.empty()) continue;
        const std::string& d = l.tokens[0];
        if (d == "outcome") {
            Outcome o;
            o.line = l;
            EXPECT_TRUE(l.tokens.size() == 4 || l.tokens.size() == 6) << l.where();
            if (l.tokens.size() < 4) continue;
            EXPECT_TRUE(parse_hex(l.tokens[1], 2, 4, o.bank)) << l.where() << ": bank " << l.tokens[1];
            o.address = address(l, l.tokens[2]);
            if (l.tokens[3] == "fallback") {
                EXPECT_EQ(l.tokens.size(), 6u) << l.where();
                if (l.tokens.size() < 6) continue;
                o.reason = number(l, l.tokens[4]);
                o.count = number(l, l.tokens[5]);
            } else {
                o.function = l.tokens[3];
            }
            e.outcomes.push_back(o);
        } else if (d == "page" || d == "pages") {
            e.pages.push_back(l);
        } else if (d == "routine") {
            e.routines.push_back(l);
        } else if (d == "file") {
            e.files.push_back(l);
        } else {
            ADD_FAILURE() << l.where() << ": unexpected directive " << d;
        }
    }
    return e;
}

const std::vector<std::string>& expectation_files() {
    static const std::vector<std::string> names = {"file_a.expect", "dispatch_00_3f.expect", "dispatch_40_7f.expect",
                                                   "dispatch_ff.expect", "banked_entries.expect"};
    return names;
}

// Page span of a "page PP" / "pages PP-PP" line.
Range page_span(const Line& l) {
    Range r;
    const std::string& s = l.tokens.at(1);
    unsigned a = 0, b = 0;
    size_t dash = s.find('-');
    bool ok = dash == std::string::npos ? parse_hex(s, 2, 2, a) && parse_hex(s, 2, 2, b)
                                        : parse_hex(s.substr(0, dash), 2, 2, a) && parse_hex(s.substr(dash + 1), 2, 2, b);
    EXPECT_TRUE(ok) << l.where() << ": pages " << s;
    r.first = a;
    r.last = b;
    return r;
}

// ---------------------------------------------------------------------------
// Cartridge facts.

struct Fact {
    Line line;
    bool dma = false;
    unsigned address = 0;
    std::vector<uint8_t> bytes;
};

const uint8_t kDmaRoutine[10] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

std::vector<Fact> read_facts() {
    std::vector<Fact> out;
    for (const Line& l : read_lines("file_a.check")) {
        if (l.tokens.empty()) continue;
        Fact f;
        f.line = l;
        EXPECT_GE(l.tokens.size(), 3u) << l.where();
        if (l.tokens.size() < 3) continue;
        EXPECT_EQ(l.tokens[1], "00") << l.where() << ": file A's facts are bank 0";
        f.address = address(l, l.tokens[2]);
        if (l.tokens[0] == "bytes") {
            for (size_t i = 3; i < l.tokens.size(); ++i) {
                unsigned b = 0;
                EXPECT_TRUE(parse_hex(l.tokens[i], 2, 2, b)) << l.where() << ": byte " << l.tokens[i];
                f.bytes.push_back(static_cast<uint8_t>(b));
            }
            EXPECT_FALSE(f.bytes.empty()) << l.where();
        } else if (l.tokens[0] == "dma-routine") {
            EXPECT_EQ(l.tokens.size(), 3u) << l.where();
            f.dma = true;
            f.bytes.assign(kDmaRoutine, kDmaRoutine + 10);
        } else {
            ADD_FAILURE() << l.where() << ": unexpected directive " << l.tokens[0];
            continue;
        }
        out.push_back(f);
    }
    return out;
}

// The pre-generation check in its simplest form: the first fact the image contradicts,
// as one line, or an empty string.
std::string first_contradiction(const std::vector<uint8_t>& image, const std::vector<Fact>& facts) {
    for (const Fact& f : facts) {
        for (size_t i = 0; i < f.bytes.size(); ++i) {
            size_t offset = f.address + i;
            if (offset < image.size() && image[offset] == f.bytes[i]) continue;
            char found[8] = "missing";
            if (offset < image.size()) std::snprintf(found, sizeof found, "%02X", image[offset]);
            char buf[160];
            std::snprintf(buf, sizeof buf, "cartridge image does not match: byte at 00:%04X is %s, expected %02X (%s)",
                          static_cast<unsigned>(offset), found, f.bytes[i], f.line.where().c_str());
            return buf;
        }
    }
    return "";
}

// ---------------------------------------------------------------------------

TEST(ManifestData, FileAHoldsItsEntriesInItsPieces) {
    const ManifestA& m = manifest_a();
    EXPECT_EQ(m.routines, 1);
    EXPECT_EQ(m.file, "file_a");
    EXPECT_EQ(m.helpers, (std::vector<std::string>{"fast_read8", "fast_write8", "bus_read8", "pack_flags"}));
    EXPECT_EQ(m.routine, "body_0000");
    EXPECT_EQ(m.bank, "00");
    EXPECT_EQ(m.property, "bank-safe");
    EXPECT_EQ(m.default_case, 0x0000u);

    ASSERT_EQ(m.entries.size(), 2288u);
    EXPECT_TRUE(std::is_sorted(m.entries.begin(), m.entries.end()));
    EXPECT_EQ(std::adjacent_find(m.entries.begin(), m.entries.end()), m.entries.end()) << "an entry is listed twice";
    EXPECT_TRUE(m.is_entry(m.default_case));

    // Pieces: ascending, disjoint, inside the body's span 0000-3EE5.
    for (size_t i = 0; i < m.pieces.size(); ++i) {
        EXPECT_LE(m.pieces[i].last, 0x3EE5u);
        if (i > 0) EXPECT_GT(m.pieces[i].first, m.pieces[i - 1].last) << "pieces overlap or are out of order at " << i;
    }
    for (unsigned e : m.entries) EXPECT_TRUE(m.in_piece(e)) << "entry " << bank0_name(e) << " lies in no piece";
    EXPECT_EQ(m.entries.front(), 0x0000u);
    EXPECT_EQ(m.entries.back(), 0x3EE4u);

    // Names: the derived bank-0 names; the body holds restarts 00, 08, 38 and the VBlank and
    // joypad vectors only (the other restarts and vectors are another file's).
    std::set<std::string> names;
    for (unsigned e : m.entries) names.insert(bank0_name(e));
    EXPECT_EQ(names.size(), m.entries.size());
    std::vector<std::string> special;
    std::regex func("func_[0-9a-f]{4}");
    for (const auto& n : names)
        if (!std::regex_match(n, func)) special.push_back(n);
    EXPECT_EQ(special, (std::vector<std::string>{"int_joypad", "int_vblank", "pz_main", "rst_00", "rst_08", "rst_38"}));

    // Entries per page: their sum and the pages that hold none.
    std::map<unsigned, unsigned> per_page;
    for (unsigned e : m.entries) ++per_page[e >> 8];
    unsigned sum = 0;
    for (auto [page, n] : per_page) sum += n;
    EXPECT_EQ(sum, 2288u);
    for (unsigned empty_page : {0x12u, 0x14u, 0x23u, 0x24u, 0x2Bu, 0x2Du, 0x31u, 0x32u, 0x33u, 0x36u, 0x37u, 0x38u,
                                0x39u, 0x3Au, 0x3Bu, 0x3Fu})
        EXPECT_EQ(per_page.count(empty_page), 0u) << "page " << std::hex << empty_page;
}

TEST(ManifestData, FileASitesLieInsidePieces) {
    const ManifestA& m = manifest_a();
    std::set<unsigned> keyless;
    for (const auto& [a, s] : m.sites) {
        EXPECT_TRUE(m.in_piece(a)) << "site " << bank0_name(a) << " (line " << s.line << ") lies in no piece";
        if (s.has("keyless")) keyless.insert(a);
        auto no_code = std::find(s.options.begin(), s.options.end(), "no-code");
        if (no_code != s.options.end()) {
            ASSERT_NE(no_code + 1, s.options.end());
            unsigned target = 0;
            ASSERT_TRUE(parse_hex(*(no_code + 1), 4, 4, target));
            EXPECT_GT(target, a);
            EXPECT_TRUE(m.in_piece(target));
            EXPECT_TRUE(s.has("undefined"));
        }
    }
    // The four held instructions without a dispatch key.
    EXPECT_EQ(keyless, (std::set<unsigned>{0x0225, 0x0D8C, 0x0F5C, 0x10D6}));
    // The undefined opcodes: two endless loops and two no-code cases without keys, one loop with a key.
    ASSERT_EQ(m.sites.count(0x2EA7), 1u);
    EXPECT_TRUE(m.sites.at(0x2EA7).has("undefined") && m.sites.at(0x2EA7).has("loop"));
    EXPECT_FALSE(m.sites.at(0x2EA7).has("keyless"));
    // The walk-off handler's CALL 490D is dispatched: the mapped bank decides.
    ASSERT_EQ(m.sites.count(0x1065), 1u);
    EXPECT_EQ(m.sites.at(0x1065).options, std::vector<std::string>{"dispatch"});
}

TEST(ManifestData, FileACountsByRangeMatchTheEntries) {
    const ManifestA& m = manifest_a();
    Expectations e = read_expectations("file_a.expect");
    ASSERT_EQ(e.files.size(), 1u);
    auto fs = stats(e.files[0], 2);
    EXPECT_EQ(e.files[0].tokens.at(1), m.file);
    EXPECT_EQ(counts(e.files[0], fs["entries"]), std::vector<unsigned>{static_cast<unsigned>(m.entries.size())});

    ASSERT_FALSE(e.routines.empty());
    std::vector<Range> single;
    unsigned listed = 0;
    for (const Line& l : e.routines) {
        ASSERT_GE(l.tokens.size(), 3u) << l.where();
        EXPECT_EQ(l.tokens[1], m.routine) << l.where();
        Range r = range(l, l.tokens[2]);
        auto st = stats(l, 3);
        unsigned in_range = static_cast<unsigned>(
            std::count_if(m.entries.begin(), m.entries.end(), [&](unsigned a) { return r.contains(a); }));
        if (st.count("entries")) {
            EXPECT_EQ(counts(l, st["entries"]), std::vector<unsigned>{in_range}) << l.where();
            single.push_back(r);
            listed += in_range;
        }
        if (st.count("held")) {
            unsigned held = counts(l, st["held"]).at(0);
            EXPECT_GE(held, in_range) << l.where() << ": every entry is a held instruction";
        }
        EXPECT_TRUE(m.in_piece(r.first)) << l.where() << ": the range begins outside the pieces";
    }
    // The routine ranges with an entry count are disjoint and hold every entry once.
    std::sort(single.begin(), single.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    for (size_t i = 1; i < single.size(); ++i) EXPECT_GT(single[i].first, single[i - 1].last);
    EXPECT_EQ(listed, m.entries.size());

    // Outcomes at file A's addresses: an entry keys itself; an address that falls back is
    // no entry; a function named for a file-A address that is no entry is another routine's.
    for (const Outcome& o : e.outcomes) {
        EXPECT_EQ(o.bank, 0u) << o.line.where();
        EXPECT_LT(o.address, 0x4000u) << o.line.where();
        if (m.is_entry(o.address)) {
            EXPECT_EQ(o.function, bank0_name(o.address)) << o.line.where() << ": an entry's own address keys that entry";
        }
        if (o.function.empty()) {
            EXPECT_EQ(o.reason, 1u) << o.line.where() << ": bank 0 addresses fall back with reason 1";
            EXPECT_EQ(o.count, 0u) << o.line.where();
        }
        if (m.sites.count(o.address) && m.sites.at(o.address).has("keyless")) {
            EXPECT_TRUE(o.function.empty()) << o.line.where() << ": a keyless site has no key";
        }
    }
    // A function named for an address inside the body's pieces is one of its entries, or
    // one of the few routines of other files that begin inside its instructions.
    const std::set<unsigned> others_inside = {0x0429, 0x0756, 0x0779, 0x1155, 0x1B1F, 0x2C4F};
    std::regex func("func_([0-9a-f]{4})");
    for (const char* name : {"file_a.expect", "dispatch_00_3f.expect"}) {
        for (const Outcome& o : read_expectations(name).outcomes) {
            std::smatch fm;
            if (!std::regex_match(o.function, fm, func)) continue;
            unsigned a = static_cast<unsigned>(std::stoul(fm[1].str(), nullptr, 16));
            if (!m.in_piece(a) || others_inside.count(a)) continue;
            EXPECT_TRUE(m.is_entry(a)) << o.line.where() << ": " << o.function << " is no entry of the body";
        }
    }
    for (const auto& [a, s] : m.sites) {
        if (!s.has("keyless")) continue;
        bool found = std::any_of(e.outcomes.begin(), e.outcomes.end(),
                                 [a = a](const Outcome& o) { return o.address == a && o.function.empty(); });
        EXPECT_TRUE(found) << "keyless site " << bank0_name(a) << " has no fallback outcome";
    }
}

TEST(ManifestData, CartridgeFactsAgreeWithTheManifestAndTheExpectations) {
    const ManifestA& m = manifest_a();
    std::vector<Fact> facts = read_facts();
    ASSERT_FALSE(facts.empty());
    // No two facts contradict each other, and they lie in bank 0.
    std::map<unsigned, uint8_t> image;
    for (const Fact& f : facts) {
        for (size_t i = 0; i < f.bytes.size(); ++i) {
            unsigned a = f.address + static_cast<unsigned>(i);
            EXPECT_LT(a, 0x4000u) << f.line.where();
            auto [it, fresh] = image.emplace(a, f.bytes[i]);
            EXPECT_TRUE(fresh || it->second == f.bytes[i]) << f.line.where() << ": contradicts another fact";
        }
    }
    auto byte_at = [&](unsigned a, uint8_t& out) {
        auto it = image.find(a);
        if (it == image.end()) return false;
        out = it->second;
        return true;
    };
    // The default case is JP 0185; 0185 is held.
    uint8_t b = 0;
    ASSERT_TRUE(byte_at(m.default_case, b));
    EXPECT_EQ(b, 0xC3);
    EXPECT_TRUE(m.in_piece(0x0185));
    // Every undefined-opcode site has a fact, and the fact is an opcode the CPU leaves undefined.
    for (const auto& [a, s] : m.sites) {
        if (!s.has("undefined") || a == 0x2EA7) continue;  // 2EA7: the opcode is not among the facts
        ASSERT_TRUE(byte_at(a, b)) << "no fact for the undefined opcode at " << bank0_name(a);
        EXPECT_EQ(PZ_ISA_BASE[b].flow, PZ_FLOW_UNUSED) << bank0_name(a);
    }
    // The dispatched site is a CALL into the switchable bank area.
    uint8_t call[3];
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(byte_at(0x1065 + i, call[i]));
    EXPECT_EQ(call[0], 0xCD);
    unsigned target = call[1] | (call[2] << 8);
    EXPECT_TRUE(target >= 0x4000 && target < 0x8000) << std::hex << target;
    // Instructions whose successor the body does not hold: the successor (address plus
    // length) lies outside the pieces and falls back in the expectations.
    Expectations e = read_expectations("file_a.expect");
    const unsigned ends[] = {0x302E, 0x3499, 0x34E5, 0x355F, 0x3847};
    for (unsigned a : ends) {
        ASSERT_TRUE(byte_at(a, b)) << std::hex << a;
        EXPECT_TRUE(m.in_piece(a));
        unsigned next = a + PZ_ISA_BASE[b].length;
        EXPECT_TRUE(m.in_piece(next - 1)) << std::hex << a << ": the instruction runs past its piece";
        EXPECT_FALSE(m.in_piece(next)) << std::hex << next;
        bool falls_back = std::any_of(e.outcomes.begin(), e.outcomes.end(), [&](const Outcome& o) {
            return o.address == next && o.function.empty() && o.reason == 1;
        });
        EXPECT_TRUE(falls_back) << std::hex << next;
    }
    // A held entry that a fact starts must not run past its piece (the piece ends are right).
    for (const Fact& f : facts) {
        if (f.dma || !m.is_entry(f.address)) continue;
        unsigned len = PZ_ISA_BASE[f.bytes[0]].length;
        EXPECT_TRUE(m.in_piece(f.address + len - 1)) << f.line.where();
    }
}

TEST(ManifestData, StandInCartridgeIsRefusedWithOneLine) {
    std::vector<Fact> facts = read_facts();
    ASSERT_FALSE(facts.empty());
    // A cartridge of our own with a header and whatever bytes: refused at the first fact.
    pztest::Cartridge stand_in;
    std::string line = first_contradiction(stand_in.bytes(), facts);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("file_a.check:"), std::string::npos) << line;
    EXPECT_NE(line.find("00:0000"), std::string::npos) << line;
    // The facts describe a consistent image: one that carries them all passes.
    pztest::Cartridge carrier;
    for (const Fact& f : facts) carrier.put(f.address, f.bytes);
    EXPECT_EQ(first_contradiction(carrier.bytes(), facts), "");
    // A single byte changed anywhere in a fact is caught.
    const Fact& last = facts.back();
    carrier.bytes()[last.address + last.bytes.size() - 1] ^= 0xFF;
    EXPECT_NE(first_contradiction(carrier.bytes(), facts).find(last.line.where()), std::string::npos);
    // A truncated image is refused too.
    std::vector<uint8_t> truncated(carrier.bytes().begin(), carrier.bytes().begin() + 0x3000);
    EXPECT_NE(first_contradiction(truncated, facts).find("missing"), std::string::npos);
}

TEST(ManifestData, BankZeroPageRowsAccountForEveryAddress) {
    Expectations e = read_expectations("dispatch_00_3f.expect");
    ASSERT_FALSE(e.pages.empty());
    unsigned rows = 0;
    for (const Line& l : e.pages) {
        Range span = page_span(l);
        auto st = stats(l, 2);
        unsigned keys = counts(l, st["keys"]).at(0), nokey = counts(l, st["nokey"]).at(0);
        EXPECT_EQ(keys + nokey, 256 * (span.last - span.first + 1)) << l.where();
        unsigned entries = counts(l, st["entries"]).at(0);
        EXPECT_LE(entries, keys) << l.where();
        if (st.count("own")) EXPECT_EQ(counts(l, st["own"]).at(0), entries) << l.where() << ": every entry keys itself";
        if (st.count("lowest")) {
            unsigned lo = address(l, st["lowest"].at(0)), hi = address(l, st["highest"].at(0));
            EXPECT_EQ(lo >> 8, span.first) << l.where();
            EXPECT_EQ(hi >> 8, span.last) << l.where();
            EXPECT_LE(keys, hi - lo + 1) << l.where();
            ++rows;
        }
        if (l.tokens[0] == "pages") {
            EXPECT_EQ(span.first, 0x00u);
            EXPECT_EQ(span.last, 0x3Fu);
            // The entry functions of files A, B and C.
            EXPECT_EQ(entries, 2288u + 1295u + 840u);
            EXPECT_GE(entries, manifest_a().entries.size());
        }
    }
    EXPECT_EQ(rows, 7u);
    // Bank-0 outcomes: banks other than 0 fall back with reason 2 and one variant at a key.
    for (const Outcome& o : e.outcomes) {
        EXPECT_LT(o.address, 0x4000u) << o.line.where();
        if (!o.function.empty()) EXPECT_EQ(o.bank, 0u) << o.line.where();
        if (o.function.empty() && o.reason == 2) EXPECT_EQ(o.count, 1u) << o.line.where();
    }
}

// Banked rows: keys K1 K2 K3, variants N0 N1 N2 N3, entries E1 E2 E3.
struct BankedRow {
    Line line;
    Range span;
    std::vector<unsigned> keys, variants, entries;
    std::vector<unsigned> entries_all;
};

std::vector<BankedRow> banked_rows(const Expectations& e) {
    std::vector<BankedRow> out;
    for (const Line& l : e.pages) {
        BankedRow r;
        r.line = l;
        r.span = page_span(l);
        auto st = stats(l, 2);
        if (st.count("keys")) r.keys = counts(l, st["keys"]);
        if (st.count("variants")) r.variants = counts(l, st["variants"]);
        if (st.count("entries")) {
            auto v = counts(l, st["entries"]);
            (v.size() == 3 ? r.entries : r.entries_all) = v;
        }
        out.push_back(r);
    }
    return out;
}

TEST(ManifestData, BankedPageRowsAddUpToTheirTotals) {
    Expectations e = read_expectations("dispatch_40_7f.expect");
    std::vector<BankedRow> rows = banked_rows(e);
    std::map<unsigned, const BankedRow*> pages;
    for (const BankedRow& r : rows) {
        if (r.line.tokens[0] == "page") {
            EXPECT_EQ(r.span.first, r.span.last);
            EXPECT_EQ(pages.count(r.span.first), 0u) << r.line.where() << ": page listed twice";
            pages[r.span.first] = &r;
        }
        if (!r.variants.empty()) {
            ASSERT_EQ(r.variants.size(), 4u) << r.line.where();
            ASSERT_EQ(r.keys.size(), 3u) << r.line.where();
            unsigned addresses = 256 * (r.span.last - r.span.first + 1);
            EXPECT_EQ(r.variants[0] + r.variants[1] + r.variants[2] + r.variants[3], addresses) << r.line.where();
            // Each address keyed in n banks holds n keys.
            EXPECT_EQ(r.keys[0] + r.keys[1] + r.keys[2], r.variants[1] + 2 * r.variants[2] + 3 * r.variants[3])
                << r.line.where();
            EXPECT_LE(r.variants[1] + r.variants[2] + r.variants[3], addresses);
        }
        for (size_t b = 0; b < r.entries.size(); ++b) {
            EXPECT_LE(r.entries[b], r.keys.at(b)) << r.line.where() << " bank " << b + 1;
            EXPECT_EQ(r.entries[b] == 0, r.keys.at(b) == 0) << r.line.where() << " bank " << b + 1;
        }
    }
    for (unsigned p = 0x40; p <= 0x7F; ++p) EXPECT_EQ(pages.count(p), 1u) << "page " << std::hex << p;

    // Totals: keys and variants are the sums of their pages; distinct entries are at most
    // the sum and at least the largest page.
    unsigned totals = 0;
    for (const BankedRow& r : rows) {
        if (r.line.tokens[0] != "pages") continue;
        ++totals;
        std::vector<unsigned> keys(3, 0), variants(4, 0), entry_sum(3, 0), entry_max(3, 0);
        for (unsigned p = r.span.first; p <= r.span.last; ++p) {
            ASSERT_EQ(pages.count(p), 1u);
            const BankedRow& row = *pages[p];
            for (int b = 0; b < 3; ++b) keys[b] += row.keys[b];
            for (int n = 0; n < 4; ++n) variants[n] += row.variants[n];
            for (size_t b = 0; b < row.entries.size(); ++b) {
                entry_sum[b] += row.entries[b];
                entry_max[b] = std::max(entry_max[b], row.entries[b]);
            }
        }
        if (!r.keys.empty()) EXPECT_EQ(r.keys, keys) << r.line.where();
        if (!r.variants.empty()) EXPECT_EQ(r.variants, variants) << r.line.where();
        bool per_page_entries = std::any_of(entry_sum.begin(), entry_sum.end(), [](unsigned v) { return v != 0; });
        for (size_t b = 0; b < r.entries.size() && per_page_entries; ++b) {
            EXPECT_LE(r.entries[b], entry_sum[b]) << r.line.where() << ": more entries than its pages name";
            EXPECT_GE(r.entries[b], entry_max[b]) << r.line.where() << ": fewer entries than one of its pages";
        }
    }
    EXPECT_GE(totals, 5u);
}

TEST(ManifestData, RoutinesOfPages70To7FAddUpToThePageTotals) {
    Expectations e = read_expectations("dispatch_40_7f.expect");
    std::vector<unsigned> page_keys(3, 0), routine_keys(3, 0), held(3, 0);
    unsigned own = 0, own_total = 0, routines = 0;
    for (const BankedRow& r : banked_rows(e)) {
        if (r.line.tokens[0] == "pages" && r.span.first == 0x70 && r.span.last == 0x7F) {
            if (!r.keys.empty()) page_keys = r.keys;
            auto st = stats(r.line, 2);
            if (st.count("own")) own_total = counts(r.line, st["own"]).at(0);
        }
    }
    std::regex name("(body|func)_0([123])_[0-9a-f]{4}");
    for (const Line& l : e.routines) {
        ASSERT_GE(l.tokens.size(), 3u) << l.where();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l.tokens[1], m, name)) << l.where();
        Range r = range(l, l.tokens[2]);
        auto st = stats(l, 3);
        if (r.first != 0x7000 || r.last != 0x7FFF) continue;  // the table of 7000-7FFF only
        ++routines;
        int bank = m[2].str()[0] - '1';
        unsigned k = counts(l, st["keys"]).at(0), h = counts(l, st["held"]).at(0);
        routine_keys[bank] += k;
        held[bank] += h;
        own += counts(l, st["entries"]).at(0);
        EXPECT_LE(k, h) << l.where() << ": keys name held instructions";
        unsigned lo = address(l, st["lowest"].at(0)), hi = address(l, st["highest"].at(0));
        EXPECT_TRUE(r.contains(lo) && r.contains(hi) && lo <= hi) << l.where();
        EXPECT_LE(h, hi - lo + 1) << l.where();
    }
    EXPECT_EQ(routines, 40u);
    EXPECT_EQ(routine_keys, page_keys);
    EXPECT_EQ(own, own_total);
    // Five addresses are held by two or three routines of one bank: six extra holds.
    EXPECT_EQ(held[0] + held[1] + held[2], page_keys[0] + page_keys[1] + page_keys[2] + 6);
}

TEST(ManifestData, OutcomesAtOneAddressAgree) {
    struct At {
        std::map<unsigned, std::string> entered;  // bank -> function
        std::vector<const Outcome*> fallbacks;
    };
    std::vector<Expectations> all;
    for (const auto& name : expectation_files()) all.push_back(read_expectations(name));
    std::map<unsigned, At> at;
    std::regex banked("func_0([123])_([0-9a-f]{4})");
    for (const Expectations& e : all) {
        for (const Outcome& o : e.outcomes) {
            EXPECT_TRUE(o.address < 0x8000 || o.address >= 0xFF00) << o.line.where() << ": page without a dispatcher";
            if (o.function.empty()) {
                EXPECT_TRUE(o.reason == 1 || o.reason == 2) << o.line.where();
                EXPECT_EQ(o.reason == 1, o.count == 0) << o.line.where();
                EXPECT_LE(o.count, 3u) << o.line.where();
                at[o.address].fallbacks.push_back(&o);
                continue;
            }
            auto [it, fresh] = at[o.address].entered.emplace(o.bank, o.function);
            EXPECT_TRUE(fresh || it->second == o.function)
                << o.line.where() << ": " << o.function << " against " << it->second;
            std::smatch m;
            if (o.address >= 0x4000 && o.address < 0x8000) {
                ASSERT_TRUE(std::regex_match(o.function, m, banked)) << o.line.where();
                EXPECT_EQ(static_cast<unsigned>(m[1].str()[0] - '0'), o.bank) << o.line.where() << ": named for another bank";
            }
        }
    }
    for (auto& [address, a] : at) {
        std::set<unsigned> banks;
        for (auto& [bank, fn] : a.entered) banks.insert(bank);
        for (const Outcome* f : a.fallbacks) {
            EXPECT_EQ(banks.count(f->bank), 0u) << f->line.where() << ": the bank enters " << a.entered[f->bank];
            if (f->reason == 1) {
                EXPECT_TRUE(banks.empty()) << f->line.where() << ": reason 1 at an address that some bank enters";
            } else {
                EXPECT_GE(f->count, banks.size()) << f->line.where();
            }
        }
        // All fallbacks with reason 2 at one address give one count.
        std::set<unsigned> counts2;
        for (const Outcome* f : a.fallbacks)
            if (f->reason == 2) counts2.insert(f->count);
        EXPECT_LE(counts2.size(), 1u) << "address " << std::hex << address;
    }
}

TEST(ManifestData, BankedEntryFunctionsAreKeyedAtTheirOwnAddress) {
    std::ifstream in(data_path("banked_entries.expect"));
    ASSERT_TRUE(in.good());
    std::regex header("# file ([C-I]) \\(.*\\), pages (40-6F|70-7F): ([0-9]+) entr(y|ies)");
    std::regex banked("func_0([123])_([0-9a-f]{4})");
    std::map<std::string, std::set<std::string>> span_names;
    std::string text, span, group;
    unsigned expected = 0, seen = 0, stated_total = 0;
    int number = 0;
    auto close = [&] {
        if (!group.empty()) EXPECT_EQ(seen, expected) << "group " << group;
    };
    while (std::getline(in, text)) {
        ++number;
        std::smatch m;
        if (std::regex_match(text, m, header)) {
            close();
            group = m[1].str() + " " + m[2].str();
            span = m[2].str();
            expected = static_cast<unsigned>(std::stoul(m[3].str()));
            seen = 0;
            continue;
        }
        std::istringstream words(text.substr(0, text.find('#')));
        std::vector<std::string> t;
        for (std::string w; words >> w;) t.push_back(w);
        if (t.empty()) continue;
        if (t[0] == "pages") {
            ASSERT_EQ(t.size(), 4u);
            EXPECT_EQ(t[1], "40-7F");
            stated_total = static_cast<unsigned>(std::stoul(t[3]));
            continue;
        }
        ASSERT_EQ(t.size(), 4u) << "banked_entries.expect:" << number;
        ASSERT_EQ(t[0], "outcome");
        ASSERT_FALSE(group.empty()) << "banked_entries.expect:" << number << ": outcome before the first group";
        std::smatch n;
        ASSERT_TRUE(std::regex_match(t[3], n, banked)) << "banked_entries.expect:" << number;
        EXPECT_EQ("0" + n[1].str(), t[1]) << "banked_entries.expect:" << number;
        std::string addr = n[2].str();
        std::transform(addr.begin(), addr.end(), addr.begin(), ::toupper);
        EXPECT_EQ(addr, t[2]) << "banked_entries.expect:" << number;
        unsigned a = 0;
        ASSERT_TRUE(parse_hex(t[2], 4, 4, a));
        EXPECT_TRUE(a >= 0x4000 && a < 0x8000);
        EXPECT_TRUE(span_names[span].insert(t[3]).second) << "banked_entries.expect:" << number << ": repeated";
        ++seen;
    }
    close();
    std::set<std::string> all = span_names["40-6F"];
    all.insert(span_names["70-7F"].begin(), span_names["70-7F"].end());
    EXPECT_EQ(all.size(), stated_total);
    EXPECT_EQ(stated_total, 2403u);

    // The distinct entries of each span, as the page tables state them.
    Expectations e = read_expectations("dispatch_40_7f.expect");
    std::map<std::string, unsigned> distinct;
    for (const BankedRow& r : banked_rows(e)) {
        if (r.line.tokens[0] != "pages" || r.entries_all.empty()) continue;
        distinct[r.line.tokens[1]] = r.entries_all.at(0);
    }
    EXPECT_EQ(span_names["40-6F"].size(), distinct["40-6F"]);
    EXPECT_EQ(span_names["70-7F"].size(), distinct["70-7F"]);
    // Entries named by both spans.
    EXPECT_EQ(distinct["40-6F"] + distinct["70-7F"] - all.size(), 5u);
}

TEST(ManifestData, PageFFTableCoversEveryAddress) {
    Expectations e = read_expectations("dispatch_ff.expect");
    ASSERT_EQ(e.pages.size(), 1u);
    const Line& row = e.pages[0];
    auto st = stats(row, 2);
    unsigned nokey = counts(row, st["nokey"]).at(0);
    std::vector<unsigned> variants = counts(row, st["variants"]);
    ASSERT_EQ(variants.size(), 4u);
    EXPECT_EQ(variants[0], nokey);
    EXPECT_EQ(variants[0] + variants[1] + variants[2] + variants[3], 256u);

    std::map<unsigned, std::set<unsigned>> keyed;  // address -> banks entered
    std::set<std::string> functions;
    std::set<unsigned> covered;
    for (const Outcome& o : e.outcomes) {
        EXPECT_GE(o.address, 0xFF00u) << o.line.where();
        covered.insert(o.address);
        if (!o.function.empty()) {
            keyed[o.address].insert(o.bank);
            functions.insert(o.function);
        }
    }
    EXPECT_EQ(covered.size(), 256u);
    EXPECT_EQ(256 - keyed.size(), nokey);
    EXPECT_EQ(functions.size(), counts(row, st["entries"]).at(0));
    EXPECT_EQ(keyed.begin()->first, address(row, st["lowest"].at(0)));
    EXPECT_EQ(keyed.rbegin()->first, address(row, st["highest"].at(0)));
    // FF80 is entered whatever the bank; the other five keys in banks 0 and 2 only.
    unsigned two = 0;
    for (auto& [a, banks] : keyed)
        if (a != 0xFF80) {
            EXPECT_EQ(banks, (std::set<unsigned>{0, 2})) << std::hex << a;
            ++two;
        }
    EXPECT_EQ(two, variants[2]);
}

}  // namespace
