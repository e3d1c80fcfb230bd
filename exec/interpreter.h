// The built-in interpreter: runs guest code from pc until a taken control transfer,
// HALT, a yield or a single step. It is the reference for every guest instruction's
// effect and for where its accesses fall inside its cycles.
#pragma once

#include "core/context.h"

// One interpreter entry starting at `pc`. On return the context's `pc` holds the
// address to resume at. The entry is noted in the interpreter totals and hotspots.
void pz_interpret(PZContext* ctx, u16 pc);
// The same, starting at the context's own `pc`.
void pz_interpret(PZContext* ctx);

// Cycles of every opcode (conditional transfers at their not-taken length, the CB
// prefix alone at 4, unused opcodes at 4) and of every CB-prefixed instruction
// (prefix included). Both are derived from the instruction-set description (exec/isa.h).
extern const u8 OPCODE_CYCLES[256];
extern const u8 CB_OPCODE_CYCLES[256];
