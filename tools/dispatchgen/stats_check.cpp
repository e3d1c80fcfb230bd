/*
 * Reads expectation files and checks them against the derived dispatch tables, and describes pages
 * and files using the same statistic names that the parser accepts. parse_expectations splits the
 * text into token lines, recognises five directives, and validates their statistics against a
 * per-directive table of allowed value counts. check_expectations recomputes each statistic: page
 * statistics through page_stat and files_entered, routine statistics inline, file statistics
 * through file_stats (cached per manifest), and outcomes through dispatch_outcome. Every mismatch
 * is reported as derived against expected. form_kind sorts each held case into one of the names
 * listed by form_kinds.
 */
#include "stats_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "text_lines.h"

namespace pztr {

namespace {

// Masks to 16 bits and writes four upper-case hex digits: 0x4A2 gives "04A2".
std::string hex4(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// Address statistics print as hex and all others as decimal: {0x4000, 0x40FF} with `address` set
// gives "4000 40FF".
std::string join(const std::vector<unsigned long>& v, bool address) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        s += address ? hex4(static_cast<unsigned>(v[i])) : std::to_string(v[i]);
    }
    return s;
}

// Only these two statistics take addresses rather than counts.
bool is_address_stat(const std::string& name) { return name == "lowest" || name == "highest"; }

bool is_form_kind(const std::string& k) {
    for (const auto& x : form_kinds())
        if (x == k) return true;
    return false;
}

// "KIND" or "KIND+KIND...", each a known kind, none twice.
bool parse_kinds(const std::string& s, std::vector<std::string>& out) {
    out.clear();
    size_t from = 0;
    while (true) {
        const size_t plus = s.find('+', from);
        const std::string k = s.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (!is_form_kind(k)) return false;
        for (const auto& x : out)
            if (x == k) return false;
        out.push_back(k);
        if (plus == std::string::npos) return true;
        from = plus + 1;
    }
}

// "40-7F" gives 40 and 7F; a missing dash or a backward span such as "7F-40" fails.
bool parse_page_span(const std::string& s, unsigned& first, unsigned& last) {
    const size_t dash = s.find('-');
    return dash != std::string::npos && parse_hex(s.substr(0, dash), 2, first) && parse_hex(s.substr(dash + 1), 2, last) &&
           first <= last;
}

// Parses "stat values..." pairs from tokens[from]; each statistic takes the values
// allowed by `arity` (a list of permitted value counts).
bool parse_stats(const std::vector<std::string>& t, size_t from,
                 const std::vector<std::pair<std::string, std::vector<size_t>>>& allowed, std::vector<ExpectStat>& out,
                 std::string& error, bool file_stats = false) {
    size_t i = from;
    // A directive needs at least one statistic after its header tokens.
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
        // Any token that names a statistic in this table is refused, so that a file name cannot
        // swallow one; the loop then ends, because nothing may follow.
        if (s.name == "files") {
            // The names take the rest of the line: a name cannot be told from a statistic.
            for (; i < t.size(); ++i) {
                for (const auto& a : allowed)
                    if (a.first == t[i]) {
                        error = "'files' takes the rest of its line: give it last";
                        return false;
                    }
                if (std::find(s.files.begin(), s.files.end(), t[i]) != s.files.end()) {
                    error = "'files' names " + t[i] + " twice";
                    return false;
                }
                s.files.push_back(t[i]);
            }
            if (s.files.empty()) {
                error = "'files' needs at least one file name";
                return false;
            }
            out.push_back(std::move(s));
            break;
        }
        // A `form` statistic reads its kinds token before its count, so "form alu-r+alu-n 12" sums
        // two kinds.
        if (s.name == "form") {
            if (i >= t.size() || !parse_kinds(t[i], s.kinds)) {
                error = "'form' needs a kind (" + std::string(i < t.size() ? "'" + t[i] + "' is none; " : "") +
                        "docs/dispatch-expectations.md lists them) and a count";
                return false;
            }
            ++i;
        } else if (s.name == "keys" && file_stats && i < t.size() && t[i].find('-') != std::string::npos) {
            if (!parse_page_span(t[i], s.first, s.last) || s.last > 0x7F) {
                error = "'keys' of a file takes a span of pages within 00-7F (PP-PP) before its count";
                return false;
            }
            s.has_span = true;
            ++i;
        }
        // Values are taken greedily until a token fails to parse, and that token is read as the
        // next statistic's name: in "keys 3 entries 2", `keys` gets {3}.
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
        // The message names the first and, if any, the second allowed count: `keys` with two
        // values reports "'keys' takes 1 or 3 values".
        bool fits = false;
        for (size_t n : *arity) fits = fits || n == s.values.size();
        if (!fits) {
            error = "'" + s.name + "' takes " + std::to_string((*arity)[0]) +
                    ((*arity).size() > 1 ? " or " + std::to_string((*arity)[1]) : std::string()) +
                    (is_address_stat(s.name) ? " address" : " value") + ((*arity).back() > 1 ? "s" : "");
            return false;
        }
        // Duplicates are refused only for file statistics. Name, span and kind set (in any order)
        // must all match: "form alu-r+alu-n" clashes with "form alu-n+alu-r", but "keys 5" does
        // not clash with "keys 00-3F 2".
        if (file_stats) {
            for (const auto& o : out) {
                if (o.name != s.name || o.has_span != s.has_span || o.first != s.first || o.last != s.last) continue;
                std::vector<std::string> a = o.kinds, b = s.kinds;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                if (a == b) {
                    error = "'" + s.name + "' given twice";
                    return false;
                }
            }
        }
        out.push_back(std::move(s));
    }
    return true;
}

