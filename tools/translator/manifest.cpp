// Manifest loader: one directive per line, errors carry the line number.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "translator.h"

namespace pztr {

std::string Diagnostic::text() const {
    std::string s = path;
    if (line > 0) s += ":" + std::to_string(line);
    s += error ? ": error: " : ": warning: ";
    s += message;
    return s;
}

// Errors and warnings go into one list in the order they are reported; only the error flag tells
// them apart.
void Diagnostics::error(const std::string& path, int line, const std::string& message) {
    items.push_back({path, line, true, message});
}

void Diagnostics::warning(const std::string& path, int line, const std::string& message) {
    items.push_back({path, line, false, message});
}

bool Diagnostics::has_errors() const { return error_count() != 0; }

// Only items flagged as errors are counted, so warnings alone never make has_errors true.
size_t Diagnostics::error_count() const {
    size_t n = 0;
    for (const auto& d : items) n += d.error ? 1 : 0;
    return n;
}

std::string Diagnostics::text() const {
    std::string s;
    for (const auto& d : items) s += d.text() + "\n";
    return s;
}

// Linear scan. Because 'helpers' rejects a helper listed twice, the list holds at most the four
// known helpers.
bool Manifest::has_helper(Helper h) const {
    for (Helper x : helpers)
        if (x == h) return true;
    return false;
}

// A non-negative pack_default, which 'pack-flags' sets to 0 for call or 1 for inline, decides.
// Otherwise flags are packed inline only when pack_flags is missing from the manifest's helper
// list.
bool Manifest::pack_inline() const {
    if (pack_default >= 0) return pack_default == 1;
    return !has_helper(Helper::PackFlags);
}

// In bank 0, the multiples of 8 from 0x00 to 0x38 get rst names (0x28 becomes "rst_28"), and six
// fixed addresses get fixed names. Any other address is named in lowercase hex: bank 0 address
// 0x1abc becomes "func_1abc", and bank 3 address 0x4a00 becomes "func_03_4a00".
std::string default_entry_name(int bank, u16 address) {
    char buf[32];
    if (bank == 0) {
        if (address <= 0x38 && (address & 7) == 0) {
            snprintf(buf, sizeof buf, "rst_%02x", address);
            return buf;
        }
        switch (address) {
            case 0x40: return "int_vblank";
            case 0x48: return "int_lcd_stat";
            case 0x50: return "int_timer";
            case 0x58: return "int_serial";
            case 0x60: return "int_joypad";
            case 0x100: return "pz_main";
            default: break;
        }
        snprintf(buf, sizeof buf, "func_%04x", address);
    } else {
        snprintf(buf, sizeof buf, "func_%02x_%04x", bank, address);
    }
    return buf;
}

namespace {

// The sum of the per-piece counts when every piece carries one, else -1.
int piece_counts(const Routine& r) {
    // With no pieces there is nothing to sum, so a routine described only by 'bounds' also reports
    // -1. Pieces with counts 3 and 5 give 8; one piece without a count makes the whole result -1.
    if (r.pieces.empty()) return -1;
    int sum = 0;
    for (const auto& p : r.pieces) {
        if (p.count < 0) return -1;
        sum += p.count;
    }
    return sum;
}

bool parse_hex(const std::string& s, size_t digits, unsigned& out) {
    // The digit count must match exactly, so "0100" passes as an address but "100" does not. With
    // at most four digits the value stays within 0xFFFF. Both letter cases are accepted.
    if (s.size() != digits) return false;
    unsigned v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

bool parse_decimal(const std::string& s, int& out) {
    // Capping the input at seven digits keeps the value at or below 9,999,999, so the multiply-add
    // in the loop cannot overflow an int.
    if (s.empty() || s.size() > 7) return false;
    int v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    out = v;
    return true;
}

bool is_identifier(const std::string& s) {
    // Names are limited to lowercase letters, digits and '_', must not start with a digit, and are
    // at most 64 characters long. "Func_1" and "1abc" are both rejected.
    if (s.empty() || s.size() > 64) return false;
    if (!(std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char ch : s)
        if (!(std::islower(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch)) || ch == '_'))
            return false;
    return true;
}

// One Parser reads one manifest. line is the 1-based number of the current source line, and err
// reports against it. r points at the routine whose directives are being read; before the first
// 'routine' line it is null and directives are read as file directives. The four file-level seen
// flags are never reset. The routine-level seen flags are cleared by finish_routine.
struct Parser {
    const std::string& path;
    Manifest& m;
    Diagnostics& d;
    int line = 0;
    Routine* r = nullptr;
    bool seen_helpers = false, seen_bus = false, seen_pack = false, seen_jump_check = false;
    bool seen_bank = false, seen_property = false, seen_default = false, seen_instructions = false;

    void err(const std::string& msg) { d.error(path, line, msg); }
    // Used where the error belongs to an earlier directive's line rather than the line being read.
    void err_at(int at, const std::string& msg) { d.error(path, at, msg); }

    bool addr(const std::string& s, u16& out) {
        unsigned v;
        if (!parse_hex(s, 4, v)) {
            err("expected a four-digit hex address, got '" + s + "'");
            return false;
        }
        out = static_cast<u16>(v);
        return true;
    }

    bool bank(const std::string& s, int& out) {
        unsigned v;
        if (!parse_hex(s, 2, v)) {
            err("expected a two-digit hex bank, got '" + s + "'");
            return false;
        }
        out = static_cast<int>(v);
        return true;
    }

    // "A" or "A-B", into first/last.
    bool range(const std::string& s, Piece& p) {
        // A single address gives a one-address range. Equal ends are accepted. A trailing or
        // leading dash leaves an empty half, which addr rejects.
        const size_t dash = s.find('-');
        if (dash == std::string::npos) {
            if (!addr(s, p.first)) return false;
            p.last = p.first;
            return true;
        }
        if (!addr(s.substr(0, dash), p.first) || !addr(s.substr(dash + 1), p.last)) return false;
        if (p.last < p.first) {
            err("range " + s + " ends before it starts");
            return false;
        }
        return true;
    }

    // Each file directive may appear at most once. An error returns at once, so tokens after the
    // bad one on the same line are not read.
    void file_directive(const std::vector<std::string>& t) {
        const std::string& k = t[0];
        if (k == "helpers") {
            if (seen_helpers) return err("'helpers' given twice");
            seen_helpers = true;
            // The listed helpers replace the default list of all four, so 'helpers' with no names
            // leaves the manifest with none.
            m.helpers.clear();
            for (size_t i = 1; i < t.size(); ++i) {
                Helper h;
                if (t[i] == "fast_read8") h = Helper::FastRead8;
                else if (t[i] == "fast_write8") h = Helper::FastWrite8;
                else if (t[i] == "bus_read8") h = Helper::BusRead8;
                else if (t[i] == "pack_flags") h = Helper::PackFlags;
                else return err("unknown helper '" + t[i] + "' (fast_read8, fast_write8, bus_read8, pack_flags)");
                if (m.has_helper(h)) return err("helper '" + t[i] + "' listed twice");
                m.helpers.push_back(h);
            }
        } else if (k == "bus-read8") {
            if (seen_bus) return err("'bus-read8' given twice");
            seen_bus = true;
            // 'bus-read8 argument' clears bus_read_fixed. 'bus-read8 fixed N' sets it and stores
            // N, which must be from 1 to 20.
            if (t.size() == 2 && t[1] == "argument") {
                m.bus_read_fixed = false;
            } else if (t.size() == 3 && t[1] == "fixed") {
                int n;
                if (!parse_decimal(t[2], n) || n < 1 || n > 20) return err("'bus-read8 fixed' needs a cycle count 1-20");
                m.bus_read_fixed = true;
                m.bus_read_fixed_cycles = n;
            } else {
                return err("expected 'bus-read8 argument' or 'bus-read8 fixed N'");
            }
        } else if (k == "pack-flags") {
            if (seen_pack) return err("'pack-flags' given twice");
            seen_pack = true;
            if (t.size() != 2 || (t[1] != "call" && t[1] != "inline"))
                return err("expected 'pack-flags call' or 'pack-flags inline'");
            m.pack_default = t[1] == "inline" ? 1 : 0;
        } else if (k == "jump-check") {
            if (seen_jump_check) return err("'jump-check' given twice");
            seen_jump_check = true;
            if (t.size() != 2 || (t[1] != "both" && t[1] != "debug-only"))
                return err("expected 'jump-check both' or 'jump-check debug-only'");
            m.jump_check = t[1] == "both" ? Check::Both : Check::DebugOnly;
        } else {
            err("unknown file directive '" + k + "'");
        }
    }

    // Options for one address build up in one SiteOptions, across as many 'site' lines as name
    // that address. A line of 0 marks an entry not yet set, so the first line that named the site
    // is the one recorded.
    void site_directive(const std::vector<std::string>& t) {
        if (t.size() < 3) return err("'site' needs an address and at least one option");
        u16 a;
        if (!addr(t[1], a)) return;
        SiteOptions& s = r->sites[a];
        if (s.line == 0) s.line = line;
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& o = t[i];
            // The transfer form may be repeated with the same value, but not changed to another
            // one.
            auto set_form = [&](Form f) {
                if (s.form != Form::Auto && s.form != f) {
                    err("site " + t[1] + ": conflicting transfer forms");
                    return false;
                }
                s.form = f;
                return true;
            };
            if (o == "link") {
                if (!set_form(Form::Linked)) return;
                // After 'link', a two-digit hex token is taken as a bank and an identifier
                // containing '_' as an entry name. Any other token is read as the next option. So
                // "link 03" fixes bank 3, "link func_1234" names an entry, and in "link check
                // both" the word 'check' is read as its own option.
                if (i + 1 < t.size()) {
                    unsigned v;
                    if (parse_hex(t[i + 1], 2, v)) {
                        s.link_bank = static_cast<int>(v);
                        ++i;
                    } else if (is_identifier(t[i + 1]) && t[i + 1].find('_') != std::string::npos) {
                        s.link_name = t[i + 1];
                        ++i;
                    }
                }
            } else if (o == "dispatch") {
                if (!set_form(Form::Dispatched)) return;
            } else if (o == "leave") {
                if (!set_form(Form::Leave)) return;
            } else if (o == "continue") {
                if (!set_form(Form::Continue)) return;
            } else if (o == "reselect") {
                if (!set_form(Form::Reselect)) return;
            } else if (o == "check") {
                if (i + 1 >= t.size() || (t[i + 1] != "both" && t[i + 1] != "debug-only"))
                    return err("'check' needs 'both' or 'debug-only'");
                s.check = t[i + 1] == "both" ? Check::Both : Check::DebugOnly;
                ++i;
            } else if (o == "undefined") {
                if (i + 1 >= t.size()) return err("'undefined' needs 'loop' or 'no-code ADDR'");
                if (t[i + 1] == "loop") {
                    s.undefined = Undefined::Loop;
                    ++i;
                } else if (t[i + 1] == "no-code") {
                    if (i + 2 >= t.size()) return err("'undefined no-code' needs the address it goes on at");
                    if (!addr(t[i + 2], s.no_code_target)) return;
                    // The target must lie strictly above the site address. For example, at site
                    // 0200 a target of 0200 or below is rejected.
                    if (s.no_code_target <= a) return err("'undefined no-code' target must be above the site");
                    s.undefined = Undefined::NoCode;
                    i += 2;
                } else {
                    return err("'undefined' needs 'loop' or 'no-code ADDR'");
                }
            } else if (o == "empty") {
                s.empty = true;
            } else if (o == "keyless") {
                s.keyless = true;
            } else if (o == "key") {
                if (i + 1 >= t.size() || !is_identifier(t[i + 1])) return err("'key' needs an entry function name");
                // t[++i] takes the name and also skips past it, so the name is not read again as
                // an option.
                s.key_name = t[++i];
            } else if (o == "pack") {
                if (i + 1 >= t.size() || (t[i + 1] != "call" && t[i + 1] != "inline"))
                    return err("'pack' needs 'call' or 'inline'");
                s.pack = t[i + 1] == "inline" ? 1 : 0;
                ++i;
            } else if (o == "inline") {
                s.inline_helpers = true;
            } else if (o == "fallthrough") {
                if (i + 1 >= t.size() || !is_identifier(t[i + 1])) return err("'fallthrough' needs an entry function name");
                s.fallthrough = t[++i];
            } else if (o == "off-end") {
                s.off_end = true;
            } else {
                return err("unknown site option '" + o + "'");
            }
        }
        // These checks run after every option on the line has been applied. Because options build
        // up across lines, they also catch a conflict between two separate 'site' lines. They only
        // report and do not undo anything.
        if (s.keyless && !s.key_name.empty()) err("site " + t[1] + ": 'keyless' and 'key' together");
        if (s.empty && s.undefined != Undefined::None) err("site " + t[1] + ": 'empty' and 'undefined' together");
        if (!s.fallthrough.empty() && s.off_end) err("site " + t[1] + ": 'fallthrough' and 'off-end' together");
        if ((!s.fallthrough.empty() || s.off_end) && (s.empty || s.undefined != Undefined::None))
            err("site " + t[1] + ": a case without code has no fall-through to link or end");
    }

    void routine_directive(const std::vector<std::string>& t) {
        const std::string& k = t[0];
        if (k == "bank") {
            if (seen_bank) return err("'bank' given twice");
            seen_bank = true;
            if (t.size() != 2) return err("expected 'bank BB'");
            // If the bank fails to parse, r->bank is left as it was, and finish_routine then
            // reports any bank that is still negative.
            bank(t[1], r->bank);
        } else if (k == "shape") {
            // Whether a shape was given is stored on the routine itself, because finish_routine
            // infers the shape from the name when it was not.
            if (r->shape_given) return err("'shape' given twice");
            r->shape_given = true;
            if (t.size() == 2 && t[1] == "body") r->shape = Shape::Body;
            else if (t.size() == 2 && t[1] == "single") r->shape = Shape::Single;
            else if (t.size() == 2 && t[1] == "tailcall") r->shape = Shape::TailCall;
            else if (t.size() == 2 && t[1] == "empty") r->shape = Shape::Empty;
            else if (t.size() == 3 && t[1] == "forward" && is_identifier(t[2])) {
                r->shape = Shape::Forward;
                r->forward_target = t[2];
            } else {
                err("expected 'shape body|single|tailcall|empty|forward NAME'");
            }
        } else if (k == "property") {
            if (seen_property) return err("'property' given twice");
            seen_property = true;
            if (t.size() == 2 && t[1] == "direct") r->property = Property::Direct;
            else if (t.size() == 2 && t[1] == "bank-safe") r->property = Property::BankSafe;
            else err("expected 'property direct' or 'property bank-safe'");
        } else if (k == "entries" || k == "default-entry") {
            // Each token is "ADDR" or "ADDR=name", so "0150=start" is address 0x150 named start.
            // An entry address may appear only once per routine, whether it came from 'entries' or
            // 'default-entry'. An error stops the rest of the line, but entries already added from
            // it are kept.
            if (t.size() < 2) return err("'" + k + "' needs at least one address");
            for (size_t i = 1; i < t.size(); ++i) {
                EntryDecl e;
                e.line = line;
                e.default_entry = k == "default-entry";
                std::string a = t[i];
                size_t eq = a.find('=');
                if (eq != std::string::npos) {
                    e.name = a.substr(eq + 1);
                    a = a.substr(0, eq);
                    if (!is_identifier(e.name)) return err("bad entry name '" + e.name + "'");
                }
                if (!addr(a, e.address)) return;
                for (const auto& x : r->entries)
                    if (x.address == e.address) return err("entry " + a + " listed twice");
                r->entries.push_back(e);
            }
        } else if (k == "pieces" || k == "starts") {
            // A range may be followed by "(N)", its instruction count. "pieces 0150-0157 (4) 0160"
            // gives two pieces: the first with 4 instructions, the second with no count. 'starts'
            // pieces are marked as such but otherwise parsed the same way.
            if (t.size() < 2) return err("'" + k + "' needs at least one range");
            for (size_t i = 1; i < t.size(); ++i) {
                if (t[i].front() == '(') {
                    // "(N)": the instruction count of the range just before it.
                    int n;
                    if (t[i].size() < 3 || t[i].back() != ')' || !parse_decimal(t[i].substr(1, t[i].size() - 2), n))
                        return err("expected a count '(N)', got '" + t[i] + "'");
                    // The token before a count must be a range. A failed range returns from this
                    // function, so r->pieces.back() is always the range the count belongs to.
                    if (i == 1 || t[i - 1].front() == '(') return err("count " + t[i] + " follows no range");
                    // At most one instruction starts at each address; this also keeps the sum
                    // of the counts of a routine's (disjoint) ranges within 65536.
                    const Piece& q = r->pieces.back();
                    // For example, 0150-0153 spans 4 addresses, so "(5)" is rejected.
                    if (n > static_cast<int>(q.last) - static_cast<int>(q.first) + 1)
                        return err(t[i - 1] + " " + t[i] + ": more instructions than addresses");
                    r->pieces.back().count = n;
                    continue;
                }
                Piece p;
                p.line = line;
                p.starts = k == "starts";
                if (!range(t[i], p)) return;
                for (const auto& q : r->pieces)
                    if (!(p.last < q.first || q.last < p.first)) return err("range " + t[i] + " overlaps another piece");
                r->pieces.push_back(p);
            }
        } else if (k == "bounds") {
            // Only one 'bounds' is accepted. finish_routine rejects combining it with pieces and
            // requires 'instructions' alongside it.
            if (r->bounded) return err("'bounds' given twice");
            if (t.size() != 2) return err("expected 'bounds FIRST-LAST' (one range of instruction starts)");
            Piece p;
            p.line = line;
            if (!range(t[1], p)) return;
            r->bounded = true;
            r->bounds = p;
        } else if (k == "bytes") {
            // Bytes fill consecutive addresses starting at the given one, so "bytes 0200 3e 01"
            // sets 0x200 to 0x3e and 0x201 to 0x01. The address is cast to u16, so a run past FFFF
            // wraps to 0000. Setting any address a second time, even from another line, is an
            // error.
            if (t.size() < 3) return err("'bytes' needs an address and at least one byte");
            u16 a;
            if (!addr(t[1], a)) return;
            for (size_t i = 2; i < t.size(); ++i) {
                unsigned v;
                if (!parse_hex(t[i], 2, v)) return err("expected a two-digit hex byte, got '" + t[i] + "'");
                const u16 at = static_cast<u16>(a + (i - 2));
                if (r->bytes.count(at)) return err("constant byte for an address given twice");
                r->bytes[at] = static_cast<u8>(v);
            }
        } else if (k == "default") {
            if (seen_default) return err("'default' given twice");
            seen_default = true;
            if (t.size() != 2) return err("expected 'default ADDR' or 'default empty'");
            // default_given is set before the address is checked, so a malformed address is
            // reported but the default still counts as given.
            r->default_given = true;
            r->default_line = line;
            if (t[1] == "empty") r->default_empty = true;
            else addr(t[1], r->default_address);
        } else if (k == "instructions") {
            if (seen_instructions) return err("'instructions' given twice");
            seen_instructions = true;
            int n;
            if (t.size() != 2 || !parse_decimal(t[1], n)) return err("expected 'instructions N'");
            r->expected_instructions = n;
            r->instructions_line = line;
        } else if (k == "site") {
            site_directive(t);
        } else {
            err("unknown routine directive '" + k + "'");
        }
    }

    // Called when the next 'routine' line starts and once more at the end of the text. It
    // temporarily points line at the routine's header so that its checks report there, then
    // restores line and clears r.
    void finish_routine() {
        if (!r) return;
        const int saved = line;
        line = r->line;
        if (r->bank < 0) err("routine " + r->name + " has no 'bank'");
        // Without 'shape', a name starting with "body_" means Body and anything else means Single.
        // So "body_0150" becomes a Body and "func_0150" a Single.
        if (!r->shape_given) r->shape = r->name.rfind("body_", 0) == 0 ? Shape::Body : Shape::Single;
        // Empty and Forward routines hold no code: they need exactly one entry and no pieces or
        // bounds. Routines that hold code instead need a property, some pieces or bounds, and at
        // least one non-default entry.
        const bool holds_code = r->shape != Shape::Empty && r->shape != Shape::Forward;
        size_t ordinary_entries = 0;
        for (const auto& e : r->entries) ordinary_entries += e.default_entry ? 0 : 1;
        for (const auto& e : r->entries)
            if (e.default_entry && r->shape != Shape::Body) {
                err_at(e.line, "routine " + r->name + ": 'default-entry' belongs in a body only");
                break;
            }
        if (holds_code) {
            if (r->property == Property::Unset) err("routine " + r->name + " has no 'property' (direct or bank-safe)");
            if (r->pieces.empty() && !r->bounded) err("routine " + r->name + " has no 'pieces', 'starts' or 'bounds'");
            if (ordinary_entries == 0) err("routine " + r->name + " has no 'entries'");
        } else {
            if (r->entries.size() != 1) err("routine " + r->name + " of this shape takes exactly one entry");
            if (!r->pieces.empty() || r->bounded) err("routine " + r->name + " of this shape holds no pieces");
        }
        if (r->bounded) {
            if (!r->pieces.empty()) err_at(r->bounds.line, "routine " + r->name + ": 'bounds' excludes 'pieces' and 'starts'");
            if (r->expected_instructions < 0) err_at(r->bounds.line, "routine " + r->name + ": 'bounds' needs 'instructions N'");
        }
        // The check only applies when every piece carries a count and 'instructions' was given.
        // For example, counts 3 and 5 against 'instructions 9' report "add up to 8".
        const int sum = piece_counts(*r);
        if (sum >= 0 && r->expected_instructions >= 0 && sum != r->expected_instructions)
            err_at(r->instructions_line, "routine " + r->name + ": the piece counts add up to " + std::to_string(sum) +
                                             ", 'instructions' says " + std::to_string(r->expected_instructions));
        if (r->shape == Shape::Body && r->name.rfind("body_", 0) != 0)
            err("a body is named body_XXXX or body_BB_XXXX, not " + r->name);
        if (r->shape != Shape::Body && r->name.rfind("body_", 0) == 0)
            err("routine " + r->name + ": only a body is named body_");
        if ((r->shape == Shape::Single || r->shape == Shape::TailCall) && r->entries.size() != 1)
            err("routine " + r->name + " has one entry function and so exactly one entry");
        // Names of the entries.
        for (auto& e : r->entries) {
            // Entry names are filled in only once the bank is known. For example, an unnamed bank
            // 0 entry at 0040 becomes "int_vblank".
            if (e.name.empty() && r->bank >= 0) e.name = default_entry_name(r->bank, e.address);
        }
        // A routine that is not a body is its own entry function, so its name must match its one
        // entry's name. A bank 0 routine with an unnamed entry at 0100 must therefore be called
        // pz_main.
        if (r->shape != Shape::Body && r->entries.size() == 1 && r->entries[0].name != r->name)
            err("routine " + r->name + " is its entry function, but its entry is named " + r->entries[0].name);
        line = saved;
        r = nullptr;
        seen_bank = seen_property = seen_default = seen_instructions = false;
    }

    // Each line has any trailing CR removed, is cut at '#', and is split on whitespace. Blank
    // lines are skipped. The first non-blank line must be 'file NAME'; if it is not, parsing stops
    // entirely.
    void run(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        bool have_file = false;
        while (std::getline(in, raw)) {
            ++line;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            size_t hash = raw.find('#');
            if (hash != std::string::npos) raw.resize(hash);
            std::vector<std::string> t;
            std::istringstream ls(raw);
            std::string tok;
            while (ls >> tok) t.push_back(tok);
            if (t.empty()) continue;
            for (const auto& x : t) {
                for (char ch : x) {
                    // Any control or non-ASCII byte rejects the whole line.
                    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) {
                        err("unexpected character in '" + x + "'");
                        // The goto jumps to the empty label at the end of the loop body, so only
                        // this line is dropped and reading continues.
                        goto next_line;
                    }
                }
            }
            if (!have_file) {
                if (t[0] != "file" || t.size() != 2 || !is_identifier(t[1])) {
                    err("the manifest must begin with 'file NAME' (NAME of a-z, 0-9, _)");
                    return;
                }
                m.file_name = t[1];
                have_file = true;
                continue;
            }
            if (t[0] == "file") {
                err("'file' given twice");
            } else if (t[0] == "routine") {
                finish_routine();
                // A malformed header still opens a placeholder routine named "?". Its following
                // directives are then checked as routine directives rather than being mistaken for
                // file directives.
                if (t.size() != 2 || !is_identifier(t[1])) {
                    err("expected 'routine NAME'");
                    m.routines.emplace_back();
                    r = &m.routines.back();
                    r->name = "?";
                    r->line = line;
                    continue;
                }
                // A duplicate name is reported, but the routine is still added and parsed.
                for (const auto& x : m.routines)
                    if (x.name == t[1]) err("routine " + t[1] + " defined twice");
                m.routines.emplace_back();
                r = &m.routines.back();
                r->name = t[1];
                r->line = line;
            } else if (!r) {
                file_directive(t);
            } else {
                routine_directive(t);
            }
        next_line:;
        }
        finish_routine();
        if (!have_file) {
            line = 0;
            err("empty manifest: expected 'file NAME'");
        }
    }
};

}  // namespace

