// The interpreter summary printer: its lines from the context's fallback inventory,
// totals and hotspot table, the hotspot-line limit, printing once per arming, and the
// process-exit registration that prints it when the process ends without the callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/varnolt.h"
#include "core/flags.h"
#include "exec/dispatch.h"
#include "support/cartridge.h"
#include "support/machine.h"

namespace {

// The expected lines of the empty case rely on this value-initialised context holding no fallback
// sites, counters, hotspots or coverage gap.
std::unique_ptr<PZContext> blank_context() { return std::make_unique<PZContext>(); }

// Fills one inventory slot by index and marks it used; the printer numbers sites by slot plus one,
// so slot 2 prints as site #3.
void set_site(PZContext* ctx, u32 slot, u16 bank, u16 address, u32 reason, u64 entries, u64 instructions, u64 cycles,
              u64 first_frame, u64 last_frame, u16 variants) {
    PZFallbackSite& s = ctx->fallback_inventory[slot];
    s.used = 1;
    s.bank = bank;
    s.address = address;
    s.reason = reason;
    s.entries = entries;
    s.instructions = instructions;
    s.cycles = cycles;
    s.first_frame = first_frame;
    s.last_frame = last_frame;
    s.compiled_bank_variants = variants;
}

// Unlike set_site, the used flag is a parameter, so a test can leave a slot filled but unused and
// check that it is skipped.
void set_hotspot(PZContext* ctx, u32 slot, u8 used, u16 bank, u16 address, u64 entries, u64 instructions, u64 cycles,
                 u64 last_frame) {
    PZInterpreterHotspot& h = ctx->hotspots[slot];
    h.used = used;
    h.bank = bank;
    h.address = address;
    h.entries = entries;
    h.instructions = instructions;
    h.cycles = cycles;
    h.last_frame = last_frame;
}

// Three inventory slots counted (the middle one unused) and a fourth beyond the count;
// five hotspot slots of which three are used with entries, the others to be skipped.
void fill_fallbacks(PZContext* ctx) {
    // Only slots below this count are read: slot 3 is filled but never printed. A nonzero dropped
    // count shows as complete=no in the expected lines.
    ctx->fallback_inventory_sites = 3;
    ctx->fallback_inventory_dropped = 4;
    set_site(ctx, 0, 0x000, 0x0150, PZ_FALLBACK_ADDRESS_NOT_COMPILED, 5, 7, 28, 1, 2, 0);
    set_site(ctx, 2, 0x002, 0x4011, PZ_FALLBACK_BANK_NOT_COMPILED, 1, 3, 12, 2, 2, 1);
    set_site(ctx, 3, 0x000, 0xFF90, PZ_FALLBACK_WRITABLE_HRAM, 9, 9, 9, 9, 9, 0);
    ctx->dispatch_fallbacks = 6;
    ctx->interpreter_entries = 7;
    ctx->interpreter_instructions = 10;
    ctx->interpreter_cycles = 40;
    // Hotspot lines are numbered in printed order, not by slot: slots 0, 3 and 4 print as #1, #2
    // and #3.
    set_hotspot(ctx, 0, 1, 0x000, 0x0150, 5, 7, 28, 2);
    set_hotspot(ctx, 1, 0, 0x000, 0x0200, 3, 3, 3, 3);  // unused slot
    set_hotspot(ctx, 2, 1, 0x000, 0x0300, 0, 0, 0, 0);  // used, no entries
    set_hotspot(ctx, 3, 1, 0x002, 0x4011, 1, 3, 12, 2);
    set_hotspot(ctx, 4, 1, 0x000, 0xC000, 1, 1, 4, 2);
}

// The summary line takes fallbacks from dispatch_fallbacks (6) and the three interpreter counters.
const char* const kInventoryLines =
    "[INTERP] Fallback inventory: sites=3 dropped=4 complete=no\n"
    "[INTERP] Fallback site #1 000:0150 reason=address_not_compiled entries=5 instructions=7 cycles=28 "
    "first_frame=1 last_frame=2 compiled_bank_variants=0\n"
    "[INTERP] Fallback site #3 002:4011 reason=bank_not_compiled entries=1 instructions=3 cycles=12 "
    "first_frame=2 last_frame=2 compiled_bank_variants=1\n"
    "[INTERP] Summary: fallbacks=6 interpreter_entries=7 interpreter_instructions=10 interpreter_cycles=40\n";
const char* const kHotspot1 = "[INTERP] Hotspot #1 000:0150 entries=5 instructions=7 cycles=28 last_frame=2\n";
const char* const kHotspot2 = "[INTERP] Hotspot #2 002:4011 entries=1 instructions=3 cycles=12 last_frame=2\n";
const char* const kHotspot3 = "[INTERP] Hotspot #3 000:C000 entries=1 instructions=1 cycles=4 last_frame=2\n";

// Captures only stderr, so the summary must be written there; a line sent to stdout would leave
// the result empty.
std::string flush_captured() {
    testing::internal::CaptureStderr();
    tevo_flush_interpreter_summary();
    return testing::internal::GetCapturedStderr();
}

struct SummaryCase {
    const char* name;
    // A plain function pointer, so the cases below can use captureless lambdas.
    void (*fill)(PZContext*);
    u32 limit;
    std::string expected;
};

}  // namespace