// `keys` and `entries` take either one total or three per-bank values (banks 1-3), and `variants`
// takes four counts.
const std::vector<std::pair<std::string, std::vector<size_t>>> kPageStats = {
    {"keys", {1, 3}}, {"nokey", {1}}, {"variants", {4}}, {"entries", {1, 3}},
    {"own", {1}},     {"lowest", {1}}, {"highest", {1}},  {"unkeyed", {1}}, {"files", {}},
};
const std::vector<std::pair<std::string, std::vector<size_t>>> kRoutineStats = {
    {"held", {1}}, {"keys", {1}}, {"entries", {1}}, {"lowest", {1}}, {"highest", {1}},
};
const std::vector<std::pair<std::string, std::vector<size_t>>> kFileStats = {
    {"instructions", {1}}, {"entries", {1}}, {"addresses", {1}}, {"hram", {1}},         {"nocode-keys", {1}},
    {"keys", {1}},         {"overlaps", {1}}, {"held-unkeyed", {1}}, {"form", {1}},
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
        // Counts addresses by how many variants they have, with three or more in the last slot, so
        // slot 0 is also the `nokey` count.
        variants[n > 3 ? 3 : n]++;
        if (!row) continue;
        if (lowest < 0) lowest = a;
        highest = a;
        for (const auto& v : row->variants) {
            keys[0]++;
            // Bank-0 keys count toward the total and the overall entry set only, never toward a
            // per-bank figure.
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
    // Counts unkeyed instructions of every bank whose address falls in the pages.
    if (name == "unkeyed") {
        unsigned long n = 0;
        for (const auto& u : t.unkeyed)
            if ((u.address >> 8) >= first && (u.address >> 8) <= last) ++n;
        return {n};
    }
    // An unknown name yields no values, which differs from any expected list that has values.
    return {};
}

// The translated-code files whose entry functions the keys of pages first..last name
// (any bank), by name.
std::set<std::string> files_entered(const Program& p, const DispatchTables& t, unsigned first, unsigned last) {
    std::set<std::string> out;
    // Starts at the first address of the first page and stops at the first row past the last page;
    // variants without a file are skipped.
    for (auto it = t.rows.lower_bound(static_cast<u16>(first << 8)); it != t.rows.end() && (it->first >> 8) <= last; ++it)
        for (const auto& v : it->second.variants)
            if (v.file_index >= 0) out.insert(p.manifests[static_cast<size_t>(v.file_index)]->file_name);
    return out;
}

template <class Names>
std::string join_names(const Names& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
    return s;
}

// What a translated-code file holds and what the tables key into it.
struct FileStats {
    unsigned long instructions = 0, entries = 0, addresses = 0, hram = 0, nocode_keys = 0, keys = 0, overlaps = 0,
                  held_unkeyed = 0;
    unsigned long keys_by_page[0x80] = {};
    std::map<std::string, unsigned long> forms;

    unsigned long keys_in(unsigned first, unsigned last) const {
        unsigned long n = 0;
        for (unsigned page = first; page <= last; ++page) n += keys_by_page[page];
        return n;
    }
};

FileStats file_stats(const Program& p, const DispatchTables& t, int fi) {
    FileStats f;
    std::set<std::pair<int, u16>> held;
    for (const auto& w : p.files[static_cast<size_t>(fi)]) {
        // Instructions count cases per routine, while `held` counts distinct (bank, address)
        // pairs, so one address held by two routines counts twice here and once in `addresses`.
        f.instructions += w.cases.size();
        f.entries += w.entries.size();
        for (const auto& [a, c] : w.cases) {
            held.insert({w.routine->bank, a});
            // An instruction overlaps when another held instruction of the routine starts
            // inside its bytes.
            auto next = w.cases.upper_bound(a);
            // Example: a three-byte case at 4000 followed by a case at 4001 counts one overlap.
            if (next != w.cases.end() && next->first < static_cast<unsigned>(a) + c.in.length) ++f.overlaps;
            // An empty kind, meaning an unresolved transfer or an unmatched opcode, counts toward
            // no form.
            const std::string k = form_kind(p, fi, w, c);
            if (!k.empty()) ++f.forms[k];
        }
    }
    // Keys of pages 00-7F: the page-FF keys of a high-RAM copy are not counted (`hram`).
    std::set<std::pair<int, u16>> keyed;
    for (const auto& [a, row] : t.rows) {
        // Rows are ordered by address, so the first row at 8000 or above ends the scan.
        if (a >= 0x8000) break;
        for (const auto& v : row.variants) {
            if (v.file_index != fi) continue;
            ++f.keys;
            ++f.keys_by_page[a >> 8];
            keyed.insert({v.bank, a});
            // A key that this file's routines hold no instruction for, in that bank at that
            // address, is a no-code key.
            if (!held.count({v.bank, a})) ++f.nocode_keys;
        }
    }
    f.addresses = held.size();
    for (const auto& [b, a] : held) {
        // High-RAM addresses FF80-FFFE are counted apart and never as held-unkeyed, since their
        // keys lie in page FF, which the scan above skips.
        if (a >= 0xFF80 && a <= 0xFFFE) ++f.hram;
        else if (!keyed.count({b, a})) ++f.held_unkeyed;
    }
    return f;
}

// The index of the manifest that writes the file an expectation names; -1 (reported)
// when no manifest does.
int manifest_writing(const Program& p, const Expectation& e, Diagnostics& diags) {
    for (size_t i = 0; i < p.manifests.size(); ++i)
        if (p.manifests[i]->file_name == e.name) return static_cast<int>(i);
    diags.error(e.path, e.line, "no manifest writes the file " + e.name);
    return -1;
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
        // Accepts "outcome B AAAA function" or "outcome B AAAA fallback R C"; for example,
        // "outcome 1 4A20 fallback 2 3".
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
                // An outcome with a function has a non-empty `function`; the checker relies on an
                // empty one to mean fallback.
                e.function = t[3];
            }
        } else if (t[0] == "page" || t[0] == "pages") {
            e.kind = ExpectKind::Pages;
            unsigned a = 0, b = 0;
            bool ok = t.size() >= 2;
            // "page PP" is stored as the span PP-PP, so both forms are checked the same way.
            if (ok && t[0] == "page") {
                ok = parse_hex(t[1], 2, a);
                b = a;
            } else if (ok) {
                ok = parse_page_span(t[1], a, b);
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
            // An optional AAAA-AAAA range follows the name; a dashed token that does not parse as
            // one is left as a statistic, where it is refused as unknown.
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
            if (!parse_stats(t, 2, kFileStats, e.stats, error, true)) {
                err(error);
                continue;
            }
        } else if (t[0] == "linked") {
            e.kind = ExpectKind::Linked;
            if (t.size() < 3) {
                err("'linked' needs a file name and at least one entry function");
                continue;
            }
            e.name = t[1];
            // The functions are only recorded here; whether the file defines them is checked
            // later.
            e.functions.assign(t.begin() + 2, t.end());
        } else {
            err("unknown directive '" + t[0] + "'");
            continue;
        }
        // Lines with errors are skipped rather than appended, and parsing goes on so that every
        // faulty line is reported.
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
    // The cache is keyed by manifest index, so file_stats runs at most once per file.
    std::map<int, FileStats> files;  // derived once per file, however many lines state its statistics
    for (const auto& e : expectations) {
        switch (e.kind) {
            case ExpectKind::Outcome: {
                const DispatchOutcome o = dispatch_outcome(t, e.address, e.bank);
                // Both sides are rendered the same way, so an expectation and a derived outcome
                // compare as one string.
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
                    if (s.name == "files") {
                        const std::set<std::string> got = files_entered(p, t, e.first, e.last);
                        // Files are compared as sets, so the order in the expectation does not
                        // matter.
                        if (got != std::set<std::string>(s.files.begin(), s.files.end()))
                            differ(e, std::string(range) + " files", got.empty() ? "none" : join_names(got), join_names(s.files));
                        continue;
                    }
                    // The number of expected values chooses between the total and the per-bank
                    // form of `keys` and `entries`.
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
                // The routine name must match in exactly one walked routine across all files.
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
                // Without a range, the whole 0000-FFFF space is used.
                const unsigned lo = e.has_range ? e.first : 0, hi = e.has_range ? e.last : 0xFFFF;
                std::set<std::string> names;
                unsigned long entries = 0;
                // The range limits the entries counted, but every entry's name is kept: a key in
                // the range counts for this routine in its bank even when it names an entry
                // outside the range.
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
                const int fi = manifest_writing(p, e, diags);
                if (fi < 0) break;
                auto fit = files.find(fi);
                if (fit == files.end()) fit = files.emplace(fi, file_stats(p, t, fi)).first;
                const FileStats& f = fit->second;
                for (const auto& s : e.stats) {
                    unsigned long got = 0;
                    std::string what = "file " + e.name + " " + s.name;
                    if (s.name == "form") {
                        std::string kinds;
                        for (const auto& k : s.kinds) {
                            auto it = f.forms.find(k);
                            got += it == f.forms.end() ? 0 : it->second;
                            kinds += (kinds.empty() ? "" : "+") + k;
                        }
                        what += " " + kinds;
                    } else if (s.name == "keys" && s.has_span) {
                        got = f.keys_in(s.first, s.last);
                        char span[8];
                        snprintf(span, sizeof span, "%02X-%02X", s.first, s.last);
                        what += std::string(" ") + span;
                    } else if (s.name == "instructions") got = f.instructions;
                    else if (s.name == "entries") got = f.entries;
                    else if (s.name == "addresses") got = f.addresses;
                    else if (s.name == "hram") got = f.hram;
                    else if (s.name == "nocode-keys") got = f.nocode_keys;
                    else if (s.name == "keys") got = f.keys;
                    else if (s.name == "overlaps") got = f.overlaps;
                    else if (s.name == "held-unkeyed") got = f.held_unkeyed;
                    // Every file statistic allows exactly one value, so `values[0]` always exists.
                    if (got != s.values[0]) differ(e, what, std::to_string(got), std::to_string(s.values[0]));
                }
                break;
            }
            case ExpectKind::Linked: {
                const int fi = manifest_writing(p, e, diags);
                if (fi < 0) break;
                for (const auto& name : e.functions) {
                    const EntryRef* ref = p.entry(name);
                    // A linked name must be an entry defined by this very file's manifest, not
                    // merely by some manifest.
                    if (!ref || ref->file_index != fi)
                        diags.error(e.path, e.line,
                                    "file " + e.name + " defines no entry function " + name + ", which other files link to");
                }
                break;
            }
        }
    }
    return diags.error_count() == before;
}

