// Writes the synthetic cartridge of the dispatch-generator tests:
//   gen_rom OUT.pz [wrong|bench|cpu]
// "wrong" changes one byte that the facts file names, for the refusal test; "bench"
// and "cpu" write the two benchmark cartridges of scripts/benchmark.sh instead.
#include <cstdio>
#include <cstring>

#include "support/assembler.h"
#include "support/cartridge.h"

namespace {

// The CPU-heavy benchmark cartridge (with scripts/benchmark/cpu/cpu.manifest): objects
// on screen, then forever a multiplication by shifts and adds and, for each of banks
// 1-3, a 256-byte copy from the bank to work RAM and a call into the bank's own summing
// loop over the copy.
const char* const kCpuSource = R"(
        ORG $0100
        NOP
        JP start
        ORG $0150
start:  LD SP,$DFF0
        XOR A
        LDH ($40),A         ; display off while objects and tiles are set up
        LD HL,$FE00
        LD B,40
        LD C,16
oam:    LD A,C              ; y
        LD (HL+),A
        LD A,B              ; x
        ADD A,A
        ADD A,A
        LD (HL+),A
        LD A,1              ; tile
        LD (HL+),A
        XOR A               ; attributes
        LD (HL+),A
        LD A,C
        ADD A,3
        LD C,A
        DEC B
        JR NZ,oam
        LD HL,$8000         ; tiles 0 and 1: a stripe pattern
        LD B,32
        LD A,$5A
tile:   LD (HL+),A
        DEC B
        JR NZ,tile
        LD A,$93            ; display, background and objects on
        LDH ($40),A
main:   LD B,$17
        LD C,$29
        CALL mul
        LD A,1
bankl:  PUSH AF
        LD ($2000),A        ; map bank A at 4000
        LD HL,$4100
        LD DE,$C000
        LD BC,$0100
        CALL copy
        CALL $4000
        POP AF
        INC A
        CP 4
        JR NZ,bankl
        JR main
copy:   LD A,(HL+)
        LD (DE),A
        INC DE
        DEC BC
        LD A,B
        OR C
        JR NZ,copy
        RET
mul:    LD HL,0             ; HL := B * C
        LD D,0
        LD E,C
        LD A,B
mull:   OR A
        RET Z
        SRL A
        JR NC,skip
        ADD HL,DE
skip:   SLA E
        RL D
        JR mull
)";

// Each bank's routine at 4000: sums the copied bytes with a scramble.
const char* const kCpuBankSource = R"(
        ORG $4000
        LD HL,$C000
        LD B,32
        XOR A
sum:    ADD A,(HL)
        INC HL
        XOR $A5
        RLCA
        DEC B
        JR NZ,sum
        LD ($C200),A
        RET
)";

int write_cpu(const char* path) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;  // bank-switching mapper: banks 1-3 at 4000-7FFF
    spec.rom_size = 0x10000;
    spec.title = "BENCHCPU";
    pztest::Cartridge c(spec);
    const pztest::Assembly code = pztest::assemble(kCpuSource);
    const pztest::Assembly bank = pztest::assemble(kCpuBankSource);
    if (!code.ok || !bank.ok) {
        fprintf(stderr, "gen_rom: %s\n", (!code.ok ? code : bank).error.c_str());
        return 1;
    }
    for (const pztest::AsmSegment& s : code.segments) c.put(s.origin, s.bytes);
    for (uint16_t b = 1; b <= 3; ++b) {
        c.put_banked(b, 0x4000, bank.bytes());
        std::vector<uint8_t> data(256);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * (2 * b + 1));
        c.put_banked(b, 0x4100, data);
    }
    c.write(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: gen_rom OUT.pz [wrong|bench|cpu]\n");
        return 1;
    }
    if (argc > 2 && strcmp(argv[2], "cpu") == 0) return write_cpu(argv[1]);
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
