// The fallback-only dispatch set: no translated code exists, so every address of
// pages 00-7F and FF goes to the interpreter with reason 1 ("address_not_compiled"),
// count 0 and the bank passed through unchanged.
#include "exec/page_dispatch.h"

#define VARNOLT_FALLBACK_PAGE(pp)                                                              \
    void varnolt_dispatch_##pp(PZContext* ctx, u16 address, u16 bank) {                        \
        tevo_execute_dispatch_fallback(ctx, bank, address, PZ_FALLBACK_ADDRESS_NOT_COMPILED, 0); \
    }
VARNOLT_DISPATCH_PAGES(VARNOLT_FALLBACK_PAGE)
#undef VARNOLT_FALLBACK_PAGE

VARNOLT_DEFINE_PAGE_DISPATCHER_TABLE()