// Example: page 40 might give "page 40 keys 2 0 1". Lowest and highest are omitted when the range
// has no keys.
std::string describe_pages(const Program& p, const DispatchTables& t, unsigned first, unsigned last) {
    char range[16];
    if (first == last) snprintf(range, sizeof range, "page %02X", first);
    else snprintf(range, sizeof range, "pages %02X-%02X", first, last);
    std::string out;
    // Only spans lying within pages 40-7F get per-bank counts for keys and entries; all other
    // spans get totals.
    const bool banked = first >= 0x40 && last < 0x80;
    for (const char* name : {"keys", "nokey", "variants", "entries", "own", "lowest", "highest", "unkeyed"}) {
        const size_t arity = (banked && (std::string(name) == "keys" || std::string(name) == "entries")) ? 3 : 1;
        const auto v = page_stat(t, first, last, name, arity);
        if (v.empty()) continue;
        out += std::string(range) + " " + name + " " + join(v, is_address_stat(name)) + "\n";
    }
    const std::set<std::string> files = files_entered(p, t, first, last);
    if (!files.empty()) out += std::string(range) + " files " + join_names(files) + "\n";
    return out;
}

std::string describe_file(const Program& p, const DispatchTables& t, int file_index) {
    const FileStats f = file_stats(p, t, file_index);
    const std::string head = "file " + p.manifests[static_cast<size_t>(file_index)]->file_name;
    std::string out = head + " instructions " + std::to_string(f.instructions) + " entries " + std::to_string(f.entries) +
                      " addresses " + std::to_string(f.addresses) + " hram " + std::to_string(f.hram) + " held-unkeyed " +
                      std::to_string(f.held_unkeyed) + " nocode-keys " + std::to_string(f.nocode_keys) + "\n";
    out += head + " keys " + std::to_string(f.keys);
    // Key counts are added only for the 00-3F, 40-6F and 70-7F spans that have keys.
    const unsigned spans[3][2] = {{0x00, 0x3F}, {0x40, 0x6F}, {0x70, 0x7F}};
    for (const auto& span : spans) {
        const unsigned long n = f.keys_in(span[0], span[1]);
        if (n == 0) continue;
        char text[32];
        snprintf(text, sizeof text, " keys %02X-%02X %lu", span[0], span[1], n);
        out += text;
    }
    out += " overlaps " + std::to_string(f.overlaps) + "\n";
    std::string line;
    int on_line = 0;
    // Forms are printed in form_kinds order, six per line, and each line repeats the file head.
    for (const auto& k : form_kinds()) {
        auto it = f.forms.find(k);
        if (it == f.forms.end()) continue;
        line += " form " + k + " " + std::to_string(it->second);
        if (++on_line == 6) {
            out += head + line + "\n";
            line.clear();
            on_line = 0;
        }
    }
    if (!line.empty()) out += head + line + "\n";
    return out;
}

