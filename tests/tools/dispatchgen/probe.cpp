// Linked into a build made with VARNOLT_CARTRIDGE set to the synthetic cartridge of
// gen_rom.cpp: proves that the program links the generated dispatch set and translated
// code, and that a dispatch of a keyed address runs translated code while an address
// without a key goes to the fallback.
//   dispatchgen_linked_probe CARTRIDGE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "exec/dispatch.h"
#include "core/flags.h"
#include "exec/page_dispatch.h"

u64 func_0150(PZContext* ctx);  // defined only by the translated code of the synthetic cartridge

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dispatchgen_linked_probe CARTRIDGE\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<u8> rom((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    PZConfig config{};
    config.model = PZ_MODEL_ULM;
    PZContext* ctx = pz_context_create(&config);
    if (!ctx || !pz_context_load_rom(ctx, rom.data(), rom.size())) {
        fprintf(stderr, "probe: cannot load %s\n", argv[1]);
        return 1;
    }
    pz_context_reset(ctx, true);
    pz_write8(ctx, 0xFF40, 0x00);
    ctx->ime = 0;
    ctx->io[0x0F] = 0;
    ctx->stopped = 0;
    ctx->halted = 0;
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "probe: %s\n", what);
            ++failures;
        }
    };
    expect(varnolt_page_dispatchers[0x01] == &varnolt_dispatch_01, "page table entry 01 is not varnolt_dispatch_01");
    expect(reinterpret_cast<void*>(&func_0150) != nullptr, "func_0150 missing");

    tevo_dispatch_fallback_tracking_enabled = 1;  // the fallback counts its calls
    const u64 fallbacks = ctx->dispatch_fallbacks;
    ctx->debug_step = 1;
    pz_dispatch(ctx, 0x0150);  // LD A,42 through func_0150
    expect(ctx->a == 0x42 && ctx->pc == 0x0152, "0150 did not run LD A,42");
    expect(ctx->dispatch_fallbacks == fallbacks, "0150 went to the fallback");
    pz_dispatch(ctx, 0x0151);  // inside the instruction: no key
    expect(ctx->dispatch_fallbacks == fallbacks + 1, "0151 did not go to the fallback");
    ctx->debug_step = 0;
    pz_context_destroy(ctx);
    if (failures) return 1;
    printf("probe: translated dispatch set linked and running\n");
    return 0;
}
