// The emitter's C++: instruction forms, constant-address classes, endings, helper copies
// and selection, checked on the text (the build-time tests run the code itself).
#include "translator_fixture.h"

namespace {

using pztrtest::build;
using pztrtest::emitted;

// The lines of the case at `address` in `code` (up to the next case label).
std::string case_of(const std::string& code, u16 address) {
    // The buffer fits the nine-character label, for example "c_015C: {" for address 0x015C.
    // Searching for the trailing ": {" keeps a goto to the label from matching instead of the case
    // itself.
    char label[16];
    snprintf(label, sizeof label, "c_%04X: {", address);
    // If the label is absent this returns "", so each later find in the caller fails and its
    // EXPECT prints an empty case.
    const size_t at = code.find(label);
    if (at == std::string::npos) return "";
    // The case ends at whichever comes first: the next case label, or the "\n}\n" that closes the
    // function. Without the second bound, the last case of one function would run on into the next
    // function's text. If neither is found, min gives npos and substr takes the rest of the code.
    const size_t end = code.find("\nc_", at + 1);
    const size_t stop = code.find("\n}\n", at);
    return code.substr(at, std::min(end, stop) - at);
}

// Builds a manifest for one direct routine func_0150 in bank 00, with the single piece
// 0150-`last`. For example, last 0x0164 gives "pieces 0150-0164". file_head goes between "file f"
// and the routine, so it carries file directives. extra_manifest follows the pieces line, so it
// adds routine directives such as sites.
std::string one_routine(const char* program, const std::string& extra_manifest, u16 last, const std::string& file_head = "") {
    // snprintf truncates at 512 bytes, so file_head and extra_manifest must stay short.
    char m[512];
    snprintf(m, sizeof m, "file f\n%sroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-%04X\n%s",
             file_head.c_str(), last, extra_manifest.c_str());
    auto b = build(program, {m});
    // A failed build reports its diagnostics here, and the "" it returns makes every case_of
    // lookup fail too.
    EXPECT_TRUE(b->ok) << b->diags.text();
    if (!b->ok) return "";
    return emitted(*b);
}

// Each source comment names the address the instruction lands at. LD (nn) forms take three bytes
// and LDH forms two, so the addresses run 0150, 0153 … 015C, 015E and on.
TEST(TranslatorEmit, ConstantAddressClassesKeepOnlyTheRemainingTests) {
    const char* program = R"(
ORG $0150
    LD A,($0150)    ; 0150 ROM
    LD A,($8000)    ; 0153 VRAM
    LD A,($C123)    ; 0156
    LD A,($D123)    ; 0159
    LDH A,($04)     ; 015C DIV
    LDH A,($44)     ; 015E LY
    LDH A,($4C)     ; 0160 outside FF40-FF4B
    LDH A,($FF)     ; 0162 IE
    LDH A,($85)     ; 0164 HRAM
    LD ($2000),A    ; 0166 ROM area
    LD ($C123),A    ; 0169
    LD ($D123),A    ; 016C
    LDH ($04),A     ; 016F
    LDH ($85),A     ; 0171
    LD ($E000),A    ; 0173 echo
    RET
)";
    char m[512];
    // The pieces run to 0176 because the last LD at 0173 is three bytes long, which puts RET at
    // 0176.
    snprintf(m, sizeof m, "file f\nroutine func_0150\n  bank 00\n  property bank-safe\n  entries 0150\n  pieces 0150-0176\n");
    auto b = build(program, {m});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const std::string code = emitted(*b);
    struct Case {
        u16 at;
        const char* expected;
    };
    // Only the two WRAM halves and HRAM get a direct array path, and they keep pz_read8/pz_write8
    // for while DMA is active. C000-CFFF indexes wram by the low 12 bits. D000-DFFF adds
    // wram_bank<<12; for example, 0xD123 uses (wram_bank << 12) | 0x123. ROM, VRAM, echo, IE,
    // 0xFF4C and writes to 0xFF04 always go through the generic calls. DIV and LY reads take a
    // fast path only under the benchmark flag.
    const Case cases[] = {
        {0x0150, "ctx->a = pz_read8(ctx, 0x0150);"},
        {0x0153, "ctx->a = pz_read8(ctx, 0x8000);"},
        {0x0156, "ctx->a = ctx->dma.active ? pz_read8(ctx, 0xC123) : ctx->wram[0x0123];"},
        {0x0159, "ctx->a = ctx->dma.active ? pz_read8(ctx, 0xD123) : ctx->wram[(ctx->wram_bank << 12) | 0x123];"},
        {0x015C, "(!ctx->dma.active && tevo_benchmark_fast_tick_enabled) ? static_cast<u8>(ctx->div_counter >> 8)"},
        {0x015E, "(!ctx->dma.active && tevo_benchmark_fast_tick_enabled) ? ctx->io[0x44] : pz_read8(ctx, 0xFF44);"},
        {0x0160, "ctx->a = pz_read8(ctx, 0xFF4C);"},
        {0x0162, "ctx->a = pz_read8(ctx, 0xFFFF);"},
        {0x0164, "ctx->a = ctx->dma.active ? pz_read8(ctx, 0xFF85) : ctx->hram[0x05];"},
        {0x0166, "pz_write8(ctx, 0x2000, ctx->a);"},
        {0x0169, "if (ctx->dma.active) pz_write8(ctx, 0xC123, ctx->a); else ctx->wram[0x0123] = ctx->a;"},
        {0x016C, "else ctx->wram[(ctx->wram_bank << 12) | 0x123] = ctx->a;"},
        {0x016F, "pz_write8(ctx, 0xFF04, ctx->a);"},
        {0x0171, "else ctx->hram[0x05] = ctx->a;"},
        {0x0173, "pz_write8(ctx, 0xE000, ctx->a);"},
    };
    for (const Case& c : cases) {
        const std::string k = case_of(code, c.at);
        EXPECT_NE(k.find(c.expected), std::string::npos) << "case " << std::hex << c.at << ":\n" << k;
        // Every plain access: all cycles but one, the access, the last cycle, then pc.
        const bool ldh = (c.at >= 0x015C && c.at <= 0x0164) || c.at == 0x016F || c.at == 0x0171;
        // LDH accesses total 12 cycles and LD (nn) accesses 16, so 11 or 15 cycles are ticked
        // before the access and 1 after it.
        const size_t t = k.find(ldh ? "pz_tick(ctx, 11);" : "pz_tick(ctx, 15);");
        const size_t one = k.find("pz_tick(ctx, 1);");
        const size_t pc = k.find("ctx->pc = ");
        // If "pz_tick(ctx, 1);" is missing, one is npos, so one < pc fails unless pc is also
        // missing. Either way the missing piece fails the check.
        EXPECT_TRUE(t != std::string::npos && t < one && one < pc) << k;
    }
}

