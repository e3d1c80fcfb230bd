// Shared set-up for the execution-support tests: a monochrome context on a small test
// cartridge, the process-wide flags put back to their defaults around each test, and a
// recorder for the dispatch fallback through an installed page-dispatcher table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/flags.h"
#include "exec/dispatch.h"
#include "exec/page_dispatch.h"
#include "support/cartridge.h"
#include "support/machine.h"

namespace pzexec {

using pztest::ContextPtr;
using pztest::mono_config;

inline ContextPtr make_context(const pztest::Cartridge& cart, const PZConfig& config = mono_config()) {
    return pztest::make_quiet_context(cart, config);
}

inline ContextPtr make_context() { return make_context(pztest::Cartridge{}); }

// Guest bytes at an address through the bus (WRAM, HRAM, I/O) or the HRAM buffer.
inline void poke(PZContext* ctx, u16 address, const std::vector<u8>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) pz_write8(ctx, static_cast<u16>(address + i), bytes[i]);
}

inline void reset_exec_flags() {
    tevo_trace_enabled = 0;
    tevo_instruction_limit = 0;
    tevo_instruction_count = 0;
    tevo_instruction_limit_callback = nullptr;
    tevo_benchmark_fast_tick_enabled = 0;
    tevo_test_breakpoint_enabled = 0;
    tevo_dispatch_fallback_tracking_enabled = 0;
    tevo_log_lcd_transitions = 0;
    tevo_set_page_dispatchers(nullptr);
}

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override { reset_exec_flags(); }
    void TearDown() override { reset_exec_flags(); }
};

// Records every call of a page dispatcher installed with install_recording_table().
struct PageCall {
    u16 address;
    u16 bank;
};
inline std::vector<PageCall>& page_calls() {
    static std::vector<PageCall> calls;
    return calls;
}
// Records the call and returns without running anything (like an empty routine). A
// loop that keeps coming back without progress is cut off, so a fault fails, not hangs.
inline void recording_page(PZContext* ctx, u16 address, u16 bank) {
    page_calls().push_back({address, bank});
    if (page_calls().size() > 1000) ctx->stopped = 1;
}

inline void install_recording_table() {
    static PZPageDispatcher table[256];
    for (int p = 0; p < 256; ++p) table[p] = (p <= 0x7F || p == 0xFF) ? &recording_page : nullptr;
    page_calls().clear();
    tevo_set_page_dispatchers(table);
}

}  // namespace pzexec
