// The dispatch loop: resumes guest execution at pc through the RAM handlers, the
// page dispatchers of translated code, or the interpreter.
#pragma once

#include "core/context.h"

// One function type for every page dispatcher (pages 00-7F and FF).
using PZPageDispatcher = void (*)(PZContext* ctx, u16 address, u16 bank);

void pz_dispatch(PZContext* ctx);
void tevo_execute_dispatch_fallback(PZContext* ctx, u16 bank, u16 address, u32 reason, u16 compiled_bank_variants);
const char* tevo_dispatch_fallback_reason_name(u32 reason);
