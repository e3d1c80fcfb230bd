/*
 * Assembles test programs in two passes. Pass 1 walks the source line by line, strips comments,
 * and records labels at the current address. It turns each statement into an Item of known size,
 * picking instruction forms from a table built once from the ISA tables; only ORG, BANK and DS
 * counts must be computable at that point. Pass 2 evaluates the queued expressions with every
 * label known and appends bytes to each Item's segment. assemble_cartridge and place then copy the
 * finished segments into a cartridge image or a flat 64 KiB image.
 */
#include "support/assembler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "exec/isa.h"

namespace pztest {

namespace {

// Casts through unsigned char because toupper on a negative char is undefined.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string strip(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Drops every whitespace character, even inside quotes, which is why quoted DB strings never pass
// through it.
std::string remove_spaces(const std::string& s) {
    std::string r;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) r += c;
    return r;
}

// Splits at commas outside quotes.
std::vector<std::string> split_operands(const std::string& s) {
    // A comma inside quotes stays part of the operand. Empty input gives no operands, but a
    // trailing comma keeps an empty last one: "A," gives {"A", ""}.
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(strip(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!strip(cur).empty() || !out.empty()) out.push_back(strip(cur));
    return out;
}

// '.' counts as a letter, so names such as .loop are labels.
bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Compared case-insensitively. These names can be neither labels nor values, which keeps "(HL)"
// from fitting an "(a16)" form as a label called HL.
bool is_reserved(const std::string& word) {
    static const char* kWords[] = {"A",  "B",  "C",  "D",  "E",  "H",  "L",  "F",   "AF",  "BC",
                                   "DE", "HL", "SP", "NZ", "Z",  "NC", "PC", "HL+", "HL-", "HLI", "HLD"};
    std::string u = upper(word);
    for (const char* w : kWords)
        if (u == w) return true;
    return false;
}

// Parses a plain number; nullopt when text is not one.
std::optional<long> parse_number(const std::string& t) {
    // Accepts $1F, 0x1F, %1010, 1Fh and 31, each checked digit by digit before strtol; a sign or
    // any stray character gives nullopt. The h form must start with a decimal digit, so 0FFh is
    // 255 while FFh stays a name.
    if (t.empty()) return std::nullopt;
    auto all = [&](size_t from, size_t to, int base) {
        if (from >= to) return false;
        for (size_t i = from; i < to; ++i) {
            char c = t[i];
            bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                      : base == 2 ? (c == '0' || c == '1')
                                  : std::isdigit(static_cast<unsigned char>(c)) != 0;
            if (!ok) return false;
        }
        return true;
    };
    if (t[0] == '$' && all(1, t.size(), 16)) return std::strtol(t.c_str() + 1, nullptr, 16);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && all(2, t.size(), 16))
        return std::strtol(t.c_str() + 2, nullptr, 16);
    if (t[0] == '%' && all(1, t.size(), 2)) return std::strtol(t.c_str() + 1, nullptr, 2);
    if ((t.back() == 'h' || t.back() == 'H') && std::isdigit(static_cast<unsigned char>(t[0])) &&
        all(0, t.size() - 1, 16))
        return std::strtol(t.substr(0, t.size() - 1).c_str(), nullptr, 16);
    if (all(0, t.size(), 10)) return std::strtol(t.c_str(), nullptr, 10);
    return std::nullopt;
}

// here is the statement's own address, returned for '$'. With allow_unknown set, an undefined
// label counts as 0, so forward references pass the pass-1 syntax check; error keeps the last
// failure message.
struct Evaluator {
    const std::map<std::string, uint16_t>* labels;
    uint16_t here;
    bool allow_unknown;  // pass 1: syntax only
    std::string error;

