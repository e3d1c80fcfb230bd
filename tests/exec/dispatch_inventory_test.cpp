// The fallback inventory and the hotspot table: keys, the full inventory, the
// per-site counters, the hotspot order, replacement and the stable sort.
#include <algorithm>
#include <cstring>
#include <random>

#include "dispatch_fixture.h"

namespace pzexec {
namespace {

class FallbackInventory : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        tevo_dispatch_fallback_tracking_enabled = 1;
        ctx = make_context();
    }
    // A fallback whose interpreter entry stays empty (stopped already set).
    void empty_fallback(u16 bank, u16 address, u32 reason, u16 variants) {
        ctx->stopped = 1;
        tevo_execute_dispatch_fallback(ctx.get(), bank, address, reason, variants);
        ctx->stopped = 0;
    }
    ContextPtr ctx;
};

TEST_F(FallbackInventory, FirstFallbackMakesSiteAndSetsFields) {
    ctx->completed_frames = 41;
    empty_fallback(3, 0x4A0B, 2, 2);
    EXPECT_EQ(ctx->in_fallback, 1);
    EXPECT_EQ(ctx->fallback_bank, 3);
    EXPECT_EQ(ctx->fallback_address, 0x4A0B);
    EXPECT_EQ(ctx->first_fallback_bank, 3);
    EXPECT_EQ(ctx->first_fallback_address, 0x4A0B);
    EXPECT_EQ(ctx->last_fallback_address, 0x4A0B);
    EXPECT_EQ(ctx->frame_fallbacks, 1u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 1u);
    ASSERT_EQ(ctx->fallback_inventory_sites, 1);
    const PZFallbackSite& s = ctx->fallback_inventory[0];
    EXPECT_EQ(s.used, 1);
    EXPECT_EQ(s.reason, 2u);
    EXPECT_EQ(s.bank, 3);
    EXPECT_EQ(s.address, 0x4A0B);
    EXPECT_EQ(s.compiled_bank_variants, 2);
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(s.first_frame, 42u);
    EXPECT_EQ(s.last_frame, 42u);

    // A second fallback in the frame keeps the first fields and moves the last ones.
    ctx->completed_frames = 44;
    empty_fallback(1, 0x5000, 1, 0);
    EXPECT_EQ(ctx->first_fallback_address, 0x4A0B);
    EXPECT_EQ(ctx->last_fallback_bank, 1);
    EXPECT_EQ(ctx->last_fallback_address, 0x5000);
    // Same key again: the site counts it; variants and first frame stay as first set.
    empty_fallback(3, 0x4A0B, 2, 3);
    EXPECT_EQ(ctx->fallback_inventory_sites, 2);
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.compiled_bank_variants, 2);
    EXPECT_EQ(s.first_frame, 42u);
    EXPECT_EQ(s.last_frame, 45u);
}

TEST_F(FallbackInventory, KeyIsBankAddressAndReason) {
    empty_fallback(0, 0x1234, 1, 0);
    empty_fallback(0, 0x1234, 2, 1);  // one address under two reasons
    empty_fallback(1, 0x1234, 1, 0);  // another bank
    empty_fallback(0, 0x1234, 1, 7);  // variants are not part of the key
    ASSERT_EQ(ctx->fallback_inventory_sites, 3);
    EXPECT_EQ(ctx->fallback_inventory[0].reason, 1u);
    EXPECT_EQ(ctx->fallback_inventory[0].entries, 2u);
    EXPECT_EQ(ctx->fallback_inventory[1].reason, 2u);
    EXPECT_EQ(ctx->fallback_inventory[2].bank, 1);
}

TEST_F(FallbackInventory, FullInventoryCountsDropped) {
    for (u16 i = 0; i < 256; ++i) empty_fallback(0, static_cast<u16>(0x1000 + i), 1, 0);
    ASSERT_EQ(ctx->fallback_inventory_sites, 256);
    EXPECT_EQ(ctx->fallback_inventory_dropped, 0u);
    const u64 entries_before = ctx->interpreter_entries;

    empty_fallback(0, 0x2000, 1, 0);  // the 257th key
    EXPECT_EQ(ctx->fallback_inventory_sites, 256);
    EXPECT_EQ(ctx->fallback_inventory_dropped, 1u);
    EXPECT_EQ(ctx->frame_fallbacks, 257u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 257u);
    EXPECT_EQ(ctx->interpreter_entries, entries_before + 1);  // the interpreter still ran
    EXPECT_EQ(ctx->fallback_address, 0x2000);

    empty_fallback(0, 0x1000, 1, 0);  // a known key still finds its site
    EXPECT_EQ(ctx->fallback_inventory_dropped, 1u);
    EXPECT_EQ(ctx->fallback_inventory[0].entries, 2u);
}

