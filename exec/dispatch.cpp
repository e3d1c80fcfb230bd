// Stand-in dispatch loop. Replaced by the dispatch work.
#include "exec/dispatch.h"

#include "exec/interpreter.h"

void pz_dispatch(PZContext* ctx) { pz_interpret(ctx); }
void tevo_execute_dispatch_fallback(PZContext* ctx, u16, u16, u32, u16) { pz_interpret(ctx); }
const char* tevo_dispatch_fallback_reason_name(u32 reason) {
    switch (reason) {
        case 1: return "address_not_compiled";
        case 2: return "bank_not_compiled";
        case 3: return "page_not_compiled";
        case 4: return "writable_hram";
        default: return "unknown";
    }
}
