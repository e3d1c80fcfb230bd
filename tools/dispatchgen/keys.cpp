/*
 * Derives the dispatch keys from the walked routines of every file in three passes. The first pass
 * gathers, per bank, the entries, held addresses, keyless sites and explicit keys. The second
 * walks from each entry through held successors and records, for every address reached, the
 * highest entry that reaches it. The third gives each address its entry's own key, the best walk
 * candidate, or an explicit override, and files the keys into rows by address with variants in
 * descending bank order. dispatch_outcome then answers, from those rows, what a page dispatcher
 * does for an address and bank.
 */
#include "keys.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>

namespace pztr {

namespace {

// Formats a bank and address as "BB:AAAA" with the bank masked to its low byte; bank 1 at 0x4A20
// gives "01:4A20".
std::string bank_address(int bank, u16 address) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02X:%04X", bank & 0xFF, address);
    return buf;
}

// One record per (bank, address); the first entry emplaced at an address is the one kept, and
// later clashes are only reported.
struct EntryInfo {
    u16 address = 0;
    std::string function;
    const WalkedRoutine* routine = nullptr;
    int file_index = -1;
    int line = 0;
};

// `set` tells a recorded candidate from the default-constructed slot that `best[b][x]` creates on
// first access.
struct Candidate {
    bool set = false;
    u16 entry_address = 0;
    std::string function;
    int file_index = -1;
};

}  // namespace

// A linear scan suffices because a row holds at most one variant per bank.
const KeyVariant* KeyRow::find(int bank) const {
    for (const auto& v : variants)
        if (v.bank == bank) return &v;
    return nullptr;
}

const KeyRow* DispatchTables::row(u16 address) const {
    auto it = rows.find(address);
    return it == rows.end() ? nullptr : &it->second;
}

// Counts variants, not rows: an address keyed in banks 1 and 2 counts twice.
size_t DispatchTables::key_count() const {
    size_t n = 0;
    for (const auto& [a, r] : rows) n += r.variants.size();
    return n;
}