TEST_F(FallbackInventory, TrackingOffRecordsNothingButTheEntry) {
    tevo_dispatch_fallback_tracking_enabled = 2;  // only 1 counts as on
    empty_fallback(0, 0x1234, 1, 0);
    EXPECT_EQ(ctx->in_fallback, 0);
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx->fallback_inventory_sites, 0);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    tevo_execute_dispatch_fallback(nullptr, 0, 0, 1, 0);  // no context: nothing at all
}

// The site counts the interpreter's instructions and the 32-bit cycle difference,
// also across the wrap of `cycles`.
TEST_F(FallbackInventory, SiteCountsInstructionsAndCyclesAcrossWrap) {
    pztest::Cartridge cart;
    cart.put(0x0150, {0x00, 0x00, 0x18, 0xFE});  // NOP; NOP; JR -2 (taken: ends the entry)
    ctx = make_context(cart);
    ctx->cycles = 0xFFFFFFF8u;
    ctx->last_sync_cycles = ctx->cycles;
    tevo_execute_dispatch_fallback(ctx.get(), 0, 0x0150, 1, 0);
    const PZFallbackSite& s = ctx->fallback_inventory[0];
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(s.instructions, 3u);
    EXPECT_EQ(s.cycles, 20u);
    EXPECT_EQ(ctx->pc, 0x0152);
    EXPECT_EQ(ctx->interpreter_cycles, 20u);
    ASSERT_TRUE(ctx->hotspots[0].used);
    EXPECT_EQ(ctx->hotspots[0].address, 0x0150);
    EXPECT_EQ(ctx->hotspots[0].cycles, 20u);
}

// --- hotspots -------------------------------------------------------------------

PZInterpreterHotspot slot(u16 bank, u16 address, u64 cycles, u64 entries, u64 instructions) {
    PZInterpreterHotspot h{};
    h.used = 1;
    h.bank = bank;
    h.address = address;
    h.cycles = cycles;
    h.entries = entries;
    h.instructions = instructions;
    return h;
}

// A slot whose `used` byte holds another nonzero value, as a restored table may.
PZInterpreterHotspot marked(PZInterpreterHotspot h, u8 used) {
    h.used = used;
    return h;
}

TEST(HotspotOrder, CompareTable) {
    const PZInterpreterHotspot unused{};
    struct Case {
        const char* what;
        PZInterpreterHotspot a, b;
        int expected;
    } cases[] = {
        {"used before unused", slot(0, 0, 0, 0, 0), unused, -1},
        {"unused after used", unused, slot(0, 0, 0, 0, 0), 1},
        {"two unused are equal", unused, unused, 0},
        {"more cycles first", slot(9, 9, 100, 1, 1), slot(0, 0, 99, 9, 9), -1},
        {"then more entries", slot(9, 9, 100, 5, 1), slot(0, 0, 100, 4, 9), -1},
        {"then more instructions", slot(9, 9, 100, 5, 8), slot(0, 0, 100, 5, 9), 1},
        {"then lower bank", slot(1, 9, 100, 5, 9), slot(2, 0, 100, 5, 9), -1},
        {"then lower address", slot(1, 0x4001, 100, 5, 9), slot(1, 0x4000, 100, 5, 9), 1},
        {"all equal", slot(1, 0x4000, 100, 5, 9), slot(1, 0x4000, 100, 5, 9), 0},
        // Any nonzero `used` byte counts alike, in both directions.
        {"used 2 ranks by cycles", marked(slot(0, 0, 99, 1, 1), 2), slot(0, 0, 100, 1, 1), 1},
        {"used 1 ranks by cycles", slot(0, 0, 99, 1, 1), marked(slot(0, 0, 100, 1, 1), 2), 1},
        {"used 2 before unused", marked(slot(0, 0, 0, 0, 0), 2), unused, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(tevo_compare_hotspots_desc(&c.a, &c.b), c.expected) << c.what;
}

class Hotspots : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        ctx = make_context();
    }
    ContextPtr ctx;
};