// An explicit 'instructions' takes precedence. Otherwise the sum of the piece counts is used, and
// -1 means neither is known.
int declared_instructions(const Routine& r) {
    return r.expected_instructions >= 0 ? r.expected_instructions : piece_counts(r);
}

// Success means this call added no errors, so errors already in diags from other manifests do not
// make it fail. Before parsing, the helper list defaults to all four helpers.
bool parse_manifest(const std::string& text, const std::string& path, Manifest& out, Diagnostics& diags) {
    out = Manifest{};
    out.path = path;
    out.helpers = {Helper::FastRead8, Helper::FastWrite8, Helper::BusRead8, Helper::PackFlags};
    const size_t before = diags.error_count();
    Parser p{path, out, diags};
    p.run(text);
    return diags.error_count() == before;
}

bool load_manifest(const std::string& path, Manifest& out, Diagnostics& diags) {
    // Reads the whole file in binary mode; run strips the CR of CRLF line endings itself. The 16
    // MiB limit is checked after the read.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        diags.error(path, 0, "cannot open the manifest");
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    if (ss.str().size() > (16u << 20)) {
        diags.error(path, 0, "manifest larger than 16 MiB");
        return false;
    }
    return parse_manifest(ss.str(), path, out, diags);
}

}  // namespace pztr
