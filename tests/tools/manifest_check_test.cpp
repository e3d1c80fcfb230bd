// The game's manifest data (manifest/) checked for its own consistency, without any
// cartridge: file A's entries, pieces and sites; its counts by range; the cartridge facts
// against the manifest and the expectations; the page statistics of the dispatch tables
// (every row accounts for 256 addresses, the totals are the sums of the rows); the
// outcomes at one address agree with each other; the banked entry functions; the files
// each banked page enters.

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

#include "banked_entries.h"
#include "exec/isa.h"
#include "support/assembler.h"
#include "support/cartridge.h"
#include "tools/dispatchgen/cartridge_check.h"
#include "tools/dispatchgen/stats_check.h"
#include "tools/translator/translator.h"

namespace {

// ---------------------------------------------------------------------------
// The data is read with the loaders of the translator and of the dispatch-table
// generator, so a file that they would refuse fails here too.

std::string data_path(const std::string& name) { return std::string(VARNOLT_SOURCE_DIR) + "/manifest/" + name; }

std::string where(const std::string& path, int line) {
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)) + ":" + std::to_string(line);
}

struct Range {
    unsigned first = 0, last = 0;
    bool contains(unsigned a) const { return a >= first && a <= last; }
};

// File A's manifest with a few look-ups.
struct ManifestA {
    pztr::Manifest m;
    const pztr::Routine* body = nullptr;
    std::vector<unsigned> entries;  // addresses, ascending
    std::vector<Range> pieces;

    bool in_piece(unsigned a) const {
        return std::any_of(pieces.begin(), pieces.end(), [a](const Range& r) { return r.contains(a); });
    }
    bool is_entry(unsigned a) const { return std::binary_search(entries.begin(), entries.end(), a); }
    const pztr::SiteOptions* site(unsigned a) const {
        auto it = body->sites.find(static_cast<u16>(a));
        return it == body->sites.end() ? nullptr : &it->second;
    }
};

const ManifestA& manifest_a() {
    static const ManifestA a = [] {
        ManifestA a;
        pztr::Diagnostics d;
        EXPECT_TRUE(pztr::load_manifest(data_path("file_a.manifest"), a.m, d)) << d.text();
        EXPECT_EQ(a.m.routines.size(), 1u);
        static const pztr::Routine none;
        a.body = a.m.routines.empty() ? &none : &a.m.routines[0];
        for (const auto& e : a.body->entries) a.entries.push_back(e.address);
        for (const auto& p : a.body->pieces) a.pieces.push_back({p.first, p.last});
        return a;
    }();
    return a;
}

const std::vector<pztr::Expectation>& expectations(const std::string& name) {
    static std::map<std::string, std::vector<pztr::Expectation>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    std::vector<pztr::Expectation> e;
    pztr::Diagnostics d;
    EXPECT_TRUE(pztr::load_expectations(data_path(name), e, d)) << d.text();
    return cache[name] = e;
}

std::vector<const pztr::Expectation*> of_kind(const std::vector<pztr::Expectation>& all, pztr::ExpectKind k) {
    std::vector<const pztr::Expectation*> out;
    for (const auto& e : all)
        if (e.kind == k) out.push_back(&e);
    return out;
}

const std::vector<std::string>& expectation_files() {
    static const std::vector<std::string> names = {"file_a.expect", "dispatch_00_3f.expect", "dispatch_40_7f.expect",
                                                   "dispatch_ff.expect", "banked_entries.expect"};
    return names;
}

// A statistic of a page, routine or file line; empty when the line does not give it.
std::vector<unsigned long> stat(const pztr::Expectation& e, const std::string& name) {
    for (const auto& s : e.stats)
        if (s.name == name) return s.values;
    return {};
}

std::vector<pztr::CartridgeFact> facts_of(const std::string& name) {
    std::vector<pztr::CartridgeFact> f;
    pztr::Diagnostics d;
    EXPECT_TRUE(pztr::load_facts(data_path(name), f, d)) << d.text();
    return f;
}

// ---------------------------------------------------------------------------