// Clears `out` first; returns true only when no error was added during this call, though tables
// are filled either way.
bool derive_dispatch_tables(const Program& p, const KeyOptions& options, DispatchTables& out, Diagnostics& diags) {
    out = DispatchTables{};
    const size_t before = diags.error_count();

    // Per bank: every entry, every held instruction, the keyless sites and explicit keys.
    std::map<int, std::map<u16, EntryInfo>> entries;
    std::map<int, std::set<u16>> held;
    std::map<int, std::map<u16, std::string>> held_by;  // a routine name, for reports
    std::map<int, std::set<u16>> keyless;
    std::map<int, std::map<u16, std::pair<std::string, const Manifest*>>> explicit_key;
    std::map<int, std::map<u16, int>> explicit_line;

    for (size_t fi = 0; fi < p.files.size(); ++fi) {
        for (const auto& w : p.files[fi]) {
            const Routine& r = *w.routine;
            const int b = r.bank;
            for (size_t ei = 0; ei < w.entries.size(); ++ei) {
                const Entry& e = w.entries[ei];
                // The line comes from the routine's declared entry with the same index, or the
                // routine's own line when the walk has more entries than were declared.
                EntryInfo info{e.address, e.name, &w, static_cast<int>(fi), ei < r.entries.size() ? r.entries[ei].line : r.line};
                // A second entry at the same address with the same function name is accepted
                // silently; a different name is an error, and the first name stays.
                auto [it, fresh] = entries[b].emplace(e.address, info);
                if (!fresh && it->second.function != e.name)
                    diags.error(w.manifest->path, info.line,
                                "entry functions " + it->second.function + " and " + e.name + " share the address " +
                                    bank_address(b, e.address));
            }
            // `emplace` keeps the first routine holding an address as the name used in unkeyed
            // reports.
            for (const auto& [a, c] : w.cases) {
                held[b].insert(a);
                held_by[b].emplace(a, r.name);
            }
            // A site may be both keyless and carry an explicit key name; keyless wins later,
            // because keyless addresses are skipped before keys are assigned.
            for (const auto& [a, s] : r.sites) {
                if (s.keyless) keyless[b].insert(a);
                if (!s.key_name.empty()) {
                    explicit_key[b][a] = {s.key_name, w.manifest};
                    explicit_line[b][a] = s.line;
                }
            }
        }
    }

    // Walks. best[bank][address] = highest entry whose walk reaches the address.
    std::map<int, std::map<u16, Candidate>> best;
    for (size_t fi = 0; fi < p.files.size(); ++fi) {
        for (const auto& w : p.files[fi]) {
            // Routines holding nothing have nothing to walk.
            if (w.cases.empty()) continue;
            const int b = w.routine->bank;
            std::set<u16> own_entries;
            for (const auto& e : w.entries) own_entries.insert(e.address);
            const auto& bank_entries = entries[b];
            const auto& excluded = keyless[b];
            // A keyless address always ends a walk. Under SameRoutine only this routine's entries
            // stop it; under SameBank any entry of the bank does, this routine's included.
            auto stops = [&](u16 a) {
                if (excluded.count(a)) return true;
                if (options.walk_stop == WalkStop::SameRoutine) return own_entries.count(a) != 0;
                return bank_entries.count(a) != 0;
            };
            for (const auto& e : w.entries) {
                // The start address itself is never tested by `stops`, only successors are, so a
                // walk always covers its own entry.
                if (excluded.count(e.address) || !w.holds(e.address)) continue;
                std::deque<u16> queue{e.address};
                std::set<u16> seen{e.address};
                while (!queue.empty()) {
                    const u16 x = queue.front();
                    queue.pop_front();
                    Candidate& c = best[b][x];
                    // The highest entry address wins, and a tie keeps the first one found.
                    // Example: entries 4000 and 4010 both reaching 4020 leave 4010 as the
                    // candidate.
                    if (!c.set || e.address > c.entry_address) c = Candidate{true, e.address, e.name, static_cast<int>(fi)};
                    // `at` cannot throw here: the start was checked with `holds`, and every queued
                    // successor passed `holds` as well.
                    const HeldCase& hc = w.cases.at(x);
                    std::vector<u16> next = hc.successors;
                    // What a routine holds does not follow an RST 28 (its table comes next),
                    // but a walk goes on to its return point where the routine holds it.
                    if (hc.kind == CaseKind::Instruction && hc.in.info->flow == PZ_FLOW_RST && hc.in.target() == 0x28)
                        next.push_back(hc.in.next());
                    for (u16 s : next) {
                        // `seen` stops loops from being walked forever; a successor the routine
                        // does not hold is simply not followed.
                        if (!w.holds(s) || stops(s) || !seen.insert(s).second) continue;
                        queue.push_back(s);
                    }
                }
            }
        }
    }

    // Keys per bank.
    std::set<int> banks;
    // A bank is processed when it has either an entry or a held address; bank sets are ascending,
    // so variants are appended in ascending bank order.
    for (const auto& [b, m] : entries) banks.insert(b);
    for (const auto& [b, m] : held) banks.insert(b);
    for (int b : banks) {
        std::set<u16> addresses;
        for (const auto& [a, e] : entries[b]) addresses.insert(a);
        for (u16 a : held[b]) addresses.insert(a);
        for (u16 a : addresses) {
            // A keyless address gets no key, even when it is an entry's address.
            if (keyless[b].count(a)) continue;
            KeyVariant v;
            v.bank = b;
            auto eit = entries[b].find(a);
            const bool is_held = held[b].count(a) != 0;
            // An entry keys its own address; in bank 0 only where code runs from it: every
            // entry but that of an empty routine, unless some routine holds an instruction there.
            const bool own_key = eit != entries[b].end() &&
                                 (b != 0 || is_held || eit->second.routine->routine->shape != Shape::Empty);
            // Example: in bank 0, an empty routine's entry at 0038 that no routine holds falls
            // through to the walk candidate; in bank 2 the same entry keys itself.
            if (own_key) {
                v.function = eit->second.function;
                v.entry_address = a;
                v.own = true;
                v.file_index = eit->second.file_index;
            } else {
                auto cit = best[b].find(a);
                // An address that is neither held nor reached is dropped without a report; a held
                // one is listed as unkeyed under the first routine holding it.
                if (cit == best[b].end() || !cit->second.set) {
                    if (is_held) out.unkeyed.push_back({b, a, held_by[b][a]});
                    continue;
                }
                v.function = cit->second.function;
                v.entry_address = cit->second.entry_address;
                v.file_index = cit->second.file_index;
            }
            // An explicit key overrides both the own key and the walk candidate, and `own` is
            // recomputed against the named entry's address.
            auto xit = explicit_key[b].find(a);
            if (xit != explicit_key[b].end()) {
                const EntryRef* ref = p.entry(xit->second.first);
                // An unknown name is an error, and the address gets no key at all.
                if (!ref) {
                    diags.error(xit->second.second->path, explicit_line[b][a],
                                "key of " + bank_address(b, a) + " names " + xit->second.first + ", which no manifest defines");
                    continue;
                }
                v.function = ref->entry->name;
                v.entry_address = ref->entry->address;
                v.own = v.entry_address == a;
                v.file_index = ref->file_index;
            }
            // The page is the high byte: 9A12 lies in page 9A, which has no dispatcher, so its key
            // is listed as dropped instead of tabled.
            if (!page_has_dispatcher(a >> 8)) {
                out.no_dispatcher.push_back({b, a, v.function});
                continue;
            }
            KeyRow& row = out.rows[a];
            row.address = a;
            row.variants.push_back(v);
        }
    }
    // Reverses the ascending insertion order into the descending bank order that KeyRow promises.
    for (auto& [a, row] : out.rows)
        std::sort(row.variants.begin(), row.variants.end(),
                  [](const KeyVariant& x, const KeyVariant& y) { return x.bank > y.bank; });
    return diags.error_count() == before;
}

// Example: a row at 4A20 with variants for banks 2 and 1, asked for bank 3, falls back with the
// bank reason and count 2.
DispatchOutcome dispatch_outcome(const DispatchTables& t, u16 address, u16 bank) {
    DispatchOutcome o;
    const KeyRow* row = t.row(address);
    // A missing row and a page without a dispatcher give the same reason.
    if (!row || !page_has_dispatcher(address >> 8)) {
        o.reason = PZ_FALLBACK_ADDRESS_NOT_COMPILED;
        return o;
    }
    // An unconditional row enters its one variant whatever bank is asked.
    if (row->unconditional()) {
        o.enters = true;
        o.function = row->variants[0].function;
        return o;
    }
    for (const auto& v : row->variants) {
        if (static_cast<int>(bank) == v.bank) {
            o.enters = true;
            o.function = v.function;
            return o;
        }
    }
    o.reason = PZ_FALLBACK_BANK_NOT_COMPILED;
    // The count is the number of banks that do have a key at this address.
    o.count = static_cast<u16>(row->variants.size());
    return o;
}

}  // namespace pztr
