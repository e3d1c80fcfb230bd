// Shared set-up for the interpreter tests: a monochrome context on an assembled test
// cartridge with the LCD off and interrupts disabled, single-instruction steps, and a
// recorder of the memory accesses the interpreter makes, with their cycle offsets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "exec/interpreter.h"
#include "support/assembler.h"
#include "support/cartridge.h"
#include "support/machine.h"

namespace pzinterp {

using pztest::ContextPtr;
using pztest::mono_config;

inline ContextPtr make_context(const pztest::Cartridge& cart, const PZConfig& config = mono_config()) {
    return pztest::make_quiet_context(cart, config);
}

// Assembles source into a cartridge and makes a context on it; labels go to *labels.
inline ContextPtr make_program(const std::string& source, pztest::Assembly* labels = nullptr,
                               const PZConfig& config = mono_config()) {
    pztest::Assembly a;
    pztest::Cartridge cart = pztest::assemble_cartridge(source, {}, &a);
    if (labels) *labels = a;
    return make_context(cart, config);
}

// One interpreted instruction at pc; returns the system cycles it took.
inline u32 step_one(PZContext* ctx, u16 pc) {
    const u32 c0 = ctx->cycles;
    const u8 saved = ctx->debug_step;
    ctx->debug_step = 1;
    pz_interpret(ctx, pc);
    ctx->debug_step = saved;
    return ctx->cycles - c0;
}

struct Access {
    u16 address;
    u8 value;
    bool write;
    u32 at;  // cycles since the recorder was armed
    bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    char buf[48];
    snprintf(buf, sizeof buf, "%s %04X=%02X @%u", a.write ? "W" : "R", a.address, a.value, a.at);
    return os << buf;
}

// Records the interpreter's accesses while alive.
class AccessRecorder {
public:
    explicit AccessRecorder(PZContext* ctx) {
        instance() = this;
        start_ = ctx->cycles;
        tevo_cpu_access_observer = &AccessRecorder::observe;
    }
    ~AccessRecorder() {
        tevo_cpu_access_observer = nullptr;
        instance() = nullptr;
    }
    const std::vector<Access>& accesses() const { return accesses_; }
    // The accesses other than reads of the instruction's own bytes (at cycle 0).
    std::vector<Access> data_accesses(u16 code_begin, u16 code_end) const {
        std::vector<Access> out;
        for (const Access& a : accesses_)
            if (a.write || a.at != 0 || a.address < code_begin || a.address >= code_end) out.push_back(a);
        return out;
    }

private:
    static AccessRecorder*& instance() {
        static AccessRecorder* r = nullptr;
        return r;
    }
    static void observe(PZContext* ctx, u16 address, u8 value, bool is_write) {
        AccessRecorder* r = instance();
        if (r) r->accesses_.push_back({address, value, is_write, ctx->cycles - r->start_});
    }
    u32 start_ = 0;
    std::vector<Access> accesses_;
};

inline void reset_flags() {
    tevo_trace_enabled = 0;
    tevo_instruction_limit = 0;
    tevo_instruction_count = 0;
    tevo_instruction_limit_callback = nullptr;
    tevo_benchmark_fast_tick_enabled = 0;
    tevo_test_breakpoint_enabled = 0;
    tevo_cpu_access_observer = nullptr;
}

class InterpTest : public ::testing::Test {
protected:
    void SetUp() override { reset_flags(); }
    void TearDown() override { reset_flags(); }
};

}  // namespace pzinterp