    // Terms joined by + and -, optional leading sign. Spaces already removed.
    std::optional<long> eval(const std::string& text) {
        if (text.empty()) {
            error = "missing value";
            return std::nullopt;
        }
        // Evaluates strictly left to right, which is exact because only + and - occur. "-x+2" sums
        // -x and 2; "1+-2" splits into "1" and an empty term and fails as malformed.
        long total = 0;
        size_t i = 0;
        int sign = 1;
        if (text[0] == '-' || text[0] == '+') {
            sign = text[0] == '-' ? -1 : 1;
            i = 1;
        }
        for (;;) {
            size_t j = i;
            while (j < text.size() && text[j] != '+' && text[j] != '-') ++j;
            std::string term = text.substr(i, j - i);
            std::optional<long> v = term_value(term);
            if (!v) return std::nullopt;
            total += sign * *v;
            if (j >= text.size()) break;
            sign = text[j] == '-' ? -1 : 1;
            i = j + 1;
        }
        return total;
    }

    std::optional<long> term_value(const std::string& term) {
        if (term.empty()) {
            error = "malformed expression";
            return std::nullopt;
        }
        // Handled first, because '$' alone is neither a number nor a name and would otherwise be
        // reported as a bad value.
        if (term == "$") return here;
        // Numbers are tried before names, so 1Fh is a number while FFh goes on to the label
        // lookup.
        if (auto n = parse_number(term)) return n;
        if (!is_ident_start(term[0])) {
            error = "bad value '" + term + "'";
            return std::nullopt;
        }
        for (char c : term)
            if (!is_ident_char(c)) {
                error = "bad value '" + term + "'";
                return std::nullopt;
            }
        if (is_reserved(term)) {
            error = "register name '" + term + "' used as a value";
            return std::nullopt;
        }
        auto it = labels->find(term);
        if (it == labels->end()) {
            if (allow_unknown) return 0;
            error = "unknown label '" + term + "'";
            return std::nullopt;
        }
        return it->second;
    }
};

// A template operand: prefix, placeholder, suffix ("(a16)" -> "(", "a16", ")").
struct OperandTemplate {
    std::string literal;  // whole operand when there is no placeholder
    std::string prefix, placeholder, suffix;
};

struct InstrTemplate {
    // cb marks an entry from PZ_ISA_CB, encoded after a 0xCB prefix byte; info points into the
    // static ISA table and supplies length and operand kind.
    bool cb;
    uint8_t opcode;
    const PZInstrInfo* info;
    std::vector<OperandTemplate> operands;
};

OperandTemplate parse_template_operand(const std::string& op) {
    static const char* kPlaceholders[] = {"n16", "a16", "n8", "a8", "e8"};
    for (const char* p : kPlaceholders) {
        size_t at = op.find(p);
        // The first placeholder found splits the operand: "SP+e8" gives prefix "SP+", placeholder
        // "e8" and an empty suffix.
        if (at != std::string::npos) return {"", op.substr(0, at), p, op.substr(at + std::string(p).size())};
    }
    return {op, "", "", ""};
}

const std::multimap<std::string, InstrTemplate>& templates() {
    // Built once on first use. Entries are keyed by the mnemonic's first word, so one key such as
    // LD holds all its forms; unused slots and the base 0xCB slot, which is only the prefix, are
    // skipped. A multimap keeps equal keys in insertion order, so forms are tried base table first
    // by ascending opcode, then the CB table, and the first fit wins.
    static const std::multimap<std::string, InstrTemplate> table = [] {
        std::multimap<std::string, InstrTemplate> t;
        auto add = [&](bool cb, int op, const PZInstrInfo& info) {
            if (info.flow == PZ_FLOW_UNUSED || (!cb && op == 0xCB)) return;
            std::string m = info.mnemonic;
            size_t sp = m.find(' ');
            std::string word = m.substr(0, sp);
            InstrTemplate it{cb, static_cast<uint8_t>(op), &info, {}};
            if (sp != std::string::npos)
                for (const std::string& o : split_operands(m.substr(sp + 1)))
                    it.operands.push_back(parse_template_operand(o));
            t.emplace(word, it);
        };
        for (int i = 0; i < 256; ++i) add(false, i, PZ_ISA_BASE[i]);
        for (int i = 0; i < 256; ++i) add(true, i, PZ_ISA_CB[i]);
        return t;
    }();
    return table;
}

struct Item {
    int line = 0;
    // Address of the statement itself, used for '$' and for JR offsets in pass 2; segment indexes
    // out.segments.
    uint16_t address = 0;
    enum Kind { INSTR, DATA_BYTES, DATA_WORDS, SPACE } kind = INSTR;
    const InstrTemplate* instr = nullptr;
    std::vector<std::string> values;  // expressions (instruction operand or data items)
    std::string fill;                 // DS fill expression
    long count = 0;                   // DS
    size_t segment = 0;
};

Item make_item(int line, uint32_t address, Item::Kind kind) {
    Item it;
    it.line = line;
    it.address = static_cast<uint16_t>(address);
    it.kind = kind;
    return it;
}

// Does `input` (spaces removed) fit template operand t? On a placeholder match, expr
// receives the expression text.
bool match_operand(const OperandTemplate& t, const std::string& input, Evaluator& syntax, std::string& expr) {
    // A literal operand matches case-insensitively or by numeric value, so $38 and 56 fit the same
    // literal number. A placeholder operand needs the upper-cased prefix and suffix around an
    // expression that passes the syntax check. The expression is cut from the original text so
    // label case survives, and template prefix and suffix must be upper case to match at all.
    std::string u = upper(input);
    if (t.placeholder.empty()) {
        if (u == t.literal) return true;
        auto a = parse_number(input);
        auto b = parse_number(t.literal);
        return a && b && *a == *b;
    }
    auto try_split = [&](const std::string& prefix, bool keep_last_of_prefix) {
        if (u.size() < prefix.size() + t.suffix.size()) return false;
        if (u.compare(0, prefix.size(), prefix) != 0) return false;
        if (u.compare(u.size() - t.suffix.size(), t.suffix.size(), t.suffix) != 0) return false;
        size_t from = prefix.size() - (keep_last_of_prefix ? 1 : 0);
        std::string e = input.substr(from, input.size() - t.suffix.size() - from);
        // Cleared so a failed earlier attempt does not leave a stale message.
        syntax.error.clear();
        if (!syntax.eval(e)) return false;
        expr = e;
        return true;
    };
    if (try_split(t.prefix, false)) return true;
    // "SP+e8" written with a negative offset: "SP-2".
    if (!t.prefix.empty() && t.prefix.back() == '+') {
        // For "SP-2": "SP+" fails, then "SP-" matches with keep_last_of_prefix, so the expression
        // starts at the '-' and reads "-2".
        std::string minus = t.prefix.substr(0, t.prefix.size() - 1) + "-";
        if (try_split(minus, true)) return true;
    }
    return false;
}

}  // namespace