TEST(ManifestData, FileAHoldsItsEntriesInItsPieces) {
    const ManifestA& a = manifest_a();
    const pztr::Routine& r = *a.body;
    EXPECT_EQ(a.m.file_name, "file_a");
    EXPECT_EQ(a.m.helpers, (std::vector<pztr::Helper>{pztr::Helper::FastRead8, pztr::Helper::FastWrite8,
                                                      pztr::Helper::BusRead8, pztr::Helper::PackFlags}));
    EXPECT_FALSE(a.m.bus_read_fixed);
    EXPECT_EQ(a.m.jump_check, pztr::Check::DebugOnly);
    EXPECT_EQ(r.name, "body_0000");
    EXPECT_EQ(r.bank, 0);
    EXPECT_EQ(r.shape, pztr::Shape::Body);
    EXPECT_EQ(r.property, pztr::Property::BankSafe);
    EXPECT_TRUE(r.default_given && !r.default_empty);
    EXPECT_EQ(r.default_address, 0x0000);

    ASSERT_EQ(a.entries.size(), 2288u);
    EXPECT_TRUE(std::is_sorted(a.entries.begin(), a.entries.end()));
    EXPECT_EQ(std::adjacent_find(a.entries.begin(), a.entries.end()), a.entries.end()) << "an entry is listed twice";
    EXPECT_EQ(a.entries.front(), 0x0000u);
    EXPECT_EQ(a.entries.back(), 0x3EE4u);

    // Pieces: ascending, disjoint, inside the body's span 0000-3EE5, holding every entry.
    for (size_t i = 0; i < a.pieces.size(); ++i) {
        EXPECT_LE(a.pieces[i].last, 0x3EE5u);
        if (i > 0) EXPECT_GT(a.pieces[i].first, a.pieces[i - 1].last) << "pieces overlap or are out of order at " << i;
    }
    for (const auto& e : r.entries) EXPECT_TRUE(a.in_piece(e.address)) << where(a.m.path, e.line) << ": " << e.name;

    // Names: the derived bank-0 names, none overridden. The body holds restarts 00, 08 and
    // 38 and the VBlank and joypad vectors; the other restarts and vectors are another file's.
    std::set<std::string> names;
    std::vector<std::string> special;
    std::regex func("func_[0-9a-f]{4}");
    for (const auto& e : r.entries) {
        EXPECT_EQ(e.name, pztr::default_entry_name(0, e.address)) << where(a.m.path, e.line);
        names.insert(e.name);
        if (!std::regex_match(e.name, func)) special.push_back(e.name);
        else EXPECT_EQ(e.name, "func_" + [&] {
            char b[8];
            std::snprintf(b, sizeof b, "%04x", e.address);
            return std::string(b);
        }()) << where(a.m.path, e.line);
    }
    EXPECT_EQ(names.size(), a.entries.size());
    EXPECT_EQ(special, (std::vector<std::string>{"rst_00", "rst_08", "rst_38", "int_vblank", "int_joypad", "pz_main"}));

    // Entries by page: the pages of the range that hold none of them.
    std::set<unsigned> pages;
    for (unsigned e : a.entries) pages.insert(e >> 8);
    for (unsigned p : {0x12u, 0x14u, 0x23u, 0x24u, 0x2Bu, 0x2Du, 0x31u, 0x32u, 0x33u, 0x36u, 0x37u, 0x38u, 0x39u, 0x3Au,
                       0x3Bu, 0x3Fu})
        EXPECT_EQ(pages.count(p), 0u) << "page " << std::hex << p;
    EXPECT_EQ(pages.size(), 0x40u - 16u);
}

TEST(ManifestData, FileASitesLieInsidePieces) {
    const ManifestA& a = manifest_a();
    std::set<unsigned> keyless, loops, no_code;
    for (const auto& [addr, s] : a.body->sites) {
        EXPECT_TRUE(a.in_piece(addr)) << where(a.m.path, s.line) << ": the site lies in no piece";
        if (s.keyless) keyless.insert(addr);
        if (s.undefined == pztr::Undefined::Loop) loops.insert(addr);
        if (s.undefined == pztr::Undefined::NoCode) {
            no_code.insert(addr);
            EXPECT_GT(s.no_code_target, addr) << where(a.m.path, s.line);
            EXPECT_TRUE(a.in_piece(s.no_code_target)) << where(a.m.path, s.line);
        }
    }
    // The four held instructions without a dispatch key, and the undefined opcodes: two
    // endless loops and two no-code cases without keys, one loop with a key.
    EXPECT_EQ(keyless, (std::set<unsigned>{0x0225, 0x0D8C, 0x0F5C, 0x10D6}));
    EXPECT_EQ(loops, (std::set<unsigned>{0x0225, 0x0D8C, 0x2EA7}));
    EXPECT_EQ(no_code, (std::set<unsigned>{0x0F5C, 0x10D6}));
    EXPECT_EQ(a.site(0x0F5C)->no_code_target, 0x0F5D);
    EXPECT_EQ(a.site(0x10D6)->no_code_target, 0x10D8);
    // The walk-off handler's CALL 490D is dispatched: the mapped bank decides.
    ASSERT_NE(a.site(0x1065), nullptr);
    EXPECT_EQ(a.site(0x1065)->form, pztr::Form::Dispatched);
    EXPECT_EQ(a.site(0x1065)->link_bank, -1);
    EXPECT_EQ(a.body->sites.size(), 6u);
}

