// Where pz_dispatch sends an address: native handlers, the recognised HRAM routine,
// the page dispatchers and the fallback reasons; turn accounting and the no-progress
// guard.
#include <cstdio>
#include <string>

#include "dispatch_fixture.h"
#include "exec/interpreter.h"
#include "core/scheduler.h"

namespace pzexec {
namespace {

const std::vector<u8> kRoutine(expected_hram_dma_routine, expected_hram_dma_routine + 10);

class DispatchRouting : public ExecTest {};

// One turn with debug_step set, at an address whose code the native handlers decline.
void one_turn(PZContext* ctx, u16 pc) {
    ctx->debug_step = 1;
    pz_dispatch(ctx, pc);
    ctx->debug_step = 0;
}

TEST_F(DispatchRouting, ReasonNames) {
    struct Case {
        u32 reason;
        const char* name;
    } cases[] = {{0, "unknown"},
                 {1, "address_not_compiled"},
                 {2, "bank_not_compiled"},
                 {3, "page_not_compiled"},
                 {4, "writable_hram"},
                 {5, "unknown"},
                 {0xFFFFFFFFu, "unknown"}};
    for (const Case& c : cases) EXPECT_STREQ(tevo_dispatch_fallback_reason_name(c.reason), c.name) << c.reason;
}

// Steps 8-9 of a turn, through a recording table: which addresses reach a page
// dispatcher (and with what bank) and which fall back with reasons 3 and 4.
TEST_F(DispatchRouting, RouteTable) {
    auto ctx = make_context();
    tevo_dispatch_fallback_tracking_enabled = 1;
    install_recording_table();
    struct Case {
        const char* what;
        u16 address;
        bool routine_intact;
        int page;    // page dispatcher expected, or -1
        u32 reason;  // fallback reason expected when no page dispatcher
    } cases[] = {
        {"FF80, routine intact", 0xFF80, true, 0xFF, 0},
        {"FF87, routine intact", 0xFF87, true, 0xFF, 0},
        {"FF89, routine intact", 0xFF89, true, 0xFF, 0},
        {"FF81, not an instruction start", 0xFF81, true, -1, 4},
        {"FF85, not an instruction start", 0xFF85, true, -1, 4},
        {"FF80, one byte changed", 0xFF80, false, -1, 4},
        {"FF8A, beyond the routine", 0xFF8A, true, -1, 4},
        {"FFFE", 0xFFFE, true, -1, 4},
        {"FFFF (IE)", 0xFFFF, true, 0xFF, 0},
        {"FF00 (I/O page)", 0xFF00, true, 0xFF, 0},
        {"FF7F (I/O page)", 0xFF7F, true, 0xFF, 0},
        {"0000", 0x0000, true, 0x00, 0},
        {"3FFF", 0x3FFF, true, 0x3F, 0},
        {"7FFF", 0x7FFF, true, 0x7F, 0},
        {"8000 VRAM", 0x8000, true, -1, 3},
        {"A000 cartridge RAM", 0xA000, true, -1, 3},
        {"C000 WRAM", 0xC000, true, -1, 3},
        {"E000 echo", 0xE000, true, -1, 3},
        {"FE00 OAM", 0xFE00, true, -1, 3},
        {"FEFF", 0xFEFF, true, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poke(ctx.get(), 0xFF80, kRoutine);
        if (!c.routine_intact) pz_write8(ctx.get(), 0xFF89, 0x00);
        page_calls().clear();
        const u16 sites = ctx->fallback_inventory_sites;
        ctx->stopped = 1;  // the interpreter entry of a fallback stays empty
        tevo_dispatch_route(ctx.get(), c.address, 0);
        if (c.page >= 0) {
            ASSERT_EQ(page_calls().size(), 1u);
            EXPECT_EQ(page_calls()[0].address, c.address);
            EXPECT_EQ(page_calls()[0].address >> 8, c.page);
            EXPECT_EQ(ctx->fallback_inventory_sites, sites);
        } else {
            EXPECT_TRUE(page_calls().empty());
            EXPECT_EQ(ctx->fallback_address, c.address);
            EXPECT_EQ(ctx->fallback_bank, 0);
            ASSERT_EQ(ctx->fallback_inventory_sites, sites + 1);
            const PZFallbackSite& s = ctx->fallback_inventory[sites];
            EXPECT_EQ(s.reason, c.reason);
            EXPECT_EQ(s.address, c.address);
            EXPECT_EQ(s.compiled_bank_variants, 0);
        }
        ctx->stopped = 0;
    }
}

// The HRAM byte test goes through the bus while an OAM DMA runs (HRAM stays readable).
TEST_F(DispatchRouting, HramRoutineTestDuringDma) {
    auto ctx = make_context();
    poke(ctx.get(), 0xFF80, kRoutine);
    EXPECT_TRUE(tevo_hram_routine_in_place(ctx.get()));
    ctx->dma.active = 1;
    EXPECT_TRUE(tevo_hram_routine_in_place(ctx.get()));
    ctx->hram[9] = 0xC8;
    EXPECT_FALSE(tevo_hram_routine_in_place(ctx.get()));
    ctx->dma.active = 0;
    EXPECT_FALSE(tevo_hram_routine_in_place(ctx.get()));
}

// Whole turns with the linked fallback-only set: what reaches the fallback and with
// which reason and bank, after the native handlers had their chance.
TEST_F(DispatchRouting, TurnsWithFallbackOnlySet) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;  // mode-select mapper, so bank 2 can be mapped at 4000-7FFF
    spec.rom_size = 0x10000;
    pztest::Cartridge cart(spec);
    auto ctx = make_context(cart);
    tevo_dispatch_fallback_tracking_enabled = 1;

    struct Case {
        const char* what;
        u16 address;
        std::vector<u8> code;  // placed at address when not empty
        bool handled;          // a native handler runs it: no fallback
        u32 reason;
        u16 bank;
    } cases[] = {
        {"ROM bank 0", 0x0150, {}, false, 1, 0},
        {"banked ROM, bank 2", 0x4123, {}, false, 1, 2},
        {"FFFF", 0xFFFF, {}, false, 1, 0},
        {"VRAM", 0x8000, {}, false, 3, 0},
        {"WRAM, declined opcode", 0xC000, {0x47}, false, 3, 0},
        {"HRAM, declined opcode", 0xFF90, {0x47}, false, 4, 0},
        {"HRAM at FF80, routine broken, declined opcode", 0xFF80, {0x47}, false, 4, 0},
        {"WRAM NOP", 0xC010, {0x00}, true, 0, 0},
        {"HRAM at FF80, routine intact: LD A,C0 by the RAM handler", 0xFF80, kRoutine, true, 0, 0},
    };
    pz_write8(ctx.get(), 0x2000, 2);
    ASSERT_EQ(pz_resolve_rom_bank(ctx.get(), 0x4123), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.code.empty()) poke(ctx.get(), c.address, c.code);
        const u64 fallbacks = ctx->dispatch_fallbacks;
        const u16 sites = ctx->fallback_inventory_sites;
        ctx->stopped = 0;
        one_turn(ctx.get(), c.address);
        if (c.handled) {
            EXPECT_EQ(ctx->dispatch_fallbacks, fallbacks);
            EXPECT_NE(ctx->pc, c.address);
        } else {
            EXPECT_EQ(ctx->dispatch_fallbacks, fallbacks + 1);
            EXPECT_EQ(ctx->fallback_address, c.address);
            EXPECT_EQ(ctx->fallback_bank, c.bank);
            EXPECT_EQ(ctx->in_fallback, 1);
            ASSERT_EQ(ctx->fallback_inventory_sites, sites + 1);
            EXPECT_EQ(ctx->fallback_inventory[sites].reason, c.reason);
            EXPECT_EQ(ctx->fallback_inventory[sites].bank, c.bank);
        }
    }
}

// Every dispatcher of the fallback-only set: reason 1, count 0, bank and address as given.
TEST_F(DispatchRouting, FallbackOnlySetPassesBankThrough) {
    auto ctx = make_context();
    tevo_dispatch_fallback_tracking_enabled = 1;
    int pages = 0;
    for (int p = 0; p < 256; ++p) {
        const PZPageDispatcher d = varnolt_page_dispatchers[p];
        if (p <= 0x7F || p == 0xFF) {
            ASSERT_NE(d, nullptr) << p;
        } else {
            EXPECT_EQ(d, nullptr) << p;
            continue;
        }
        ++pages;
        const u16 address = static_cast<u16>(p << 8 | 0x5A);
        const u16 bank = static_cast<u16>(0x101 + p);
        ctx->stopped = 1;  // the interpreter entry stays empty
        d(ctx.get(), address, bank);
        const PZFallbackSite& s = ctx->fallback_inventory[ctx->fallback_inventory_sites - 1];
        EXPECT_EQ(s.reason, 1u);
        EXPECT_EQ(s.compiled_bank_variants, 0);
        EXPECT_EQ(s.bank, bank);
        EXPECT_EQ(s.address, address);
    }
    EXPECT_EQ(pages, 129);
    EXPECT_EQ(varnolt_page_dispatchers[0x3E], &varnolt_dispatch_3e);
    EXPECT_EQ(varnolt_page_dispatchers[0xFF], &varnolt_dispatch_ff);
}

TEST_F(DispatchRouting, DebugStepMakesExactlyOneTurn) {
    auto ctx = make_context();
    poke(ctx.get(), 0xC000, {0x00, 0x00, 0x00, 0x00});  // NOPs: handled by the RAM handler
    install_recording_table();
    tevo_instruction_limit = 1000;
    const u32 c0 = ctx->cycles;
    const u64 n0 = tevo_instruction_count;
    one_turn(ctx.get(), 0xC000);
    EXPECT_EQ(ctx->pc, 0xC001);
    EXPECT_EQ(ctx->cycles - c0, 4u);
    EXPECT_GE(tevo_instruction_count, n0 + 1);
    EXPECT_EQ(ctx->stopped, 0);

    // A turn that made no progress still ends the loop when debug_step is set.
    one_turn(ctx.get(), 0x1234);
    ASSERT_EQ(page_calls().size(), 1u);
    EXPECT_EQ(page_calls()[0].address, 0x1234);
    EXPECT_EQ(ctx->pc, 0x1234);
}

TEST_F(DispatchRouting, StoppedOrHaltedMakesNoTurn) {
    auto ctx = make_context();
    install_recording_table();
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ctx->entry_trace_file = f;
    ctx->entry_trace_enabled = 1;
    tevo_instruction_limit = 1000;
    for (int which = 0; which < 2; ++which) {
        ctx->stopped = which == 0;
        ctx->halted = which == 1;
        const u32 c0 = ctx->cycles;
        const u64 n0 = tevo_instruction_count;
        pz_dispatch(ctx.get(), 0x0234);
        EXPECT_EQ(ctx->pc, 0x0234);
        EXPECT_EQ(ctx->cycles, c0);
        EXPECT_EQ(tevo_instruction_count, n0);
        EXPECT_TRUE(page_calls().empty());
    }
    std::fflush(f);
    EXPECT_EQ(std::ftell(f), 0L);  // no trace line
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    std::fclose(f);
}

// An empty translated routine (a page dispatcher that changes nothing) must not hold
// the loop: the address goes to the interpreter for one instruction.
TEST_F(DispatchRouting, TurnWithoutProgressRunsOneInterpretedInstruction) {
    pztest::Cartridge cart;
    cart.put(0x3E55, {0x00, 0x00, 0x00, 0x00});
    auto ctx = make_context(cart);
    install_recording_table();
    // A budget of two instructions ends the loop once the guest advances; without the
    // guard the recording table cuts the loop off after 1000 empty turns.
    const u32 c0 = ctx->cycles;
    ctx->run_start_cycles = c0;
    ctx->run_budget = 8;
    pz_dispatch(ctx.get(), 0x3E55);
    ctx->run_budget = 0;
    ASSERT_GE(page_calls().size(), 1u);
    EXPECT_LE(page_calls().size(), 3u);
    EXPECT_EQ(page_calls()[0].address, 0x3E55);
    EXPECT_EQ(ctx->cycles - c0, 8u);
    EXPECT_EQ(ctx->pc, 0x3E57);
    EXPECT_GE(ctx->interpreter_entries, 1u);
}

// The limit line and exit status 0, from the first turn that finds the count at the limit.
TEST_F(DispatchRouting, InstructionLimitExitsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto ctx = make_context();
    EXPECT_EXIT(
        {
            tevo_instruction_limit = 7;
            tevo_instruction_count = 7;
            pz_dispatch(ctx.get(), 0xC000);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "\\[LIMIT\\] Reached instruction limit 7");
}

}  // namespace
}  // namespace pzexec
