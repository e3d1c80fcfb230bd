// The C++ emitter: one translated-code file per manifest.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "translator.h"

namespace pztr {

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const char* const kReg8[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
const char* const kAlu[8] = {"pz_add8", "pz_adc8", "pz_sub8", "pz_sbc8", "pz_and8", "pz_xor8", "pz_or8", "pz_cp8"};
const char* const kShift[8] = {"pz_rlc", "pz_rrc", "pz_rl", "pz_rr", "pz_sla", "pz_sra", "pz_swap", "pz_srl"};
const char* const kPairGet[4] = {"pz_bc(ctx)", "pz_de(ctx)", "pz_hl(ctx)", "ctx->sp"};
const char* const kPairSet[3] = {"pz_set_bc", "pz_set_de", "pz_set_hl"};
const char* const kReg16[4] = {"PZ_REG16_BC", "PZ_REG16_DE", "PZ_REG16_HL", "PZ_REG16_SP"};

std::string label(u16 a) { return fmt("c_%04X", a); }

// How an instruction ends once its effect is written.
enum class Tail {
    TickAfterPc,  // register form: pc; tick n; LC
    PcLast,       // memory or timed form: (ticks inside); pc; LC
    Transfer,     // the case writes its own ending
};

struct FileEmitter {
    const Program& p;
    int fi;
    const Manifest& m;
    Diagnostics& diags;
    std::string out{};
    std::set<std::string> externs{};  // entry functions of other files that this file calls
    bool uses_fallback = false;

    // Per routine being emitted.
    const WalkedRoutine* w = nullptr;
    std::vector<u16> order{};  // case addresses in emission order
    bool uses_select = false;
    std::string body{};  // the routine's case code
    std::string sel_tables{};  // selection tables, ahead of the selection

    void line(const std::string& s) { body += "    " + s + "\n"; }
    void lines(const std::vector<std::string>& ss) {
        for (const auto& s : ss) line(s);
    }

    static std::string leave_check(Check c) {
        return c == Check::DebugOnly ? "if (ctx->debug_step) return 0;" : "if (ctx->stopped || ctx->debug_step) return 0;";
    }

    // --- memory access ------------------------------------------------------------------

    bool inline_site(const HeldCase& c) const { return c.site && c.site->inline_helpers; }

    // Register-addressed read into `dest` (a declared u8 lvalue).
    void read_dynamic(const HeldCase& c, const std::string& addr, const std::string& dest) {
        if (m.has_helper(Helper::FastRead8) && !inline_site(c)) {
            line(dest + " = varnolt_fast_read8(ctx, " + addr + ");");
            return;
        }
        line("{");
        line("    const u16 address = " + addr + ";");
        line("    if (ctx->dma.active || address < 0x8000) " + dest + " = pz_read8(ctx, address);");
        line("    else if (address >= 0xD000 && address <= 0xDFFF) " + dest +
             " = ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)];");
        line("    else if (address >= 0xC000 && address <= 0xCFFF) " + dest + " = ctx->wram[address - 0xC000];");
        line("    else if (address >= 0xFF80 && address <= 0xFFFE) " + dest + " = ctx->hram[address - 0xFF80];");
        line("    else if (tevo_benchmark_fast_tick_enabled && address >= 0xFF40 && address <= 0xFF4B) " + dest +
             " = ctx->io[address & 0x4F];");
        line("    else if (tevo_benchmark_fast_tick_enabled && address == 0xFF04) " + dest +
             " = static_cast<u8>(ctx->div_counter >> 8);");
        line("    else " + dest + " = pz_read8(ctx, address);");
        line("}");
    }

    void write_dynamic(const HeldCase& c, const std::string& addr, const std::string& value) {
        if (m.has_helper(Helper::FastWrite8) && !inline_site(c)) {
            line("varnolt_fast_write8(ctx, " + addr + ", " + value + ");");
            return;
        }
        line("{");
        line("    const u16 address = " + addr + ";");
        line("    const u8 value = " + value + ";");
        line("    if (address < 0x8000 || ctx->dma.active) pz_write8(ctx, address, value);");
        line("    else if (address >= 0xD000 && address <= 0xDFFF) ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)] = value;");
        line("    else if (address >= 0xC000 && address <= 0xCFFF) ctx->wram[address - 0xC000] = value;");
        line("    else if (address >= 0xFF80 && address <= 0xFFFE) ctx->hram[address - 0xFF80] = value;");
        line("    else pz_write8(ctx, address, value);");
        line("}");
    }

    // Constant-address read: the address class is settled here, only the run-time tests
    // that remain are emitted.
    void read_const(u16 a, const std::string& dest) {
        if (a >= 0xC000 && a <= 0xCFFF) {
            line(fmt("%s = ctx->dma.active ? pz_read8(ctx, 0x%04X) : ctx->wram[0x%04X];", dest.c_str(), a, a - 0xC000));
        } else if (a >= 0xD000 && a <= 0xDFFF) {
            line(fmt("%s = ctx->dma.active ? pz_read8(ctx, 0x%04X) : ctx->wram[(ctx->wram_bank << 12) | 0x%03X];",
                     dest.c_str(), a, a - 0xD000));
        } else if (a >= 0xFF80 && a <= 0xFFFE) {
            line(fmt("%s = ctx->dma.active ? pz_read8(ctx, 0x%04X) : ctx->hram[0x%02X];", dest.c_str(), a, a - 0xFF80));
        } else if (a == 0xFF04) {
            line(fmt("%s = (!ctx->dma.active && tevo_benchmark_fast_tick_enabled) ? static_cast<u8>(ctx->div_counter >> 8) "
                     ": pz_read8(ctx, 0xFF04);",
                     dest.c_str()));
        } else if (a >= 0xFF40 && a <= 0xFF4B) {
            line(fmt("%s = (!ctx->dma.active && tevo_benchmark_fast_tick_enabled) ? ctx->io[0x%02X] : pz_read8(ctx, 0x%04X);",
                     dest.c_str(), a - 0xFF00, a));
        } else {
            line(fmt("%s = pz_read8(ctx, 0x%04X);", dest.c_str(), a));
        }
    }

    void write_const(u16 a, const std::string& value) {
        if (a >= 0xC000 && a <= 0xCFFF) {
            line(fmt("if (ctx->dma.active) pz_write8(ctx, 0x%04X, %s); else ctx->wram[0x%04X] = %s;", a, value.c_str(),
                     a - 0xC000, value.c_str()));
        } else if (a >= 0xD000 && a <= 0xDFFF) {
            line(fmt("if (ctx->dma.active) pz_write8(ctx, 0x%04X, %s); else ctx->wram[(ctx->wram_bank << 12) | 0x%03X] = %s;",
                     a, value.c_str(), a - 0xD000, value.c_str()));
        } else if (a >= 0xFF80 && a <= 0xFFFE) {
            line(fmt("if (ctx->dma.active) pz_write8(ctx, 0x%04X, %s); else ctx->hram[0x%02X] = %s;", a, value.c_str(),
                     a - 0xFF80, value.c_str()));
        } else {
            line(fmt("pz_write8(ctx, 0x%04X, %s);", a, value.c_str()));
        }
    }

    // v := the byte at HL after `pre` cycles, then one more cycle.
    void bus_read(const HeldCase& c, int pre) {
        if (m.has_helper(Helper::BusRead8) && !inline_site(c)) {
            if (m.bus_read_fixed) {
                if (pre != m.bus_read_fixed_cycles) {
                    diags.error(m.path, c.site ? c.site->line : w->routine->line,
                                w->routine->name + ": " + c.in.text() + fmt(" at %04X", c.in.address) +
                                    fmt(" needs a timed bus read after %d cycles, but this file's copy has %d built in", pre,
                                        m.bus_read_fixed_cycles));
                }
                line("u8 v = tevo_timed_bus_read8(ctx, pz_hl(ctx));");
            } else {
                line(fmt("u8 v = tevo_timed_bus_read8(ctx, pz_hl(ctx), %d);", pre));
            }
            return;
        }
        line(fmt("pz_tick(ctx, %d);", pre));
        line("u8 v = pz_read8(ctx, pz_hl(ctx));");
        line("pz_tick(ctx, 1);");
    }

    // --- endings ------------------------------------------------------------------------

    // After an instruction that stays in the routine: continue at `next` when held, else
    // end the routine (successor not held), or with a linked fall-through go on into its
    // entry function.
    void finish(const HeldCase& c, Tail tail, int ticks) {
        line(fmt("ctx->pc = 0x%04X;", c.in.next()));
        go_on(c, tail == Tail::TickAfterPc ? fmt("pz_tick(ctx, %d)", ticks) : std::string());
    }

    // The fall-through of c, once `step` (an expression that leaves pc at the next address,
    // or none) is due: continue at the next address when held, go on into the linked
    // fall-through, else end the routine with `step`.
    void go_on(const HeldCase& c, const std::string& step) {
        const u16 next = c.in.next();
        const bool held = std::find(c.successors.begin(), c.successors.end(), next) != c.successors.end();
        if (!held && !falls_through(c)) {
            line("return " + (step.empty() ? std::string("0") : step) + ";");
            return;
        }
        if (!step.empty()) line(step + ";");
        line(leave_check(Check::Both));
        if (held) go(next);
        else fall_into(c);
    }

    bool falls_through(const HeldCase& c) const { return c.site && !c.site->fallthrough.empty(); }

    // The tail call of a linked fall-through (pc already holds the next address).
    void fall_into(const HeldCase& c) {
        Transfer t;
        if (!resolve_fallthrough(p, fi, *w, c, t, diags)) {
            line("return 0;");
            return;
        }
        if (!t.target_same_file) externs.insert(t.target_function);
        line("VARNOLT_TAIL_CALL(" + t.target_function + ");");
    }

    std::string timed_taken(const HeldCase& c) {
        const u8 flow = c.in.info->flow;
        const u16 t = c.in.target();
        switch (flow) {
            case PZ_FLOW_JP:
            case PZ_FLOW_JP_COND: return fmt("tevo_timed_jump(ctx, 0x%04X, 16)", t);
            case PZ_FLOW_JR:
            case PZ_FLOW_JR_COND: return fmt("tevo_timed_jump(ctx, 0x%04X, 12)", t);
            case PZ_FLOW_CALL:
            case PZ_FLOW_CALL_COND: return fmt("tevo_timed_call(ctx, 0x%04X, 0x%04X)", t, c.in.next());
            default: return fmt("tevo_timed_rst(ctx, 0x%02X, 0x%04X)", t, c.in.next());
        }
    }

    void taken(const HeldCase& c) {
        Transfer t;
        if (!resolve_transfer(p, fi, *w, c, t, diags)) {
            line("return 0;");
            return;
        }
        const std::string op = timed_taken(c);
        switch (t.form) {
            case Form::Leave:
            case Form::Dispatched:
            case Form::Auto: line("return " + op + ";"); break;
            case Form::Continue:
                line(op + ";");
                line(leave_check(t.check));
                go(c.in.target());
                break;
            case Form::Reselect:
                line(op + ";");
                line(leave_check(t.check));
                reselect();
                break;
            case Form::Linked:
                line(op + ";");
                line(leave_check(t.check));
                if (!t.target_same_file) externs.insert(t.target_function);
                line("VARNOLT_TAIL_CALL(" + t.target_function + ");");
                break;
        }
    }

    // Not-taken path of a conditional transfer: timed jump to next, then on.
    void not_taken(const HeldCase& c, int cycles) { go_on(c, fmt("tevo_timed_jump(ctx, 0x%04X, %d)", c.in.next(), cycles)); }

    static const char* condition(u8 op) {
        switch ((op >> 3) & 3) {
            case 0: return "ctx->f_z == 0";
            case 1: return "ctx->f_z != 0";
            case 2: return "ctx->f_c == 0";
            default: return "ctx->f_c != 0";
        }
    }

    void fallback_case(u16 a) {
        uses_fallback = true;
        line(fmt("return varnolt_to_fallback(ctx, 0x%04X);", a));
    }

    // --- one case -------------------------------------------------------------------------

    void instruction(const HeldCase& c) {
        if (c.kind == CaseKind::UndefinedLoop) {
            line(fmt("// undefined opcode %02X: the interpreter runs it", c.in.op));
            fallback_case(c.in.address);
            return;
        }
        if (c.kind == CaseKind::Empty) {
            line("// a case without code: the interpreter runs this address");
            fallback_case(c.in.address);
            return;
        }
        if (c.kind == CaseKind::NoCode) {
            line(fmt("// undefined opcode %02X without code of its own: runs as %04X", c.in.op, c.no_code_target));
            go(c.no_code_target);
            return;
        }
        const Instr& in = c.in;
        const u8 op = in.op;
        const u16 next = in.next();
        (void)next;

        if (op == 0xCB) {
            const u8 cb = in.cb;
            const int r = cb & 7;
            const int bit = (cb >> 3) & 7;
            if (r != 6) {
                const char* reg = kReg8[r];
                if (cb < 0x40) line(fmt("%s = %s(ctx, %s);", reg, kShift[cb >> 3], reg));
                else if (cb < 0x80) line(fmt("pz_bit(ctx, %d, %s);", bit, reg));
                else if (cb < 0xC0) line(fmt("%s = static_cast<u8>(%s & 0x%02X);", reg, reg, (~(1 << bit)) & 0xFF));
                else line(fmt("%s = static_cast<u8>(%s | 0x%02X);", reg, reg, 1 << bit));
                finish(c, Tail::TickAfterPc, 8);
                return;
            }
            bus_read(c, 11);
            if (cb >= 0x40 && cb < 0x80) {
                line(fmt("pz_bit(ctx, %d, v);", bit));
                finish(c, Tail::PcLast, 0);
                return;
            }
            if (cb < 0x40) line(fmt("v = %s(ctx, v);", kShift[cb >> 3]));
            else if (cb < 0xC0) line(fmt("v = static_cast<u8>(v & 0x%02X);", (~(1 << bit)) & 0xFF));
            else line(fmt("v = static_cast<u8>(v | 0x%02X);", 1 << bit));
            line("pz_write8(ctx, pz_hl(ctx), v);");
            line("pz_tick(ctx, 4);");
            finish(c, Tail::PcLast, 0);
            return;
        }

        // LD r,r' / LD r,(HL) / LD (HL),r / HALT
        if (op >= 0x40 && op < 0x80 && op != 0x76) {
            const int dst = (op >> 3) & 7, src = op & 7;
            if (op == 0x40) {
                line(fmt("ctx->pc = 0x%04X;", next));
                line("if (tevo_test_breakpoint_enabled == 1) {");
                line("    ctx->stopped = 1;");
                line("    return 0;");
                line("}");
                go_on(c, "pz_tick(ctx, 4)");
                return;
            }
            if (src == 6) {
                line("pz_tick(ctx, 7);");
                line("u8 v;");
                read_dynamic(c, "pz_hl(ctx)", "v");
                line(std::string(kReg8[dst]) + " = v;");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            }
            if (dst == 6) {
                line("pz_tick(ctx, 7);");
                write_dynamic(c, "pz_hl(ctx)", kReg8[src]);
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            }
            if (dst != src) line(std::string(kReg8[dst]) + " = " + kReg8[src] + ";");
            finish(c, Tail::TickAfterPc, 4);
            return;
        }
        // ALU A,r / A,(HL)
        if (op >= 0x80 && op < 0xC0) {
            const int src = op & 7;
            const char* fn = kAlu[(op >> 3) & 7];
            if (src == 6) {
                line("pz_tick(ctx, 7);");
                line("u8 v;");
                read_dynamic(c, "pz_hl(ctx)", "v");
                line(std::string(fn) + "(ctx, v);");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            }
            line(std::string(fn) + "(ctx, " + kReg8[src] + ");");
            finish(c, Tail::TickAfterPc, 4);
            return;
        }

        switch (op) {
            case 0x00: finish(c, Tail::TickAfterPc, 4); return;
            case 0x01:
            case 0x11:
            case 0x21:
                line(fmt("%s(ctx, 0x%04X);", kPairSet[op >> 4], in.imm16));
                finish(c, Tail::TickAfterPc, 12);
                return;
            case 0x31:
                line(fmt("ctx->sp = 0x%04X;", in.imm16));
                finish(c, Tail::TickAfterPc, 12);
                return;
            case 0x02:
            case 0x12:
                line("pz_tick(ctx, 7);");
                write_dynamic(c, op == 0x02 ? "pz_bc(ctx)" : "pz_de(ctx)", "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0x0A:
            case 0x1A:
                line("pz_tick(ctx, 7);");
                read_dynamic(c, op == 0x0A ? "pz_bc(ctx)" : "pz_de(ctx)", "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xE2:
                line("pz_tick(ctx, 7);");
                write_dynamic(c, "static_cast<u16>(0xFF00 | ctx->c)", "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xF2:
                line("pz_tick(ctx, 7);");
                read_dynamic(c, "static_cast<u16>(0xFF00 | ctx->c)", "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0x22:
            case 0x32:
                line(fmt("tevo_timed_hl_write_auto(ctx, ctx->a, %d);", op == 0x22 ? 1 : -1));
                finish(c, Tail::PcLast, 0);
                return;
            case 0x2A:
            case 0x3A:
                line(fmt("ctx->a = tevo_timed_hl_read_auto(ctx, %d);", op == 0x2A ? 1 : -1));
                finish(c, Tail::PcLast, 0);
                return;
            case 0x03:
            case 0x13:
            case 0x23:
            case 0x33:
                line(fmt("tevo_timed_inc16(ctx, %s);", kReg16[op >> 4]));
                finish(c, Tail::PcLast, 0);
                return;
            case 0x0B:
            case 0x1B:
            case 0x2B:
            case 0x3B:
                line(fmt("tevo_timed_dec16(ctx, %s);", kReg16[op >> 4]));
                finish(c, Tail::PcLast, 0);
                return;
            case 0x09:
            case 0x19:
            case 0x29:
            case 0x39:
                line(fmt("pz_add16(ctx, %s);", kPairGet[op >> 4]));
                finish(c, Tail::TickAfterPc, 8);
                return;
            case 0x34:
            case 0x35:
                bus_read(c, 7);
                line(fmt("v = %s(ctx, v);", op == 0x34 ? "pz_inc8" : "pz_dec8"));
                line("pz_write8(ctx, pz_hl(ctx), v);");
                line("pz_tick(ctx, 4);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0x36:
                line("pz_tick(ctx, 11);");
                write_dynamic(c, "pz_hl(ctx)", fmt("0x%02X", in.imm8));
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0x07: line("pz_rlca(ctx);"); finish(c, Tail::TickAfterPc, 4); return;
            case 0x0F: line("pz_rrca(ctx);"); finish(c, Tail::TickAfterPc, 4); return;
            case 0x17: line("pz_rla(ctx);"); finish(c, Tail::TickAfterPc, 4); return;
            case 0x1F: line("pz_rra(ctx);"); finish(c, Tail::TickAfterPc, 4); return;
            case 0x27: line("pz_daa(ctx);"); finish(c, Tail::TickAfterPc, 4); return;
            case 0x2F:
                line("ctx->a = static_cast<u8>(~ctx->a);");
                line("ctx->f_n = 1;");
                line("ctx->f_h = 1;");
                finish(c, Tail::TickAfterPc, 4);
                return;
            case 0x37:
                line("ctx->f_n = 0;");
                line("ctx->f_h = 0;");
                line("ctx->f_c = 1;");
                finish(c, Tail::TickAfterPc, 4);
                return;
            case 0x3F:
                line("ctx->f_n = 0;");
                line("ctx->f_h = 0;");
                line("ctx->f_c = ctx->f_c ? 0 : 1;");
                finish(c, Tail::TickAfterPc, 4);
                return;
            case 0xF3:
                line("ctx->ime = 0;");
                line("ctx->ime_pending = 0;");
                finish(c, Tail::TickAfterPc, 4);
                return;
            case 0xFB:
                line("ctx->ime_pending = 1;");
                finish(c, Tail::TickAfterPc, 4);
                return;
            case 0x08:
                line(fmt("pz_write16(ctx, 0x%04X, ctx->sp);", in.imm16));
                finish(c, Tail::TickAfterPc, 20);
                return;
            case 0xF9:
                line("ctx->sp = pz_hl(ctx);");
                finish(c, Tail::TickAfterPc, 8);
                return;
            case 0xE0:
                line("pz_tick(ctx, 11);");
                write_const(static_cast<u16>(0xFF00 | in.imm8), "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xF0:
                line("pz_tick(ctx, 11);");
                read_const(static_cast<u16>(0xFF00 | in.imm8), "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xEA:
                line("pz_tick(ctx, 15);");
                write_const(in.imm16, "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xFA:
                line("pz_tick(ctx, 15);");
                read_const(in.imm16, "ctx->a");
                line("pz_tick(ctx, 1);");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xC5:
            case 0xD5:
            case 0xE5:
                line(fmt("tevo_timed_push16(ctx, %s);", kPairGet[(op >> 4) - 0xC]));
                finish(c, Tail::PcLast, 0);
                return;
            case 0xF5: {
                const bool inl = (c.site && c.site->pack >= 0) ? c.site->pack == 1 : m.pack_inline();
                if (!inl && !m.has_helper(Helper::PackFlags)) {
                    diags.error(m.path, c.site ? c.site->line : w->routine->line,
                                w->routine->name + fmt(": PUSH AF at %04X calls pz_pack_flags, but the file has no copy",
                                                       in.address));
                }
                if (inl) {
                    line("ctx->f = static_cast<u8>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | "
                         "(ctx->f_c ? 0x10 : 0));");
                } else {
                    line("pz_pack_flags(ctx);");
                }
                line("tevo_timed_push16(ctx, static_cast<u16>(pz_af(ctx) & 0xFFF0));");
                finish(c, Tail::PcLast, 0);
                return;
            }
            case 0xC1:
            case 0xD1:
            case 0xE1:
                line(fmt("%s(ctx, tevo_timed_pop16(ctx));", kPairSet[(op >> 4) - 0xC]));
                finish(c, Tail::PcLast, 0);
                return;
            case 0xF1:
                line("{");
                line("    const u16 v = static_cast<u16>(tevo_timed_pop16(ctx) & 0xFFF0);");
                line("    pz_set_af(ctx, v);");
                line("    ctx->f_z = static_cast<u8>((v >> 7) & 1);");
                line("    ctx->f_n = static_cast<u8>((v >> 6) & 1);");
                line("    ctx->f_h = static_cast<u8>((v >> 5) & 1);");
                line("    ctx->f_c = static_cast<u8>((v >> 4) & 1);");
                line("}");
                finish(c, Tail::PcLast, 0);
                return;
            case 0xE8:
                line(fmt("tevo_timed_add_sp(ctx, 0x%04X);", static_cast<u16>(in.address + 1)));
                finish(c, Tail::PcLast, 0);
                return;
            case 0xF8:
                line(fmt("tevo_timed_ld_hl_sp_n(ctx, 0x%04X);", static_cast<u16>(in.address + 1)));
                finish(c, Tail::PcLast, 0);
                return;
            case 0x76: line(fmt("return tevo_execute_halt(ctx, 0x%04X, 4);", next)); return;
            case 0x10:
                line(fmt("ctx->pc = 0x%04X;", static_cast<u16>(in.address + 2)));
                line("pz_stop(ctx);");
                line("return pz_tick(ctx, 4);");
                return;
            case 0xE9: line("return tevo_timed_jump(ctx, pz_hl(ctx), 4);"); return;
            case 0xC9: line("return tevo_timed_ret(ctx);"); return;
            case 0xD9: line("return tevo_timed_reti(ctx);"); return;
            default: break;
        }
        // INC r / DEC r / LD r,n
        if ((op & 0xC7) == 0x04 || (op & 0xC7) == 0x05) {
            const char* reg = kReg8[(op >> 3) & 7];
            line(fmt("%s = %s(ctx, %s);", reg, (op & 7) == 4 ? "pz_inc8" : "pz_dec8", reg));
            finish(c, Tail::TickAfterPc, 4);
            return;
        }
        if ((op & 0xC7) == 0x06) {
            line(fmt("%s = 0x%02X;", kReg8[(op >> 3) & 7], in.imm8));
            finish(c, Tail::TickAfterPc, 8);
            return;
        }
        // ALU A,n
        if ((op & 0xC7) == 0xC6) {
            line(fmt("%s(ctx, 0x%02X);", kAlu[(op >> 3) & 7], in.imm8));
            finish(c, Tail::TickAfterPc, 8);
            return;
        }
        // RET cc
        if ((op & 0xE7) == 0xC0) {
            line(fmt("if (%s) return tevo_timed_ret_cc(ctx);", condition(op)));
            not_taken(c, 8);
            return;
        }
        switch (in.info->flow) {
            case PZ_FLOW_JP:
            case PZ_FLOW_JR:
            case PZ_FLOW_CALL:
            case PZ_FLOW_RST: taken(c); return;
            case PZ_FLOW_JP_COND:
            case PZ_FLOW_JR_COND:
            case PZ_FLOW_CALL_COND: {
                line(fmt("if (%s) {", condition(op)));
                const size_t mark = body.size();
                taken(c);
                // Indent the taken path inside its block.
                std::string inner = body.substr(mark);
                body.resize(mark);
                size_t pos = 0;
                while (pos < inner.size()) {
                    size_t nl = inner.find('\n', pos);
                    body += "    " + inner.substr(pos, nl - pos + 1);
                    pos = nl + 1;
                }
                line("}");
                not_taken(c, in.info->flow == PZ_FLOW_JR_COND ? 8 : 12);
                return;
            }
            default: break;
        }
        diags.error(m.path, w->routine->line, w->routine->name + ": no form for " + in.text());
        line("return 0;");
    }

    // --- routines -------------------------------------------------------------------------

    // k := the value of pc, through one table per cluster of `addrs` (sorted; a gap of more
    // than 64 bytes starts another cluster), 0 for any other pc: the tables go into
    // sel_tables, the lookup (each line after `indent`) into the body.
    void cluster_lookup(const std::vector<u16>& addrs, const std::map<u16, size_t>& value, size_t max_value,
                        const char* table, const char* indent) {
        std::vector<std::pair<u16, u16>> clusters;
        for (u16 a : addrs) {
            if (!clusters.empty() && a - clusters.back().second <= 64) clusters.back().second = a;
            else clusters.push_back({a, a});
        }
        const char* type = max_value < 255 ? "u8" : "u16";
        std::string tables;
        for (size_t i = 0; i < clusters.size(); ++i) {
            const auto [lo, hi] = clusters[i];
            tables += fmt("    static const %s %s_%zu[%u] = {", type, table, i, hi - lo + 1u);
            for (unsigned a = lo; a <= hi; ++a) {
                if ((a - lo) % 16 == 0) tables += "\n        ";
                auto it = value.find(static_cast<u16>(a));
                tables += fmt("%zu,", it == value.end() ? size_t{0} : it->second);
            }
            tables += "\n    };\n";
        }
        sel_tables = tables;
        line(std::string(indent) + "const u16 pc = ctx->pc;");
        line(std::string(indent) + "unsigned k = 0;");
        for (size_t i = 0; i < clusters.size(); ++i) {
            const auto [lo, hi] = clusters[i];
            line(fmt("%s%sif (pc >= 0x%04X && pc <= 0x%04X) k = %s_%zu[pc - 0x%04X];", indent, i ? "else " : "", lo, hi, table, i,
                     lo));
        }
    }

    // Selection over `addrs` (sorted): each address goes to its case, any other pc runs
    // `dflt`. Few addresses compare; more select through one table per address cluster and
    // a dense switch (a jump table), so the cost does not grow with the routine.
    void selection(const std::vector<u16>& addrs, const std::string& dflt, u16 skip_default) {
        if (addrs.size() <= 8) {
            line("switch (ctx->pc) {");
            for (size_t i = 0; i < addrs.size(); ++i) {
                if (addrs[i] == skip_default) continue;
                line(fmt("    case 0x%04X: goto ", addrs[i]) + label(addrs[i]) + ";");
            }
            line("    default: " + dflt);
            line("}");
            return;
        }
        std::map<u16, size_t> number;
        for (size_t i = 0; i < addrs.size(); ++i) number[addrs[i]] = i + 1;
        line("{");
        cluster_lookup(addrs, number, addrs.size(), "k_sel", "    ");
        line("    switch (k) {");
        for (size_t i = 0; i < addrs.size(); ++i) line(fmt("        case %zu: goto ", i + 1) + label(addrs[i]) + ";");
        line("        default: " + dflt);
        line("    }");
        line("}");
    }

    // Large routines are split into parts of a bounded number of cases, each its own
    // function: the optimiser's cost grows much faster than linearly with a function's
    // size, and a part boundary costs one tail call and one selection. A transfer to a
    // case of another part tail-calls that part, which selects on pc (always the case's
    // address there: every instruction stores it before going on).
    static constexpr size_t kPartCases = 256;
    std::map<u16, int> part_of{};  // case address -> part; empty when the routine is one function
    int cur_part = -1;
    std::string routine_fn{};  // the routine's own function (body or single-entry routine)

    std::string part_name(int k) const { return routine_fn + fmt("_part%d", k); }

    void go(u16 a) {
        if (cur_part >= 0) {
            const int k = part_of.at(a);
            if (k != cur_part) {
                line("VARNOLT_TAIL_CALL(" + part_name(k) + ");");
                return;
            }
        }
        line("goto " + label(a) + ";");
    }

    void reselect() {
        if (cur_part >= 0) {
            line("VARNOLT_TAIL_CALL(" + routine_fn + ");");
            return;
        }
        line("goto select;");
        uses_select = true;
    }

    // The code of the cases `addrs` (address order) as one function body.
    std::string cases_function(const std::string& fn_head, const std::vector<u16>& addrs) {
        std::string cases_code;
        for (size_t i = 0; i < addrs.size(); ++i) {
            const u16 a = addrs[i];
            const HeldCase& c = w->cases.at(a);
            body.clear();
            instruction(c);
            std::string code = body;
            // A case whose successor is emitted right after it falls through.
            if (i + 1 < addrs.size()) {
                const std::string jump = "    goto " + label(addrs[i + 1]) + ";\n";
                if (code.size() >= jump.size() && code.compare(code.size() - jump.size(), jump.size(), jump) == 0)
                    code.resize(code.size() - jump.size());
            }
            cases_code += label(a) + ": {  // " + fmt("%04X ", a) +
                          (c.kind == CaseKind::Empty ? std::string("(no code)") : c.in.text()) + "\n";
            size_t pos = 0;
            while (pos < code.size()) {
                size_t nl = code.find('\n', pos);
                cases_code += "    " + code.substr(pos, nl - pos + 1);
                pos = nl + 1;
            }
            cases_code += "    }\n";
        }
        // The default: the routine's lowest instruction, or no code at all.
        std::string dflt;
        u16 skip = 0xFFFF;
        bool no_case = false;
        if (w->default_empty) {
            dflt = "goto no_case;";
            no_case = true;
        } else if (cur_part < 0 || part_of.at(w->default_address) == cur_part) {
            dflt = "goto " + label(w->default_address) + ";";
            skip = w->default_address;
        } else {
            dflt = "VARNOLT_TAIL_CALL(" + part_name(part_of.at(w->default_address)) + ");";
        }
        body.clear();
        sel_tables.clear();
        selection(addrs, dflt, skip);
        std::string code = fn_head + " {\n" + sel_tables;
        if (uses_select) code += "select:\n";
        code += body + cases_code;
        if (no_case) {
            uses_fallback = true;
            code += "no_case:\n    return varnolt_to_fallback(ctx, ctx->pc);\n";
        }
        code += "}\n";
        return code;
    }

    std::string routine_code(const WalkedRoutine& wr, const std::string& fn_head, const std::string& fn_name) {
        w = &wr;
        routine_fn = fn_name;
        uses_select = false;
        part_of.clear();
        cur_part = -1;
        std::vector<u16> all;
        for (const auto& [a, c] : wr.cases) all.push_back(a);
        if (all.size() <= kPartCases) return cases_function(fn_head, all);

        // Parts in address order. A case without code goes on at its target without storing
        // pc, so the two stay in one part.
        std::vector<std::vector<u16>> parts(1);
        u16 keep_until = 0;
        for (u16 a : all) {
            if (parts.back().size() >= kPartCases && a > keep_until) parts.emplace_back();
            parts.back().push_back(a);
            const HeldCase& c = wr.cases.at(a);
            if (c.kind == CaseKind::NoCode && c.no_code_target > keep_until) keep_until = c.no_code_target;
            part_of[a] = static_cast<int>(parts.size()) - 1;
        }
        std::string code;
        for (size_t k = 0; k < parts.size(); ++k) code += "static u64 " + part_name(static_cast<int>(k)) + "(PZContext* ctx);\n";
        for (size_t k = 0; k < parts.size(); ++k) {
            cur_part = static_cast<int>(k);
            uses_select = false;
            code += cases_function("static u64 " + part_name(cur_part) + "(PZContext* ctx)", parts[k]);
        }
        // The routine's own function selects the part of pc.
        cur_part = -1;
        const std::string dflt =
            w->default_empty ? "return varnolt_to_fallback(ctx, ctx->pc);"
                             : "VARNOLT_TAIL_CALL(" + part_name(part_of.at(w->default_address)) + ");";
        if (w->default_empty) uses_fallback = true;
        body.clear();
        sel_tables.clear();
        selection_parts(all, dflt);
        code += fn_head + " {\n" + sel_tables + body + "}\n";
        return code;
    }

    // pc -> part, through per-cluster tables of part numbers.
    void selection_parts(const std::vector<u16>& all, const std::string& dflt) {
        std::map<u16, size_t> part;
        size_t parts = 0;
        for (const auto& [a, k] : part_of) {
            part[a] = static_cast<size_t>(k) + 1;
            parts = std::max(parts, part[a]);
        }
        cluster_lookup(all, part, parts, "k_part", "");
        line("switch (k) {");
        for (size_t k = 0; k < parts; ++k)
            line(fmt("    case %zu: VARNOLT_TAIL_CALL(%s);", k + 1, part_name(static_cast<int>(k)).c_str()));
        line("    default: " + dflt);
        line("}");
    }

    std::string tailcall_code(const WalkedRoutine& wr, const std::string& fn_head) {
        w = &wr;
        part_of.clear();
        cur_part = -1;
        routine_fn = wr.routine->name;
        body.clear();
        instruction(wr.cases.begin()->second);
        std::string code = fn_head + " {  // " + fmt("%04X ", wr.cases.begin()->first) + wr.cases.begin()->second.in.text() + "\n";
        code += body + "}\n";
        return code;
    }

    bool run() {
        const size_t before = diags.error_count();
        const auto& routines = p.files[fi];
        std::string defs;
        std::string decls;
        for (const auto& wr : routines) {
            const Routine& r = *wr.routine;
            const std::string head_ext = "u64 " + r.name + "(PZContext* ctx)";
            switch (r.shape) {
                case Shape::Body: {
                    decls += "static u64 " + r.name + "(PZContext* ctx);\n";
                    for (const auto& e : wr.entries) decls += "u64 " + e.name + "(PZContext* ctx);\n";
                    defs += "// " + r.name + (r.property == Property::BankSafe ? " (bank-safe)" : " (direct)") + "\n";
                    defs += routine_code(wr, "static u64 " + r.name + "(PZContext* ctx)", r.name);
                    for (const auto& e : wr.entries) {
                        // An entry without an instruction sets pc itself, so that however it
                        // is entered the body's selection finds no case and runs the default.
                        const std::string set_pc = e.default_entry ? fmt("ctx->pc = 0x%04X; ", e.address) : "";
                        defs += "u64 " + e.name + "(PZContext* ctx) { " + set_pc + "VARNOLT_TAIL_CALL(" + r.name + "); }\n";
                    }
                    defs += "\n";
                    break;
                }
                case Shape::Single:
                    decls += head_ext + ";\n";
                    defs += "// " + r.name + (r.property == Property::BankSafe ? " (bank-safe)" : " (direct)") + "\n";
                    defs += routine_code(wr, head_ext, r.name) + "\n";
                    break;
                case Shape::TailCall:
                    decls += head_ext + ";\n";
                    defs += tailcall_code(wr, head_ext) + "\n";
                    break;
                case Shape::Empty:
                    decls += head_ext + ";\n";
                    uses_fallback = true;
                    defs += "// " + r.name + " holds no instruction: the interpreter runs the address.\n";
                    defs += head_ext + " { return varnolt_to_fallback(ctx, ctx->pc); }\n\n";
                    break;
                case Shape::Forward: {
                    decls += head_ext + ";\n";
                    const EntryRef* ref = p.entry(r.forward_target);
                    if (ref && ref->file_index != fi) externs.insert(r.forward_target);
                    defs += "// " + r.name + " goes on into " + r.forward_target + " with pc unchanged.\n";
                    defs += head_ext + " { VARNOLT_TAIL_CALL(" + r.forward_target + "); }\n\n";
                    break;
                }
            }
        }

        out.clear();
        out += "// Translated code generated by varnolt-translate from " + m.path + ". Do not edit: change the\n";
        out += "// manifest or the translator and generate again.\n";
        out += "#include \"core/bus.h\"\n#include \"core/context.h\"\n#include \"core/cpu.h\"\n";
        out += "#include \"core/flags.h\"\n#include \"core/scheduler.h\"\n#include \"exec/dispatch.h\"\n\n";
        out += "// Every transfer between generated functions is a guaranteed tail call, so the native\n";
        out += "// stack stays flat whatever the guest call depth.\n";
        out += "#ifndef VARNOLT_TAIL_CALL\n#define VARNOLT_TAIL_CALL(fn) [[clang::musttail]] return fn(ctx)\n#endif\n\n";
        out += "// Helper copies of this file (defined at its end, used only here).\n";
        for (Helper h : m.helpers) {
            switch (h) {
                case Helper::FastRead8: out += "[[maybe_unused]] static u8 varnolt_fast_read8(PZContext* ctx, u16 address);\n"; break;
                case Helper::FastWrite8:
                    out += "[[maybe_unused]] static void varnolt_fast_write8(PZContext* ctx, u16 address, u8 value);\n";
                    break;
                case Helper::BusRead8:
                    out += m.bus_read_fixed ? "[[maybe_unused]] static u8 tevo_timed_bus_read8(PZContext* ctx, u16 address);\n"
                                            : "[[maybe_unused]] static u8 tevo_timed_bus_read8(PZContext* ctx, u16 address, u8 pre_cycles);\n";
                    break;
                case Helper::PackFlags: out += "[[maybe_unused]] static void pz_pack_flags(PZContext* ctx);\n"; break;
            }
        }
        if (uses_fallback) out += "static u64 varnolt_to_fallback(PZContext* ctx, u16 address);\n";
        out += "\n";
        if (!externs.empty()) {
            out += "// Entry functions of other translated files.\n";
            for (const auto& e : externs) out += "u64 " + e + "(PZContext* ctx);\n";
            out += "\n";
        }
        out += decls + "\n" + defs;
        if (uses_fallback) {
            out += "// Undefined opcodes, cases without code and routines that hold nothing hand their address\n";
            out += "// to the dispatch fallback: the interpreter runs it, so the guest always advances.\n";
            out += "static u64 varnolt_to_fallback(PZContext* ctx, u16 address) {\n";
            out += "    ctx->pc = address;\n";
            out += "    tevo_execute_dispatch_fallback(ctx, pz_resolve_rom_bank(ctx, address), address, 1, 0);\n";
            out += "    return 0;\n}\n\n";
        }
        // The helper copies in the manifest's order. A helper the file does not list has
        // every use written out in place and no copy.
        for (Helper h : m.helpers) out += helper_code(h);
        return diags.error_count() == before;
    }

    std::string helper_code(Helper h) const {
        switch (h) {
            case Helper::FastRead8:
                return "static u8 varnolt_fast_read8(PZContext* ctx, u16 address) {\n"
                       "    if (ctx->dma.active) return pz_read8(ctx, address);\n"
                       "    if (address < 0x8000) return pz_read8(ctx, address);\n"
                       "    if (address >= 0xD000 && address <= 0xDFFF) return ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)];\n"
                       "    if (address >= 0xC000 && address <= 0xCFFF) return ctx->wram[address - 0xC000];\n"
                       "    if (address >= 0xFF80 && address <= 0xFFFE) return ctx->hram[address - 0xFF80];\n"
                       "    if (tevo_benchmark_fast_tick_enabled) {\n"
                       "        if (address == 0xFF44) return ctx->io[0x44];\n"
                       "        if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address & 0x4F];\n"
                       "        if (address == 0xFF04) return static_cast<u8>(ctx->div_counter >> 8);\n"
                       "    }\n"
                       "    return pz_read8(ctx, address);\n"
                       "}\n\n";
            case Helper::FastWrite8:
                return "static void varnolt_fast_write8(PZContext* ctx, u16 address, u8 value) {\n"
                       "    if (address >= 0x8000 && !ctx->dma.active) {\n"
                       "        if (address >= 0xD000 && address <= 0xDFFF) {\n"
                       "            ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)] = value;\n"
                       "            return;\n"
                       "        }\n"
                       "        if (address >= 0xC000 && address <= 0xCFFF) {\n"
                       "            ctx->wram[address - 0xC000] = value;\n"
                       "            return;\n"
                       "        }\n"
                       "        if (address >= 0xFF80 && address <= 0xFFFE) {\n"
                       "            ctx->hram[address - 0xFF80] = value;\n"
                       "            return;\n"
                       "        }\n"
                       "    }\n"
                       "    pz_write8(ctx, address, value);\n"
                       "}\n\n";
            case Helper::BusRead8:
                if (m.bus_read_fixed)
                    return fmt("static u8 tevo_timed_bus_read8(PZContext* ctx, u16 address) {\n"
                               "    pz_tick(ctx, %d);\n"
                               "    const u8 value = pz_read8(ctx, address);\n"
                               "    pz_tick(ctx, 1);\n"
                               "    return value;\n"
                               "}\n\n",
                               m.bus_read_fixed_cycles);
                return "static u8 tevo_timed_bus_read8(PZContext* ctx, u16 address, u8 pre_cycles) {\n"
                       "    pz_tick(ctx, pre_cycles);\n"
                       "    const u8 value = pz_read8(ctx, address);\n"
                       "    pz_tick(ctx, 1);\n"
                       "    return value;\n"
                       "}\n\n";
            case Helper::PackFlags:
                return "static void pz_pack_flags(PZContext* ctx) {\n"
                       "    ctx->f = static_cast<u8>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |\n"
                       "                             (ctx->f_c ? 0x10 : 0));\n"
                       "}\n\n";
        }
        return "";
    }
};

}  // namespace

bool emit_file(const Program& p, int file_index, std::string& out, Diagnostics& diags) {
    FileEmitter e{p, file_index, *p.manifests[static_cast<size_t>(file_index)], diags};
    const bool ok = e.run();
    out = std::move(e.out);
    return ok;
}

std::string emit_test_dispatchers(const Program& p, const std::string& table_name) {
    const std::vector<Key> keys = derive_keys(p);
    std::map<int, std::map<u16, std::vector<const Key*>>> by_page;  // page -> address -> keys
    std::set<std::string> fns;
    for (const auto& k : keys) {
        by_page[k.address >> 8][k.address].push_back(&k);
        fns.insert(k.function);
    }
    std::string s;
    s += "// Test page dispatchers generated by varnolt-translate: every held instruction keyed by the\n";
    s += "// region rule; banks are compared for 4000-7FFF only.\n";
    s += "#include \"exec/dispatch.h\"\n\n";
    for (const auto& f : fns) s += "u64 " + f + "(PZContext* ctx);\n";
    s += "\nnamespace {\n\n";
    s += "void none(PZContext* ctx, u16 address, u16 bank) { tevo_execute_dispatch_fallback(ctx, bank, address, 1, 0); }\n\n";
    for (const auto& [page, addrs] : by_page) {
        s += fmt("void page_%02x(PZContext* ctx, u16 address, u16 bank) {\n", page);
        s += "    switch (address) {\n";
        for (const auto& [a, ks] : addrs) {
            s += fmt("        case 0x%04X:\n", a);
            for (const Key* k : ks) {
                if (a >= 0x4000 && a < 0x8000) s += fmt("            if (bank == %d) { %s(ctx); return; }\n", k->bank, k->function.c_str());
                else s += fmt("            %s(ctx);\n            return;\n", k->function.c_str());
            }
            if (a >= 0x4000 && a < 0x8000)
                s += fmt("            tevo_execute_dispatch_fallback(ctx, bank, address, 2, %zu);\n            return;\n", ks.size());
        }
        s += "        default: break;\n    }\n";
        s += "    tevo_execute_dispatch_fallback(ctx, bank, address, 1, 0);\n}\n\n";
    }
    s += "}  // namespace\n\n";
    s += "extern const PZPageDispatcher " + table_name + "[256];\n";
    s += "const PZPageDispatcher " + table_name + "[256] = {\n";
    for (int page = 0; page < 256; ++page) {
        if (page >= 0x80 && page < 0xFF) s += "    nullptr,\n";
        else if (by_page.count(page)) s += fmt("    page_%02x,\n", page);
        else s += "    none,\n";
    }
    s += "};\n";
    return s;
}

}  // namespace pztr