TEST(ManifestData, FileACountsByRangeMatchTheEntries) {
    const ManifestA& a = manifest_a();
    const auto& all = expectations("file_a.expect");
    auto files = of_kind(all, pztr::ExpectKind::File);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->name, a.m.file_name);
    EXPECT_EQ(stat(*files[0], "entries"), std::vector<unsigned long>{a.entries.size()});

    std::vector<Range> with_entries;
    size_t listed = 0;
    for (const pztr::Expectation* e : of_kind(all, pztr::ExpectKind::Routine)) {
        EXPECT_EQ(e->name, a.body->name) << where(e->path, e->line);
        ASSERT_TRUE(e->has_range) << where(e->path, e->line);
        Range r{e->first, e->last};
        EXPECT_TRUE(a.in_piece(r.first)) << where(e->path, e->line) << ": the range begins outside the pieces";
        unsigned long in_range = static_cast<unsigned long>(
            std::count_if(a.entries.begin(), a.entries.end(), [&](unsigned x) { return r.contains(x); }));
        auto entries = stat(*e, "entries");
        if (!entries.empty()) {
            EXPECT_EQ(entries, std::vector<unsigned long>{in_range}) << where(e->path, e->line);
            with_entries.push_back(r);
            listed += in_range;
        }
        auto held = stat(*e, "held");
        if (!held.empty()) EXPECT_GE(held[0], in_range) << where(e->path, e->line) << ": every entry is held";
    }
    // A range's held count covers those of the ranges inside it.
    for (const pztr::Expectation* outer : of_kind(all, pztr::ExpectKind::Routine)) {
        auto held = stat(*outer, "held");
        if (held.empty()) continue;
        unsigned long inside = 0;
        for (const pztr::Expectation* inner : of_kind(all, pztr::ExpectKind::Routine)) {
            auto h = stat(*inner, "held");
            if (inner != outer && !h.empty() && inner->first >= outer->first && inner->last <= outer->last) inside += h[0];
        }
        EXPECT_LE(inside, held[0]) << where(outer->path, outer->line);
    }
    // The ranges with an entry count are disjoint and hold every entry once.
    std::sort(with_entries.begin(), with_entries.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    for (size_t i = 1; i < with_entries.size(); ++i) EXPECT_GT(with_entries[i].first, with_entries[i - 1].last);
    EXPECT_EQ(listed, a.entries.size());

    // Outcomes at file A's addresses: an entry keys itself; a keyless site falls back.
    for (const pztr::Expectation* o : of_kind(all, pztr::ExpectKind::Outcome)) {
        EXPECT_EQ(o->bank, 0) << where(o->path, o->line);
        EXPECT_LT(o->address, 0x4000) << where(o->path, o->line);
        if (a.is_entry(o->address))
            EXPECT_EQ(o->function, pztr::default_entry_name(0, o->address))
                << where(o->path, o->line) << ": an entry's own address keys that entry";
        if (o->function.empty()) {
            EXPECT_EQ(o->reason, 1u) << where(o->path, o->line);
            EXPECT_EQ(o->count, 0) << where(o->path, o->line);
        }
        const pztr::SiteOptions* s = a.site(o->address);
        if (s && s->keyless) EXPECT_TRUE(o->function.empty()) << where(o->path, o->line) << ": a keyless site has no key";
    }
    for (const auto& [addr, s] : a.body->sites) {
        if (!s.keyless) continue;
        auto outs = of_kind(all, pztr::ExpectKind::Outcome);
        bool found = std::any_of(outs.begin(), outs.end(), [addr = addr](const pztr::Expectation* o) {
            return o->address == addr && o->function.empty();
        });
        EXPECT_TRUE(found) << "keyless site " << std::hex << addr << " has no fallback outcome";
    }
    // A function named for an address inside the body's pieces is one of its entries, or
    // one of the few routines of other files that begin inside its instructions.
    const std::set<unsigned> others_inside = {0x0429, 0x0756, 0x0779, 0x1155, 0x1B1F, 0x2C4F};
    std::regex func("func_([0-9a-f]{4})");
    for (const char* name : {"file_a.expect", "dispatch_00_3f.expect"}) {
        for (const pztr::Expectation* o : of_kind(expectations(name), pztr::ExpectKind::Outcome)) {
            std::smatch fm;
            if (!std::regex_match(o->function, fm, func)) continue;
            unsigned x = static_cast<unsigned>(std::stoul(fm[1].str(), nullptr, 16));
            if (!a.in_piece(x) || others_inside.count(x)) continue;
            EXPECT_TRUE(a.is_entry(x)) << where(o->path, o->line) << ": " << o->function << " is no entry of the body";
        }
    }
}

