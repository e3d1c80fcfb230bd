// Writes the synthetic cartridge of the dispatch-generator tests:
//   gen_rom OUT.rom [wrong|bench]
// "wrong" changes one byte that the facts file names, for the refusal test; "bench"
// writes the benchmark cartridge of scripts/benchmark.sh instead.
#include <cstdio>
#include <cstring>

#include "support/cartridge.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: gen_rom OUT.rom [wrong]\n");
        return 1;
    }
    if (argc > 2 && strcmp(argv[2], "bench") == 0) {
        // A work-RAM pass that calls a counting loop for every byte, then starts over;
        // with scripts/benchmark/bench.manifest.
        pztest::CartridgeSpec bench;
        bench.title = "BENCH";
        pztest::Cartridge b(bench);
        b.put(0x0100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150
        b.put(0x0150, {0x21, 0x00, 0xC0,           // LD HL,C000
                       0x06, 0x00,                 // LD B,00
                       0x7E, 0x80, 0x22, 0x04,     // loop: LD A,(HL); ADD A,B; LD (HL+),A; INC B
                       0xCD, 0x70, 0x01,           // CALL 0170
                       0x7C, 0xFE, 0xD0,           // LD A,H; CP D0
                       0x20, 0xF4,                 // JR NZ,loop
                       0x18, 0xED});               // JR 0150
        b.put(0x0170, {0xC5, 0x4F, 0x0D, 0x20, 0xFD, 0xC1, 0xC9});  // PUSH BC; LD C,A; DEC C; JR NZ,-3; POP BC; RET
        b.write(argv[1]);
        return 0;
    }
    pztest::CartridgeSpec spec;
    spec.type = 0x01;  // bank-switching mapper: banks 1-3 appear at 4000-7FFF
    spec.rom_size = 0x10000;
    spec.title = "DISPATCHGEN";
    pztest::Cartridge c(spec);
    c.put(0x0100, {0x00, 0xC3, 0x50, 0x01});              // entry: NOP; JP 0150
    c.put(0x0150, {0x3E, 0x42, 0x47, 0x04, 0x18, 0xFE});  // LD A,42; LD B,A; INC B; JR $
    c.put(0x0160, {0x00, 0x00, 0x00, 0x00, 0xC9});        // NOP x4; RET
    for (uint16_t bank = 1; bank <= 3; ++bank) c.put_banked(bank, 0x4000, {0x00, 0xC9});
    c.put_banked(1, 0x40FF, {0x00, 0xC9});                // NOP; RET across the page line
    c.put_banked(2, 0x5000, {0xC3, 0x82, 0xFF});          // JP FF82 (the HRAM copy)
    c.put_banked(3, 0x7FFF, {0x00});                      // NOP, the last byte of the bank
    if (argc > 2 && strcmp(argv[2], "wrong") == 0) c.put(0x0151, {0x43});
    c.write(argv[1]);
    return 0;
}