// Each case lists fragments that must appear in that order inside the instruction's case, checking
// the placement of pc updates, ticks and checks rather than only their presence.
TEST(TranslatorEmit, RegisterMemoryAndTimedFormsInOrder) {
    const char* program = R"(
ORG $0150
    LD B,C          ; 0150
    LD B,(HL)       ; 0151
    INC (HL)        ; 0152
    SET 3,(HL)      ; 0153
    BIT 2,(HL)      ; 0155
    PUSH AF         ; 0157
    POP AF          ; 0158
    LD ($C000),SP   ; 0159
    ADD SP,$02      ; 015C
    LD HL,SP-1      ; 015E
    LD A,(HL-)      ; 0160
    INC DE          ; 0161
    LD B,B          ; 0162
    STOP            ; 0163
)";
    // The last piece address is 0x0164 because STOP at 0163 occupies two bytes.
    const std::string code = one_routine(program, "", 0x0164);
    struct Case {
        u16 at;
        std::vector<const char*> in_order;
    };
    // In these cases, register forms store pc before ticking, while (HL) reads tick first (7 or 11
    // cycles, the larger for CB-prefixed forms). Read-modify-write forms put the write before the
    // final 4-cycle tick. PUSH AF masks the low nibble with 0xFFF0, and POP AF unpacks bits 7 and
    // 4 into f_z and f_c. LD B,B becomes a test breakpoint that sets stopped and returns. STOP
    // sets pc to 0x0165, two bytes past 0x0163.
    const Case cases[] = {
        {0x0150, {"ctx->b = ctx->c;", "ctx->pc = 0x0151;", "pz_tick(ctx, 4);", "if (ctx->stopped || ctx->debug_step)"}},
        {0x0151, {"pz_tick(ctx, 7);", "varnolt_fast_read8(ctx, pz_hl(ctx))", "pz_tick(ctx, 1);", "ctx->pc = 0x0152;"}},
        {0x0152, {"tevo_timed_bus_read8(ctx, pz_hl(ctx), 7)", "pz_inc8(ctx, v)", "pz_write8(ctx, pz_hl(ctx), v);",
                  "pz_tick(ctx, 4);", "ctx->pc = 0x0153;"}},
        {0x0153, {"tevo_timed_bus_read8(ctx, pz_hl(ctx), 11)", "v | 0x08", "pz_write8(ctx, pz_hl(ctx), v);", "pz_tick(ctx, 4);"}},
        {0x0155, {"tevo_timed_bus_read8(ctx, pz_hl(ctx), 11)", "pz_bit(ctx, 2, v);", "ctx->pc = 0x0157;"}},
        {0x0157, {"pz_pack_flags(ctx);", "tevo_timed_push16(ctx, static_cast<u16>(pz_af(ctx) & 0xFFF0));", "ctx->pc = 0x0158;"}},
        {0x0158, {"tevo_timed_pop16(ctx) & 0xFFF0", "pz_set_af(ctx, v);", "ctx->f_z = static_cast<u8>((v >> 7) & 1);",
                  "ctx->f_c = static_cast<u8>((v >> 4) & 1);", "ctx->pc = 0x0159;"}},
        {0x0159, {"pz_write16(ctx, 0xC000, ctx->sp);", "ctx->pc = 0x015C;", "pz_tick(ctx, 20);"}},
        {0x015C, {"tevo_timed_add_sp(ctx, 0x015D);", "ctx->pc = 0x015E;"}},
        {0x015E, {"tevo_timed_ld_hl_sp_n(ctx, 0x015F);", "ctx->pc = 0x0160;"}},
        {0x0160, {"ctx->a = tevo_timed_hl_read_auto(ctx, -1);", "ctx->pc = 0x0161;"}},
        {0x0161, {"tevo_timed_inc16(ctx, PZ_REG16_DE);", "ctx->pc = 0x0162;"}},
        {0x0162, {"ctx->pc = 0x0163;", "if (tevo_test_breakpoint_enabled == 1) {", "ctx->stopped = 1;", "return 0;",
                  "pz_tick(ctx, 4);"}},
        {0x0163, {"ctx->pc = 0x0165;", "pz_stop(ctx);", "return pz_tick(ctx, 4);"}},
    };
    for (const Case& c : cases) {
        const std::string k = case_of(code, c.at);
        size_t pos = 0;
        for (const char* piece : c.in_order) {
            // Searching from pos makes order matter: each fragment must start after the previous
            // match.
            const size_t f = k.find(piece, pos);
            EXPECT_NE(f, std::string::npos) << "case " << std::hex << c.at << ": '" << piece << "' missing or out of order in\n"
                                            << k;
            // A missing fragment leaves pos where it was, so the fragments after it are still
            // checked and reported separately.
            if (f != std::string::npos) pos = f + 1;
        }
    }
}