TEST(ManifestData, CartridgeFactsAgreeWithTheManifestAndTheExpectations) {
    const ManifestA& a = manifest_a();
    std::vector<pztr::CartridgeFact> facts = facts_of("file_a.check");
    ASSERT_FALSE(facts.empty());
    // No two facts contradict each other, and they lie in bank 0.
    std::map<unsigned, u8> image;
    for (const auto& f : facts) {
        EXPECT_EQ(f.bank, 0) << where(f.path, f.line);
        EXPECT_TRUE(f.kind == pztr::FactKind::Bytes || f.kind == pztr::FactKind::DmaRoutine) << where(f.path, f.line);
        for (size_t i = 0; i < f.bytes.size(); ++i) {
            unsigned x = f.address + static_cast<unsigned>(i);
            EXPECT_LT(x, 0x4000u) << where(f.path, f.line);
            auto [it, fresh] = image.emplace(x, f.bytes[i]);
            EXPECT_TRUE(fresh || it->second == f.bytes[i]) << where(f.path, f.line) << ": contradicts another fact";
        }
    }
    auto byte_at = [&](unsigned x, u8& out) {
        auto it = image.find(x);
        if (it == image.end()) return false;
        out = it->second;
        return true;
    };
    // The default case is JP 0185, and 0185 is held.
    u8 b = 0;
    ASSERT_TRUE(byte_at(a.body->default_address, b));
    EXPECT_EQ(b, 0xC3);
    EXPECT_TRUE(a.in_piece(0x0185));
    // The OAM-DMA routine that the start-up copies is the recognised one.
    bool dma = std::any_of(facts.begin(), facts.end(), [](const pztr::CartridgeFact& f) {
        return f.kind == pztr::FactKind::DmaRoutine && f.address == 0x3F92;
    });
    EXPECT_TRUE(dma);
    // Every undefined-opcode site but 2EA7 has a fact, an opcode the CPU leaves undefined.
    for (const auto& [addr, s] : a.body->sites) {
        if (s.undefined == pztr::Undefined::None || addr == 0x2EA7) continue;
        ASSERT_TRUE(byte_at(addr, b)) << "no fact for the undefined opcode at " << std::hex << addr;
        EXPECT_EQ(PZ_ISA_BASE[b].flow, PZ_FLOW_UNUSED) << std::hex << addr;
    }
    // The dispatched site is a CALL into the switchable bank area.
    u8 call[3];
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(byte_at(0x1065 + i, call[i]));
    EXPECT_EQ(call[0], 0xCD);
    unsigned target = call[1] | (call[2] << 8);
    EXPECT_TRUE(target >= 0x4000 && target < 0x8000) << std::hex << target;
    // Instructions whose successor the body does not hold: the successor (address plus
    // length) lies outside the pieces and falls back in the expectations.
    auto outs = of_kind(expectations("file_a.expect"), pztr::ExpectKind::Outcome);
    for (unsigned x : {0x302Eu, 0x3499u, 0x34E5u, 0x355Fu, 0x3847u}) {
        ASSERT_TRUE(byte_at(x, b)) << std::hex << x;
        EXPECT_TRUE(a.in_piece(x));
        unsigned next = x + PZ_ISA_BASE[b].length;
        EXPECT_TRUE(a.in_piece(next - 1)) << std::hex << x << ": the instruction runs past its piece";
        EXPECT_FALSE(a.in_piece(next)) << std::hex << next;
        bool falls_back = std::any_of(outs.begin(), outs.end(), [&](const pztr::Expectation* o) {
            return o->address == next && o->function.empty() && o->reason == 1;
        });
        EXPECT_TRUE(falls_back) << std::hex << next;
    }
    // An entry whose instruction a fact gives does not run past its piece.
    for (const auto& f : facts) {
        if (f.kind != pztr::FactKind::Bytes || !a.is_entry(f.address)) continue;
        EXPECT_TRUE(a.in_piece(f.address + PZ_ISA_BASE[f.bytes[0]].length - 1u)) << where(f.path, f.line);
    }
}

// Code that file C's description lists in guest order from a named address to the next,
// each instruction with one encoding, so that the lengths fix every address: assembled,
// it ends exactly at the next named address, every byte the facts state there agrees
// with it, and the facts state the instructions that hold a decode or follow one.
TEST(ManifestData, FileCFactsHoldTheCodeListedBetweenNamedAddresses) {
    std::map<unsigned, u8> stated;
    for (const auto& f : facts_of("file_c.check"))
        for (size_t i = 0; i < f.bytes.size(); ++i) stated[f.address + static_cast<unsigned>(i)] = f.bytes[i];
    // The facts state [stated_from, stated_to): the instructions that hold a decode or
    // that a decode continues into.
    struct Run {
        unsigned from;
        const char* code;  // "; " between instructions
        unsigned to, stated_from, stated_to;
    } runs[] = {
        {0x250B,
         "XOR A; LDH ($C4),A; LDH ($C5),A; LDH ($C8),A; LDH ($C9),A; LDH ($CB),A; LDH A,($C0); LD D,$00; LD E,A; "
         "RLCA; ADD A,E; RL D; LD E,A; LD HL,$3375; ADD HL,DE; INC HL; LD A,(HL+); LDH ($CA),A; LD A,(HL); "
         "LDH ($CC),A; CP $C0; JR C,$2534; LD A,$0B; LD ($DFE8),A",
         0x2534, 0x2531, 0x2534},
        {0x3EE6, "LDH A,($AD); SUB $10; SRL A; SRL A; SRL A; LD DE,$0000; LD E,A; LD HL,$9800; LD B,$20", 0x3EF9,
         0x3EE6, 0x3EEA},
        {0x3EFD, "LDH A,($AE); SUB $08; SRL A; SRL A; SRL A; LD DE,$0000; LD E,A; ADD HL,DE", 0x3F0C, 0x3EFD, 0x3F03},
        {0x3F0C, "LD A,H; LDH ($B0),A; LD A,L; LDH ($AF),A; RET", 0x3F13, 0x3F10, 0x3F13},
        {0x3F79, "LD (HL+),A; DEC E; DEC C; JR NZ,$3F52; XOR A; LDH ($B1),A; RET", 0x3F82, 0x3F7C, 0x3F82},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.code);
        const std::string source = std::regex_replace(std::string(run.code), std::regex("; "), "\n");
        const pztest::Assembly code = pztest::assemble(source, static_cast<uint16_t>(run.from));
        ASSERT_TRUE(code.ok) << code.error;
        const std::vector<uint8_t>& bytes = code.bytes();
        ASSERT_EQ(run.from + bytes.size(), run.to) << "the lengths miss the next named address";
        for (unsigned x = run.from; x < run.to; ++x) {
            auto it = stated.find(x);
            if (it != stated.end()) {
                EXPECT_EQ(it->second, bytes[x - run.from]) << std::hex << "at " << x;
            } else {
                EXPECT_FALSE(x >= run.stated_from && x < run.stated_to) << std::hex << "no fact for the byte at " << x;
            }
        }
    }
}

