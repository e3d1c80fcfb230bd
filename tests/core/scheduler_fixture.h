// Shared set-up for the scheduler, timer and DMA tests: a context per model variant
// with the process-wide flags put back to their defaults.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/context.h"
#include "core/flags.h"
#include "support/cartridge.h"

namespace pztest {

enum class Variant { Mono, ColourNative, ColourCompat };

inline PZConfig variant_config(Variant v, bool audio = false) {
    PZConfig c{};
    c.model = v == Variant::Mono ? PZ_MODEL_ULM : PZ_MODEL_RYX;
    c.ryx_compatibility_mode = v == Variant::ColourCompat ? 1 : 0;
    c.audio_enabled = audio ? 1 : 0;
    c.serial_enabled = 1;
    c.reserved_u32 = 100;
    return c;
}

struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

inline ContextPtr make_context(Variant v, const std::vector<uint8_t>* rom = nullptr, bool audio = false) {
    PZConfig c = variant_config(v, audio);
    ContextPtr ctx(pz_context_create(&c));
    if (ctx && rom) {
        pz_context_load_rom(ctx.get(), rom->data(), rom->size());
        pz_context_reset(ctx.get(), true);
    }
    return ctx;
}

// Puts every process-wide flag the core reads back to its default around each test.
class CoreFlagsTest : public ::testing::Test {
protected:
    void SetUp() override { reset_flags(); }
    void TearDown() override { reset_flags(); }
    static void reset_flags() {
        tevo_trace_enabled = 0;
        tevo_instruction_limit = 0;
        tevo_instruction_count = 0;
        tevo_instruction_limit_callback = nullptr;
        tevo_benchmark_fast_tick_enabled = 0;
        tevo_force_eager_audio = 0;
        tevo_force_scalar_timer = 0;
    }
};

}  // namespace pztest
