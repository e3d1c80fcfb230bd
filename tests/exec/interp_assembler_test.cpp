// The test assembler: encodings of every operand form, a round trip of every
// instruction through the instruction-set formatter, labels, banks and errors.
#include <gtest/gtest.h>

#include "exec/isa.h"
#include "support/assembler.h"

namespace {

// Assembles at 0x0200 by default. A failure is a non-fatal expectation, so the caller's comparison
// still runs on whatever bytes come back.
std::vector<uint8_t> bytes_of(const std::string& line, uint16_t origin = 0x0200) {
    pztest::Assembly a = pztest::assemble(line, origin);
    EXPECT_TRUE(a.ok) << line << ": " << a.error;
    return a.bytes();
}

TEST(InterpAssembler, Encodings) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // $ is the current address, and JR offsets count from the next instruction: JR NZ,$ gives -2
    // (0xFE) and JR $+5 gives 5 - 2 = 3. Numbers take $, 0x, % and h forms, and -1 becomes 0xFF.
    const Case cases[] = {
        {"LD BC,$1234", {0x01, 0x34, 0x12}},   {"JR NZ,$", {0x20, 0xFE}},
        {"JR $+5", {0x18, 0x03}},              {"LDH ($44),A", {0xE0, 0x44}},
        {"LDH A,($FF44)", {0xF0, 0x44}},       {"LD HL,SP-2", {0xF8, 0xFE}},
        {"LD HL, SP + 3", {0xF8, 0x03}},       {"ADD SP,-1", {0xE8, 0xFF}},
        {"RST $38", {0xFF}},                   {"rst 8", {0xCF}},
        {"BIT 7,(HL)", {0xCB, 0x7E}},          {"SET 0,A", {0xCB, 0xC7}},
        {"SWAP (HL)", {0xCB, 0x36}},           {"SUB B", {0x90}},
        {"CP $10", {0xFE, 0x10}},              {"XOR A", {0xAF}},
        {"JP HL", {0xE9}},                     {"JP (HL)", {0xE9}},
        {"LD (HL+),A", {0x22}},                {"LD A,(HL-)", {0x3A}},
        {"LD A,(C)", {0xF2}},                  {"LD (C),A", {0xE2}},
        {"LD A,(BC)", {0x0A}},                 {"LD A,($C000)", {0xFA, 0x00, 0xC0}},
        {"LD ($C000),SP", {0x08, 0x00, 0xC0}}, {"LD (HL),$12", {0x36, 0x12}},
        {"LD (HL),B", {0x70}},                 {"LD SP,HL", {0xF9}},
        {"STOP", {0x10, 0x00}},                {"PUSH AF", {0xF5}},
        {"CALL C,$1234", {0xDC, 0x34, 0x12}},  {"JP NC,0x1234", {0xD2, 0x34, 0x12}},
        {"LD A,%1010", {0x3E, 0x0A}},          {"LD A,0Fh", {0x3E, 0x0F}},
        {"LD A,-1", {0x3E, 0xFF}},             {"DB 1,2,\"AB\"", {0x01, 0x02, 0x41, 0x42}},
        {"DW $1234,7", {0x34, 0x12, 0x07, 0x00}}, {"DS 3,$FF", {0xFF, 0xFF, 0xFF}},
        {"halt ; comment", {0x76}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes_of(c.text), c.bytes) << c.text;
}

// Every defined instruction, formatted from the instruction-set description and
// assembled again, gives back its bytes.
TEST(InterpAssembler, RoundTripThroughTheFormatter) {
    // The operand bytes 0x85, 0xC1 serve both forms. As e8, 0x85 is -123, so JR at 0x4000 targets
    // 0x4002 - 123 = 0x3F87; as nn, the word is 0xC185.
    const uint16_t at = 0x4000;
    for (int prefix = 0; prefix < 2; ++prefix)
        for (int op = 0; op < 256; ++op) {
            uint8_t code[3];
            if (prefix) {
                code[0] = 0xCB;
                code[1] = static_cast<uint8_t>(op);
                code[2] = 0;
            } else {
                if (op == 0xCB || PZ_ISA_BASE[op].flow == PZ_FLOW_UNUSED) continue;
                code[0] = static_cast<uint8_t>(op);
                code[1] = 0x85;  // negative as e8
                code[2] = 0xC1;
                // The assembler emits 0 for a padding byte, so the input needs 0 there to
                // round-trip.
                if (PZ_ISA_BASE[op].operand == PZ_OPERAND_PAD8) code[1] = 0x00;
            }
            char text[48];
            size_t len = pz_isa_format(at, code, 3, text, sizeof text);
            ASSERT_NE(len, 0u);
            pztest::Assembly a = pztest::assemble(text, at);
            ASSERT_TRUE(a.ok) << text << ": " << a.error;
            // Only the len bytes the formatter consumed are compared; the rest of code is ignored.
            std::vector<uint8_t> want(code, code + len);
            EXPECT_EQ(a.bytes(), want) << text;
        }
}

TEST(InterpAssembler, FormatterText) {
    struct Case {
        uint16_t at;
        std::vector<uint8_t> code;
        const char* text;
        size_t length;
    };
    const Case cases[] = {
        {0x0150, {0x20, 0xFE}, "JR NZ,$0150", 2},     {0x0000, {0xF8, 0xFE}, "LD HL,SP-2", 2},
        {0x0000, {0xF8, 0x05}, "LD HL,SP+5", 2},      {0x0000, {0xE8, 0xFB}, "ADD SP,-5", 2},
        {0x0000, {0xFA, 0x00, 0xC0}, "LD A,($C000)", 3}, {0x0000, {0xE0, 0x44}, "LDH ($FF44),A", 2},
        {0x0000, {0xCB, 0x7E}, "BIT 7,(HL)", 2},      {0x0000, {0xD3}, "UNUSED $D3", 1},
        {0x0000, {0x10, 0x00}, "STOP", 2},            {0x0000, {0xCD, 0x34}, "??", 0},
        {0x0000, {0xCB}, "??", 0},
    };
    for (const Case& c : cases) {
        char text[32];
        EXPECT_EQ(pz_isa_format(c.at, c.code.data(), c.code.size(), text, sizeof text), c.length) << c.text;
        EXPECT_STREQ(text, c.text);
    }
}

// At origin 0x0300, JR takes 2 bytes and NOP 1, so next is 0x0303; JP and LD HL take 3 each, which
// puts data at 0x0309. JR's offset is 0x0303 - 0x0302 = 1, and data+1 encodes as 0x0A, 0x03.
TEST(InterpAssembler, LabelsForwardAndBackward) {
    pztest::Assembly a = pztest::assemble(R"(
start:  JR next
        NOP
next:   JP start
        LD HL,data+1
data:   DB 9, 8
    )",
                                          0x0300);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.label("start"), 0x0300);
    EXPECT_EQ(a.label("next"), 0x0303);
    EXPECT_EQ(a.label("data"), 0x0309);
    const std::vector<uint8_t> want = {0x18, 0x01, 0x00, 0xC3, 0x00, 0x03, 0x21, 0x0A, 0x03, 0x09, 0x08};
    EXPECT_EQ(a.bytes(), want);
}