TEST(ManifestData, StandInCartridgeIsRefusedWithOneLine) {
    std::vector<pztr::CartridgeFact> facts = facts_of("file_a.check");
    ASSERT_FALSE(facts.empty());
    // A cartridge of our own, a header and whatever bytes: refused at the first fact.
    pztest::Cartridge stand_in;
    pztr::Rom rom;
    rom.bytes = stand_in.bytes();
    std::string message;
    EXPECT_FALSE(pztr::check_cartridge(rom, "stand-in.pz", facts, message));
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("stand-in.pz"), std::string::npos) << message;
    EXPECT_NE(message.find("00:0000"), std::string::npos) << message;
    EXPECT_NE(message.find("file_a.check:"), std::string::npos) << message;
    // The facts describe a consistent image: one that carries them all passes.
    pztest::Cartridge carrier;
    for (const auto& f : facts) carrier.put(f.address, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()));
    rom.bytes = carrier.bytes();
    message.clear();
    EXPECT_TRUE(pztr::check_cartridge(rom, "carrier.pz", facts, message)) << message;
    // One byte changed in the last fact is caught and named.
    const auto& last = facts.back();
    rom.bytes[last.address + last.bytes.size() - 1] ^= 0xFF;
    EXPECT_FALSE(pztr::check_cartridge(rom, "carrier.pz", facts, message));
    EXPECT_NE(message.find(where(last.path, last.line)), std::string::npos) << message;
}

TEST(ManifestData, BankZeroPageRowsAccountForEveryAddress) {
    const auto& all = expectations("dispatch_00_3f.expect");
    unsigned rows = 0, totals = 0;
    for (const pztr::Expectation* p : of_kind(all, pztr::ExpectKind::Pages)) {
        std::string at = where(p->path, p->line);
        unsigned long keys = stat(*p, "keys").at(0), nokey = stat(*p, "nokey").at(0), entries = stat(*p, "entries").at(0);
        EXPECT_EQ(keys + nokey, 256ul * (p->last - p->first + 1)) << at;
        EXPECT_LE(entries, keys) << at;
        auto own = stat(*p, "own");
        if (!own.empty()) EXPECT_EQ(own[0], entries) << at << ": every entry keys itself";
        auto lowest = stat(*p, "lowest"), highest = stat(*p, "highest");
        if (!lowest.empty()) {
            EXPECT_EQ(lowest[0] >> 8, p->first) << at;
            EXPECT_EQ(highest[0] >> 8, p->last) << at;
            EXPECT_LE(keys, highest[0] - lowest[0] + 1) << at;
        }
        if (p->first == p->last) {
            ++rows;
        } else {
            ++totals;
            EXPECT_EQ(p->first, 0x00u);
            EXPECT_EQ(p->last, 0x3Fu);
            EXPECT_EQ(entries, 2288ul + 1295ul + 840ul) << at << ": the entry functions of files A, B and C";
            EXPECT_GE(entries, manifest_a().entries.size());
        }
    }
    EXPECT_EQ(rows, 7u);
    EXPECT_EQ(totals, 1u);
    for (const pztr::Expectation* o : of_kind(all, pztr::ExpectKind::Outcome)) {
        EXPECT_LT(o->address, 0x4000) << where(o->path, o->line);
        if (!o->function.empty()) EXPECT_EQ(o->bank, 0) << where(o->path, o->line);
        if (o->function.empty() && o->reason == 2) EXPECT_EQ(o->count, 1) << where(o->path, o->line);
    }
}

// A banked page line: keys K1 K2 K3, variants N0 N1 N2 N3, entries E1 E2 E3 (or E).
struct BankedRow {
    const pztr::Expectation* e = nullptr;
    std::vector<unsigned long> keys, variants, entries, entries_all;
    bool single_page() const { return e->first == e->last; }
};

std::vector<BankedRow> banked_rows(const std::vector<pztr::Expectation>& all) {
    std::vector<BankedRow> out;
    for (const pztr::Expectation* p : of_kind(all, pztr::ExpectKind::Pages)) {
        BankedRow r;
        r.e = p;
        r.keys = stat(*p, "keys");
        r.variants = stat(*p, "variants");
        auto entries = stat(*p, "entries");
        (entries.size() == 3 ? r.entries : r.entries_all) = entries;
        out.push_back(r);
    }
    return out;
}