// Each routine holds only its own instruction, so the next address lies outside it and the case
// must leave the function instead of falling into a next case.
TEST(TranslatorEmit, SuccessorNotHeldEndsTheRoutine) {
    const char* program = R"(
ORG $0150
    INC A           ; 0150 register form: tail call of pz_tick
ORG $0160
    LD (HL),A       ; 0160 memory form: pc, then return
ORG $0170
    JR NZ,$0170     ; 0170 not-taken path leaves the routine
ORG $0180
    LD B,B          ; 0180 breakpoint at the end
)";
    // Piece 0170-0171 covers both bytes of the JR, so its not-taken successor 0x0172 is outside
    // the routine while its target 0x0170 is inside.
    auto b = build(program, {"file f\n"
                             "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150\n"
                             "routine func_0160\n  bank 00\n  property direct\n  entries 0160\n  pieces 0160\n"
                             "routine func_0170\n  bank 00\n  property direct\n  entries 0170\n  pieces 0170-0171\n"
                             "routine func_0180\n  bank 00\n  property direct\n  entries 0180\n  pieces 0180\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const std::string code = emitted(*b);
    // A register form sets pc and then returns the tick as a tail call. The memory form at 0160
    // ticks its last cycle, sets pc, and returns 0.
    EXPECT_NE(case_of(code, 0x0150).find("ctx->pc = 0x0151;\n        return pz_tick(ctx, 4);"), std::string::npos)
        << case_of(code, 0x0150);
    EXPECT_NE(case_of(code, 0x0160).find("pz_tick(ctx, 1);\n        ctx->pc = 0x0161;\n        return 0;"),
              std::string::npos)
        << case_of(code, 0x0160);
    // The not-taken path costs 8 cycles and returns, while the taken path costs 12 and stays in
    // the routine without a return.
    EXPECT_NE(case_of(code, 0x0170).find("return tevo_timed_jump(ctx, 0x0172, 8);"), std::string::npos);
    EXPECT_NE(case_of(code, 0x0170).find("tevo_timed_jump(ctx, 0x0170, 12);"), std::string::npos);  // taken: continue
    EXPECT_NE(case_of(code, 0x0180).find("return pz_tick(ctx, 4);"), std::string::npos);
}

// Under "jump-check debug-only" the unconditional JP tests only debug_step. The CALL still tests
// stopped as well.
TEST(TranslatorEmit, TransfersUseGuaranteedTailCallsAndTheirChecks) {
    const char* program = R"(
ORG $0150
    JP $0160        ; 0150 linked, unconditional: the file's jump check
    CALL $0160      ; 0153 linked
ORG $0160
    RET
)";
    // This manifest declares shape body on a routine named func_0150, which must be rejected.
    auto b = build(program, {"file f\njump-check debug-only\n"
                             "routine func_0150\n  bank 00\n  property direct\n  entries 0150 0153=func_0153\n  shape body\n"
                             "  pieces 0150-0155\n",
                             "file g\nroutine func_0160\n  bank 00\n  property direct\n  entries 0160\n  pieces 0160\n"});
    EXPECT_FALSE(b->ok);  // a body must be named body_
    // Naming the routine body_0150 makes it a body. Its second entry 0153 then gets its own stub,
    // func_0153, that enters the body.
    auto ok = build(program, {"file f\njump-check debug-only\n"
                              "routine body_0150\n  bank 00\n  property direct\n  entries 0150 0153\n  pieces 0150-0155\n",
                              "file g\nroutine func_0160\n  bank 00\n  property direct\n  entries 0160\n  pieces 0160\n"});
    ASSERT_TRUE(ok->ok) << ok->diags.text();
    const std::string code = emitted(*ok);
    // The macro forces a guaranteed tail call through clang::musttail. Every transfer between
    // generated functions is expected to go through it.
    EXPECT_NE(code.find("#define VARNOLT_TAIL_CALL(fn) [[clang::musttail]] return fn(ctx)"), std::string::npos);
    // func_0160 lives in file g, so file f needs its prototype before a case can tail-call it.
    EXPECT_NE(code.find("u64 func_0160(PZContext* ctx);"), std::string::npos);  // the other file's entry, declared
    const std::string jp = case_of(code, 0x0150);
    EXPECT_NE(jp.find("tevo_timed_jump(ctx, 0x0160, 16);\n        if (ctx->debug_step) return 0;\n        "
                      "VARNOLT_TAIL_CALL(func_0160);"),
              std::string::npos)
        << jp;
    const std::string call = case_of(code, 0x0153);
    EXPECT_NE(call.find("tevo_timed_call(ctx, 0x0160, 0x0156);\n        if (ctx->stopped || ctx->debug_step) return 0;\n"
                        "        VARNOLT_TAIL_CALL(func_0160);"),
              std::string::npos)
        << call;
    // Stubs pass straight on into their body.
    EXPECT_NE(code.find("u64 func_0153(PZContext* ctx) { VARNOLT_TAIL_CALL(body_0150); }"), std::string::npos);
    // No call of one generated function from another except through the macro.
    EXPECT_EQ(code.find("return func_"), std::string::npos);
    EXPECT_EQ(code.find("return body_"), std::string::npos);
}