TEST_F(Hotspots, TotalsAndEmptyEntry) {
    ctx->completed_frames = 9;
    tevo_note_interpreter_session(ctx.get(), 0, 0x0150, 0, 0);  // an empty entry
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx->hotspots[0].instructions, 0u);
    EXPECT_EQ(ctx->hotspots[0].last_frame, 10u);
    tevo_note_interpreter_session(ctx.get(), 0, 0x0150, 5, 40);
    EXPECT_EQ(ctx->interpreter_entries, 2u);
    EXPECT_EQ(ctx->interpreter_instructions, 5u);
    EXPECT_EQ(ctx->interpreter_cycles, 40u);
    EXPECT_EQ(ctx->interp_instr, 5u);
    EXPECT_EQ(ctx->interp_cycles, 40u);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
    EXPECT_FALSE(ctx->hotspots[1].used);
    tevo_note_interpreter_session(nullptr, 0, 0, 1, 1);
}

TEST_F(Hotspots, TiesOrderByBankThenAddress) {
    tevo_note_interpreter_session(ctx.get(), 1, 0x4000, 2, 10);
    tevo_note_interpreter_session(ctx.get(), 0, 0x6000, 2, 10);
    tevo_note_interpreter_session(ctx.get(), 0, 0x0200, 2, 10);
    tevo_note_interpreter_session(ctx.get(), 2, 0x4100, 2, 11);
    const u16 banks[] = {2, 0, 0, 1};
    const u16 addresses[] = {0x4100, 0x0200, 0x6000, 0x4000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->hotspots[i].bank, banks[i]) << i;
        EXPECT_EQ(ctx->hotspots[i].address, addresses[i]) << i;
    }
    // Growing past the others moves a slot up; padding stays zero.
    tevo_note_interpreter_session(ctx.get(), 1, 0x4000, 1, 5);
    EXPECT_EQ(ctx->hotspots[0].address, 0x4000);
    EXPECT_EQ(ctx->hotspots[0].cycles, 15u);
    EXPECT_EQ(ctx->hotspots[0].pad_1, 0);
    EXPECT_EQ(ctx->hotspots[0].pad_6[0] | ctx->hotspots[0].pad_6[1], 0);
}

TEST_F(Hotspots, FullTableReplacesTheLowestRankedSlot) {
    // 16 start points, the hotter the lower the address.
    for (u16 i = 0; i < 16; ++i) tevo_note_interpreter_session(ctx.get(), 0, static_cast<u16>(0x1000 + i), 1, 1000 - i);
    EXPECT_EQ(ctx->hotspots[15].address, 0x100F);

    ctx->completed_frames = 3;
    tevo_note_interpreter_session(ctx.get(), 0, 0x2000, 1, 1);  // cooler than all
    EXPECT_EQ(ctx->hotspots[15].address, 0x2000);
    EXPECT_EQ(ctx->hotspots[15].entries, 1u);  // the replaced slot starts from zero
    EXPECT_EQ(ctx->hotspots[15].cycles, 1u);
    EXPECT_EQ(ctx->hotspots[15].last_frame, 4u);
    for (u16 i = 0; i < 15; ++i) EXPECT_EQ(ctx->hotspots[i].address, 0x1000 + i);

    // The last slot changes hands again for the next newcomer.
    tevo_note_interpreter_session(ctx.get(), 0, 0x2001, 1, 2);
    EXPECT_EQ(ctx->hotspots[15].address, 0x2001);

    // A newcomer hotter than the others takes the last slot and moves to the top.
    tevo_note_interpreter_session(ctx.get(), 3, 0x7000, 1, 5000);
    EXPECT_EQ(ctx->hotspots[0].address, 0x7000);
    EXPECT_EQ(ctx->hotspots[0].bank, 3);
    EXPECT_EQ(ctx->hotspots[15].address, 0x100E);
    EXPECT_TRUE(std::is_sorted(ctx->hotspots, ctx->hotspots + 16, [](const auto& a, const auto& b) {
        return tevo_compare_hotspots_desc(&a, &b) < 0;
    }));
}

// Among equal lowest-ranked candidates in an unsorted table, the lower index is replaced.
TEST_F(Hotspots, ReplacementTieTakesLowerIndex) {
    for (u16 i = 0; i < 16; ++i) ctx->hotspots[i] = slot(0, static_cast<u16>(0x3000 + i), 50, 1, 1);
    ctx->hotspots[4] = slot(0, 0x0100, 10, 1, 1);
    ctx->hotspots[9] = slot(0, 0x0100, 10, 1, 1);  // same rank as slot 4
    ctx->hotspots[4].last_frame = 4;                 // not part of the rank: tells them apart
    ctx->hotspots[9].last_frame = 9;
    tevo_note_interpreter_session(ctx.get(), 1, 0x5555, 1, 1);
    int found = 0;
    for (const auto& h : ctx->hotspots) found += h.bank == 1 && h.address == 0x5555;
    EXPECT_EQ(found, 1);
    int survivors = 0;
    for (const auto& h : ctx->hotspots) {
        if (h.address != 0x0100) continue;
        ++survivors;
        EXPECT_EQ(h.last_frame, 9u);
    }
    EXPECT_EQ(survivors, 1);
}