TEST(ManifestData, BankedPageRowsAddUpToTheirTotals) {
    std::vector<BankedRow> rows = banked_rows(expectations("dispatch_40_7f.expect"));
    std::map<unsigned, const BankedRow*> pages;
    for (const BankedRow& r : rows) {
        std::string at = where(r.e->path, r.e->line);
        if (r.single_page()) {
            EXPECT_EQ(pages.count(r.e->first), 0u) << at << ": page listed twice";
            pages[r.e->first] = &r;
            EXPECT_EQ(r.keys.size(), 3u) << at;
            EXPECT_EQ(r.variants.size(), 4u) << at;
        }
        if (r.variants.size() == 4 && r.keys.size() == 3) {
            unsigned long addresses = 256ul * (r.e->last - r.e->first + 1);
            EXPECT_EQ(r.variants[0] + r.variants[1] + r.variants[2] + r.variants[3], addresses) << at;
            // An address keyed in n banks holds n keys.
            EXPECT_EQ(r.keys[0] + r.keys[1] + r.keys[2], r.variants[1] + 2 * r.variants[2] + 3 * r.variants[3]) << at;
        }
        for (size_t b = 0; b < r.entries.size() && b < r.keys.size(); ++b) {
            EXPECT_LE(r.entries[b], r.keys[b]) << at << " bank " << b + 1;
            EXPECT_EQ(r.entries[b] == 0, r.keys[b] == 0) << at << " bank " << b + 1;
        }
    }
    for (unsigned p = 0x40; p <= 0x7F; ++p) ASSERT_EQ(pages.count(p), 1u) << "page " << std::hex << p;

    // Totals: keys and variants are the sums of their pages; distinct entries lie between
    // the largest page and the sum of the pages.
    unsigned totals = 0;
    for (const BankedRow& r : rows) {
        if (r.single_page()) continue;
        ++totals;
        std::string at = where(r.e->path, r.e->line);
        std::vector<unsigned long> keys(3, 0), variants(4, 0), entry_sum(3, 0), entry_max(3, 0);
        bool per_page_entries = true;
        for (unsigned p = r.e->first; p <= r.e->last; ++p) {
            const BankedRow& row = *pages.at(p);
            for (int b = 0; b < 3; ++b) keys[b] += row.keys[b];
            for (int n = 0; n < 4; ++n) variants[n] += row.variants[n];
            if (row.entries.size() != 3) per_page_entries = false;
            for (size_t b = 0; b < row.entries.size(); ++b) {
                entry_sum[b] += row.entries[b];
                entry_max[b] = std::max(entry_max[b], row.entries[b]);
            }
        }
        if (!r.keys.empty()) EXPECT_EQ(r.keys, keys) << at;
        if (!r.variants.empty()) EXPECT_EQ(r.variants, variants) << at;
        for (size_t b = 0; b < r.entries.size() && per_page_entries; ++b) {
            EXPECT_LE(r.entries[b], entry_sum[b]) << at << ": more entries than its pages name";
            EXPECT_GE(r.entries[b], entry_max[b]) << at << ": fewer entries than one of its pages";
        }
    }
    EXPECT_GE(totals, 5u);

    // Entry functions are named for their bank, so the distinct entries of a span are the
    // sum of its per-bank counts where both are stated.
    std::map<std::pair<unsigned, unsigned>, std::vector<unsigned long>> by_bank, all;
    for (const BankedRow& r : rows) {
        if (r.single_page()) continue;
        if (!r.entries.empty()) by_bank[{r.e->first, r.e->last}] = r.entries;
        if (!r.entries_all.empty()) all[{r.e->first, r.e->last}] = r.entries_all;
    }
    unsigned both = 0;
    for (const auto& [span, e] : by_bank) {
        auto it = all.find(span);
        if (it == all.end()) continue;
        ++both;
        EXPECT_EQ(e[0] + e[1] + e[2], it->second[0]) << "pages " << std::hex << span.first << "-" << span.second;
    }
    EXPECT_GE(both, 1u);
}

TEST(ManifestData, RoutinesOfPages70To7FAddUpToThePageTotals) {
    const auto& all = expectations("dispatch_40_7f.expect");
    std::vector<unsigned long> page_keys(3, 0), routine_keys(3, 0), held(3, 0);
    unsigned long own = 0, own_total = 0;
    unsigned routines = 0;
    for (const BankedRow& r : banked_rows(all)) {
        if (r.single_page() || r.e->first != 0x70 || r.e->last != 0x7F) continue;
        if (!r.keys.empty()) page_keys = r.keys;
        auto o = stat(*r.e, "own");
        if (!o.empty()) own_total = o[0];
    }
    std::regex name("(body|func)_0([123])_[0-9a-f]{4}");
    for (const pztr::Expectation* e : of_kind(all, pztr::ExpectKind::Routine)) {
        std::string at = where(e->path, e->line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(e->name, m, name)) << at;
        if (!e->has_range || e->first != 0x7000 || e->last != 0x7FFF) continue;  // the table of 7000-7FFF only
        ++routines;
        int bank = m[2].str()[0] - '1';
        unsigned long k = stat(*e, "keys").at(0), h = stat(*e, "held").at(0);
        routine_keys[bank] += k;
        held[bank] += h;
        own += stat(*e, "entries").at(0);
        EXPECT_LE(k, h) << at << ": keys name held instructions";
        unsigned long lo = stat(*e, "lowest").at(0), hi = stat(*e, "highest").at(0);
        EXPECT_TRUE(lo >= 0x7000 && hi <= 0x7FFF && lo <= hi) << at;
        EXPECT_LE(h, hi - lo + 1) << at;
    }
    EXPECT_EQ(routines, 40u);
    EXPECT_EQ(routine_keys, page_keys);
    EXPECT_EQ(own, own_total);
    // Five addresses are held by two or three routines of one bank: six holds more than keys.
    EXPECT_EQ(held[0] + held[1] + held[2], page_keys[0] + page_keys[1] + page_keys[2] + 6);
}

