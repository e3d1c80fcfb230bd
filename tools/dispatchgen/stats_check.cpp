#include "stats_check.h"

#include <cstdio>
#include <set>

#include "text_lines.h"

namespace pztr {

namespace {

std::string hex4(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

std::string join(const std::vector<unsigned long>& v, bool address) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        s += address ? hex4(static_cast<unsigned>(v[i])) : std::to_string(v[i]);
    }
    return s;
}

bool is_address_stat(const std::string& name) { return name == "lowest" || name == "highest"; }

// Parses "stat values..." pairs from tokens[from]; each statistic takes the values
// allowed by `arity` (a list of permitted value counts).
bool parse_stats(const std::vector<std::string>& t, size_t from,
                 const std::vector<std::pair<std::string, std::vector<size_t>>>& allowed, std::vector<ExpectStat>& out,
                 std::string& error) {
    size_t i = from;
    if (i >= t.size()) {
        error = "no statistic given";
        return false;
    }
    while (i < t.size()) {
        const std::vector<size_t>* arity = nullptr;
        for (const auto& [n, a] : allowed)
            if (n == t[i]) arity = &a;
        if (!arity) {
            error = "unknown statistic '" + t[i] + "'";
            return false;
        }
        ExpectStat s;
        s.name = t[i++];
        while (i < t.size()) {
            unsigned long v;
            if (is_address_stat(s.name)) {
                unsigned a;
                if (!parse_hex(t[i], 4, a)) break;
                v = a;
            } else if (!parse_count(t[i], v)) {
                break;
            }
            s.values.push_back(v);
            ++i;
        }
        bool fits = false;
        for (size_t n : *arity) fits = fits || n == s.values.size();
        if (!fits) {
            error = "'" + s.name + "' takes " + std::to_string((*arity)[0]) +
                    ((*arity).size() > 1 ? " or " + std::to_string((*arity)[1]) : std::string()) +
                    (is_address_stat(s.name) ? " address" : " value") + ((*arity).back() > 1 ? "s" : "");
            return false;
        }
        out.push_back(std::move(s));
    }
    return true;
}

const std::vector<std::pair<std::string, std::vector<size_t>>> kPageStats = {
    {"keys", {1, 3}}, {"nokey", {1}}, {"variants", {4}}, {"entries", {1, 3}},
    {"own", {1}},     {"lowest", {1}}, {"highest", {1}},  {"unkeyed", {1}},
};
const std::vector<std::pair<std::string, std::vector<size_t>>> kRoutineStats = {
    {"held", {1}}, {"keys", {1}}, {"entries", {1}}, {"lowest", {1}}, {"highest", {1}},
};
const std::vector<std::pair<std::string, std::vector<size_t>>> kFileStats = {
    {"instructions", {1}},
    {"entries", {1}},
};

// Derived values of one statistic over pages first..last; empty when not derivable
// (lowest/highest of a range without keys).
std::vector<unsigned long> page_stat(const DispatchTables& t, unsigned first, unsigned last, const std::string& name,
                                     size_t arity) {
    unsigned long keys[4] = {0, 0, 0, 0};  // total, bank 1, 2, 3
    unsigned long variants[4] = {0, 0, 0, 0};
    unsigned long own = 0;
    std::set<std::string> entries_all;
    std::set<std::string> entries_bank[4];
    long lowest = -1, highest = -1;
    for (unsigned a = first << 8; a <= ((last << 8) | 0xFF); ++a) {
        const KeyRow* row = t.row(static_cast<u16>(a));
        const size_t n = row ? row->variants.size() : 0;
        variants[n > 3 ? 3 : n]++;
        if (!row) continue;
        if (lowest < 0) lowest = a;
        highest = a;
        for (const auto& v : row->variants) {
            keys[0]++;
            if (v.bank >= 1 && v.bank <= 3) {
                keys[v.bank]++;
                entries_bank[v.bank].insert(v.function);
            }
            entries_all.insert(v.function);
            if (v.own) ++own;
        }
    }
    if (name == "keys") return arity == 1 ? std::vector<unsigned long>{keys[0]} : std::vector<unsigned long>{keys[1], keys[2], keys[3]};
    if (name == "nokey") return {variants[0]};
    if (name == "variants") return {variants[0], variants[1], variants[2], variants[3]};
    if (name == "entries")
        return arity == 1 ? std::vector<unsigned long>{entries_all.size()}
                          : std::vector<unsigned long>{entries_bank[1].size(), entries_bank[2].size(), entries_bank[3].size()};
    if (name == "own") return {own};
    if (name == "lowest") return lowest < 0 ? std::vector<unsigned long>{} : std::vector<unsigned long>{static_cast<unsigned long>(lowest)};
    if (name == "highest") return highest < 0 ? std::vector<unsigned long>{} : std::vector<unsigned long>{static_cast<unsigned long>(highest)};
    if (name == "unkeyed") {
        unsigned long n = 0;
        for (const auto& u : t.unkeyed)
            if ((u.address >> 8) >= first && (u.address >> 8) <= last) ++n;
        return {n};
    }
    return {};
}

}  // namespace

