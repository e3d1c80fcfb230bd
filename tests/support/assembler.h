// A small guest assembler for tests: mnemonics (as written in exec/isa.h) to bytes,
// with labels, so test programs read as programs.
//
// Syntax, one statement per line, ';' starts a comment:
//   label:                      defines label at the current address (may precede a statement)
//   LD A,$12 / LD (HL+),A / JR NZ,loop / LDH ($44),A / LD HL,SP-2 / RST $38 / BIT 3,(HL)
//   SUB B (= SUB A,B; likewise ADD ADC SBC AND XOR OR CP with one operand), JP HL (= JP (HL))
//   ORG addr     BANK n (code at 4000-7FFF that follows goes to ROM bank n)
//   DB v,...     DW v,...     DS count[,fill]
// Numbers: $1F, 0x1F, 1Fh, %1010, 31; '$' alone is the address of the current
// statement. Expressions: terms joined by + and -, a term being a number or a label.
// JR takes the target address; the assembler computes the offset.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/cartridge.h"

namespace pztest {

struct AsmSegment {
    uint16_t origin = 0;
    uint16_t bank = 0;  // for origins in 4000-7FFF: the ROM bank set by BANK (default 1)
    std::vector<uint8_t> bytes;
};

struct Assembly {
    bool ok = false;
    std::string error;  // "line N: ..." when !ok
    std::vector<AsmSegment> segments;
    std::map<std::string, uint16_t> labels;

    // Address of a label; fails the running test when it does not exist.
    uint16_t label(const std::string& name) const;
    // All bytes of a program with one segment (the first segment otherwise).
    const std::vector<uint8_t>& bytes() const;
};

// Assembles source starting at `origin` (until an ORG says otherwise).
Assembly assemble(const std::string& source, uint16_t origin = 0x0000);

// Assembles source into a cartridge built from the given CartridgeSpec: segments below 4000 go to bank 0,
// segments in 4000-7FFF to their bank. A failed assembly fails the running test and
// gives the empty cartridge. `out`, when given, receives the assembly (labels).
Cartridge assemble_cartridge(const std::string& source, const CartridgeSpec& spec = {}, Assembly* out = nullptr);

// Copies an assembly's segments into a flat 64 KiB image (for tests that place code
// in RAM directly): returns false when a segment would run past FFFF.
bool place(const Assembly& assembly, std::vector<uint8_t>& image64k);

}  // namespace pztest