TEST(ManifestData, OutcomesAtOneAddressAgree) {
    struct At {
        std::map<unsigned, std::string> entered;  // bank -> function
        std::vector<const pztr::Expectation*> fallbacks;
    };
    std::map<unsigned, At> at;
    std::regex banked("func_0([123])_([0-9a-f]{4})");
    for (const auto& name : expectation_files()) {
        for (const pztr::Expectation* o : of_kind(expectations(name), pztr::ExpectKind::Outcome)) {
            std::string w = where(o->path, o->line);
            EXPECT_TRUE(o->address < 0x8000 || o->address >= 0xFF00) << w << ": page without a dispatcher";
            if (o->function.empty()) {
                EXPECT_TRUE(o->reason == 1 || o->reason == 2) << w;
                EXPECT_EQ(o->reason == 1, o->count == 0) << w;
                at[o->address].fallbacks.push_back(o);
                continue;
            }
            auto [it, fresh] = at[o->address].entered.emplace(o->bank, o->function);
            EXPECT_TRUE(fresh || it->second == o->function) << w << ": " << o->function << " against " << it->second;
            std::smatch m;
            if (o->address >= 0x4000 && o->address < 0x8000) {
                ASSERT_TRUE(std::regex_match(o->function, m, banked)) << w;
                EXPECT_EQ(static_cast<unsigned>(m[1].str()[0] - '0'), o->bank) << w << ": named for another bank";
            }
        }
    }
    for (auto& [address, a] : at) {
        std::set<unsigned> counts2;
        for (const pztr::Expectation* f : a.fallbacks) {
            std::string w = where(f->path, f->line);
            EXPECT_EQ(a.entered.count(f->bank), 0u) << w << ": that bank enters " << a.entered[f->bank];
            if (f->reason == 1) EXPECT_TRUE(a.entered.empty()) << w << ": reason 1 where some bank has a key";
            else EXPECT_GE(f->count, a.entered.size()) << w << ": fewer variants than banks that enter";
            if (f->reason == 2) counts2.insert(f->count);
        }
        EXPECT_LE(counts2.size(), 1u) << "address " << std::hex << address << ": two counts of variants";
    }
}

TEST(ManifestData, BankedEntryFunctionsAreKeyedAtTheirOwnAddress) {
    // Groups by file and page span, each headed by a comment that gives its size.
    std::ifstream in(data_path("banked_entries.expect"));
    ASSERT_TRUE(in.good());
    std::regex header("# file ([C-I]) \\(.*\\), pages (40-6F|70-7F): ([0-9]+) entr(y|ies)");
    std::regex outcome("outcome 0([123]) ([0-9A-F]{4}) (func_0([123])_([0-9a-f]{4}))");
    std::map<std::string, std::set<std::string>> span_names;
    std::string text, span, group;
    unsigned long expected = 0, seen = 0;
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
            expected = std::stoul(m[3].str());
            seen = 0;
        } else if (text.rfind("outcome", 0) == 0) {
            std::string w = "banked_entries.expect:" + std::to_string(number);
            ASSERT_FALSE(group.empty()) << w << ": outcome before the first group";
            ASSERT_TRUE(std::regex_match(text, m, outcome)) << w;
            EXPECT_EQ(m[1].str(), m[4].str()) << w << ": named for another bank";
            std::string addr = m[5].str();
            std::transform(addr.begin(), addr.end(), addr.begin(), [](char c) { return std::toupper(c); });
            EXPECT_EQ(addr, m[2].str()) << w << ": named for another address";
            unsigned long a = std::stoul(addr, nullptr, 16);
            EXPECT_TRUE(a >= 0x4000 && a < 0x8000) << w;
            EXPECT_TRUE(span_names[span].insert(m[3].str()).second) << w << ": repeated in its span";
            ++seen;
        }
    }
    close();
    std::set<std::string> all = span_names["40-6F"];
    all.insert(span_names["70-7F"].begin(), span_names["70-7F"].end());

    // The distinct entries the page tables state, per span and in all.
    std::map<std::string, unsigned long> distinct;
    for (const char* name : {"dispatch_40_7f.expect", "banked_entries.expect"}) {
        for (const BankedRow& r : banked_rows(expectations(name))) {
            if (r.single_page() || r.entries_all.empty()) continue;
            char span_text[8];
            std::snprintf(span_text, sizeof span_text, "%02X-%02X", r.e->first, r.e->last);
            distinct[span_text] = r.entries_all.at(0);
        }
    }
    EXPECT_EQ(span_names["40-6F"].size(), distinct["40-6F"]);
    EXPECT_EQ(span_names["70-7F"].size(), distinct["70-7F"]);
    EXPECT_EQ(all.size(), distinct["40-7F"]);
    EXPECT_EQ(all.size(), 2403u);
    // Entry functions named by both spans.
    EXPECT_EQ(distinct["40-6F"] + distinct["70-7F"] - all.size(), 5u);
}