// Each error names its source line. In the JR case, far sits 202 bytes past the start, so its
// offset from the JR's end is 200, beyond a signed byte.
TEST(InterpAssembler, ErrorsNameTheLine) {
    const struct {
        const char* source;
        const char* fragment;
    } cases[] = {
        {"NOP\nJP nowhere", "line 2: unknown label 'nowhere'"},
        {"JR far\nDS 200\nfar: NOP", "line 1: jump target out of JR range"},
        {"LD A,(DE+)", "line 1: no form of LD"},
        {"FROB A", "line 1: unknown instruction 'FROB'"},
        {"LD A,300", "line 1: byte operand out of range"},
        {"x: NOP\nx: NOP", "line 2: label 'x' defined twice"},
    };
    for (const auto& c : cases) {
        pztest::Assembly a = pztest::assemble(c.source);
        EXPECT_FALSE(a.ok) << c.source;
        EXPECT_NE(a.error.find(c.fragment), std::string::npos) << a.error;
    }
}

// Code at $4000 goes to bank 1 by default, at file offset 0x4000; after BANK 3 the same address
// maps to 3 * 0x4000 = 0xC000. Header byte 0x147 keeps the spec's type 0x01.
TEST(InterpAssembler, CartridgeSegmentsAndBanks) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;
    spec.rom_size = 0x10000;
    pztest::Assembly a;
    pztest::Cartridge cart = pztest::assemble_cartridge(R"(
        ORG $0100
        NOP
        JP $0150
        ORG $4000
        DB $11          ; bank 1 by default
        BANK 3
        ORG $4000
        DB $33
    )",
                                                        spec, &a);
    ASSERT_TRUE(a.ok) << a.error;
    const auto& rom = cart.bytes();
    EXPECT_EQ(rom[0x100], 0x00);
    EXPECT_EQ(rom[0x101], 0xC3);
    EXPECT_EQ(rom[0x4000], 0x11);
    EXPECT_EQ(rom[0xC000], 0x33);
    EXPECT_EQ(rom[0x147], 0x01);  // header kept
}

}  // namespace
