// The dispatch loop, the dispatch fallback with its inventory of fallback sites, and
// the interpreter totals with the hotspot table.
#include "exec/dispatch.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/bus.h"
#include "core/flags.h"
#include "exec/interpreter.h"
#include "exec/page_dispatch.h"
#include "exec/ram_handlers.h"
#include "exec/trace.h"

const u8 expected_hram_dma_routine[10] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

namespace {

const PZPageDispatcher* page_dispatchers = varnolt_page_dispatchers;

constexpr u32 kInventorySize = sizeof(PZContext::fallback_inventory) / sizeof(PZFallbackSite);
constexpr u32 kHotspotSlots = sizeof(PZContext::hotspots) / sizeof(PZInterpreterHotspot);
static_assert(kInventorySize == 256);
static_assert(kHotspotSlots == 16);

void interpret_at(PZContext* ctx, u16 address) { pz_interpret(ctx, address); }

[[noreturn]] void exit_at_instruction_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %" PRIu64 "\n", tevo_instruction_limit);
    std::fflush(stdout);
    std::fflush(stderr);
    // No shutdown: the interpreter summary comes from its process-exit registration.
    std::exit(0);
}

}  // namespace

void tevo_set_page_dispatchers(const PZPageDispatcher* table) {
    page_dispatchers = table ? table : varnolt_page_dispatchers;
}

bool tevo_hram_routine_in_place(PZContext* ctx) {
    for (u16 i = 0; i < sizeof(expected_hram_dma_routine); ++i) {
        // Tested per byte: the DMA may end while the routine is being compared.
        const u8 byte = ctx->dma.active ? pz_read8(ctx, static_cast<u16>(0xFF80 + i)) : ctx->hram[i];
        if (byte != expected_hram_dma_routine[i]) return false;
    }
    return true;
}

void tevo_dispatch_route(PZContext* ctx, u16 address, u16 bank) {
    if (address >= 0xFF80 && address <= 0xFF89 && ((hram_instruction_start_mask >> (address - 0xFF80)) & 1) &&
        tevo_hram_routine_in_place(ctx)) {
        if (const PZPageDispatcher ff = page_dispatchers[0xFF]) {
            ff(ctx, address, bank);
        } else {
            tevo_execute_dispatch_fallback(ctx, bank, address, PZ_FALLBACK_WRITABLE_HRAM, 0);
        }
        return;
    }
    if (address >= 0xFF80 && address <= 0xFFFE) {
        tevo_execute_dispatch_fallback(ctx, bank, address, PZ_FALLBACK_WRITABLE_HRAM, 0);
        return;
    }
    const PZPageDispatcher page = page_dispatchers[address >> 8];
    if (page) {
        page(ctx, address, bank);
    } else {
        tevo_execute_dispatch_fallback(ctx, bank, address, PZ_FALLBACK_PAGE_NOT_COMPILED, 0);
    }
}

void pz_dispatch(PZContext* ctx) {
    if (ctx) pz_dispatch(ctx, ctx->pc);
}

void pz_dispatch(PZContext* ctx, u16 pc) {
    if (!ctx) return;
    ctx->pc = pc;
    for (;;) {
        if (ctx->stopped || ctx->halted) return;
        const u16 a = ctx->pc;
        const u16 bank = pz_resolve_rom_bank(ctx, a);

        if (tevo_instruction_limit != 0) {
            if (tevo_instruction_count >= tevo_instruction_limit) exit_at_instruction_limit();
            tevo_instruction_count += 1;
        }
        if (ctx->entry_trace_enabled == 1) tevo_log_trace(ctx, bank, a);
        if (tevo_trace_enabled == 1) std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", a, bank);

        const u32 cycles_before = ctx->cycles;
        if (!tevo_try_execute_hram_stub(ctx, a) && !tevo_try_execute_highmem_stub(ctx, a) &&
            !tevo_try_execute_ram_stub(ctx, a)) {
            tevo_dispatch_route(ctx, a, bank);
        }

        if (ctx->debug_step) return;
        if (ctx->pc == a && ctx->cycles == cycles_before && !ctx->stopped && !ctx->halted) {
            // The turn made no progress (translated code can hold a routine that returns
            // at once): run one instruction in the interpreter so the guest advances.
            ctx->debug_step = 1;
            interpret_at(ctx, a);
            ctx->debug_step = 0;
        }
    }
}