TEST(TranslatorEmit, HelperCopiesFollowTheFileChoices) {
    const char* program = R"(
ORG $0150
    PUSH AF
    INC (HL)
    RET
)";
    // The file head lists fast_write8 and bus_read8 and fixes the bus read at 7 cycles. PUSH AF
    // and INC (HL) at 0150-0151 are the sites that depend on these choices.
    const std::string code = one_routine(program, "", 0x0152, "helpers fast_write8 bus_read8\nbus-read8 fixed 7\n");
    // In the manifest's order, file-local; the ones not listed have no copy.
    const size_t w = code.find("static void varnolt_fast_write8(PZContext* ctx, u16 address, u8 value) {");
    const size_t r = code.find("static u8 tevo_timed_bus_read8(PZContext* ctx, u16 address) {");
    ASSERT_NE(w, std::string::npos);
    ASSERT_NE(r, std::string::npos);
    EXPECT_LT(w, r);
    // The fast_read8 and pack_flags copies are not listed, so neither name may appear anywhere in
    // the output.
    EXPECT_EQ(code.find("varnolt_fast_read8"), std::string::npos);
    EXPECT_EQ(code.find("pz_pack_flags"), std::string::npos);
    // With the cycle count fixed, the copy ticks its 7 cycles itself before reading. The call site
    // at 0x0151 therefore passes no count, unlike the three-argument call when no count is fixed.
    EXPECT_NE(code.find("pz_tick(ctx, 7);\n    const u8 value = pz_read8(ctx, address);"), std::string::npos);
    // No pack copy in the list: PUSH AF packs in place.
    EXPECT_NE(case_of(code, 0x0150).find("ctx->f = static_cast<u8>((ctx->f_z ? 0x80 : 0)"), std::string::npos);
    EXPECT_NE(case_of(code, 0x0151).find("tevo_timed_bus_read8(ctx, pz_hl(ctx));"), std::string::npos);

    // A SET (HL) needs 11 cycles before its read: a copy with 7 built in cannot serve it.
    const char* set_program = "ORG $0150\n    SET 1,(HL)\n    RET\n";
    // The build succeeds; the mismatch between 11 and the built-in 7 is found only when emit_file
    // runs, which is why it is called directly.
    auto b = build(set_program, {"file f\nbus-read8 fixed 7\nroutine func_0150\n  bank 00\n  property direct\n"
                                 "  entries 0150\n  pieces 0150-0152\n"});
    ASSERT_TRUE(b->ok);
    std::string out;
    EXPECT_FALSE(pztr::emit_file(b->program, 0, out, b->diags));
    EXPECT_NE(b->diags.text().find("has 7 built in"), std::string::npos) << b->diags.text();

    // Calling a pack copy that the file does not have.
    auto p = build(program, {"file f\nhelpers fast_read8\npack-flags call\nroutine func_0150\n  bank 00\n  property direct\n"
                             "  entries 0150\n  pieces 0150-0152\n"});
    ASSERT_TRUE(p->ok);
    EXPECT_FALSE(pztr::emit_file(p->program, 0, out, p->diags));
    EXPECT_NE(p->diags.text().find("but the file has no copy"), std::string::npos) << p->diags.text();
}