// ADD_FAILURE records a non-fatal failure, so the test runs on with address 0.
uint16_t Assembly::label(const std::string& name) const {
    auto it = labels.find(name);
    if (it == labels.end()) {
        ADD_FAILURE() << "no label '" << name << "' in the assembly";
        return 0;
    }
    return it->second;
}

const std::vector<uint8_t>& Assembly::bytes() const {
    // A failed assembly has no segments; the static empty vector gives a valid reference for that
    // case.
    static const std::vector<uint8_t> empty;
    return segments.empty() ? empty : segments.front().bytes;
}

Assembly assemble(const std::string& source, uint16_t origin) {
    Assembly out;
    std::vector<Item> items;
    // Keeps labels but clears segments, and returns a copy of out so each error site can return
    // fail(...) directly; the message carries the line number.
    auto fail = [&](int line, const std::string& message) {
        out.ok = false;
        out.error = "line " + std::to_string(line) + ": " + message;
        out.segments.clear();
        return out;
    };

    // Pass 1: statements, sizes, addresses and labels.
    uint32_t address = origin;
    // Code starts in bank 1. segment_sizes runs in parallel with out.segments, holding pass-1 byte
    // counts used to reserve space and to tell whether the current segment is still empty.
    uint16_t bank = 1;
    out.segments.push_back({origin, bank, {}});
    std::vector<uint32_t> segment_sizes{0};
    int line_no = 0;
    size_t pos = 0;
    // The <= lets a last line without a newline be read; after a final newline, one more empty
    // line is read and skipped.
    while (pos <= source.size()) {
        size_t nl = source.find('\n', pos);
        if (nl == std::string::npos) nl = source.size();
        std::string line = source.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // Comment (not inside a string).
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == ';' && !quoted) {
                line.resize(i);
                break;
            }
        }
        line = strip(line);
        // Labels.
        for (;;) {
            size_t i = 0;
            if (line.empty() || !is_ident_start(line[0])) break;
            while (i < line.size() && is_ident_char(line[i])) ++i;
            if (i < line.size() && line[i] == ':') {
                std::string name = line.substr(0, i);
                if (is_reserved(name)) return fail(line_no, "label '" + name + "' is a register name");
                if (out.labels.count(name)) return fail(line_no, "label '" + name + "' defined twice");
                out.labels[name] = static_cast<uint16_t>(address);
                line = strip(line.substr(i + 1));
            } else {
                break;
            }
        }
        if (line.empty()) continue;

        size_t sp = line.find_first_of(" \t");
        // Only the directive or mnemonic is upper-cased; operands keep their case for label names.
        std::string word = upper(line.substr(0, sp));
        std::string rest = sp == std::string::npos ? "" : strip(line.substr(sp));
        std::vector<std::string> ops = split_operands(rest);
        // syntax accepts forward references, but now needs every label already defined. ORG, BANK
        // and DS counts decide later addresses, so they may use only earlier labels.
        Evaluator syntax{&out.labels, static_cast<uint16_t>(address), true, {}};
        Evaluator now{&out.labels, static_cast<uint16_t>(address), false, {}};

        if (word == "ORG" || word == "BANK") {
            if (ops.size() != 1) return fail(line_no, word + " takes one value");
            auto v = now.eval(remove_spaces(ops[0]));
            if (!v) return fail(line_no, now.error);
            if (word == "BANK") {
                bank = static_cast<uint16_t>(*v);
                // When nothing has been emitted since the last ORG, the current segment takes the
                // new bank; otherwise the bank applies from the next ORG on, so "ORG $4000" after
                // "BANK 2" opens a bank-2 segment.
                if (segment_sizes.back() == 0) out.segments.back().bank = bank;
                continue;
            }
            if (*v < 0 || *v > 0xFFFF) return fail(line_no, "ORG out of range");
            address = static_cast<uint32_t>(*v);
            // Every ORG opens a new segment, even at an address already used.
            out.segments.push_back({static_cast<uint16_t>(address), bank, {}});
            segment_sizes.push_back(0);
        } else if (word == "DB" || word == "DW") {
            Item it = make_item(line_no, address, word == "DB" ? Item::DATA_BYTES : Item::DATA_WORDS);
            uint32_t size = 0;
            for (const std::string& o : ops) {
                // A quoted operand is a string only in DB and has no escapes; it adds the
                // characters between the quotes, so "HI" adds 2 bytes.
                if (o.size() >= 2 && o.front() == '"' && o.back() == '"' && word == "DB") {
                    it.values.push_back(o);
                    size += static_cast<uint32_t>(o.size() - 2);
                } else {
                    std::string e = remove_spaces(o);
                    if (!syntax.eval(e)) return fail(line_no, syntax.error);
                    it.values.push_back(e);
                    size += word == "DB" ? 1 : 2;
                }
            }
            it.segment = out.segments.size() - 1;
            items.push_back(it);
            address += size;
            segment_sizes.back() += size;
        } else if (word == "DS") {
            if (ops.empty() || ops.size() > 2) return fail(line_no, "DS takes a count and an optional fill");
            auto n = now.eval(remove_spaces(ops[0]));
            // The count is evaluated now because it moves the address; the fill waits for pass 2
            // and defaults to 0.
            if (!n || *n < 0) return fail(line_no, n ? "negative DS count" : now.error);
            Item it = make_item(line_no, address, Item::SPACE);
            it.count = *n;
            it.fill = ops.size() == 2 ? remove_spaces(ops[1]) : "0";
            it.segment = out.segments.size() - 1;
            items.push_back(it);
            address += static_cast<uint32_t>(*n);
            segment_sizes.back() += static_cast<uint32_t>(*n);
        } else {
            // Shorthands: one-operand ALU forms and JP HL.
            static const char* kAlu[] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};
            for (const char* a : kAlu)
                if (word == a && ops.size() == 1) ops.insert(ops.begin(), "A");
            if (word == "JP" && ops.size() == 1 && upper(remove_spaces(ops[0])) == "HL") ops[0] = "(HL)";
            const InstrTemplate* chosen = nullptr;
            std::vector<std::string> exprs;
            auto range = templates().equal_range(word);
            if (range.first == range.second) return fail(line_no, "unknown instruction '" + word + "'");
            for (auto it = range.first; it != range.second && !chosen; ++it) {
                const InstrTemplate& t = it->second;
                // A form fits only when the operand count matches and every operand matches; found
                // gets one expression per placeholder operand.
                if (t.operands.size() != ops.size()) continue;
                std::vector<std::string> found;
                bool all = true;
                for (size_t k = 0; k < ops.size() && all; ++k) {
                    std::string e;
                    all = match_operand(t.operands[k], remove_spaces(ops[k]), syntax, e);
                    if (all && !e.empty()) found.push_back(e);
                }
                if (all) {
                    chosen = &t;
                    exprs = found;
                }
            }
            if (!chosen) return fail(line_no, "no form of " + word + " takes '" + rest + "'");
            Item it = make_item(line_no, address, Item::INSTR);
            it.instr = chosen;
            it.values = exprs;
            it.segment = out.segments.size() - 1;
            items.push_back(it);
            // The address advances by the table length, which must equal what pass 2 writes: the
            // 0xCB prefix, the opcode and the operand bytes.
            address += chosen->info->length;
            segment_sizes.back() += chosen->info->length;
        }
        // A program may end exactly at FFFF, leaving address at 0x10000, but may not go past it.
        if (address > 0x10000) return fail(line_no, "program runs past FFFF");
    }
    for (size_t i = 0; i < out.segments.size(); ++i) {
        AsmSegment& s = out.segments[i];
        // The bank only matters for 4000-7FFF, so it is zeroed elsewhere.
        if (s.origin < 0x4000 || s.origin >= 0x8000) s.bank = 0;
        s.bytes.reserve(segment_sizes[i]);
    }

    // Pass 2: values.
    for (const Item& it : items) {
        // All labels are known now, and ev uses the item's own address for '$'.
        std::vector<uint8_t>& bytes = out.segments[it.segment].bytes;
        Evaluator ev{&out.labels, it.address, false, {}};
        if (it.kind == Item::DATA_BYTES || it.kind == Item::DATA_WORDS) {
            for (const std::string& v : it.values) {
                if (v.size() >= 2 && v.front() == '"') {
                    for (size_t k = 1; k + 1 < v.size(); ++k) bytes.push_back(static_cast<uint8_t>(v[k]));
                    continue;
                }
                auto x = ev.eval(v);
                if (!x) return fail(it.line, ev.error);
                if (it.kind == Item::DATA_BYTES) {
                    // Negative bytes are stored in two's complement, so -1 gives FF. Words accept
                    // -32768 through 65535 the same way and go out low byte first.
                    if (*x < -128 || *x > 255) return fail(it.line, "byte value out of range");
                    bytes.push_back(static_cast<uint8_t>(*x));
                } else {
                    if (*x < -32768 || *x > 65535) return fail(it.line, "word value out of range");
                    bytes.push_back(static_cast<uint8_t>(*x));
                    bytes.push_back(static_cast<uint8_t>(*x >> 8));
                }
            }
            continue;
        }
        if (it.kind == Item::SPACE) {
            auto f = ev.eval(it.fill);
            if (!f) return fail(it.line, ev.error);
            bytes.insert(bytes.end(), static_cast<size_t>(it.count), static_cast<uint8_t>(*f));
            continue;
        }
        const InstrTemplate& t = *it.instr;
        if (t.cb) bytes.push_back(0xCB);
        bytes.push_back(t.opcode);
        if (it.values.empty()) {
            // A form whose operand kind is PZ_OPERAND_PAD8 takes a zero byte after the opcode.
            if (t.info->operand == PZ_OPERAND_PAD8) bytes.push_back(0x00);
            continue;
        }
        // Only the first expression is encoded; the form's operand kind decides how.
        auto x = ev.eval(it.values[0]);
        if (!x) return fail(it.line, ev.error);
        long v = *x;
        switch (t.info->operand) {
            case PZ_OPERAND_IMM8:
                if (v < -128 || v > 255) return fail(it.line, "byte operand out of range");
                bytes.push_back(static_cast<uint8_t>(v));
                break;
            case PZ_OPERAND_HIGH8:
                // Accepts a full high-page address or its low byte: $FF44 and $44 both encode 44.
                if (v >= 0xFF00 && v <= 0xFFFF) v -= 0xFF00;
                if (v < 0 || v > 255) return fail(it.line, "high-page address out of range");
                bytes.push_back(static_cast<uint8_t>(v));
                break;
            case PZ_OPERAND_SP_REL8:
                if (v < -128 || v > 127) return fail(it.line, "offset out of range");
                bytes.push_back(static_cast<uint8_t>(v));
                break;
            case PZ_OPERAND_REL8: {
                // The offset counts from the end of the instruction. A JR at $0100 (length 2) to
                // $0105 gives 3, and to $0100 gives -2 (FE).
                long off = v - (static_cast<long>(it.address) + t.info->length);
                if (off < -128 || off > 127) return fail(it.line, "jump target out of JR range");
                bytes.push_back(static_cast<uint8_t>(off));
                break;
            }
            default:  // IMM16, ADDR16
                if (v < -32768 || v > 65535) return fail(it.line, "word operand out of range");
                bytes.push_back(static_cast<uint8_t>(v));
                bytes.push_back(static_cast<uint8_t>(v >> 8));
                break;
        }
    }
    // Drop empty segments (an ORG right at the start, for instance).
    std::vector<AsmSegment> kept;
    // Empty segments, such as the first one when an ORG opens the source, are dropped; each kept
    // segment is moved.
    for (AsmSegment& s : out.segments)
        if (!s.bytes.empty()) kept.push_back(std::move(s));
    out.segments = std::move(kept);
    out.ok = true;
    return out;
}