void tevo_execute_dispatch_fallback(PZContext* ctx, u16 bank, u16 address, u32 reason, u16 compiled_bank_variants) {
    if (!ctx) return;
    if (tevo_dispatch_fallback_tracking_enabled != 1) {
        interpret_at(ctx, address);
        return;
    }
    if (ctx->frame_fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_address = address;
    }
    const u64 instructions_before = ctx->interpreter_instructions;
    const u32 cycles_before = ctx->cycles;

    ctx->in_fallback = 1;
    ctx->fallback_bank = bank;
    ctx->last_fallback_bank = bank;
    ctx->fallback_address = address;
    ctx->last_fallback_address = address;
    ctx->frame_fallbacks += 1;
    ctx->dispatch_fallbacks += 1;

    PZFallbackSite* site = nullptr;
    const u32 sites = ctx->fallback_inventory_sites < kInventorySize ? ctx->fallback_inventory_sites : kInventorySize;
    for (u32 i = 0; i < sites; ++i) {
        PZFallbackSite* s = &ctx->fallback_inventory[i];
        if (s->bank == bank && s->address == address && s->reason == reason) {
            site = s;
            break;
        }
    }
    if (!site) {
        if (ctx->fallback_inventory_sites >= kInventorySize) {
            ctx->fallback_inventory_dropped += 1;
            interpret_at(ctx, address);
            return;
        }
        site = &ctx->fallback_inventory[ctx->fallback_inventory_sites];
        *site = PZFallbackSite{};
        site->used = 1;
        site->reason = reason;
        site->bank = bank;
        site->address = address;
        site->compiled_bank_variants = compiled_bank_variants;
        site->first_frame = ctx->completed_frames + 1;
        site->last_frame = ctx->completed_frames + 1;
        ctx->fallback_inventory_sites += 1;
    }

    interpret_at(ctx, address);

    site->entries += 1;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    site->cycles += static_cast<u32>(ctx->cycles - cycles_before);
    site->last_frame = ctx->completed_frames + 1;
}

const char* tevo_dispatch_fallback_reason_name(u32 reason) {
    switch (reason) {
        case PZ_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
        case PZ_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
        case PZ_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
        case PZ_FALLBACK_WRITABLE_HRAM: return "writable_hram";
        default: return "unknown";
    }
}

namespace {

// The hotspot order, inline for the per-entry bookkeeping: used slots first (any
// nonzero `used` byte counts alike, so the order stays a strict weak one whatever a
// restored table holds), then more cycles, entries and instructions, then lower bank
// and address.
inline int compare_hotspots(const PZInterpreterHotspot& a, const PZInterpreterHotspot& b) {
    const bool a_used = a.used != 0;
    if (a_used != (b.used != 0)) return a_used ? -1 : 1;
    if (!a_used) return 0;
    if (a.cycles != b.cycles) return a.cycles > b.cycles ? -1 : 1;
    if (a.entries != b.entries) return a.entries > b.entries ? -1 : 1;
    if (a.instructions != b.instructions) return a.instructions > b.instructions ? -1 : 1;
    if (a.bank != b.bank) return a.bank < b.bank ? -1 : 1;
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    return 0;
}

// Whether some slot outranks its left neighbour. Most pairs are settled by the first
// two keys; only a tie on cycles takes the whole comparison.
inline bool has_inversion(const PZInterpreterHotspot* slots) {
    for (u32 k = 1; k < kHotspotSlots; ++k) {
        const PZInterpreterHotspot& a = slots[k - 1];
        const PZInterpreterHotspot& b = slots[k];
        if (b.used == 0) continue;  // an unused slot never outranks
        if (a.used == 0) return true;
        if (b.cycles < a.cycles) continue;
        if (compare_hotspots(b, a) < 0) return true;
    }
    return false;
}

}  // namespace

int tevo_compare_hotspots_desc(const PZInterpreterHotspot* a, const PZInterpreterHotspot* b) {
    static const PZInterpreterHotspot kUnused{};  // a missing slot ranks as an unused one
    return compare_hotspots(a ? *a : kUnused, b ? *b : kUnused);
}

void tevo_note_interpreter_session(PZContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles) {
    if (!ctx) return;
    ctx->interpreter_entries += 1;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->interp_instr += instructions;
    ctx->interp_cycles += cycles;

    PZInterpreterHotspot* slots = ctx->hotspots;
    PZInterpreterHotspot* slot = nullptr;
    for (u32 i = 0; i < kHotspotSlots; ++i) {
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
    }
    if (!slot) {
        // All used, none matches: replace the lowest-ranked slot; the lower index wins a tie.
        u32 candidate = 0;
        for (u32 i = 1; i < kHotspotSlots; ++i)
            if (compare_hotspots(slots[i], slots[candidate]) > 0) candidate = i;
        slot = &slots[candidate];
        *slot = PZInterpreterHotspot{};
        slot->used = 1;
        slot->bank = bank;
        slot->address = address;
    }
    slot->entries += 1;
    slot->instructions += instructions;
    slot->cycles += cycles;
    slot->last_frame = ctx->completed_frames + 1;

    // The sort moves something only when a slot outranks its left neighbour; usually
    // none does (the hottest slot was the one updated).
    if (!has_inversion(slots)) return;
    // The sort is stable and the order a strict weak one, so its result depends only on
    // the order among slots that rank equal: moving the updated slot up past slots it
    // strictly outranks changes nothing in the result, and usually leaves the table in order.
    for (PZInterpreterHotspot* h = slot; h > slots && compare_hotspots(h[0], h[-1]) < 0; --h) {
        const PZInterpreterHotspot tmp = h[0];
        h[0] = h[-1];
        h[-1] = tmp;
    }
    if (!has_inversion(slots)) return;
    // Stable insertion sort: a slot moves down only past slots it strictly outranks.
    for (u32 j = 1; j < kHotspotSlots; ++j) {
        for (u32 k = j; k > 0 && compare_hotspots(slots[k], slots[k - 1]) < 0; --k) {
            const PZInterpreterHotspot tmp = slots[k];
            slots[k] = slots[k - 1];
            slots[k - 1] = tmp;
        }
    }
}