TEST(TranslatorEmit, LargeBodiesSelectThroughTablesPerCluster) {
    // Twelve one-byte INC A fill 0150-015B, the JP takes 015C-015E, and DEC A and RET sit at 3000
    // and 3001. The body therefore has two separate address clusters.
    std::string program = "ORG $0150\n";
    for (int i = 0; i < 12; ++i) program += "    INC A\n";
    program += "    JP $3000\nORG $3000\n    DEC A\n    RET\n";
    auto b = build(program, {"file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0155\n"
                             "  pieces 0150-015E 3000-3001\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const std::string code = emitted(*b);
    // Each cluster gets its own table indexed by pc minus the cluster start. The range ends at the
    // last instruction start, 0x015C, not at the JP's last byte 0x015E. A pc in neither range
    // falls to the default case, c_0150.
    EXPECT_NE(code.find("if (pc >= 0x0150 && pc <= 0x015C) k = k_sel_0[pc - 0x0150];"), std::string::npos) << code;
    EXPECT_NE(code.find("else if (pc >= 0x3000 && pc <= 0x3001) k = k_sel_1[pc - 0x3000];"), std::string::npos);
    EXPECT_NE(code.find("default: goto c_0150;"), std::string::npos);
    // The JP into the far piece continues there (its case is emitted next, so it falls in).
    const std::string jp = case_of(code, 0x015C);
    // No return precedes the jump, so control continues; c_3000 is emitted directly after c_015C,
    // so the code falls into it after the stopped/debug check.
    EXPECT_NE(jp.find("tevo_timed_jump(ctx, 0x3000, 16);\n        if (ctx->stopped || ctx->debug_step) return 0;"),
              std::string::npos)
        << jp;
    EXPECT_EQ(jp.find("return tevo_timed_jump"), std::string::npos);
    EXPECT_LT(code.find("c_015C: {"), code.find("c_3000: {"));
}

TEST(TranslatorEmit, RamCopyFromConstantBytesContinuesAndLeavesItsLoop) {
    // A bank-2 routine whose JP FF82 continues into a copy of the HRAM OAM-DMA routine
    // taken from constant bytes; the copy's loop jump leaves.
    const char* program = "BANK 2\nORG $5318\n    JP $FF82\n";
    // Piece FF82-FF89 takes its instructions from the manifest's bytes line rather than from the
    // ROM image. "site FF87 leave" turns the jump at FF87 into a returning transfer.
    auto b = build(program, {"file f\nroutine body_02_5318\n  bank 02\n  property direct\n  entries 5318\n"
                             "  pieces 5318-531A FF82-FF89\n  bytes FF80 3E C0 E0 46 3E 28 3D 20 FD C9\n  site FF87 leave\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const std::string code = emitted(*b);
    EXPECT_NE(case_of(code, 0x5318).find("tevo_timed_jump(ctx, 0xFF82, 16);"), std::string::npos);
    EXPECT_EQ(case_of(code, 0x5318).find("return tevo_timed_jump"), std::string::npos);  // continues into FF82
    EXPECT_NE(case_of(code, 0xFF82).find("pz_write8(ctx, 0xFF46, ctx->a);"), std::string::npos);
    // The jump at FF87 goes back to FF86 in 12 cycles, but as a leave site it returns instead of
    // looping inside the function.
    EXPECT_NE(case_of(code, 0xFF87).find("return tevo_timed_jump(ctx, 0xFF86, 12);"), std::string::npos) << case_of(code, 0xFF87);
    EXPECT_NE(case_of(code, 0xFF89).find("return tevo_timed_ret(ctx);"), std::string::npos);
}

TEST(TranslatorEmit, UndefinedAndEmptyCasesHandTheAddressToTheFallback) {
    // DB $D3 at 0151 and DB $E4 at 0161 place bytes that the manifest's sites mark as undefined.
    const char* program = "ORG $0150\n    NOP\n    DB $D3\nORG $0160\n    NOP\n    DB $E4\n    INC A\n    RET\n";
    // "undefined loop" at 0151 still hands the address to the fallback rather than looping
    // natively. "no-code 0162" at 0161 emits no pc store. "default empty" sends unknown pcs to a
    // no_case label. A routine with shape empty has no pieces and becomes a single fallback call.
    auto b = build(program, {"file f\n"
                             "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n"
                             "  site 0151 undefined loop\n"
                             "routine func_0160\n  bank 00\n  property direct\n  entries 0160\n  pieces 0160-0163\n"
                             "  site 0161 undefined no-code 0162\n  default empty\n"
                             "routine func_0170\n  bank 00\n  shape empty\n  entries 0170\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const std::string code = emitted(*b);
    EXPECT_NE(case_of(code, 0x0151).find("return varnolt_to_fallback(ctx, 0x0151);"), std::string::npos);
    EXPECT_EQ(case_of(code, 0x0151).find("goto c_0151"), std::string::npos);  // no native loop
    EXPECT_EQ(case_of(code, 0x0161).find("ctx->pc"), std::string::npos);       // no code of its own
    EXPECT_NE(code.find("no_case:\n    return varnolt_to_fallback(ctx, ctx->pc);"), std::string::npos);
    EXPECT_NE(code.find("u64 func_0170(PZContext* ctx) { return varnolt_to_fallback(ctx, ctx->pc); }"), std::string::npos);
    // The fallback helper passes the current ROM bank, resolved from the address, to the
    // dispatcher.
    EXPECT_NE(code.find("tevo_execute_dispatch_fallback(ctx, pz_resolve_rom_bank(ctx, address), address, 1, 0);"),
              std::string::npos);
}

// A linked fall-through goes on into its entry function after the leave check: another
// file's through its entry, the same file's body directly; an entry without an
// instruction stores its pc before entering its body.
TEST(TranslatorEmit, LinkedFallThroughsAndEntriesWithoutAnInstruction) {
    // 0154 is the operand byte of LD B,$FD, so the default-entry 0154 has no instruction of its
    // own.
    const char* program = R"(
ORG $0150
    JR NZ,$0150     ; 0150: not taken, into file g's body at 0152
    INC A           ; 0152
    LD B,$FD        ; 0153 (0154: an entry inside it)
    RET             ; 0155
ORG $0160
    DEC A           ; 0160: on into the same file's body at 0161
    INC B
    RET
)";
    // body_0161 has entry 0162 and default case 0161. body_0152 in file g has entry 0153, default
    // case 0152 and a default-entry at 0154.
    auto b = build(program, {"file f\n"
                             "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n"
                             "  site 0150 fallthrough func_0153\n"
                             "routine func_0160\n  bank 00\n  property direct\n  entries 0160\n  pieces 0160\n"
                             "  site 0160 fallthrough func_0162\n"
                             "routine body_0161\n  bank 00\n  property direct\n  entries 0162\n  default 0161\n"
                             "  pieces 0161-0162\n",
                             "file g\nroutine body_0152\n  bank 00\n  property direct\n  entries 0153\n  default 0152\n"
                             "  default-entry 0154\n  pieces 0152-0155\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    // File index 0 is f and index 1 is g, following the order of the manifest texts.
    const std::string f = emitted(*b, 0);
    EXPECT_NE(f.find("u64 func_0153(PZContext* ctx);"), std::string::npos);  // the other file's entry, declared
    // The JR's not-taken path costs 8 cycles to reach 0x0152, passes the leave check, and then
    // tail-calls g's entry stub func_0153.
    EXPECT_NE(case_of(f, 0x0150).find("tevo_timed_jump(ctx, 0x0152, 8);\n        if (ctx->stopped || ctx->debug_step) return 0;\n"
                                      "        VARNOLT_TAIL_CALL(func_0153);"),
              std::string::npos)
        << case_of(f, 0x0150);
    // The same file's fall-through skips the entry stub and tail-calls body_0161 directly once DEC
    // A has set pc and ticked.
    EXPECT_NE(case_of(f, 0x0160).find("ctx->pc = 0x0161;\n        pz_tick(ctx, 4);\n        if (ctx->stopped || ctx->debug_step) "
                                      "return 0;\n        VARNOLT_TAIL_CALL(body_0161);"),
              std::string::npos)
        << case_of(f, 0x0160);
    const std::string g = emitted(*b, 1);
    // The default-entry stub stores pc 0x0154 before entering the body. The body's selection finds
    // no case there and takes the default c_0152.
    EXPECT_NE(g.find("u64 func_0154(PZContext* ctx) { ctx->pc = 0x0154; VARNOLT_TAIL_CALL(body_0152); }"), std::string::npos) << g;
    EXPECT_NE(g.find("u64 func_0153(PZContext* ctx) { VARNOLT_TAIL_CALL(body_0152); }"), std::string::npos);
    EXPECT_NE(g.find("default: goto c_0152;"), std::string::npos) << g;  // no case at 0154: the default
}

}  // namespace