// Always assembles from 0000. Segments wholly in 0000-3FFF are put at their address. Those in
// 4000-7FFF are checked at file offset bank * 4000h + (origin - 4000h), so bank 2 at $4100 means
// $8100, and then written with put_banked. A segment crossing 4000 or 8000, or past the ROM end,
// only fails the test. The checksum is fixed after all bytes are in, and out receives the assembly
// even when it failed.
Cartridge assemble_cartridge(const std::string& source, const CartridgeSpec& spec, Assembly* out) {
    Cartridge cart(spec);
    Assembly a = assemble(source, 0x0000);
    if (!a.ok) {
        ADD_FAILURE() << "assembly failed: " << a.error;
    } else {
        for (const AsmSegment& s : a.segments) {
            uint32_t end = static_cast<uint32_t>(s.origin) + static_cast<uint32_t>(s.bytes.size());
            if (s.origin < 0x4000 && end <= 0x4000) {
                cart.put(s.origin, s.bytes);
            } else if (s.origin >= 0x4000 && end <= 0x8000) {
                uint32_t offset = static_cast<uint32_t>(s.bank) * 0x4000 + (s.origin - 0x4000u);
                if (offset + s.bytes.size() > cart.bytes().size())
                    ADD_FAILURE() << "segment at bank " << s.bank << " lies outside the ROM";
                else
                    cart.put_banked(s.bank, s.origin, s.bytes);
            } else {
                ADD_FAILURE() << "segment at " << s.origin << " is not in ROM or crosses a bank boundary";
            }
        }
        if (spec.fix_header_checksum) cart.fix_checksum();
    }
    if (out) *out = a;
    return cart;
}

// Resizing keeps bytes already in image64k and zero-fills any growth. Returns false at the first
// segment that would pass FFFF, with earlier segments already copied.
bool place(const Assembly& assembly, std::vector<uint8_t>& image64k) {
    image64k.resize(0x10000);
    for (const AsmSegment& s : assembly.segments) {
        if (static_cast<size_t>(s.origin) + s.bytes.size() > 0x10000) return false;
        std::copy(s.bytes.begin(), s.bytes.end(), image64k.begin() + s.origin);
    }
    return true;
}

}  // namespace pztest
