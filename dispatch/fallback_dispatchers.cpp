// The fallback-only dispatch set: no translated code exists, so every address of
// pages 00-7F and FF goes to the interpreter with reason 1 and the bank passed through.
#include "exec/page_dispatch.h"

namespace {
void fallback_page(PZContext* ctx, u16 address, u16 bank) {
    tevo_execute_dispatch_fallback(ctx, bank, address, PZ_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

constexpr auto make_table() {
    struct Table {
        PZPageDispatcher pages[256];
    } t{};
    for (int p = 0; p < 256; ++p) t.pages[p] = (p <= 0x7F || p == 0xFF) ? &fallback_page : nullptr;
    return t;
}
constexpr auto kTable = make_table();
}  // namespace

const PZPageDispatcher varnolt_page_dispatchers[256] = {
#define R8(p) kTable.pages[p], kTable.pages[p + 1], kTable.pages[p + 2], kTable.pages[p + 3], \
              kTable.pages[p + 4], kTable.pages[p + 5], kTable.pages[p + 6], kTable.pages[p + 7]
#define R64(p) R8(p), R8(p + 8), R8(p + 16), R8(p + 24), R8(p + 32), R8(p + 40), R8(p + 48), R8(p + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
};
