// The dispatch loop: resumes guest execution at pc through the RAM handlers, the
// page dispatchers of translated code, or the interpreter; the dispatch fallback
// with its inventory of fallback sites; the interpreter totals and hotspot table.
#pragma once

#include "core/context.h"

// One function type for every page dispatcher (pages 00-7F and FF).
using PZPageDispatcher = void (*)(PZContext* ctx, u16 address, u16 bank);

// Stores pc in the context and runs turns until `stopped` or `halted` is set, or one
// turn when `debug_step` is set. On return `pc` holds the address to resume at.
void pz_dispatch(PZContext* ctx, u16 pc);
// The same, resuming at the context's own `pc`.
void pz_dispatch(PZContext* ctx);

// The page dispatcher table pz_dispatch uses: the linked set's, unless a tool or test
// installs another of 256 entries (null entries for pages 80-FE); null restores it.
void tevo_set_page_dispatchers(const PZPageDispatcher* table);

// Steps 8-9 of a turn, after the native handlers declined: the recognised HRAM routine
// or the page dispatcher of the address's page, else the fallback (reasons 3 and 4).
void tevo_dispatch_route(PZContext* ctx, u16 address, u16 bank);

// Enters the interpreter once at address and, while fallback tracking is on, records
// the site. Reasons 1 and 2 come from the page dispatchers, 3 and 4 from pz_dispatch.
void tevo_execute_dispatch_fallback(PZContext* ctx, u16 bank, u16 address, u32 reason, u16 compiled_bank_variants);
// "address_not_compiled", "bank_not_compiled", "page_not_compiled", "writable_hram";
// any other value gives "unknown".
const char* tevo_dispatch_fallback_reason_name(u32 reason);

// Called by the interpreter at the end of every entry (empty ones included): adds the
// entry to the totals and to the hotspot table. cycles are system cycles.
void tevo_note_interpreter_session(PZContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles);
// Hotspot order: -1 when a ranks before b, +1 when after, 0 when equal. Used slots
// first; then more cycles, more entries, more instructions, lower bank, lower address.
int tevo_compare_hotspots_desc(const PZInterpreterHotspot* a, const PZInterpreterHotspot* b);

// The HRAM OAM-DMA routine the translation was made for (FF80-FF89), and its
// instruction starts as a bit mask over offsets 0-9.
extern const u8 expected_hram_dma_routine[10];
constexpr u16 hram_instruction_start_mask = 0x2D5;
// True when FF80-FF89 holds the recognised routine (HRAM buffer while no OAM DMA
// runs, the bus while one does).
bool tevo_hram_routine_in_place(PZContext* ctx);
