// Native handlers for guest code outside ROM: the OAM-DMA wait routine in HRAM (three
// recognised forms), one control-flow instruction in the I/O page, and one instruction
// of a fixed subset in work RAM, echo RAM and HRAM.
//
// Each takes (ctx, pc) with the context's `pc` equal to pc. Handled (true): the
// instruction or routine ran with its full timing and `pc` holds the next address.
// Not handled (false): no guest state changed; operand bytes are read only after the
// opcode was accepted.
#pragma once

#include "core/context.h"

bool tevo_try_execute_hram_stub(PZContext* ctx, u16 pc);
bool tevo_try_execute_highmem_stub(PZContext* ctx, u16 pc);
bool tevo_try_execute_ram_stub(PZContext* ctx, u16 pc);

// Condition code of a conditional instruction (opcode bits 3-4): 0 NZ, 1 Z, 2 NC, 3 C;
// any other code is false.
bool tevo_condition_true(const PZContext* ctx, u8 code);

// The three forms of the wait routine, in the order they are tried.
extern const u8 dma_wait_full[8];   // LDH (46),A; LD A,28; DEC A; JR NZ,-3; RET
extern const u8 dma_wait_delay[6];  // LD A,28; DEC A; JR NZ,-3; RET
extern const u8 dma_wait_loop[4];   // DEC A; JR NZ,-3; RET

// True when pc is in FF80-FFFE, the pattern lies wholly within FF80-FFFE and the
// bytes at pc equal it (compared through the bus, stopping at the first difference).
bool tevo_match_hram_bytes(PZContext* ctx, u16 pc, const u8* pattern, u16 length);
// Runs a matched wait routine: one tick for everything before its RET, then the RET
// unless `stopped` rose during the wait.
void tevo_execute_oam_dma_wait_loop(PZContext* ctx, u16 pc, bool with_write, bool with_delay);
// One memory access at the end of an n-cycle instruction: tick n - 1, access, tick 1.
u8 tevo_stub_final_read8(PZContext* ctx, u16 address, u32 n);
void tevo_stub_final_write8(PZContext* ctx, u16 address, u8 value, u32 n);
