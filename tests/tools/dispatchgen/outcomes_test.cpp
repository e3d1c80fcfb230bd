// The generated page dispatchers of the synthetic cartridge (gen_rom.cpp), compiled
// here inside a namespace with doubles for the entry functions and the dispatch
// fallback: every outcome, the arguments passed on, and page FF cell by cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "exec/page_dispatch.h"

namespace dgt {

struct Call {
    std::string what;  // entry function, or "fallback"
    u16 bank = 0;
    u16 address = 0;
    u32 reason = 0;
    u16 count = 0;
    int calls = 0;
    uintptr_t depth = 0;  // where the entry double's frame lies on the native stack
};
Call last;

void fallback_double(PZContext*, u16 bank, u16 address, u32 reason, u16 count) {
    last.what = "fallback";
    last.bank = bank;
    last.address = address;
    last.reason = reason;
    last.count = count;
    ++last.calls;
}

#define DGT_ENTRY(name)                                          \
    __attribute__((noinline)) u64 name(PZContext*) {             \
        volatile char marker = 0;                                \
        last.depth = reinterpret_cast<uintptr_t>(&marker);       \
        last.what = #name;                                       \
        ++last.calls;                                            \
        return marker;                                           \
    }
DGT_ENTRY(pz_main)
DGT_ENTRY(func_0150)
DGT_ENTRY(func_0160)
DGT_ENTRY(func_0164)
DGT_ENTRY(func_01_4000)
DGT_ENTRY(func_02_4000)
DGT_ENTRY(func_03_4000)
DGT_ENTRY(func_01_40ff)
DGT_ENTRY(func_02_5000)
DGT_ENTRY(func_03_7fff)
DGT_ENTRY(func_ff80)

// The global fallback would be found too (through the context's type), so the
// generated calls are renamed to the double.
#define tevo_execute_dispatch_fallback fallback_double
#include "dispatch_00_3f.cpp"
#include "dispatch_40_5f.cpp"
#include "dispatch_60_7f_ff.cpp"
#undef tevo_execute_dispatch_fallback

}  // namespace dgt

namespace {

// Runs the page dispatcher of `page` (from the generated table) and describes its one call.
std::string run(unsigned page, u16 address, u16 bank) {
    dgt::last = dgt::Call{};
    PZContext* ctx = reinterpret_cast<PZContext*>(&dgt::last);  // passed through, never read
    dgt::varnolt_page_dispatchers[page](ctx, address, bank);
    EXPECT_EQ(dgt::last.calls, 1) << std::hex << address;
    if (dgt::last.what != "fallback") return dgt::last.what;
    EXPECT_EQ(dgt::last.bank, bank);
    EXPECT_EQ(dgt::last.address, address);
    return "fallback " + std::to_string(dgt::last.reason) + " " + std::to_string(dgt::last.count);
}
std::string run(u16 address, u16 bank) { return run(address >> 8, address, bank); }

TEST(DispatchOutcomes, TableHasTheGeneratedDispatchersForPages00To7FAndFF) {
    for (unsigned page = 0; page < 256; ++page)
        EXPECT_EQ(dgt::varnolt_page_dispatchers[page] != nullptr, page < 0x80 || page == 0xFF) << page;
    EXPECT_EQ(dgt::varnolt_page_dispatchers[0x40], &dgt::varnolt_dispatch_40);
}

TEST(DispatchOutcomes, ReasonCountAndTheArgumentsPassedThrough) {
    const struct {
        u16 address;
        u16 bank;
        const char* outcome;
    } cases[] = {
        {0x0150, 0, "func_0150"},     {0x0153, 0, "func_0150"},
        {0x0150, 1, "fallback 2 1"},  {0x0150, 0x20, "fallback 2 1"},  // upper bank bits mapped at 0000
        {0x0151, 0, "fallback 1 0"},  {0x0151, 0x20, "fallback 1 0"},
        {0x0162, 0, "func_0160"},     {0x0164, 0, "func_0164"},
        {0x4000, 1, "func_01_4000"},  {0x4000, 2, "func_02_4000"},  {0x4001, 3, "func_03_4000"},
        {0x4000, 0, "fallback 2 3"},  {0x4000, 4, "fallback 2 3"},
        {0x4000, 0x101, "fallback 2 3"},  // the whole 16-bit bank is compared, and passed on
        {0x4000, 0x103, "fallback 2 3"},
        {0x40FF, 1, "func_01_40ff"},  {0x40FF, 2, "fallback 2 1"},
        {0x4100, 1, "func_01_40ff"},  // an entry on the page before
        {0x404F, 1, "fallback 1 0"},
        {0x5000, 2, "func_02_5000"},  {0x5000, 1, "fallback 2 1"},
        {0x7FFF, 3, "func_03_7fff"},  {0x7FFF, 0x103, "fallback 2 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.address, c.bank), c.outcome) << std::hex << c.address << " bank " << c.bank;
}

TEST(DispatchOutcomes, AnAddressOutsideTheDispatchersPageFallsBackUnchanged) {
    EXPECT_EQ(run(0x40, 0x4100, 1), "fallback 1 0");  // 01:4100 is a key of page 41
    EXPECT_EQ(run(0x41, 0x40FF, 1), "fallback 1 0");
    EXPECT_EQ(run(0x01, 0x0250, 0), "fallback 1 0");
    EXPECT_EQ(run(0x7F, 0x8000, 3), "fallback 1 0");
}

// The entry is entered in tail position: through the dispatcher its frame lies exactly
// where it lies when the same caller calls it directly. (This file, like the generated
// set, is compiled with optimisation.)
__attribute__((noinline)) void enter_directly(u64 (*entry)(PZContext*), PZContext* ctx) { entry(ctx); }
__attribute__((noinline)) void enter_through(PZPageDispatcher d, PZContext* ctx, u16 address, u16 bank) {
    d(ctx, address, bank);
}

TEST(DispatchOutcomes, TheDispatcherLeavesNoFrameBeneathTheEntry) {
    PZContext* ctx = reinterpret_cast<PZContext*>(&dgt::last);
    const struct {
        u16 address;
        u16 bank;
        u64 (*entry)(PZContext*);
    } cases[] = {{0x0150, 0, &dgt::func_0150}, {0x4001, 3, &dgt::func_03_4000}, {0xFF87, 2, &dgt::func_02_5000}};
    for (const auto& c : cases) {
        enter_directly(c.entry, ctx);
        const uintptr_t direct = dgt::last.depth;
        enter_through(dgt::varnolt_page_dispatchers[c.address >> 8], ctx, c.address, c.bank);
        EXPECT_EQ(dgt::last.depth, direct) << std::hex << c.address;
    }
}

TEST(DispatchOutcomes, PageFFCellByCell) {
    for (unsigned a = 0xFF00; a <= 0xFFFF; ++a) {
        const u16 address = static_cast<u16>(a);
        const bool start = a == 0xFF82 || a == 0xFF84 || a == 0xFF86 || a == 0xFF87 || a == 0xFF89;
        for (u16 bank : {0, 1, 2, 3, 7, 0x102}) {
            std::string want;
            if (a == 0xFF80) want = "func_ff80";  // no bank test
            else if (start) want = bank == 0 ? "func_ff80" : bank == 2 ? "func_02_5000" : "fallback 2 2";
            else want = "fallback 1 0";
            EXPECT_EQ(run(address, bank), want) << std::hex << a << " bank " << bank;
        }
    }
}

}  // namespace
