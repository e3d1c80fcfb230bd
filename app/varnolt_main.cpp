// Program entry. The run modes come with the program-entry work; until then the
// program creates a machine, loads the cartridge it is given and reports it.
#include <cstdio>
#include <vector>

#include "app/varnolt_main.h"
#include "core/context.h"

int varnolt_main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "No ROM file selected. Exiting.\n");
        return 1;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "Failed to open ROM: %s\n", path);
        return 1;
    }
    std::vector<u8> rom;
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
    PZContext* ctx = pz_context_create(nullptr);
    if (!ctx || !pz_context_load_rom(ctx, rom.data(), rom.size())) {
        std::fprintf(stderr, "Failed to load ROM: %s\n", path);
        pz_context_destroy(ctx);
        return 1;
    }
    std::printf("Loaded %zu bytes\n", rom.size());
    pz_context_destroy(ctx);
    return 0;
}
