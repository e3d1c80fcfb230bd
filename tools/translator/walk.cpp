// Decoder and membership walker.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "translator.h"

namespace pztr {

// ---------------------------------------------------------------------------
// Decoder.

bool Rom::load(const std::string& path, std::string& error) {
    // Reads the whole image into bytes, first seeking to the end to measure its size and then back
    // to the start.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open the cartridge image " + path;
        return false;
    }
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // 8 << 20 is 8,388,608 bytes. A file whose size cannot be measured makes tellg return -1, so
    // it is rejected here too.
    if (size <= 0 || size > (8 << 20)) {
        error = "cartridge image " + path + " is empty or larger than 8 MiB";
        return false;
    }
    f.seekg(0);
    bytes.resize(static_cast<size_t>(size));
    if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read the cartridge image " + path;
        return false;
    }
    return true;
}

// Addresses below 4000 always come from the first 16 KiB, and 4000-7FFF come from the 16 KiB slot
// of `bank`. For bank 2, address 4100 gives offset 2*4000+100 = 8100 (hex). Addresses from 8000
// up, and offsets past the image's end, yield false.
bool Rom::byte(int bank, u16 address, u8& out) const {
    size_t offset;
    if (address < 0x4000) offset = address;
    else if (address < 0x8000) offset = static_cast<size_t>(bank) * 0x4000 + (address - 0x4000u);
    else return false;
    if (offset >= bytes.size()) return false;
    out = bytes[offset];
    return true;
}

bool Instr::has_static_target() const {
    switch (info->flow) {
        case PZ_FLOW_JR:
        case PZ_FLOW_JR_COND:
        case PZ_FLOW_JP:
        case PZ_FLOW_JP_COND:
        case PZ_FLOW_CALL:
        case PZ_FLOW_CALL_COND:
        case PZ_FLOW_RST: return true;
        default: return false;
    }
}

// JR adds the signed displacement to the following address, so JR at 0150 (length 2) with
// displacement FE (-2) targets 0152-2 = 0150 itself. RST takes its vector from bits 3-5 of the
// opcode. JP and CALL use the 16-bit operand.
u16 Instr::target() const {
    switch (info->flow) {
        case PZ_FLOW_JR:
        case PZ_FLOW_JR_COND: return static_cast<u16>(next() + static_cast<int8_t>(imm8));
        case PZ_FLOW_RST: return static_cast<u16>(op & 0x38);
        default: return imm16;
    }
}

// Rebuilds the raw bytes for the formatter. A 16-bit operand goes back low byte first, and a CB
// instruction puts its second byte in raw[1].
std::string Instr::text() const {
    u8 raw[3] = {op, op == 0xCB ? cb : imm8, 0};
    if (info->operand == PZ_OPERAND_IMM16 || info->operand == PZ_OPERAND_ADDR16) {
        raw[1] = static_cast<u8>(imm16);
        raw[2] = static_cast<u8>(imm16 >> 8);
    }
    char buf[48];
    pz_isa_format(address, raw, length, buf, sizeof buf);
    return buf;
}

// Each byte comes from the routine's constant bytes when the address is there, else from the image
// through the bank mapping. Constant bytes therefore override even ROM addresses.
bool decode(const Rom& rom, const std::map<u16, u8>* constant, int bank, u16 address, Instr& out) {
    auto get = [&](u16 a, u8& v) {
        if (constant) {
            auto it = constant->find(a);
            if (it != constant->end()) {
                v = it->second;
                return true;
            }
        }
        return rom.byte(bank, a, v);
    };
    u8 b[3] = {0, 0, 0};
    if (!get(address, b[0])) return false;
    // The CB prefix needs its second byte before lookup because the table entry depends on it. For
    // other opcodes the operand slots are still zero when pz_isa_decode runs.
    if (b[0] == 0xCB && !get(static_cast<u16>(address + 1), b[1])) return false;
    const PZInstrInfo& info = pz_isa_decode(b);
    for (int i = 1; i < info.length; ++i) {
        // Operands must not wrap past FFFF or cross from bank 0 into the switchable bank.
        const unsigned at = address + static_cast<unsigned>(i);
        // An instruction at 3FFF of length 3 would reach 4000, so it fails, and likewise one at
        // 7FFE reaching 8000. Addresses from 8000 up only fail on the wrap past FFFF.
        if (at > 0xFFFF || (address < 0x4000 && at >= 0x4000) || (address < 0x8000 && at >= 0x8000)) return false;
        if (!get(static_cast<u16>(at), b[i])) return false;
    }
    out = Instr{};
    out.address = address;
    out.length = info.length;
    out.op = b[0];
    out.cb = b[0] == 0xCB ? b[1] : 0;
    // imm8 and imm16 are filled from the raw bytes whatever the operand kind. Bytes beyond the
    // length stay zero, and for a CB instruction imm8 equals cb.
    out.imm8 = b[1];
    out.imm16 = static_cast<u16>(b[1] | (b[2] << 8));
    out.info = &info;
    return true;
}

