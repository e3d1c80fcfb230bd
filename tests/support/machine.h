// A machine for tests: an owned context on a test cartridge, quiet by default (LCD off,
// no interrupt enabled or pending), so a test controls every cycle that passes.
#pragma once

#include <memory>

#include "core/bus.h"
#include "core/context.h"
#include "support/cartridge.h"

namespace pztest {

struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

inline PZConfig mono_config() {
    PZConfig c{};
    c.model = PZ_MODEL_ULM;
    return c;
}

// A context on the cartridge, hard-reset, LCD off, no interrupt enabled or pending.
inline ContextPtr make_quiet_context(const Cartridge& cart, const PZConfig& config = mono_config()) {
    ContextPtr ctx(pz_context_create(&config));
    if (!ctx) return ctx;
    const auto& rom = cart.bytes();
    pz_context_load_rom(ctx.get(), rom.data(), rom.size());
    pz_context_reset(ctx.get(), true);
    pz_write8(ctx.get(), 0xFF40, 0x00);
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->io[0x0F] = 0;
    ctx->io[0x80] = 0;
    ctx->stopped = 0;
    ctx->halted = 0;
    return ctx;
}

// While one lives, every ROM load finds no memory for its cartridge RAM.
struct CartridgeRamAllocationFails {
    CartridgeRamAllocationFails() { tevo_cartridge_ram_allocator = [](size_t) -> void* { return nullptr; }; }
    ~CartridgeRamAllocationFails() { tevo_cartridge_ram_allocator = nullptr; }
    CartridgeRamAllocationFails(const CartridgeRamAllocationFails&) = delete;
    CartridgeRamAllocationFails& operator=(const CartridgeRamAllocationFails&) = delete;
};

}  // namespace pztest