// The hotspot bookkeeping written the straightforward way: search with the replacement
// candidate kept on the way, then the full stable insertion sort.
void reference_note(PZInterpreterHotspot* slots, u16 bank, u16 address, u32 instructions, u32 cycles, u64 frame) {
    PZInterpreterHotspot* slot = nullptr;
    u32 candidate = 0;
    for (u32 i = 0; i < 16; ++i) {
        PZInterpreterHotspot* h = &slots[i];
        if (!h->used) {
            *h = PZInterpreterHotspot{};
            h->used = 1;
            h->bank = bank;
            h->address = address;
            slot = h;
            break;
        }
        if (h->bank == bank && h->address == address) {
            slot = h;
            break;
        }
        if (tevo_compare_hotspots_desc(h, &slots[candidate]) > 0) candidate = i;
    }
    if (!slot) {
        slot = &slots[candidate];
        *slot = PZInterpreterHotspot{};
        slot->used = 1;
        slot->bank = bank;
        slot->address = address;
    }
    slot->entries += 1;
    slot->instructions += instructions;
    slot->cycles += cycles;
    slot->last_frame = frame;
    for (u32 j = 1; j < 16; ++j)
        for (u32 k = j; k > 0 && tevo_compare_hotspots_desc(&slots[k], &slots[k - 1]) < 0; --k)
            std::swap(slots[k], slots[k - 1]);
}

// Random entry sequences from random tables (unsorted, ties, damaged `used` bytes, more
// sites than slots) give the same table as the straightforward bookkeeping.
TEST_F(Hotspots, MatchesStraightforwardBookkeepingOnRandomSequences) {
    std::mt19937 rng(0x4075u);
    for (int trial = 0; trial < 300; ++trial) {
        PZInterpreterHotspot start[16] = {};
        const int kind = trial % 5;
        for (auto& h : start) {
            if (kind == 0) break;  // an empty table
            if (rng() % 4 == 0 && kind != 3) continue;
            h.used = 1;
            h.bank = static_cast<u16>(rng() % 3);
            h.address = static_cast<u16>(0x100 + rng() % 24);
            h.cycles = kind == 2 ? 1000 + rng() % 100000 : rng() % 6;  // small: many ties
            h.entries = rng() % 3;
            h.instructions = rng() % 3;
            h.last_frame = rng() % 9;
        }
        if (kind == 1 || kind == 2) {
            std::stable_sort(start, start + 16, [](const auto& a, const auto& b) {
                return tevo_compare_hotspots_desc(&a, &b) < 0;
            });
        }
        if (kind == 4) {  // ordered but for one pair of neighbours tied on all but the address
            for (u32 i = 0; i < 16; ++i) start[i] = slot(0, static_cast<u16>(0x100 + i), 1000 - i * 10, 1, 1);
            const u32 k = 1 + rng() % 15;
            start[k].cycles = start[k - 1].cycles;
            std::swap(start[k].address, start[k - 1].address);
        }
        if (kind == 2) {  // damaged `used` bytes in an otherwise ordered table
            for (auto& h : start)
                if (h.used && rng() % 3 == 0) h.used = static_cast<u8>(2 + rng() % 3);
        }
        std::memcpy(ctx->hotspots, start, sizeof(start));
        PZInterpreterHotspot expected[16];
        std::memcpy(expected, start, sizeof(start));
        for (int i = 0; i < 60; ++i) {
            const u16 bank = static_cast<u16>(rng() % 3);
            const u16 address = static_cast<u16>(0x100 + rng() % 24);
            const u32 instructions = rng() % 4;
            const u32 cycles = (rng() % 3 == 0) ? 0 : rng() % 40;
            ctx->completed_frames = rng() % 100;
            tevo_note_interpreter_session(ctx.get(), bank, address, instructions, cycles);
            reference_note(expected, bank, address, instructions, cycles, ctx->completed_frames + 1);
            ASSERT_EQ(0, std::memcmp(ctx->hotspots, expected, sizeof(expected))) << "trial " << trial << " step " << i;
        }
    }
}

}  // namespace
}  // namespace pzexec