// ---------------------------------------------------------------------------
// Walker.

const Entry* WalkedRoutine::entry_at(u16 address) const {
    // Linear search that returns the first entry declared at the address, or null.
    for (const auto& e : entries)
        if (e.address == address) return &e;
    return nullptr;
}

namespace {

std::string hex4(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// The successors that the routine follows from a case (before the pieces filter):
// fall-through and return points, and jump targets.
void raw_successors(const HeldCase& c, std::vector<u16>& fall, std::vector<u16>& jump) {
    // Undefined-loop and empty cases hand control to the dispatch fallback, so they have no
    // successors. A no-code case goes on only at its stated target.
    if (c.kind == CaseKind::UndefinedLoop || c.kind == CaseKind::Empty) return;
    if (c.kind == CaseKind::NoCode) {
        fall.push_back(c.no_code_target);
        return;
    }
    const Instr& in = c.in;
    const u8 flow = in.info->flow;
    // A dispatched site's jump target is not followed, so that target is held only if another path
    // reaches it.
    const bool dispatched = c.site && c.site->form == Form::Dispatched;
    switch (flow) {
        case PZ_FLOW_JP:
        case PZ_FLOW_JR:
            if (!dispatched) jump.push_back(in.target());
            break;
        case PZ_FLOW_JP_COND:
        case PZ_FLOW_JR_COND:
            fall.push_back(in.next());
            if (!dispatched) jump.push_back(in.target());
            break;
        case PZ_FLOW_JP_HL:
        // JP (HL), RET and RETI have no static successor.
        case PZ_FLOW_RET:
        case PZ_FLOW_RETI: break;
        case PZ_FLOW_RST:
            // RST 28's return address holds the jump table of the RST 28 dispatcher.
            if (in.target() != 0x28) fall.push_back(in.next());
            break;
        // CALL lands here, so only its return point is followed and never the callee.
        default: fall.push_back(in.next()); break;
    }
}

}  // namespace

// Finds the routine's cases by a depth-first worklist from its entries and default, then checks
// them against the manifest's pieces, bounds, sites, counts, shape and property. Errors are
// counted against the total on entry, so errors already in diags do not make this routine fail.
bool walk(const Manifest& m, const Routine& r, const Rom& rom, WalkedRoutine& out, Diagnostics& diags) {
    out = WalkedRoutine{};
    out.manifest = &m;
    out.routine = &r;
    const size_t before = diags.error_count();
    const std::string& path = m.path;
    // A line of 0 falls back to the routine's own line, and every message is prefixed with the
    // routine name.
    auto err = [&](int line, const std::string& msg) { diags.error(path, line ? line : r.line, r.name + ": " + msg); };

    for (const auto& e : r.entries) {
        Entry x;
        x.address = e.address;
        x.name = e.name;
        // Only the name prefix decides what an entry counts for. A name with neither prefix counts
        // for neither.
        x.counts_for_jump = e.name.rfind("func_", 0) == 0;
        x.counts_for_rst = e.name.rfind("rst_", 0) == 0;
        x.default_entry = e.default_entry;
        out.entries.push_back(x);
    }
    // Empty and forward routines hold no code, so only their entries are recorded.
    if (r.shape == Shape::Empty || r.shape == Shape::Forward) return diags.error_count() == before;

    // The byte range of each piece. An instruction-start range ends with the last byte of
    // the instruction decoded at its last start.
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (const auto& p : r.pieces) {
        unsigned end = p.last;
        if (p.starts) {
            auto site_it = r.sites.find(p.last);
            Instr in;
            if (site_it != r.sites.end() && site_it->second.empty) {
                // A case without code covers its one byte.
            } else if (!decode(rom, &r.bytes, r.bank, p.last, in)) {
                err(p.line, "no instruction decodes at " + hex4(p.last) + ", the last start of range " + hex4(p.first) + "-" +
                                hex4(p.last));
            } else {
                // For starts 4000-4010 with a 3-byte instruction at 4010, the range covers bytes
                // 4000-4012. When decoding fails, the end stays at the last start so the later
                // checks still run.
                end = p.last + in.length - 1u;
            }
        }
        // Each earlier overlapping range yields its own error, compared on the computed byte ends
        // rather than the stated ones.
        for (const auto& [f, l] : ranges)
            if (!(end < f || l < p.first))
                err(p.line, "range " + hex4(p.first) + "-" + hex4(p.last) + " (bytes to " + hex4(end) + ") overlaps another piece");
        ranges.push_back({p.first, end});
    }
    // Where the routine may hold instructions: its pieces, or for `bounds` the span of its
    // instruction starts.
    auto in_pieces = [&](unsigned a) {
        // With bounds, any address in the span counts, whatever lies between the held starts.
        if (r.bounded) return a >= r.bounds.first && a <= r.bounds.last;
        for (const auto& [f, l] : ranges)
            if (a >= f && a <= l) return true;
        return false;
    };
    const char* const where = r.bounded ? "the bounds" : "the pieces";

    // Banked routines decode their bank's window; bank 0 its own addresses. RAM copies
    // come from the constant bytes.
    auto check_window = [&](unsigned first, unsigned last, int span_line) {
        // Constant bytes are exempt, since they may supply addresses outside the window. Only the
        // first offending byte of each span is reported.
        for (unsigned a = first; a <= last; ++a) {
            if (r.bytes.count(static_cast<u16>(a))) continue;
            const bool ok = r.bank == 0 ? a < 0x4000 : (a >= 0x4000 && a < 0x8000);
            if (!ok) {
                err(span_line, "piece byte " + hex4(a) + " lies outside bank " + (r.bank == 0 ? "0's code (0000-3FFF)" : "BB's window (4000-7FFF)") +
                                   " and has no constant byte");
                break;
            }
        }
    };
    // The bounds span and each piece's computed byte range are checked separately.
    if (r.bounded) check_window(r.bounds.first, r.bounds.last, r.bounds.line);
    for (size_t i = 0; i < r.pieces.size(); ++i) check_window(ranges[i].first, ranges[i].second, r.pieces[i].line);

    std::vector<u16> work;
    for (const auto& e : r.entries) {
        if (e.default_entry) continue;  // no instruction there: checked after the walk
        if (!in_pieces(e.address)) err(e.line, "entry " + hex4(e.address) + " lies outside " + where);
        else work.push_back(e.address);
    }
    if (r.default_given && !r.default_empty) {
        if (!in_pieces(r.default_address)) err(r.default_line, "default " + hex4(r.default_address) + " lies outside " + where);
        else work.push_back(r.default_address);
    }
    // queued keeps each address from being decoded twice, even when several cases name it as a
    // successor.
    std::set<u16> queued(work.begin(), work.end());

    while (!work.empty()) {
        const u16 a = work.back();
        work.pop_back();
        HeldCase c;
        auto site_it = r.sites.find(a);
        c.site = site_it == r.sites.end() ? nullptr : &site_it->second;
        const int site_line = c.site ? c.site->line : 0;
        // An empty case gets length 1 and the base info of opcode 00, so later code can read its
        // length and flow without decoding anything.
        if (c.site && c.site->empty) {
            c.kind = CaseKind::Empty;
            c.in.address = a;
            c.in.length = 1;
            c.in.info = &pz_isa_base(0x00);
        } else {
            if (!decode(rom, &r.bytes, r.bank, a, c.in)) {
                err(site_line, "no bytes to decode at " + hex4(a));
                // An address that cannot be decoded records no case, so nothing reachable only
                // through it is walked.
                continue;
            }
            if (c.in.undefined()) {
                // Even without a site line, the case is still recorded as an undefined loop so the
                // walk and the later checks go on.
                if (!c.site || c.site->undefined == Undefined::None) {
                    err(0, "undefined opcode " + [&] {
                        char b[8];
                        snprintf(b, sizeof b, "%02X", c.in.op);
                        return std::string(b);
                    }() + " at " + hex4(a) + " has no 'site " + hex4(a) + " undefined ...' line");
                    c.kind = CaseKind::UndefinedLoop;
                } else if (c.site->undefined == Undefined::Loop) {
                    c.kind = CaseKind::UndefinedLoop;
                } else {
                    c.kind = CaseKind::NoCode;
                    c.no_code_target = c.site->no_code_target;
                }
            } else if (c.site && c.site->undefined != Undefined::None) {
                err(site_line, "site " + hex4(a) + " says undefined, but " + c.in.text() + " is defined");
            }
            // Bounds restrict only instruction starts, so bounded routines skip the check that
            // every byte lies in a piece.
            for (unsigned i = 0; i < c.in.length && !r.bounded; ++i) {
                if (!in_pieces(a + i)) {
                    err(site_line, c.in.text() + " at " + hex4(a) + " runs past its piece");
                    break;
                }
            }
        }
        if (c.kind == CaseKind::NoCode && !in_pieces(c.no_code_target))
            err(site_line, "site " + hex4(a) + " goes on at " + hex4(c.no_code_target) + ", which lies outside " + where);
        std::vector<u16> fall, jump;
        raw_successors(c, fall, jump);
        if (c.site && (c.site->off_end || !c.site->fallthrough.empty())) {
            // The routine does not hold the fall-through successor: it ends there, or goes
            // on into the named entry function.
            const u8 flow = c.in.info->flow;
            // CALL, RST, HALT and STOP are never linkable even though they have a fall-through
            // address.
            const bool linkable = !fall.empty() && flow != PZ_FLOW_CALL && flow != PZ_FLOW_RST && flow != PZ_FLOW_HALT &&
                                  flow != PZ_FLOW_STOP;
            if (fall.empty()) err(site_line, "site " + hex4(a) + ": " + c.in.text() + " has no fall-through to end or link");
            else if (!c.site->fallthrough.empty() && !linkable)
                err(site_line, "site " + hex4(a) + ": " + c.in.text() + " does not go on at " + hex4(c.in.next()) +
                                   " in the same run, so its fall-through cannot be linked");
            // Clearing the fall-through list keeps the next address out of the walk, while jump
            // targets are still followed.
            fall.clear();
        }
        for (u16 s : fall) {
            if (!in_pieces(s)) continue;  // successor not held: the routine runs off its end
            c.successors.push_back(s);
        }
        for (u16 s : jump) {
            if (!in_pieces(s)) continue;  // a transfer out of the routine
            c.successors.push_back(s);
        }
        for (u16 s : c.successors) {
            // insert reports true only on the first sighting, so each held address is queued once.
            if (queued.insert(s).second) work.push_back(s);
        }
        out.cases[a] = c;
    }

    // Sites must name held instructions, and fit the instruction there.
    for (const auto& [a, s] : r.sites) {
        auto it = out.cases.find(a);
        if (it == out.cases.end()) {
            err(s.line, "site " + hex4(a) + " is no instruction this routine holds");
            continue;
        }
        const HeldCase& c = it->second;
        // Undefined, no-code and empty cases skip the fit checks below.
        if (c.kind != CaseKind::Instruction) continue;
        const u8 flow = c.in.info->flow;
        if (s.form != Form::Auto && !c.in.has_static_target())
            err(s.line, "site " + hex4(a) + " sets a transfer form, but " + c.in.text() + " has no fixed target");
        if (s.check != Check::Auto && !c.in.has_static_target())
            err(s.line, "site " + hex4(a) + " sets a transfer check, but " + c.in.text() + " has no fixed target");
        if ((s.link_bank >= 0 || !s.link_name.empty()) && flow == PZ_FLOW_RST)
            err(s.line, "site " + hex4(a) + ": an RST links to its rst_ entry only");
        if (s.pack >= 0 && c.in.op != 0xF5) err(s.line, "site " + hex4(a) + " sets 'pack', but " + c.in.text() + " is no PUSH AF");
        // A jump to its own address may be dispatched; only other held targets are rejected.
        if (s.form == Form::Dispatched && out.holds(c.in.target()) && c.in.target() != a &&
            (flow == PZ_FLOW_JP || flow == PZ_FLOW_JR || flow == PZ_FLOW_JP_COND || flow == PZ_FLOW_JR_COND)) {
            // Held through another path: the transfer must not claim it is not held.
            err(s.line, "site " + hex4(a) + " is dispatched, but the routine holds its target " + hex4(c.in.target()) +
                            " (use 'leave')");
        }
    }

    // Bytes covered against the pieces, both ways (bounds claim no byte coverage).
    std::set<unsigned> covered;
    // Coverage counts every byte of each held case, so operand bytes cover the piece too.
    for (const auto& [a, c] : out.cases)
        for (unsigned i = 0; i < c.in.length; ++i) covered.insert(a + i);
    for (size_t pi = 0; pi < r.pieces.size(); ++pi) {
        const Piece& p = r.pieces[pi];
        const unsigned end = ranges[pi].second;
        unsigned a = p.first;
        while (a <= end) {
            if (covered.count(a)) {
                ++a;
                continue;
            }
            unsigned b = a;
            while (b + 1 <= end && !covered.count(b + 1)) ++b;
            // For a piece 4000-4005 with instructions covering 4000-4002 and 4005, this gives one
            // error for 4003-4004. Each maximal gap is reported once.
            err(p.line, "piece bytes " + hex4(a) + (b != a ? "-" + hex4(b) : "") + " are covered by no held instruction");
            a = b + 1;
        }
    }

    // Instruction starts and counts the pieces and bounds state.
    auto starts_in = [&](unsigned lo, unsigned hi) {
        size_t n = 0;
        // lo reaches 10000 when the last start is FFFF and 1 is added, which is why values above
        // FFFF count as empty.
        if (lo > hi || lo > 0xFFFF) return n;  // empty (a last start at FFFF has nothing after it)
        for (auto it = out.cases.lower_bound(static_cast<u16>(lo)); it != out.cases.end() && it->first <= hi; ++it) ++n;
        return n;
    };
    auto range_text = [&](const Piece& p) { return p.first == p.last ? hex4(p.first) : hex4(p.first) + "-" + hex4(p.last); };
    for (size_t pi = 0; pi < r.pieces.size(); ++pi) {
        const Piece& p = r.pieces[pi];
        const unsigned end = ranges[pi].second;
        if (p.starts) {
            for (u16 x : {p.first, p.last})
                if (!out.holds(x)) err(p.line, "range " + range_text(p) + ": no held instruction starts at " + hex4(x));
            // The bytes after the last start belong to its instruction. For a last start at 4010
            // of length 3, a held start at 4011 or 4012 is reported.
            if (starts_in(p.last + 1u, end) != 0)
                err(p.line, "range " + range_text(p) + ": a held instruction starts after its last start, at " +
                                hex4(out.cases.lower_bound(static_cast<u16>(p.last + 1u))->first));
        }
        // Starts are counted up to the piece's byte end, which for a byte range is its stated last
        // byte.
        const size_t held = starts_in(p.first, end);
        if (p.count >= 0 && held != static_cast<size_t>(p.count))
            err(p.line, "range " + range_text(p) + " holds " + std::to_string(held) + " instructions, the manifest says " +
                            std::to_string(p.count));
    }
    if (r.bounded) {
        for (u16 x : {r.bounds.first, r.bounds.last})
            if (!out.holds(x)) err(r.bounds.line, "bounds " + range_text(r.bounds) + ": no held instruction starts at " + hex4(x));
    }

    // An entry without an instruction lies inside one the body holds.
    for (const auto& e : r.entries) {
        // Default entries were not walked. Each must fall strictly inside a held ordinary
        // instruction, such as 4101 or 4102 when a 3-byte instruction starts at 4100.
        if (!e.default_entry) continue;
        if (out.holds(e.address)) {
            err(e.line, "default-entry " + hex4(e.address) + " is a held instruction (list it under 'entries')");
            continue;
        }
        bool inside = false;
        for (const auto& [a, c] : out.cases)
            if (a < e.address && e.address < a + c.in.length && c.kind == CaseKind::Instruction) inside = true;
        if (!inside) err(e.line, "default-entry " + hex4(e.address) + " lies inside no held instruction");
    }
    // A fall-through that ends or is linked is one the routine does not hold.
    for (const auto& [a, c] : out.cases) {
        if (!c.site || (!c.site->off_end && c.site->fallthrough.empty())) continue;
        // The next address may still be held through another path, which contradicts the site's
        // off-end or fallthrough line.
        if (out.holds(c.in.next()))
            err(c.site->line, "site " + hex4(a) + " says the routine does not hold " + hex4(c.in.next()) + ", but it does");
    }

    // Default: the lowest-addressed held instruction.
    if (!out.cases.empty()) {
        out.has_default = true;
        // The map is ordered by address, so its first key is the lowest held start, and a stated
        // default must equal it.
        out.default_address = out.cases.begin()->first;
        out.default_empty = r.default_empty;
        if (r.default_given && !r.default_empty && r.default_address != out.default_address)
            err(r.default_line, "default " + hex4(r.default_address) + " is not the lowest held instruction " +
                                    hex4(out.default_address));
    }
    // Only an explicit `instructions` count is checked here; per-piece counts were checked above.
    if (r.expected_instructions >= 0 && static_cast<size_t>(r.expected_instructions) != out.cases.size())
        err(r.instructions_line, "holds " + std::to_string(out.cases.size()) + " instructions, the manifest says " +
                                     std::to_string(r.expected_instructions));

    // Shapes.
    if (r.shape == Shape::TailCall) {
        // The single instruction must leave the routine: a jump, return, HALT, STOP, CALL or RST
        // 28, with no held successor. A JR to its own address therefore fails.
        if (out.cases.size() != 1) {
            err(0, "a tail-call-only routine holds exactly one instruction, this one holds " + std::to_string(out.cases.size()));
        } else {
            const HeldCase& c = out.cases.begin()->second;
            const u8 flow = c.in.info->flow;
            const bool ends = flow == PZ_FLOW_JP || flow == PZ_FLOW_JR || flow == PZ_FLOW_JP_HL || flow == PZ_FLOW_RET ||
                              flow == PZ_FLOW_RETI || flow == PZ_FLOW_HALT || flow == PZ_FLOW_STOP ||
                              (flow == PZ_FLOW_RST && c.in.target() == 0x28) || flow == PZ_FLOW_CALL;
            if (c.kind != CaseKind::Instruction || !ends || !c.successors.empty())
                err(0, c.in.text() + " cannot form a tail-call-only routine (it continues inside the routine)");
        }
    }

    // Bank-safe follows from a constant store into the bank register.
    if (r.property == Property::Direct) {
        for (const auto& [a, c] : out.cases) {
            if (c.kind != CaseKind::Instruction) continue;
            // LD (a16),A (opcode EA) into 2000-3FFF switches banks, so a direct body holding one
            // is an error.
            if (c.in.op == 0xEA && c.in.imm16 >= 0x2000 && c.in.imm16 < 0x4000)
                err(0, "holds LD (" + hex4(c.in.imm16) + "),A at " + hex4(a) + ", a bank switch, so it must be bank-safe");
            // LD (a16),SP (opcode 08) stores two bytes, so a store at 1FFF already reaches 2000.
            // This case only warns.
            if (c.in.op == 0x08 && c.in.imm16 >= 0x1FFF && c.in.imm16 < 0x4000)
                diags.warning(path, r.line, r.name + ": LD (" + hex4(c.in.imm16) + "),SP at " + hex4(a) +
                                                 " stores into the bank register in a direct body");
        }
    }
    return diags.error_count() == before;
}

}  // namespace pztr