bool parse_expectations(const std::string& text, const std::string& path, std::vector<Expectation>& out,
                        Diagnostics& diags) {
    const size_t before = diags.error_count();
    for (const auto& l : split_lines(text)) {
        const auto& t = l.tokens;
        auto err = [&](const std::string& m) { diags.error(path, l.number, m); };
        Expectation e;
        e.path = path;
        e.line = l.number;
        std::string error;
        if (t[0] == "outcome") {
            e.kind = ExpectKind::Outcome;
            unsigned b, a;
            if (t.size() < 4 || !parse_hex(t[1], 0, b) || !parse_hex(t[2], 4, a)) {
                err("'outcome' needs a bank (one to four hex digits), an address and an entry function or 'fallback R C'");
                continue;
            }
            e.bank = static_cast<u16>(b);
            e.address = static_cast<u16>(a);
            if (t[3] == "fallback") {
                unsigned long r, c;
                if (t.size() != 6 || !parse_count(t[4], r) || !parse_count(t[5], c) || r < 1 || r > 4 || c > 3) {
                    err("'fallback' needs a reason (1-4) and a count (0-3)");
                    continue;
                }
                e.reason = static_cast<u32>(r);
                e.count = static_cast<u16>(c);
            } else {
                if (t.size() != 4) {
                    err("'outcome' names one entry function");
                    continue;
                }
                e.function = t[3];
            }
        } else if (t[0] == "page" || t[0] == "pages") {
            e.kind = ExpectKind::Pages;
            unsigned a = 0, b = 0;
            bool ok = t.size() >= 2;
            if (ok && t[0] == "page") {
                ok = parse_hex(t[1], 2, a);
                b = a;
            } else if (ok) {
                const size_t dash = t[1].find('-');
                ok = dash != std::string::npos && parse_hex(t[1].substr(0, dash), 2, a) && parse_hex(t[1].substr(dash + 1), 2, b) &&
                     a <= b;
            }
            if (!ok) {
                err(t[0] == "page" ? "'page' needs a page (two hex digits)" : "'pages' needs a range of pages (PP-PP)");
                continue;
            }
            e.first = a;
            e.last = b;
            if (!parse_stats(t, 2, kPageStats, e.stats, error)) {
                err(error);
                continue;
            }
        } else if (t[0] == "routine") {
            e.kind = ExpectKind::Routine;
            if (t.size() < 3) {
                err("'routine' needs a name and statistics");
                continue;
            }
            e.name = t[1];
            size_t from = 2;
            const size_t dash = t[2].find('-');
            unsigned a, b;
            if (dash != std::string::npos && parse_hex(t[2].substr(0, dash), 4, a) && parse_hex(t[2].substr(dash + 1), 4, b)) {
                if (a > b) {
                    err("range " + t[2] + " runs backwards");
                    continue;
                }
                e.has_range = true;
                e.first = a;
                e.last = b;
                from = 3;
            }
            if (!parse_stats(t, from, kRoutineStats, e.stats, error)) {
                err(error);
                continue;
            }
        } else if (t[0] == "file") {
            e.kind = ExpectKind::File;
            if (t.size() < 3) {
                err("'file' needs a name and statistics");
                continue;
            }
            e.name = t[1];
            if (!parse_stats(t, 2, kFileStats, e.stats, error)) {
                err(error);
                continue;
            }
        } else {
            err("unknown directive '" + t[0] + "'");
            continue;
        }
        out.push_back(std::move(e));
    }
    return diags.error_count() == before;
}

bool load_expectations(const std::string& path, std::vector<Expectation>& out, Diagnostics& diags) {
    std::string text, error;
    if (!read_text_file(path, text, error)) {
        diags.error(path, 0, error);
        return false;
    }
    return parse_expectations(text, path, out, diags);
}

