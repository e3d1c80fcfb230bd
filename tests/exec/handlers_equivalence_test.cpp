// Every instruction the RAM handler and the I/O-page handler accept, against the
// interpreter on the same state: the handler runs the bytes in RAM, the interpreter
// runs the same bytes in cartridge RAM (where no handler is asked). Registers, flags,
// pc, cycles, timer and every memory must come out the same; pc and pushed return
// addresses are compared relative to where each copy of the code sits.
#include <cstring>
#include <string>

#include "core/flags.h"
#include "dispatch_fixture.h"
#include "exec/interpreter.h"
#include "exec/ram_handlers.h"

namespace pzexec {
namespace {

constexpr u16 kInterpBase = 0xA100;  // cartridge RAM: the interpreter asks no handler here

// One case: the opcode and operand bytes placed at the base. pushes makes check_equivalent compare
// the value left on the stack as an offset from each base; breakpoint sets
// tevo_test_breakpoint_enabled for both runs.
struct Op {
    std::string name;
    std::vector<u8> bytes;
    bool pushes = false;       // CALL / RST: the pushed return address is relative
    bool breakpoint = false;   // run with the test breakpoint enabled
};

// Register forms come from the 3-bit field in bits 3 to 5: for D (index 2), INC is 0x14, DEC 0x15
// and LD D,n 0x16. Index 6 is not in the loop, so it yields no (HL) forms of these three.
std::vector<Op> ram_ops() {
    std::vector<Op> ops;
    auto add = [&](std::string name, std::vector<u8> bytes, bool pushes = false) {
        ops.push_back({std::move(name), std::move(bytes), pushes, false});
    };
    add("NOP", {0x00});
    const char* regs[] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
    for (u8 r : {0, 1, 2, 3, 4, 5, 7}) {
        add(std::string("INC ") + regs[r], {static_cast<u8>(0x04 | r << 3)});
        add(std::string("DEC ") + regs[r], {static_cast<u8>(0x05 | r << 3)});
        add(std::string("LD ") + regs[r] + ",n", {static_cast<u8>(0x06 | r << 3), 0x5A});
    }
    add("JR +5", {0x18, 0x05});
    // 0xFD is -3, counted from the end of the two-byte instruction, so pc ends one byte before the
    // code's start.
    add("JR -3", {0x18, 0xFD});
    // cc 0 to 3 gives opcodes 0x20, 0x28, 0x30 and 0x38; the Conditions test pins down what each
    // code tests. Offset 7 lands past the code when taken.
    for (u8 cc = 0; cc < 4; ++cc) add("JR cc " + std::to_string(cc), {static_cast<u8>(0x20 | cc << 3), 0x07});
    add("LD (HL+),A", {0x22});
    add("LD (HL-),A", {0x32});
    add("LD A,(HL+)", {0x2A});
    add("LD A,(HL-)", {0x3A});
    add("LD B,B", {0x40});
    ops.push_back({"LD B,B (breakpoint on)", {0x40}, false, true});
    add("LD (HL),A", {0x77});
    add("LD A,(HL)", {0x7E});
    add("XOR A", {0xAF});
    for (u8 cc = 0; cc < 4; ++cc) {
        add("RET cc " + std::to_string(cc), {static_cast<u8>(0xC0 | cc << 3)});
        add("JP cc,nn " + std::to_string(cc), {static_cast<u8>(0xC2 | cc << 3), 0x67, 0x45});
        ops.push_back({"CALL cc,nn " + std::to_string(cc), {static_cast<u8>(0xC4 | cc << 3), 0x67, 0x45}, true});
    }
    add("JP nn", {0xC3, 0x67, 0x45});
    add("RET", {0xC9});
    add("CALL nn", {0xCD, 0x67, 0x45}, true);
    add("RETI", {0xD9});
    add("LDH (n),A to HRAM", {0xE0, 0x90});
    add("LDH (n),A to DIV", {0xE0, 0x04});
    add("LD (C),A", {0xE2});
    add("AND n", {0xE6, 0x5A});
    add("AND 0", {0xE6, 0x00});
    add("ADD SP,+5", {0xE8, 0x05});
    add("ADD SP,-5", {0xE8, 0xFB});
    add("JP (HL)", {0xE9});
    // Operands are little-endian: this store goes to 0xC900, and LD A,(nn) below reads 0xC801,
    // inside the range prepare fills.
    add("LD (nn),A", {0xEA, 0x00, 0xC9});
    add("XOR n", {0xEE, 0x5A});
    add("LDH A,(n)", {0xF0, 0x91});
    add("LDH A,(DIV)", {0xF0, 0x04});
    add("LD A,(C)", {0xF2});
    add("OR n", {0xF6, 0x5A});
    add("OR 0", {0xF6, 0x00});
    add("LD HL,SP+2", {0xF8, 0x02});
    add("LD HL,SP-2", {0xF8, 0xFE});
    add("LD A,(nn)", {0xFA, 0x01, 0xC8});
    add("CP n", {0xFE, 0x5A});
    // CP 0F and CP 10 sit on either side of a low-nibble boundary, so for some seeds, such as A =
    // 0x00, the H flag differs between them.
    add("CP 0F", {0xFE, 0x0F});
    add("CP 10", {0xFE, 0x10});
    return ops;
}

// Cases run at 0xFF47: control flow, RST and DI/EI, each at most three bytes long.
std::vector<Op> io_ops() {
    std::vector<Op> ops;
    auto add = [&](std::string name, std::vector<u8> bytes, bool pushes = false) {
        ops.push_back({std::move(name), std::move(bytes), pushes, false});
    };
    add("NOP", {0x00});
    add("JR +5", {0x18, 0x05});
    for (u8 cc = 0; cc < 4; ++cc) {
        // 0xF0 is -16: a taken jump ends at 0xFF39, matched by offset against 0xA0F2 in the
        // interpreter's copy.
        add("JR cc " + std::to_string(cc), {static_cast<u8>(0x20 | cc << 3), 0xF0});
        add("JP cc,nn " + std::to_string(cc), {static_cast<u8>(0xC2 | cc << 3), 0x67, 0x45});
        add("CALL cc,nn " + std::to_string(cc), {static_cast<u8>(0xC4 | cc << 3), 0x67, 0x45}, true);
        add("RET cc " + std::to_string(cc), {static_cast<u8>(0xC0 | cc << 3)});
    }
    add("JP nn", {0xC3, 0x67, 0x45});
    add("CALL nn", {0xCD, 0x67, 0x45}, true);
    add("RET", {0xC9});
    add("RETI", {0xD9});
    for (u8 n = 0; n < 8; ++n) add("RST " + std::to_string(n), {static_cast<u8>(0xC7 | n << 3)}, true);
    add("JP (HL)", {0xE9});
    add("DI", {0xF3});
    add("EI", {0xFB});
    return ops;
}

// Every seed points HL into page 0xC8 and sets C to 0x91, so (HL) hits bytes prepare fills when L
// is below 0x40, and (C) hits 0xFF91. sp is one of the two addresses prepare stocks with a return
// address.
struct Seed {
    u8 a, b, c, d, e, h, l;
    u16 sp;
    u8 z, n, hf, cf;
    u8 ime;
};

const Seed kSeeds[] = {
    {0x0F, 0xFF, 0x91, 0x10, 0x00, 0xC8, 0x00, 0xDFF0, 0, 1, 0, 0, 1},
    {0x00, 0x0F, 0x91, 0xFF, 0x01, 0xC8, 0x0F, 0xDF0F, 1, 0, 1, 1, 0},
    {0x5A, 0x80, 0x91, 0x7F, 0xF0, 0xC8, 0xFF, 0xDFF0, 1, 1, 1, 0, 0},
    {0xF1, 0x00, 0x91, 0x0F, 0xFE, 0xC8, 0x80, 0xDF0F, 0, 0, 0, 1, 1},
};

// The interpreter's copy of the code sits at kInterpBase in cartridge RAM, so the cartridge needs
// RAM; prepare enables it.
pztest::Cartridge ram_cartridge() {
    pztest::CartridgeSpec spec;
    spec.type = 0x02;     // mode-select mapper with cartridge RAM, no battery
    spec.ram_code = 0x02;  // 8 KiB
    return pztest::Cartridge(spec);
}

// Both contexts get the same setup, with the code at both kInterpBase and code_at. The memory
// comparisons then see identical bytes whichever copy ran.
void prepare(PZContext* ctx, const Seed& s, u16 code_at, const std::vector<u8>& code) {
    pz_write8(ctx, 0x0000, 0x0A);  // enable cartridge RAM
    // 0x40 passes: 0xC800..0xC83F gets 0x11*i+3. HRAM 0xFF90..0xFF9F is written four times and the
    // last pass wins, so 0xFF90 ends as 0x37*0x30+1 = 0xA51, truncated to 0x51.
    for (u16 i = 0; i < 0x40; ++i) {
        pz_write8(ctx, static_cast<u16>(0xC800 + i), static_cast<u8>(0x11 * i + 3));
        pz_write8(ctx, static_cast<u16>(0xFF90 + i % 0x10), static_cast<u8>(0x37 * i + 1));
    }
    // Both seed SP values get 0x3456 on top, so RET, RETI and a taken RET cc land at an absolute
    // address that both runs share.
    for (u16 sp : {u16{0xDFF0}, u16{0xDF0F}}) {
        pz_write8(ctx, sp, 0x56);  // return address 3456 on the stack
        pz_write8(ctx, static_cast<u16>(sp + 1), 0x34);
    }
    poke(ctx, kInterpBase, code);
    poke(ctx, code_at, code);
    ctx->a = s.a;
    ctx->b = s.b;
    ctx->c = s.c;
    ctx->d = s.d;
    ctx->e = s.e;
    ctx->h = s.h;
    ctx->l = s.l;
    ctx->sp = s.sp;
    ctx->f_z = s.z;
    ctx->f_n = s.n;
    ctx->f_h = s.hf;
    ctx->f_c = s.cf;
    ctx->ime = s.ime;
    ctx->ime_pending = 0;
}

u16 rd16(PZContext* ctx, u16 a) { return static_cast<u16>(pz_read8(ctx, a) | pz_read8(ctx, static_cast<u16>(a + 1)) << 8); }

// Runs one op both ways and compares. Returns false when the handler declined.
void check_equivalent(const Op& op, const Seed& seed, u16 handler_base, bool (*handler)(PZContext*, u16)) {
    const pztest::Cartridge cart = ram_cartridge();
    ContextPtr h = make_context(cart);
    ContextPtr i = make_context(cart);
    ASSERT_TRUE(h && i);
    prepare(h.get(), seed, handler_base, op.bytes);
    prepare(i.get(), seed, handler_base, op.bytes);
    // GTEST_SKIP returns from this helper only and marks the test as skipped, while the caller's
    // loops go on.
    for (size_t k = 0; k < op.bytes.size(); ++k) {
        if (pz_read8(h.get(), static_cast<u16>(handler_base + k)) != op.bytes[k]) {
            GTEST_SKIP() << "code bytes do not read back at " << std::hex << handler_base;
        }
    }
    ASSERT_EQ(h->cycles, i->cycles);
    const u32 c0 = h->cycles;

    // The breakpoint flag is global. It is set for the two runs only and cleared afterwards, so
    // later cases start with it off.
    tevo_test_breakpoint_enabled = op.breakpoint ? 1 : 0;
    h->pc = handler_base;
    ASSERT_TRUE(handler(h.get(), handler_base)) << "declined";
    i->debug_step = 1;
    pz_interpret(i.get(), kInterpBase);
    i->debug_step = 0;
    tevo_test_breakpoint_enabled = 0;

    EXPECT_EQ(h->cycles - c0, i->cycles - c0) << "cycles";
    const bool same_pc = h->pc == i->pc;
    // JR +5 from 0xC100 ends at 0xC107 and from 0xA100 at 0xA107, both offset 7. Absolute targets
    // such as 0x4567 or 0x3456 match through same_pc instead.
    const bool same_offset = static_cast<u16>(h->pc - handler_base) == static_cast<u16>(i->pc - kInterpBase);
    EXPECT_TRUE(same_pc || same_offset) << std::hex << "pc " << h->pc << " vs " << i->pc;
    EXPECT_EQ(h->a, i->a);
    EXPECT_EQ(h->b, i->b);
    EXPECT_EQ(h->c, i->c);
    EXPECT_EQ(h->d, i->d);
    EXPECT_EQ(h->e, i->e);
    EXPECT_EQ(h->h, i->h);
    EXPECT_EQ(h->l, i->l);
    EXPECT_EQ(h->sp, i->sp);
    EXPECT_EQ(h->f_z, i->f_z) << "Z";
    EXPECT_EQ(h->f_n, i->f_n) << "N";
    EXPECT_EQ(h->f_h, i->f_h) << "H";
    EXPECT_EQ(h->f_c, i->f_c) << "C";
    EXPECT_EQ(h->ime, i->ime);
    EXPECT_EQ(h->ime_pending, i->ime_pending);
    EXPECT_EQ(h->stopped, i->stopped);
    EXPECT_EQ(h->halted, i->halted);
    EXPECT_EQ(h->div_counter, i->div_counter) << "timer: access placed at another cycle";

    // A taken CALL or RST pushes an address that differs by the distance between the bases: CALL
    // nn at 0xC100 pushes 0xC103, and the interpreter pushes 0xA103, both offset 3. The handler's
    // bytes are then copied over so the work RAM comparison sees equal stacks. An untaken CALL cc
    // leaves sp at the seed value.
    if (op.pushes && h->sp != seed.sp) {
        const u16 ret_h = rd16(h.get(), h->sp), ret_i = rd16(i.get(), i->sp);
        EXPECT_EQ(static_cast<u16>(ret_h - handler_base), static_cast<u16>(ret_i - kInterpBase)) << "return address";
        pz_write8(i.get(), i->sp, static_cast<u8>(ret_h));
        pz_write8(i.get(), static_cast<u16>(i->sp + 1), static_cast<u8>(ret_h >> 8));
    }
    EXPECT_EQ(std::memcmp(h->wram, i->wram, 0x8000), 0) << "work RAM";
    EXPECT_EQ(std::memcmp(h->hram, i->hram, 127), 0) << "HRAM";
    EXPECT_EQ(std::memcmp(h->io, i->io, 129), 0) << "I/O";
    EXPECT_EQ(std::memcmp(h->oam, i->oam, 160), 0) << "OAM";
    ASSERT_EQ(h->eram_size, i->eram_size);
    EXPECT_EQ(std::memcmp(h->eram, i->eram, h->eram_size), 0) << "cartridge RAM";
}

class HandlerEquivalence : public ExecTest {};

TEST_F(HandlerEquivalence, RamHandlerInWorkRamAndHram) {
    // The bases are in work RAM, in HRAM just past the bytes prepare fills at 0xFF90..0xFF9F, and
    // in echo RAM at 0xE100.
    for (u16 base : {u16{0xC100}, u16{0xFFA0}, u16{0xE100}}) {
        for (const Op& op : ram_ops()) {
            for (const Seed& seed : kSeeds) {
                SCOPED_TRACE(op.name + " at " + std::to_string(base) + " seed a=" + std::to_string(seed.a));
                check_equivalent(op, seed, base, &tevo_try_execute_ram_stub);
            }
        }
    }
}

TEST_F(HandlerEquivalence, IoPageHandler) {
    // BGP, OBP0 and OBP1 read back as written: three bytes of code in the I/O page.
    for (const Op& op : io_ops()) {
        for (const Seed& seed : kSeeds) {
            SCOPED_TRACE(op.name + " seed a=" + std::to_string(seed.a));
            check_equivalent(op, seed, 0xFF47, &tevo_try_execute_highmem_stub);
        }
    }
}

}  // namespace
}  // namespace pzexec