TEST(InterpreterSummary, LinesFromTheContext) {
    const std::string full = kInventoryLines;
    const SummaryCase cases[] = {
        {"no fallback", [](PZContext*) {}, 8,
         "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
         "[INTERP] No interpreter fallback recorded.\n"},
        {"limit 8", fill_fallbacks, 8, full + kHotspot1 + kHotspot2 + kHotspot3},
        {"limit 2 cuts the hotspot lines", fill_fallbacks, 2, full + kHotspot1 + kHotspot2},
        {"limit 0 prints no hotspot line", fill_fallbacks, 0, full},
        {"limit above the used slots", fill_fallbacks, 100, full + kHotspot1 + kHotspot2 + kHotspot3},
        {"interpreter entries alone",
         [](PZContext* c) { c->interpreter_entries = 2; }, 8,
         "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
         "[INTERP] Summary: fallbacks=0 interpreter_entries=2 interpreter_instructions=0 interpreter_cycles=0\n"},
        {"coverage gap alone",
         [](PZContext* c) { c->coverage_gap = {1, 0xD3, 0x001, 0x4567}; }, 8,
         "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
         "[INTERP] Summary: fallbacks=0 interpreter_entries=0 interpreter_instructions=0 interpreter_cycles=0\n"
         "[INTERP] Coverage gap: opcode=D3 at 001:4567\n"},
    };
    // Each case gets a fresh context and its own arming, so a flush that disarms cannot affect the
    // next case.
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = blank_context();
        c.fill(ctx.get());
        varnolt_arm_interpreter_summary(ctx.get(), c.limit);
        EXPECT_EQ(flush_captured(), c.expected);
    }
}

// Printed once per arming: the first flush disarms, and clears the limit callback
// only when that callback is the summary.
TEST(InterpreterSummary, PrintsOncePerArming) {
    auto ctx = blank_context();
    fill_fallbacks(ctx.get());
    varnolt_arm_interpreter_summary(ctx.get(), 8);
    // The first flush clears the context, the enabled flag and the summary callback; the second
    // flush then prints nothing.
    EXPECT_NE(flush_captured(), "");
    EXPECT_EQ(tevo_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(tevo_interpreter_summary_enabled, 0);
    EXPECT_EQ(tevo_instruction_limit_callback, nullptr);
    EXPECT_EQ(flush_captured(), "");

    // A callback installed after arming is not the summary, so the flush leaves it in place.
    void (*other)() = [] {};
    varnolt_arm_interpreter_summary(ctx.get(), 8);
    tevo_instruction_limit_callback = other;
    EXPECT_NE(flush_captured(), "");
    EXPECT_EQ(tevo_instruction_limit_callback, other);
    // Reset so that the next arming starts from no callback.
    tevo_instruction_limit_callback = nullptr;

    // Once armed, the instruction-limit callback is the summary, and the process exit is registered.
    varnolt_arm_interpreter_summary(ctx.get(), 2);
    // With limit 2, calling the installed callback prints only the first two hotspot lines and
    // then clears the callback.
    EXPECT_EQ(tevo_interpreter_summary_limit, 2u);
    EXPECT_EQ(tevo_interpreter_summary_atexit_registered, 1);
    ASSERT_EQ(tevo_instruction_limit_callback, tevo_flush_interpreter_summary);
    testing::internal::CaptureStderr();
    tevo_instruction_limit_callback();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kInventoryLines) + kHotspot1 + kHotspot2);
    EXPECT_EQ(tevo_instruction_limit_callback, nullptr);

    // Disarmed either way: nothing.
    varnolt_arm_interpreter_summary(ctx.get(), 8);
    // Turning the flag off by hand or arming with a null context both leave the flush silent.
    tevo_interpreter_summary_enabled = 0;
    EXPECT_EQ(flush_captured(), "");
    varnolt_arm_interpreter_summary(nullptr, 8);
    EXPECT_EQ(flush_captured(), "");
    // These globals outlive the test, so they are reset for the tests that follow.
    tevo_interpreter_summary_enabled = 0;
    tevo_instruction_limit_callback = nullptr;
}

// The instruction-limit stop of the dispatch loop ends the process without calling the
// limit callback: the process-exit registration prints the summary, once, from the
// still-living context. A plain process exit while armed prints it the same way.
TEST(InterpreterSummary, ProcessExitPrintsTheArmedSummaryOnce) {
    // The threadsafe style runs each death-test body in a newly started copy of the test binary,
    // so the globals armed by the earlier tests do not leak into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchored pattern allows exactly one print: the header, two site lines, the summary line
    // and three hotspot lines. A second print would not match.
    const char* const once =
        "^\\[INTERP\\] Fallback inventory: sites=3 dropped=4 complete=no\n(\\[INTERP\\] [^\n]*\n){6}$";
    // The context is released so that nothing frees it before the exit handler reads it.
    EXPECT_EXIT(
        {
            auto ctx = blank_context();
            fill_fallbacks(ctx.get());
            varnolt_arm_interpreter_summary(ctx.release(), 8);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), once);

    // JR -2 jumps to itself, so the guest never leaves 0150 until the instruction limit stops it.
    pztest::Cartridge cart;
    cart.put(0x150, {0x18, 0xFE});
    // The count already equals the limit, so dispatch stops at once. The expected exit code 0, not
    // 3, shows that the limit stop ends the process itself, and its [LIMIT] line comes before the
    // summary.
    EXPECT_EXIT(
        {
            pztest::ContextPtr ctx = pztest::make_quiet_context(cart);
            fill_fallbacks(ctx.get());
            varnolt_arm_interpreter_summary(ctx.get(), 8);
            tevo_instruction_limit = 5;
            tevo_instruction_count = 5;
            pz_dispatch(ctx.get(), 0x0150);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        "^\\[LIMIT\\] Reached instruction limit 5\n\\[INTERP\\] Fallback inventory: sites=3 dropped=4 "
        "complete=no\n(\\[INTERP\\] [^\n]*\n){6}$");
}