bool check_expectations(const Program& p, const DispatchTables& t, const std::vector<Expectation>& expectations,
                        Diagnostics& diags) {
    const size_t before = diags.error_count();
    auto differ = [&](const Expectation& e, const std::string& what, const std::string& derived, const std::string& expected) {
        diags.error(e.path, e.line, what + ": derived " + derived + ", expected " + expected);
    };
    for (const auto& e : expectations) {
        switch (e.kind) {
            case ExpectKind::Outcome: {
                const DispatchOutcome o = dispatch_outcome(t, e.address, e.bank);
                auto text = [](bool enters, const std::string& f, u32 r, u16 c) {
                    return enters ? f : "fallback " + std::to_string(r) + " " + std::to_string(c);
                };
                const std::string got = text(o.enters, o.function, o.reason, o.count);
                const std::string want = text(!e.function.empty(), e.function, e.reason, e.count);
                if (got != want) {
                    char what[48];
                    snprintf(what, sizeof what, "outcome of bank %X at %04X", e.bank, e.address);
                    differ(e, what, got, want);
                }
                break;
            }
            case ExpectKind::Pages: {
                char range[16];
                if (e.first == e.last) snprintf(range, sizeof range, "page %02X", e.first);
                else snprintf(range, sizeof range, "pages %02X-%02X", e.first, e.last);
                for (const auto& s : e.stats) {
                    const auto got = page_stat(t, e.first, e.last, s.name, s.values.size());
                    if (got != s.values)
                        differ(e, std::string(range) + " " + s.name, got.empty() ? "none" : join(got, is_address_stat(s.name)),
                               join(s.values, is_address_stat(s.name)));
                }
                break;
            }
            case ExpectKind::Routine: {
                const WalkedRoutine* found = nullptr;
                int matches = 0;
                for (const auto& file : p.files)
                    for (const auto& w : file)
                        if (w.routine->name == e.name) found = &w, ++matches;
                if (!found) {
                    diags.error(e.path, e.line, "no manifest declares the routine " + e.name);
                    break;
                }
                if (matches > 1) {
                    diags.error(e.path, e.line, "several manifests declare a routine " + e.name);
                    break;
                }
                const unsigned lo = e.has_range ? e.first : 0, hi = e.has_range ? e.last : 0xFFFF;
                std::set<std::string> names;
                unsigned long entries = 0;
                for (const auto& en : found->entries) {
                    names.insert(en.name);
                    if (en.address >= lo && en.address <= hi) ++entries;
                }
                unsigned long held = 0, keys = 0;
                long lowest = -1, highest = -1;
                for (const auto& [a, c] : found->cases) {
                    if (a < lo || a > hi) continue;
                    ++held;
                    if (lowest < 0) lowest = a;
                    highest = a;
                }
                for (const auto& [a, row] : t.rows) {
                    if (a < lo || a > hi) continue;
                    for (const auto& v : row.variants)
                        if (v.bank == found->routine->bank && names.count(v.function)) ++keys;
                }
                for (const auto& s : e.stats) {
                    std::vector<unsigned long> got;
                    if (s.name == "held") got = {held};
                    else if (s.name == "keys") got = {keys};
                    else if (s.name == "entries") got = {entries};
                    else if (s.name == "lowest" && lowest >= 0) got = {static_cast<unsigned long>(lowest)};
                    else if (s.name == "highest" && highest >= 0) got = {static_cast<unsigned long>(highest)};
                    if (got != s.values)
                        differ(e, "routine " + e.name + " " + s.name, got.empty() ? "none" : join(got, is_address_stat(s.name)),
                               join(s.values, is_address_stat(s.name)));
                }
                break;
            }
            case ExpectKind::File: {
                int fi = -1;
                for (size_t i = 0; i < p.manifests.size(); ++i)
                    if (p.manifests[i]->file_name == e.name) fi = static_cast<int>(i);
                if (fi < 0) {
                    diags.error(e.path, e.line, "no manifest writes the file " + e.name);
                    break;
                }
                unsigned long instructions = 0, entries = 0;
                for (const auto& w : p.files[static_cast<size_t>(fi)]) {
                    instructions += w.cases.size();
                    entries += w.entries.size();
                }
                for (const auto& s : e.stats) {
                    const unsigned long got = s.name == "instructions" ? instructions : entries;
                    if (got != s.values[0])
                        differ(e, "file " + e.name + " " + s.name, std::to_string(got), std::to_string(s.values[0]));
                }
                break;
            }
        }
    }
    return diags.error_count() == before;
}

std::string describe_pages(const DispatchTables& t, unsigned first, unsigned last) {
    char range[16];
    if (first == last) snprintf(range, sizeof range, "page %02X", first);
    else snprintf(range, sizeof range, "pages %02X-%02X", first, last);
    std::string out;
    const bool banked = first >= 0x40 && last < 0x80;
    for (const char* name : {"keys", "nokey", "variants", "entries", "own", "lowest", "highest", "unkeyed"}) {
        const size_t arity = (banked && (std::string(name) == "keys" || std::string(name) == "entries")) ? 3 : 1;
        const auto v = page_stat(t, first, last, name, arity);
        if (v.empty()) continue;
        out += std::string(range) + " " + name + " " + join(v, is_address_stat(name)) + "\n";
    }
    return out;
}

}  // namespace pztr
