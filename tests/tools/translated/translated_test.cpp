// The synthetic cartridge's translated code (generated at build time from
// tests/tools/synthetic) run beside the interpreter: one instruction at a time, in
// slices of the run loop, and the forms whose behaviour is chosen per site.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "exec/dispatch.h"
#include "exec/isa.h"

extern const PZPageDispatcher synth_page_dispatchers[256];
u64 func_0300(PZContext* ctx);
u64 func_0720(PZContext* ctx);
u64 func_0740(PZContext* ctx);
u64 func_0900(PZContext* ctx);
u64 func_0910(PZContext* ctx);
u64 func_0920(PZContext* ctx);
u64 func_0930(PZContext* ctx);
u64 func_0940(PZContext* ctx);
u64 func_0960(PZContext* ctx);
u64 func_0980(PZContext* ctx);
u64 func_09a0(PZContext* ctx);
u64 func_0b04(PZContext* ctx);
u64 func_0b10(PZContext* ctx);

namespace {

struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

const std::vector<u8>& synth_rom() {
    static const std::vector<u8> rom = [] {
        std::ifstream f(VARNOLT_SYNTH_ROM, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        const std::string s = ss.str();
        return std::vector<u8>(s.begin(), s.end());
    }();
    return rom;
}

ContextPtr make_machine() {
    PZConfig config{};
    config.model = PZ_MODEL_ULM;
    ContextPtr ctx(pz_context_create(&config));
    if (!ctx) return ctx;
    const auto& rom = synth_rom();
    pz_context_load_rom(ctx.get(), rom.data(), rom.size());
    pz_context_reset(ctx.get(), true);
    ctx->pc = 0x0100;
    return ctx;
}

std::string hex(unsigned v, int digits = 4) {
    char buf[16];
    snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// The first difference between the two machines' guest-visible state, or "".
std::string difference(const PZContext* t, const PZContext* i) {
#define FIELD(name)                                                                                          \
    if (t->name != i->name)                                                                                  \
        return std::string(#name) + ": translated " + std::to_string(t->name) + ", interpreted " + std::to_string(i->name);
    FIELD(pc) FIELD(sp) FIELD(a) FIELD(b) FIELD(c) FIELD(d) FIELD(e) FIELD(h) FIELD(l) FIELD(f)
    FIELD(f_z) FIELD(f_n) FIELD(f_h) FIELD(f_c) FIELD(ime) FIELD(ime_pending) FIELD(halted) FIELD(halt_bug)
    FIELD(stop_mode_active) FIELD(cycles) FIELD(div_counter) FIELD(rom_bank) FIELD(wram_bank) FIELD(completed_frames)
#undef FIELD
    struct Area {
        const char* name;
        const u8* a;
        const u8* b;
        size_t size;
        u16 base;
    };
    const Area areas[] = {{"wram", t->wram, i->wram, 0x8000, 0xC000}, {"hram", t->hram, i->hram, 127, 0xFF80},
                          {"io", t->io, i->io, 129, 0xFF00},          {"vram", t->vram, i->vram, 0x2000, 0x8000},
                          {"oam", t->oam, i->oam, 160, 0xFE00}};
    for (const Area& ar : areas) {
        if (std::memcmp(ar.a, ar.b, ar.size) == 0) continue;
        for (size_t k = 0; k < ar.size; ++k)
            if (ar.a[k] != ar.b[k])
                return std::string(ar.name) + " byte " + hex(static_cast<unsigned>(k)) + ": translated " + hex(ar.a[k], 2) +
                       ", interpreted " + hex(ar.b[k], 2);
    }
    return "";
}

class Translated : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(synth_rom().size(), 0x10000u) << "synthetic cartridge missing: " << VARNOLT_SYNTH_ROM;
        tevo_set_page_dispatchers(synth_page_dispatchers);
        tevo_test_breakpoint_enabled = 0;
    }
    void TearDown() override {
        tevo_set_page_dispatchers(nullptr);
        tevo_test_breakpoint_enabled = 0;
        tevo_cpu_access_observer = nullptr;
    }

    // A machine about to run the routine at pc, interrupts off, one instruction per call.
    ContextPtr at(u16 pc) {
        ContextPtr ctx = make_machine();
        ctx->pc = pc;
        ctx->sp = 0xDFF0;
        ctx->ime = 0;
        ctx->ime_pending = 0;
        ctx->io[0x0F] = 0;
        ctx->io[0x80] = 0;
        ctx->stopped = 0;
        ctx->debug_step = 1;
        return ctx;
    }
};

// Every instruction of the main loop (all routine families, both interrupts, bank
// switches, RAM code, the fallback sites) stepped side by side with the interpreter
// across several frames.
TEST_F(Translated, LockstepWithTheInterpreterAcrossFramesAndInterrupts) {
    ContextPtr t = make_machine(), i = make_machine();
    ASSERT_TRUE(t && i);
    std::vector<u16> recent;
    std::set<u16> visited;
    u64 vblanks = 0;
    bool halted = false;
    for (int step = 0; step < 60000; ++step) {
        const u16 pc = t->pc;
        recent.push_back(pc);
        if (recent.size() > 8) recent.erase(recent.begin());
        visited.insert(pc);
        pz_debug_step(t.get(), 0);
        pz_debug_step(i.get(), 1);
        const std::string d = difference(t.get(), i.get());
        if (!d.empty()) {
            std::string trail;
            for (u16 a : recent) trail += hex(a) + " ";
            FAIL() << "step " << step << " at " << hex(pc) << ": " << d << " (recent pcs: " << trail << ")";
        }
        if (t->frame_done) {
            pz_reset_frame(t.get());
            pz_reset_frame(i.get());
        }
        if (pc == 0x0800) ++vblanks;
        halted = halted || t->halted;
    }
    EXPECT_TRUE(halted) << "the main loop's HALT never ran";
    EXPECT_GE(t->completed_frames, 3u);
    EXPECT_GE(vblanks, 3u);
    // The run went through every routine family, both handlers and the banked code.
    for (u16 pc : {0x0028, 0x0200, 0x0300, 0x0400, 0x0460, 0x0500, 0x0540, 0x0600, 0x0604, 0x0700, 0x070A, 0x0722,
                   0x0740, 0x0762, 0x0763, 0x0773, 0x0800, 0x0810, 0x0820, 0x4000, 0x4100, 0xC100, 0x0A00, 0x0C00, 0x042B, 0x1000, 0x1120, 0x1136})
        EXPECT_TRUE(visited.count(pc)) << hex(pc) << " never ran";
    EXPECT_GT(t->wram[1], 0) << "no timer interrupt was served";
    // Translated code ran it: the interpreter only took the RAM routine and the sites
    // handed to it.
    EXPECT_LT(t->interpreter_instructions * 20, i->interpreter_instructions);
}

// The same program in run-loop slices: here the translated bodies go on from case to
// case, re-select, link and leave, and must still stop exactly where the interpreter
// stops.
TEST_F(Translated, RunLoopSlicesMatchTheInterpreter) {
    ContextPtr t = make_machine(), i = make_machine();
    ASSERT_TRUE(t && i);
    for (int slice = 0; slice < 600; ++slice) {
        const u32 budget = 97 + (slice * 37) % 900;
        tevo_set_page_dispatchers(synth_page_dispatchers);
        pz_run_cycles(t.get(), budget);
        tevo_set_page_dispatchers(nullptr);  // the fallback-only set: everything interpreted
        pz_run_cycles(i.get(), budget);
        const std::string d = difference(t.get(), i.get());
        ASSERT_EQ(d, "") << "after slice " << slice << " (budget " << budget << ")";
        if (t->frame_done) {
            pz_reset_frame(t.get());
            pz_reset_frame(i.get());
        }
    }
    EXPECT_GE(t->completed_frames, 2u);
}

TEST_F(Translated, TestBreakpointStopsOnlyWithFlagOne) {
    struct Case {
        u8 flag;
        bool stops;
    };
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        tevo_test_breakpoint_enabled = c.flag;
        ContextPtr ctx = at(0x0900);
        ctx->debug_step = 0;
        ctx->b = 0x44;
        const u32 cycles = ctx->cycles;
        if (c.stops) {
            func_0900(ctx.get());
            EXPECT_EQ(ctx->pc, 0x0901) << "flag " << int(c.flag);
            EXPECT_EQ(ctx->stopped, 1) << "flag " << int(c.flag);
            EXPECT_EQ(ctx->cycles, cycles) << "flag " << int(c.flag);
        } else {
            ctx->debug_step = 1;
            func_0900(ctx.get());
            EXPECT_EQ(ctx->pc, 0x0901) << "flag " << int(c.flag);
            EXPECT_EQ(ctx->stopped, 0) << "flag " << int(c.flag);
            EXPECT_EQ(ctx->cycles, cycles + 4) << "flag " << int(c.flag);
        }
        EXPECT_EQ(ctx->b, 0x44);
    }
}

TEST_F(Translated, StopAndHalt) {
    ContextPtr s = at(0x0910);
    const u32 c0 = s->cycles;
    func_0910(s.get());
    EXPECT_EQ(s->pc, 0x0912);
    EXPECT_EQ(s->stopped, 1);
    EXPECT_EQ(s->stop_mode_active, 1);
    EXPECT_EQ(s->cycles, c0 + 4);

    ContextPtr h = at(0x0920);
    func_0920(h.get());
    EXPECT_EQ(h->pc, 0x0921);
    EXPECT_EQ(h->halted, 1);

    // IME off with an enabled interrupt pending: the HALT bug instead of halting.
    ContextPtr b = at(0x0920);
    b->io[0x80] = 0x01;
    b->io[0x0F] = 0x01;
    func_0920(b.get());
    EXPECT_EQ(b->pc, 0x0921);
    EXPECT_EQ(b->halted, 0);
    EXPECT_EQ(b->halt_bug, 1);
}

// Undefined opcodes, cases without code and routines that hold nothing never hang: the
// address goes to the interpreter, which runs it and advances.
TEST_F(Translated, UndefinedOpcodesAndEmptyCodeGoToTheInterpreter) {
    struct Case {
        const char* what;
        u64 (*fn)(PZContext*);
        u16 pc;
        u16 pc_after;
        u32 cycles;
    };
    const Case cases[] = {
        {"undefined opcode (endless loop in the listing)", func_0720, 0x0722, 0x0723, 4},
        {"routine holding nothing", func_0740, 0x0740, 0x0742, 8},
        {"case without code", func_09a0, 0x09A4, 0x09A5, 4},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = at(c.pc);
        const u32 c0 = ctx->cycles;
        const u64 interpreted = ctx->interpreter_instructions;
        c.fn(ctx.get());
        EXPECT_EQ(ctx->pc, c.pc_after) << c.what;
        EXPECT_EQ(ctx->cycles, c0 + c.cycles) << c.what;
        EXPECT_EQ(ctx->interpreter_instructions, interpreted + 1) << c.what;
    }
    // Through the dispatch loop too, where a spin without progress would show.
    ContextPtr ctx = at(0x0740);
    pz_dispatch(ctx.get());
    EXPECT_EQ(ctx->pc, 0x0742);
    EXPECT_EQ(ctx->a, 0x07);
}

TEST_F(Translated, UndefinedOpcodeWithoutCodeRunsTheLaterInstruction) {
    ContextPtr ctx = at(0x0932);
    ctx->a = 0x10;
    const u32 c0 = ctx->cycles;
    func_0930(ctx.get());
    EXPECT_EQ(ctx->a, 0x11);  // the INC A at 0933
    EXPECT_EQ(ctx->pc, 0x0934);
    EXPECT_EQ(ctx->cycles, c0 + 4);
}

// A re-selecting JP with the debug_step-only check runs its target even when the jump
// raised `stopped`; with both flags tested it returns right after the jump.
TEST_F(Translated, LeaveCheckVariantAfterAReselectingJump) {
    auto pending = [&](u16 pc) {
        ContextPtr ctx = at(pc);
        ctx->debug_step = 0;
        ctx->ime = 1;
        ctx->io[0x80] = 0x01;
        ctx->io[0x0F] = 0x01;  // every tick raises `stopped`
        ctx->a = 0;
        return ctx;
    };
    ContextPtr d = pending(0x0940);
    u32 c0 = d->cycles;
    func_0940(d.get());
    EXPECT_EQ(d->a, 0x05);
    EXPECT_EQ(d->pc, 0x0945);
    EXPECT_EQ(d->cycles, c0 + 16 + 8);

    ContextPtr b = pending(0x0945);
    c0 = b->cycles;
    func_0940(b.get());
    EXPECT_EQ(b->a, 0x00);
    EXPECT_EQ(b->pc, 0x0948);
    EXPECT_EQ(b->cycles, c0 + 16);
}

// While OAM DMA runs, work-RAM accesses leave the fast path for the bus, which gives the
// byte the transfer is moving; HRAM stays reachable either way.
TEST_F(Translated, FastPathsStepAsideWhileOamDmaRuns) {
    struct Case {
        const char* what;
        u16 pc;
        u8 PZContext::*reg;
    };
    const Case cases[] = {
        {"LD A,(D123)", 0x0317, &PZContext::a},
        {"LD B,(HL) with HL = D123", 0x0334, &PZContext::b},
        {"LD A,(FF90)", 0x031D, &PZContext::a},
    };
    for (const Case& c : cases) {
        for (int dma = 0; dma <= 1; ++dma) {
            ContextPtr ctx = at(c.pc);
            ctx->wram_bank = 1;
            for (int k = 0; k < 0xA0; ++k) ctx->wram[k] = 0x22;  // what the transfer moves
            ctx->wram[0x1123] = 0x11;
            ctx->hram[0x10] = 0x33;
            pz_set_hl(ctx.get(), 0xD123);
            if (dma) {
                ctx->dma.active = 1;
                ctx->dma.active_source_high = 0xC0;
                ctx->dma.progress = 5;
                ctx->dma.cycles_remaining = 600;
            }
            func_0300(ctx.get());
            const u8 expected = c.pc == 0x031D ? 0x33 : (dma ? 0x22 : 0x11);
            EXPECT_EQ((*ctx).*c.reg, expected) << c.what << (dma ? " during OAM DMA" : "");
        }
    }
}

// A forwarding entry passes pc on unchanged: the target body runs its default case.
TEST_F(Translated, ForwardingEntryKeepsPc) {
    ContextPtr ctx = at(0x0960);
    ctx->c = 5;
    func_0960(ctx.get());
    EXPECT_EQ(ctx->c, 4);  // DEC C at 0990, the default of func_0990
    EXPECT_EQ(ctx->pc, 0x0991);
}

// An entry inside another instruction: however it is entered, its body finds no case for
// its address and runs the default case (the body's lowest instruction).
TEST_F(Translated, EntryWithoutAnInstructionRunsTheDefaultCase) {
    for (u16 pc : {0x0B04, 0x0B02}) {  // its own address, or whatever pc the caller left
        ContextPtr ctx = at(pc);
        const u32 c0 = ctx->cycles;
        func_0b04(ctx.get());
        EXPECT_EQ(ctx->a, 0x21) << "entered with pc " << hex(pc);  // LD A,21 at 0B00
        EXPECT_EQ(ctx->pc, 0x0B02) << "entered with pc " << hex(pc);
        EXPECT_EQ(ctx->cycles, c0 + 8) << "entered with pc " << hex(pc);
    }
    // Through its dispatch key.
    ContextPtr ctx = at(0x0B04);
    pz_dispatch(ctx.get());
    EXPECT_EQ(ctx->a, 0x21);
    EXPECT_EQ(ctx->pc, 0x0B02);
}

// A not-taken path linked into another file's body goes on there in the same run; taken,
// it leaves to dispatch.
TEST_F(Translated, LinkedFallThroughGoesOnInAnotherFile) {
    tevo_test_breakpoint_enabled = 1;  // LD B,B at 0B14 ends the run
    ContextPtr ctx = at(0x0B10);
    ctx->debug_step = 0;
    ctx->f_z = 1;
    ctx->a = 0x40;
    const u32 c0 = ctx->cycles;
    func_0b10(ctx.get());
    EXPECT_EQ(ctx->a, 0x41);  // INC A at 0B13, held by the other file's body
    EXPECT_EQ(ctx->pc, 0x0B15);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->cycles, c0 + 12 + 4);