// Built once on first call; describe_file relies on this order, and parse_kinds relies on
// membership in it.
const std::vector<std::string>& form_kinds() {
    static const std::vector<std::string> kinds = {
        // Transfers with a target known at translation time, by the form they take.
        "jr-continue", "jr-reselect", "jr-leave", "jr-link", "jr-dispatch",
        "jp-continue", "jp-reselect", "jp-leave", "jp-link", "jp-dispatch",
        "call-continue", "call-reselect", "call-leave", "call-link", "call-dispatch",
        "rst-00", "rst-08", "rst-10", "rst-18", "rst-20", "rst-28", "rst-30", "rst-38",
        // Other transfers, traps and cases.
        "ret", "ret-cc", "reti", "jp-hl", "halt", "stop", "undefined", "empty",
        // The other instruction forms.
        "nop-ld", "ld-b-b", "alu-r", "alu-hl", "alu-n", "inc-dec-r", "inc-dec-hl",
        "rlca", "rrca", "rla", "rra", "daa", "cpl", "scf", "ccf", "di", "ei",
        "ld-r-n", "ld-hl-n", "ld-rr-nn", "add-hl-rr", "ld-sp-hl", "inc-rr", "dec-rr",
        "load-indirect", "store-indirect", "ldh-load", "ldh-store", "ld-a-nn", "ld-nn-a",
        "load-hl-auto", "store-hl-auto", "push", "push-af", "pop", "pop-af",
        "ld-nn-sp", "add-sp", "ld-hl-sp",
        "swap-r", "bit-r", "shift-r", "res-set-r", "cb-hl",
    };
    return kinds;
}