TEST(ManifestData, FilesEnteredAgreeWithTheEntriesAndTheKeys) {
    // The banked entry functions by file: the banks each file has entries in, and the files
    // each page enters at least (an entry keys its own address).
    std::map<std::string, std::set<int>> banks_of;
    std::map<unsigned, std::set<std::string>> own_page;
    for (const pztrtest::BankedEntry& e : pztrtest::banked_entries()) {
        const std::string file = pztrtest::file_of_letter(e.file);
        banks_of[file].insert(e.bank);
        own_page[e.address >> 8].insert(file);
    }
    ASSERT_EQ(banks_of.size(), 7u);

    const auto& all = expectations("dispatch_40_7f.expect");
    std::map<unsigned, std::vector<unsigned long>> page_keys;
    for (const BankedRow& r : banked_rows(all))
        if (r.single_page() && r.keys.size() == 3) page_keys[r.e->first] = r.keys;
    std::map<unsigned, std::set<std::string>> stated_page;
    std::vector<std::pair<const pztr::Expectation*, std::set<std::string>>> spans;
    for (const pztr::Expectation* p : of_kind(all, pztr::ExpectKind::Pages)) {
        for (const auto& s : p->stats) {
            if (s.name != "files") continue;
            const std::string at = where(p->path, p->line);
            const std::set<std::string> files(s.files.begin(), s.files.end());
            std::vector<unsigned long> keys(3, 0);
            std::set<std::string> own;
            for (unsigned page = p->first; page <= p->last; ++page) {
                ASSERT_TRUE(page_keys.count(page)) << at << ": page " << std::hex << page << " has no keys row";
                for (int b = 0; b < 3; ++b) keys[b] += page_keys[page][b];
                own.insert(own_page[page].begin(), own_page[page].end());
            }
            for (const auto& f : files) {
                ASSERT_TRUE(banks_of.count(f)) << at << ": " << f << " is no banked translated-code file";
                bool keyed = false;
                for (int b : banks_of[f]) keyed = keyed || keys[b - 1] > 0;
                EXPECT_TRUE(keyed) << at << ": " << f << " has no entry in a bank keyed here";
            }
            for (const auto& f : own) EXPECT_TRUE(files.count(f)) << at << ": " << f << " has an entry here";
            for (int b = 1; b <= 3; ++b) {
                if (keys[b - 1] == 0) continue;
                bool named = false;
                for (const auto& f : files) named = named || banks_of[f].count(b);
                EXPECT_TRUE(named) << at << ": no file named has entries in bank " << b << ", which has keys here";
            }
            if (p->first == p->last) {
                EXPECT_EQ(stated_page.count(p->first), 0u) << at << ": stated twice";
                stated_page[p->first] = files;
            } else {
                spans.push_back({p, files});
            }
        }
    }
    // Every page states its files, and a span's files are those of its pages.
    for (unsigned page = 0x40; page <= 0x7F; ++page) EXPECT_EQ(stated_page.count(page), 1u) << "page " << std::hex << page;
    EXPECT_EQ(spans.size(), 3u);
    for (const auto& [p, files] : spans) {
        std::set<std::string> pages;
        for (unsigned page = p->first; page <= p->last; ++page)
            pages.insert(stated_page[page].begin(), stated_page[page].end());
        EXPECT_EQ(pages, files) << where(p->path, p->line);
    }
}

TEST(ManifestData, PageFFTableCoversEveryAddress) {
    const auto& all = expectations("dispatch_ff.expect");
    auto rows = of_kind(all, pztr::ExpectKind::Pages);
    ASSERT_EQ(rows.size(), 1u);
    const pztr::Expectation& row = *rows[0];
    EXPECT_EQ(row.first, 0xFFu);
    unsigned long nokey = stat(row, "nokey").at(0);
    std::vector<unsigned long> variants = stat(row, "variants");
    ASSERT_EQ(variants.size(), 4u);
    EXPECT_EQ(variants[0], nokey);
    EXPECT_EQ(variants[0] + variants[1] + variants[2] + variants[3], 256u);

    std::map<unsigned, std::set<int>> keyed;  // address -> banks entered
    std::set<std::string> functions;
    std::set<unsigned> covered;
    for (const pztr::Expectation* o : of_kind(all, pztr::ExpectKind::Outcome)) {
        EXPECT_GE(o->address, 0xFF00) << where(o->path, o->line);
        covered.insert(o->address);
        if (!o->function.empty()) {
            keyed[o->address].insert(o->bank);
            functions.insert(o->function);
        }
    }
    EXPECT_EQ(covered.size(), 256u) << "every address of the page has its outcome";
    EXPECT_EQ(256 - keyed.size(), nokey);
    EXPECT_EQ(functions.size(), stat(row, "entries").at(0));
    ASSERT_FALSE(keyed.empty());
    EXPECT_EQ(keyed.begin()->first, stat(row, "lowest").at(0));
    EXPECT_EQ(keyed.rbegin()->first, stat(row, "highest").at(0));
    // FF80 is entered whatever the bank; the other five keys in banks 0 and 2 only.
    unsigned two = 0;
    for (auto& [x, banks] : keyed)
        if (x != 0xFF80) {
            EXPECT_EQ(banks, (std::set<int>{0, 2})) << std::hex << x;
            ++two;
        }
    EXPECT_EQ(two, variants[2]);
    EXPECT_EQ(keyed.size() - two, variants[1]);
}

}  // namespace