    ContextPtr taken = at(0x0B10);
    taken->f_z = 0;
    taken->a = 0x40;
    func_0b10(taken.get());
    EXPECT_EQ(taken->pc, 0xFEC9);
    EXPECT_EQ(taken->a, 0x40);
}

// A guest loop that links from one generated file to another and back for a whole
// slice leaves the native stack where it was: every sample of the stack taken inside
// the loop is one of a few fixed depths.
std::set<uintptr_t>* g_depths = nullptr;
u64 g_samples = 0;
void sample_depth(PZContext*, u16, u8, bool) {
    volatile char here = 0;
    g_depths->insert(reinterpret_cast<uintptr_t>(&here));
    ++g_samples;
}

TEST_F(Translated, LinkedLoopAcrossFilesKeepsTheNativeStackFlat) {
    ContextPtr ctx = at(0x0980);
    ctx->debug_step = 0;
    std::set<uintptr_t> depths;
    g_depths = &depths;
    g_samples = 0;
    tevo_cpu_access_observer = sample_depth;
    pz_run_cycles(ctx.get(), 70224);
    tevo_cpu_access_observer = nullptr;
    g_depths = nullptr;
    EXPECT_GT(g_samples, 2000u);
    EXPECT_LE(depths.size(), 4u) << "the native stack moved between iterations";
    EXPECT_NE(ctx->b, 0);
}

}  // namespace
