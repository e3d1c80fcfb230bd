// The guest instruction set, described once: length, operand kind, cycles when a
// condition fails and when it holds, control-flow kind and mnemonic of every opcode.
// The interpreter's cycle tables, the test assembler and the translator's decoder all
// read these tables, so lengths and timings cannot drift apart between them.
//
// Mnemonic placeholders: n8 / n16 immediate data, e8 signed offset (JR: relative to
// the next instruction; ADD SP / LD HL,SP+: added to SP), a8 high-page address
// (FF00 + a8), a16 absolute address.
#pragma once

#include <cstddef>

#include "core/context.h"

enum PZOperandKind : u8 {
    PZ_OPERAND_NONE,     // no operand bytes
    PZ_OPERAND_IMM8,     // n8
    PZ_OPERAND_IMM16,    // n16, little-endian
    PZ_OPERAND_REL8,     // e8 of JR, relative to the next instruction
    PZ_OPERAND_SP_REL8,  // e8 of ADD SP,e8 and LD HL,SP+e8
    PZ_OPERAND_HIGH8,    // a8 of LDH: address FF00 + a8
    PZ_OPERAND_ADDR16,   // a16: jump or call target, or memory address
    PZ_OPERAND_PAD8,     // the byte after STOP, skipped
    PZ_OPERAND_CB,       // the second byte of a CB-prefixed instruction
};

enum PZFlowKind : u8 {
    PZ_FLOW_NONE,       // falls through
    PZ_FLOW_JR,         // JR e8
    PZ_FLOW_JR_COND,    // JR cc,e8
    PZ_FLOW_JP,         // JP a16
    PZ_FLOW_JP_COND,    // JP cc,a16
    PZ_FLOW_JP_HL,      // JP (HL)
    PZ_FLOW_CALL,       // CALL a16
    PZ_FLOW_CALL_COND,  // CALL cc,a16
    PZ_FLOW_RET,        // RET
    PZ_FLOW_RET_COND,   // RET cc
    PZ_FLOW_RETI,       // RETI
    PZ_FLOW_RST,        // RST n
    PZ_FLOW_HALT,       // HALT
    PZ_FLOW_STOP,       // STOP (two bytes)
    PZ_FLOW_UNUSED,     // an opcode the CPU does not define: a 4-cycle no-op here
};

struct PZInstrInfo {
    const char* mnemonic;
    u8 length;        // bytes, opcode (and CB prefix) included
    u8 operand;       // PZOperandKind
    u8 cycles;        // total; for a conditional transfer, when the condition fails
    u8 cycles_taken;  // total when a conditional transfer is taken; = cycles otherwise
    u8 flow;          // PZFlowKind
};