std::string form_kind(const Program& p, int file_index, const WalkedRoutine& w, const HeldCase& c) {
    // An empty case is "empty"; any other case that is not an instruction is "undefined".
    if (c.kind == CaseKind::Empty) return "empty";
    if (c.kind != CaseKind::Instruction) return "undefined";
    const u8 op = c.in.op;
    const char* transfer = nullptr;
    switch (c.in.info->flow) {
        case PZ_FLOW_JR:
        case PZ_FLOW_JR_COND: transfer = "jr"; break;
        case PZ_FLOW_JP:
        case PZ_FLOW_JP_COND: transfer = "jp"; break;
        case PZ_FLOW_CALL:
        case PZ_FLOW_CALL_COND: transfer = "call"; break;
        case PZ_FLOW_RST: {
            char k[8];
            // The target's low byte is printed in lower-case hex so that it matches the listed
            // names, such as "rst-28".
            snprintf(k, sizeof k, "rst-%02x", c.in.target() & 0xFF);
            return k;
        }
        case PZ_FLOW_RET: return "ret";
        case PZ_FLOW_RET_COND: return "ret-cc";
        case PZ_FLOW_RETI: return "reti";
        case PZ_FLOW_JP_HL: return "jp-hl";
        case PZ_FLOW_HALT: return "halt";
        case PZ_FLOW_STOP: return "stop";
        case PZ_FLOW_UNUSED: return "undefined";
        default: break;
    }
    if (transfer) {
        // The translator has already reported a transfer it cannot resolve.
        Transfer t;
        Diagnostics scratch;
        // Diagnostics go to a scratch sink so that they are not reported a second time; a failure
        // yields no kind. Form values not listed in the switch count as dispatch.
        if (!resolve_transfer(p, file_index, w, c, t, scratch)) return "";
        const char* form = "dispatch";
        switch (t.form) {
            case Form::Continue: form = "continue"; break;
            case Form::Reselect: form = "reselect"; break;
            case Form::Leave: form = "leave"; break;
            case Form::Linked: form = "link"; break;
            default: break;
        }
        return std::string(transfer) + "-" + form;
    }
    // Example: CB 46, which is BIT 0,(HL), has low bits 6 and is cb-hl; CB 37 is swap-r; CB 07 is
    // shift-r.
    if (op == 0xCB) {
        const u8 cb = c.in.cb;
        if ((cb & 7) == 6) return "cb-hl";
        if (cb >= 0x30 && cb < 0x38) return "swap-r";
        if (cb < 0x40) return "shift-r";
        if (cb < 0x80) return "bit-r";
        return "res-set-r";
    }
    if (op == 0x40) return "ld-b-b";  // the test breakpoint
    // A destination field of 6 means a store through (HL), as with 77; a source field of 6 means a
    // load, as with 7E; anything else is a register move.
    if (op >= 0x40 && op < 0x80) {    // HALT (76) is a transfer above
        if (((op >> 3) & 7) == 6) return "store-indirect";
        if ((op & 7) == 6) return "load-indirect";
        return "nop-ld";
    }
    // Low bits of 6 select the (HL) operand: 86 is alu-hl, and 80 is alu-r.
    if (op >= 0x80 && op < 0xC0) return (op & 7) == 6 ? "alu-hl" : "alu-r";
    switch (op) {
        case 0x00: return "nop-ld";
        case 0x01: case 0x11: case 0x21: case 0x31: return "ld-rr-nn";
        case 0x02: case 0x12: case 0xE2: return "store-indirect";
        case 0x0A: case 0x1A: case 0xF2: return "load-indirect";
        case 0x03: case 0x13: case 0x23: case 0x33: return "inc-rr";
        case 0x0B: case 0x1B: case 0x2B: case 0x3B: return "dec-rr";
        case 0x09: case 0x19: case 0x29: case 0x39: return "add-hl-rr";
        case 0x34: case 0x35: return "inc-dec-hl";
        case 0x36: return "ld-hl-n";
        case 0x07: return "rlca";
        case 0x0F: return "rrca";
        case 0x17: return "rla";
        case 0x1F: return "rra";
        case 0x27: return "daa";
        case 0x2F: return "cpl";
        case 0x37: return "scf";
        case 0x3F: return "ccf";
        case 0xF3: return "di";
        case 0xFB: return "ei";
        case 0x08: return "ld-nn-sp";
        case 0x22: case 0x32: return "store-hl-auto";
        case 0x2A: case 0x3A: return "load-hl-auto";
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE: return "alu-n";
        case 0xE0: return "ldh-store";
        case 0xF0: return "ldh-load";
        case 0xEA: return "ld-nn-a";
        case 0xFA: return "ld-a-nn";
        case 0xE8: return "add-sp";
        case 0xF8: return "ld-hl-sp";
        case 0xF9: return "ld-sp-hl";
        case 0xC5: case 0xD5: case 0xE5: return "push";
        case 0xF5: return "push-af";
        case 0xC1: case 0xD1: case 0xE1: return "pop";
        case 0xF1: return "pop-af";
        default: break;
    }
    // This is the 00rrr100/101 pattern, as with 3C; 34 and 35 are already taken above. 00rrr110,
    // as with 3E, is ld-r-n, while 36 returned earlier.
    if ((op & 0xC7) == 0x04 || (op & 0xC7) == 0x05) return "inc-dec-r";
    if ((op & 0xC7) == 0x06) return "ld-r-n";
    // Opcodes that no branch matches yield no kind and are not counted.
    return "";
}

}  // namespace pztr