// The base table. The CB row is the prefix alone (4 cycles); the whole instruction is
// described by PZ_ISA_CB.
inline constexpr PZInstrInfo PZ_ISA_BASE[256] = {
    {"NOP", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 00
    {"LD BC,n16", 3, PZ_OPERAND_IMM16, 12, 12, PZ_FLOW_NONE},  // 01
    {"LD (BC),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 02
    {"INC BC", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 03
    {"INC B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 04
    {"DEC B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 05
    {"LD B,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 06
    {"RLCA", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 07
    {"LD (a16),SP", 3, PZ_OPERAND_ADDR16, 20, 20, PZ_FLOW_NONE},  // 08
    {"ADD HL,BC", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 09
    {"LD A,(BC)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 0A
    {"DEC BC", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 0B
    {"INC C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 0C
    {"DEC C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 0D
    {"LD C,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 0E
    {"RRCA", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 0F
    {"STOP", 2, PZ_OPERAND_PAD8, 4, 4, PZ_FLOW_STOP},  // 10
    {"LD DE,n16", 3, PZ_OPERAND_IMM16, 12, 12, PZ_FLOW_NONE},  // 11
    {"LD (DE),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 12
    {"INC DE", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 13
    {"INC D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 14
    {"DEC D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 15
    {"LD D,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 16
    {"RLA", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 17
    {"JR e8", 2, PZ_OPERAND_REL8, 12, 12, PZ_FLOW_JR},  // 18
    {"ADD HL,DE", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 19
    {"LD A,(DE)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 1A
    {"DEC DE", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 1B
    {"INC E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 1C
    {"DEC E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 1D
    {"LD E,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 1E
    {"RRA", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 1F
    {"JR NZ,e8", 2, PZ_OPERAND_REL8, 8, 12, PZ_FLOW_JR_COND},  // 20
    {"LD HL,n16", 3, PZ_OPERAND_IMM16, 12, 12, PZ_FLOW_NONE},  // 21
    {"LD (HL+),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 22
    {"INC HL", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 23
    {"INC H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 24
    {"DEC H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 25
    {"LD H,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 26
    {"DAA", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 27
    {"JR Z,e8", 2, PZ_OPERAND_REL8, 8, 12, PZ_FLOW_JR_COND},  // 28
    {"ADD HL,HL", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 29
    {"LD A,(HL+)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 2A
    {"DEC HL", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 2B
    {"INC L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 2C
    {"DEC L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 2D
    {"LD L,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 2E
    {"CPL", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 2F
    {"JR NC,e8", 2, PZ_OPERAND_REL8, 8, 12, PZ_FLOW_JR_COND},  // 30
    {"LD SP,n16", 3, PZ_OPERAND_IMM16, 12, 12, PZ_FLOW_NONE},  // 31
    {"LD (HL-),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 32
    {"INC SP", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 33
    {"INC (HL)", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // 34
    {"DEC (HL)", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // 35
    {"LD (HL),n8", 2, PZ_OPERAND_IMM8, 12, 12, PZ_FLOW_NONE},  // 36
    {"SCF", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 37
    {"JR C,e8", 2, PZ_OPERAND_REL8, 8, 12, PZ_FLOW_JR_COND},  // 38
    {"ADD HL,SP", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 39
    {"LD A,(HL-)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 3A
    {"DEC SP", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 3B
    {"INC A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 3C
    {"DEC A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 3D
    {"LD A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // 3E
    {"CCF", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 3F
    {"LD B,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 40
    {"LD B,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 41
    {"LD B,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 42
    {"LD B,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 43
    {"LD B,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 44
    {"LD B,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 45
    {"LD B,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 46
    {"LD B,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 47
    {"LD C,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 48
    {"LD C,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 49
    {"LD C,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 4A
    {"LD C,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 4B
    {"LD C,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 4C
    {"LD C,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 4D
    {"LD C,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 4E
    {"LD C,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 4F
    {"LD D,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 50
    {"LD D,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 51
    {"LD D,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 52
    {"LD D,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 53
    {"LD D,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 54
    {"LD D,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 55
    {"LD D,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 56
    {"LD D,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 57
    {"LD E,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 58
    {"LD E,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 59
    {"LD E,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 5A
    {"LD E,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 5B
    {"LD E,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 5C
    {"LD E,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 5D
    {"LD E,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 5E
    {"LD E,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 5F
    {"LD H,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 60
    {"LD H,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 61
    {"LD H,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 62
    {"LD H,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 63
    {"LD H,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 64
    {"LD H,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 65
    {"LD H,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 66
    {"LD H,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 67
    {"LD L,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 68
    {"LD L,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 69
    {"LD L,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 6A
    {"LD L,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 6B
    {"LD L,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 6C
    {"LD L,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 6D
    {"LD L,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 6E
    {"LD L,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 6F
    {"LD (HL),B", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 70
    {"LD (HL),C", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 71
    {"LD (HL),D", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 72
    {"LD (HL),E", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 73
    {"LD (HL),H", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 74
    {"LD (HL),L", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 75
    {"HALT", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_HALT},  // 76
    {"LD (HL),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 77
    {"LD A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 78
    {"LD A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 79
    {"LD A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 7A
    {"LD A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 7B
    {"LD A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 7C
    {"LD A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 7D
    {"LD A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 7E
    {"LD A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 7F
    {"ADD A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 80
    {"ADD A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 81
    {"ADD A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 82
    {"ADD A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 83
    {"ADD A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 84
    {"ADD A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 85
    {"ADD A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 86
    {"ADD A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 87
    {"ADC A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 88
    {"ADC A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 89
    {"ADC A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 8A
    {"ADC A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 8B
    {"ADC A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 8C
    {"ADC A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 8D
    {"ADC A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 8E
    {"ADC A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 8F
    {"SUB A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 90
    {"SUB A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 91
    {"SUB A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 92
    {"SUB A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 93
    {"SUB A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 94
    {"SUB A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 95
    {"SUB A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 96
    {"SUB A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 97
    {"SBC A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 98
    {"SBC A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 99
    {"SBC A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 9A
    {"SBC A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 9B
    {"SBC A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 9C
    {"SBC A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 9D
    {"SBC A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // 9E
    {"SBC A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // 9F
    {"AND A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A0
    {"AND A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A1
    {"AND A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A2
    {"AND A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A3
    {"AND A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A4
    {"AND A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A5
    {"AND A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // A6
    {"AND A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A7
    {"XOR A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A8
    {"XOR A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // A9
    {"XOR A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // AA
    {"XOR A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // AB
    {"XOR A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // AC
    {"XOR A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // AD
    {"XOR A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // AE
    {"XOR A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // AF
    {"OR A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B0
    {"OR A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B1
    {"OR A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B2
    {"OR A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B3
    {"OR A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B4
    {"OR A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B5
    {"OR A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // B6
    {"OR A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B7
    {"CP A,B", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B8
    {"CP A,C", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // B9
    {"CP A,D", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // BA
    {"CP A,E", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // BB
    {"CP A,H", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // BC
    {"CP A,L", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // BD
    {"CP A,(HL)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // BE
    {"CP A,A", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // BF
    {"RET NZ", 1, PZ_OPERAND_NONE, 8, 20, PZ_FLOW_RET_COND},  // C0
    {"POP BC", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // C1
    {"JP NZ,a16", 3, PZ_OPERAND_ADDR16, 12, 16, PZ_FLOW_JP_COND},  // C2
    {"JP a16", 3, PZ_OPERAND_ADDR16, 16, 16, PZ_FLOW_JP},  // C3
    {"CALL NZ,a16", 3, PZ_OPERAND_ADDR16, 12, 24, PZ_FLOW_CALL_COND},  // C4
    {"PUSH BC", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // C5
    {"ADD A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // C6
    {"RST $00", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // C7
    {"RET Z", 1, PZ_OPERAND_NONE, 8, 20, PZ_FLOW_RET_COND},  // C8
    {"RET", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RET},  // C9
    {"JP Z,a16", 3, PZ_OPERAND_ADDR16, 12, 16, PZ_FLOW_JP_COND},  // CA
    {"PREFIX CB", 2, PZ_OPERAND_CB, 4, 4, PZ_FLOW_NONE},  // CB
    {"CALL Z,a16", 3, PZ_OPERAND_ADDR16, 12, 24, PZ_FLOW_CALL_COND},  // CC
    {"CALL a16", 3, PZ_OPERAND_ADDR16, 24, 24, PZ_FLOW_CALL},  // CD
    {"ADC A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // CE
    {"RST $08", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // CF
    {"RET NC", 1, PZ_OPERAND_NONE, 8, 20, PZ_FLOW_RET_COND},  // D0
    {"POP DE", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // D1
    {"JP NC,a16", 3, PZ_OPERAND_ADDR16, 12, 16, PZ_FLOW_JP_COND},  // D2
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // D3
    {"CALL NC,a16", 3, PZ_OPERAND_ADDR16, 12, 24, PZ_FLOW_CALL_COND},  // D4
    {"PUSH DE", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // D5
    {"SUB A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // D6
    {"RST $10", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // D7
    {"RET C", 1, PZ_OPERAND_NONE, 8, 20, PZ_FLOW_RET_COND},  // D8
    {"RETI", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RETI},  // D9
    {"JP C,a16", 3, PZ_OPERAND_ADDR16, 12, 16, PZ_FLOW_JP_COND},  // DA
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // DB
    {"CALL C,a16", 3, PZ_OPERAND_ADDR16, 12, 24, PZ_FLOW_CALL_COND},  // DC
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // DD
    {"SBC A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // DE
    {"RST $18", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // DF
    {"LDH (a8),A", 2, PZ_OPERAND_HIGH8, 12, 12, PZ_FLOW_NONE},  // E0
    {"POP HL", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // E1
    {"LD (C),A", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // E2
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // E3
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // E4
    {"PUSH HL", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // E5
    {"AND A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // E6
    {"RST $20", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // E7
    {"ADD SP,e8", 2, PZ_OPERAND_SP_REL8, 16, 16, PZ_FLOW_NONE},  // E8
    {"JP (HL)", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_JP_HL},  // E9
    {"LD (a16),A", 3, PZ_OPERAND_ADDR16, 16, 16, PZ_FLOW_NONE},  // EA
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // EB
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // EC
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // ED
    {"XOR A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // EE
    {"RST $28", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // EF
    {"LDH A,(a8)", 2, PZ_OPERAND_HIGH8, 12, 12, PZ_FLOW_NONE},  // F0
    {"POP AF", 1, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // F1
    {"LD A,(C)", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // F2
    {"DI", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // F3
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // F4
    {"PUSH AF", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // F5
    {"OR A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // F6
    {"RST $30", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // F7
    {"LD HL,SP+e8", 2, PZ_OPERAND_SP_REL8, 12, 12, PZ_FLOW_NONE},  // F8
    {"LD SP,HL", 1, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // F9
    {"LD A,(a16)", 3, PZ_OPERAND_ADDR16, 16, 16, PZ_FLOW_NONE},  // FA
    {"EI", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_NONE},  // FB
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // FC
    {"UNUSED", 1, PZ_OPERAND_NONE, 4, 4, PZ_FLOW_UNUSED},  // FD
    {"CP A,n8", 2, PZ_OPERAND_IMM8, 8, 8, PZ_FLOW_NONE},  // FE
    {"RST $38", 1, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_RST},  // FF
};

// CB-prefixed instructions: length and cycles include the prefix byte.
inline constexpr PZInstrInfo PZ_ISA_CB[256] = {
    {"RLC B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 00
    {"RLC C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 01
    {"RLC D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 02
    {"RLC E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 03
    {"RLC H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 04
    {"RLC L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 05
    {"RLC (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 06
    {"RLC A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 07
    {"RRC B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 08
    {"RRC C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 09
    {"RRC D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 0A
    {"RRC E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 0B
    {"RRC H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 0C
    {"RRC L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 0D
    {"RRC (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 0E
    {"RRC A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 0F
    {"RL B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 10
    {"RL C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 11
    {"RL D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 12
    {"RL E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 13
    {"RL H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 14
    {"RL L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 15
    {"RL (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 16
    {"RL A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 17
    {"RR B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 18
    {"RR C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 19
    {"RR D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 1A
    {"RR E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 1B
    {"RR H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 1C
    {"RR L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 1D
    {"RR (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 1E
    {"RR A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 1F
    {"SLA B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 20
    {"SLA C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 21
    {"SLA D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 22
    {"SLA E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 23
    {"SLA H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 24
    {"SLA L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 25
    {"SLA (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 26
    {"SLA A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 27
    {"SRA B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 28
    {"SRA C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 29
    {"SRA D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 2A
    {"SRA E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 2B
    {"SRA H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 2C
    {"SRA L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 2D
    {"SRA (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 2E
    {"SRA A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 2F
    {"SWAP B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 30
    {"SWAP C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 31
    {"SWAP D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 32
    {"SWAP E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 33
    {"SWAP H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 34
    {"SWAP L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 35
    {"SWAP (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 36
    {"SWAP A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 37
    {"SRL B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 38
    {"SRL C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 39
    {"SRL D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 3A
    {"SRL E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 3B
    {"SRL H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 3C
    {"SRL L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 3D
    {"SRL (HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 3E
    {"SRL A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 3F
    {"BIT 0,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 40
    {"BIT 0,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 41
    {"BIT 0,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 42
    {"BIT 0,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 43
    {"BIT 0,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 44
    {"BIT 0,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 45
    {"BIT 0,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 46
    {"BIT 0,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 47
    {"BIT 1,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 48
    {"BIT 1,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 49
    {"BIT 1,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 4A
    {"BIT 1,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 4B
    {"BIT 1,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 4C
    {"BIT 1,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 4D
    {"BIT 1,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 4E
    {"BIT 1,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 4F
    {"BIT 2,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 50
    {"BIT 2,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 51
    {"BIT 2,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 52
    {"BIT 2,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 53
    {"BIT 2,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 54
    {"BIT 2,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 55
    {"BIT 2,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 56
    {"BIT 2,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 57
    {"BIT 3,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 58
    {"BIT 3,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 59
    {"BIT 3,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 5A
    {"BIT 3,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 5B
    {"BIT 3,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 5C
    {"BIT 3,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 5D
    {"BIT 3,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 5E
    {"BIT 3,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 5F
    {"BIT 4,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 60
    {"BIT 4,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 61
    {"BIT 4,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 62
    {"BIT 4,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 63
    {"BIT 4,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 64
    {"BIT 4,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 65
    {"BIT 4,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 66
    {"BIT 4,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 67
    {"BIT 5,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 68
    {"BIT 5,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 69
    {"BIT 5,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 6A
    {"BIT 5,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 6B
    {"BIT 5,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 6C
    {"BIT 5,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 6D
    {"BIT 5,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 6E
    {"BIT 5,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 6F
    {"BIT 6,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 70
    {"BIT 6,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 71
    {"BIT 6,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 72
    {"BIT 6,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 73
    {"BIT 6,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 74
    {"BIT 6,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 75
    {"BIT 6,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 76
    {"BIT 6,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 77
    {"BIT 7,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 78
    {"BIT 7,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 79
    {"BIT 7,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 7A
    {"BIT 7,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 7B
    {"BIT 7,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 7C
    {"BIT 7,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 7D
    {"BIT 7,(HL)", 2, PZ_OPERAND_NONE, 12, 12, PZ_FLOW_NONE},  // CB 7E
    {"BIT 7,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 7F
    {"RES 0,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 80
    {"RES 0,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 81
    {"RES 0,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 82
    {"RES 0,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 83
    {"RES 0,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 84
    {"RES 0,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 85
    {"RES 0,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 86
    {"RES 0,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 87
    {"RES 1,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 88
    {"RES 1,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 89
    {"RES 1,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 8A
    {"RES 1,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 8B
    {"RES 1,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 8C
    {"RES 1,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 8D
    {"RES 1,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 8E
    {"RES 1,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 8F
    {"RES 2,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 90
    {"RES 2,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 91
    {"RES 2,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 92
    {"RES 2,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 93
    {"RES 2,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 94
    {"RES 2,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 95
    {"RES 2,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 96
    {"RES 2,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 97
    {"RES 3,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 98
    {"RES 3,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 99
    {"RES 3,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 9A
    {"RES 3,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 9B
    {"RES 3,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 9C
    {"RES 3,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 9D
    {"RES 3,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB 9E
    {"RES 3,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB 9F
    {"RES 4,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A0
    {"RES 4,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A1
    {"RES 4,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A2
    {"RES 4,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A3
    {"RES 4,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A4
    {"RES 4,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A5
    {"RES 4,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB A6
    {"RES 4,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A7
    {"RES 5,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A8
    {"RES 5,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB A9
    {"RES 5,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB AA
    {"RES 5,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB AB
    {"RES 5,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB AC
    {"RES 5,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB AD
    {"RES 5,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB AE
    {"RES 5,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB AF
    {"RES 6,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B0
    {"RES 6,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B1
    {"RES 6,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B2
    {"RES 6,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B3
    {"RES 6,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B4
    {"RES 6,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B5
    {"RES 6,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB B6
    {"RES 6,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B7
    {"RES 7,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B8
    {"RES 7,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB B9
    {"RES 7,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB BA
    {"RES 7,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB BB
    {"RES 7,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB BC
    {"RES 7,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB BD
    {"RES 7,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB BE
    {"RES 7,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB BF
    {"SET 0,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C0
    {"SET 0,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C1
    {"SET 0,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C2
    {"SET 0,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C3
    {"SET 0,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C4
    {"SET 0,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C5
    {"SET 0,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB C6
    {"SET 0,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C7
    {"SET 1,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C8
    {"SET 1,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB C9
    {"SET 1,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB CA
    {"SET 1,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB CB
    {"SET 1,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB CC
    {"SET 1,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB CD
    {"SET 1,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB CE
    {"SET 1,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB CF
    {"SET 2,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D0
    {"SET 2,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D1
    {"SET 2,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D2
    {"SET 2,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D3
    {"SET 2,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D4
    {"SET 2,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D5
    {"SET 2,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB D6
    {"SET 2,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D7
    {"SET 3,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D8
    {"SET 3,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB D9
    {"SET 3,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB DA
    {"SET 3,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB DB
    {"SET 3,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB DC
    {"SET 3,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB DD
    {"SET 3,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB DE
    {"SET 3,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB DF
    {"SET 4,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E0
    {"SET 4,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E1
    {"SET 4,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E2
    {"SET 4,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E3
    {"SET 4,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E4
    {"SET 4,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E5
    {"SET 4,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB E6
    {"SET 4,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E7
    {"SET 5,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E8
    {"SET 5,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB E9
    {"SET 5,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB EA
    {"SET 5,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB EB
    {"SET 5,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB EC
    {"SET 5,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB ED
    {"SET 5,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB EE
    {"SET 5,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB EF
    {"SET 6,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F0
    {"SET 6,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F1
    {"SET 6,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F2
    {"SET 6,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F3
    {"SET 6,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F4
    {"SET 6,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F5
    {"SET 6,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB F6
    {"SET 6,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F7
    {"SET 7,B", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F8
    {"SET 7,C", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB F9
    {"SET 7,D", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB FA
    {"SET 7,E", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB FB
    {"SET 7,H", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB FC
    {"SET 7,L", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB FD
    {"SET 7,(HL)", 2, PZ_OPERAND_NONE, 16, 16, PZ_FLOW_NONE},  // CB FE
    {"SET 7,A", 2, PZ_OPERAND_NONE, 8, 8, PZ_FLOW_NONE},  // CB FF
};

inline constexpr const PZInstrInfo& pz_isa_base(u8 opcode) { return PZ_ISA_BASE[opcode]; }
inline constexpr const PZInstrInfo& pz_isa_cb(u8 opcode) { return PZ_ISA_CB[opcode]; }

// The description of the instruction whose bytes start at `bytes` (the second byte is
// read only for the CB prefix).
inline constexpr const PZInstrInfo& pz_isa_decode(const u8* bytes) {
    return bytes[0] == 0xCB ? PZ_ISA_CB[bytes[1]] : PZ_ISA_BASE[bytes[0]];
}

// Writes the instruction at `bytes` (at most `avail` bytes available, located at guest
// `address`) as text with its operands filled in, e.g. "JR NZ,$0150" or "LD A,($C000)".
// Returns the instruction's length, or 0 when fewer than that many bytes are available
// (then `out` holds "??").
size_t pz_isa_format(u16 address, const u8* bytes, size_t avail, char* out, size_t out_size);
