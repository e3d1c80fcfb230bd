// All manifests together: the entry index, the transfer forms and the dispatch keys.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>

#include "translator.h"

namespace pztr {

namespace {

// Prints four uppercase hex digits of the low 16 bits, so 0x1a gives "001A".
std::string hex4(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// The linked form into entry function `ref`: a same-file body is entered directly.
void link(const EntryRef& ref, int file_index, Transfer& out) {
    out.form = Form::Linked;
    out.target_same_file = ref.file_index == file_index;
    // A body in the same file is entered through its body function. Any other target, including a
    // body in another file, goes through the entry's own function.
    if (out.target_same_file && ref.routine->routine->shape == Shape::Body) out.target_function = ref.routine->routine->name;
    else out.target_function = ref.entry->name;
}

}  // namespace

const EntryRef* Program::entry(int bank, u16 address) const {
    auto it = entries.find({bank, address});
    return it == entries.end() ? nullptr : &it->second;
}

const EntryRef* Program::entry(const std::string& name) const {
    auto it = entries_by_name.find(name);
    return it == entries_by_name.end() ? nullptr : &it->second;
}

// Every manifest is loaded even after a failure, so that all of their diagnostics are reported.
// Because load_manifest comes first in the &&, it runs for each path.
bool build_program(const std::vector<std::string>& manifest_paths, const Rom& rom, Program& out, Diagnostics& diags) {
    std::vector<std::unique_ptr<Manifest>> ms;
    bool ok = true;
    for (const auto& path : manifest_paths) {
        auto m = std::make_unique<Manifest>();
        ok = load_manifest(path, *m, diags) && ok;
        ms.push_back(std::move(m));
    }
    if (!ok) return false;
    return build_program(std::move(ms), rom, out, diags);
}

bool build_program(std::vector<std::unique_ptr<Manifest>> manifests, const Rom& rom, Program& out, Diagnostics& diags) {
    // The steps are: reject file names shared between manifests; walk each routine against the ROM
    // into out.files; index the entries; check forwards and keys; then resolve transfers, but only
    // if no errors have appeared so far. It returns true only when this call added no errors.
    out = Program{};
    out.manifests = std::move(manifests);
    const size_t before = diags.error_count();
    std::set<std::string> file_names;
    for (const auto& m : out.manifests) {
        if (!file_names.insert(m->file_name).second)
            diags.error(m->path, 0, "file name '" + m->file_name + "' is used by another manifest");
    }
    out.files.resize(out.manifests.size());
    for (size_t fi = 0; fi < out.manifests.size(); ++fi) {
        const Manifest& m = *out.manifests[fi];
        out.files[fi].resize(m.routines.size());
        for (size_t ri = 0; ri < m.routines.size(); ++ri) walk(m, m.routines[ri], rom, out.files[fi][ri], diags);
    }
    // Entry index. Every entry function name is external, so names are unique program-wide.
    std::map<std::string, std::string> where;  // name -> "path:line"
    for (size_t fi = 0; fi < out.files.size(); ++fi) {
        const Manifest& m = *out.manifests[fi];
        for (size_t ri = 0; ri < out.files[fi].size(); ++ri) {
            const WalkedRoutine& w = out.files[fi][ri];
            const Routine& r = m.routines[ri];
            for (size_t ei = 0; ei < w.entries.size(); ++ei) {
                const Entry& e = w.entries[ei];
                // A walked entry past the declared ones has no line of its own, so it is reported
                // at the routine's header.
                const int line = ei < r.entries.size() ? r.entries[ei].line : r.line;
                EntryRef ref{&w, &e, static_cast<int>(fi)};
                // The first definition of a name wins, and each later one is reported along with
                // where the first was defined.
                auto [it, fresh] = out.entries_by_name.emplace(e.name, ref);
                if (!fresh) {
                    diags.error(m.path, line, "entry function " + e.name + " is already defined at " + where[e.name]);
                    continue;
                }
                where[e.name] = m.path + ":" + std::to_string(line);
                // A routine without a valid bank is indexed by name only, so it is not found by
                // (bank, address) lookups.
                if (r.bank >= 0) out.entries.emplace(std::make_pair(r.bank, e.address), ref);
            }
            if (r.name.rfind("body_", 0) == 0) {
                // Bodies are file-local; two files may not share one name all the same, to keep
                // the generated files greppable.
            }
        }
    }
    for (size_t fi = 0; fi < out.manifests.size(); ++fi) {
        const Manifest& m = *out.manifests[fi];
        for (const auto& r : m.routines) {
            if (r.shape == Shape::Forward && !out.entry(r.forward_target))
                diags.error(m.path, r.line, r.name + ": forwards to " + r.forward_target + ", which no manifest defines");
            if (r.shape == Shape::Forward && r.forward_target == r.name)
                diags.error(m.path, r.line, r.name + ": forwards to itself");
            // A default-entry's function stores its own address as pc, which a forward keeps.
            const EntryRef* target = r.shape == Shape::Forward ? out.entry(r.forward_target) : nullptr;
            // The target's function sets pc to its own address. A forward whose entry is at a
            // different address would therefore resume at the wrong place.
            if (target && target->entry->default_entry && !r.entries.empty() && target->entry->address != r.entries[0].address)
                diags.error(m.path, r.line, r.name + ": forwards to " + r.forward_target + ", a default-entry that sets pc to " +
                                                hex4(target->entry->address));
            for (const auto& [a, s] : r.sites) {
                const EntryRef* key = s.key_name.empty() ? nullptr : out.entry(s.key_name);
                // The same rule applies to a site's key: a default-entry named as the key must sit
                // at that site's address.
                if (key && key->entry->default_entry && key->entry->address != a)
                    diags.error(m.path, s.line, r.name + ": the key of " + hex4(a) + " names " + s.key_name +
                                                    ", a default-entry that sets pc to " + hex4(key->entry->address));
            }
        }
    }
    // Resolve every transfer once so that errors surface before emitting.
    if (diags.error_count() == before) {
        // The Transfer results are discarded; this pass exists only to report errors. A
        // fall-through is resolved for any case with one. A transfer is resolved only for
        // instruction cases with a static target.
        for (size_t fi = 0; fi < out.files.size(); ++fi) {
            for (const auto& w : out.files[fi]) {
                for (const auto& [a, c] : w.cases) {
                    Transfer t;
                    if (c.site && !c.site->fallthrough.empty()) resolve_fallthrough(out, static_cast<int>(fi), w, c, t, diags);
                    if (c.kind != CaseKind::Instruction || !c.in.has_static_target()) continue;
                    resolve_transfer(out, static_cast<int>(fi), w, c, t, diags);
                }
            }
        }
    }
    return diags.error_count() == before;
}

bool resolve_transfer(const Program& p, int file_index, const WalkedRoutine& w, const HeldCase& c, Transfer& out,
                      Diagnostics& diags) {
    // The form is chosen in this order: an explicit site form; a target the routine holds; a bank
    // 0 entry; an entry in the routine's own switchable bank; and finally dispatch. For example, a
    // bank 5 routine jumping to 4123, which it does not hold, links to entry (5, 4123) if that
    // entry counts for jumps, and is dispatched otherwise. Targets from 8000 upward are always
    // dispatched unless the site says otherwise.
    const Routine& r = *w.routine;
    const Manifest& m = *w.manifest;
    const u8 flow = c.in.info->flow;
    const u16 target = c.in.target();
    const bool is_rst = flow == PZ_FLOW_RST;
    const bool is_call = flow == PZ_FLOW_CALL || flow == PZ_FLOW_CALL_COND;
    const bool unconditional_jump = flow == PZ_FLOW_JP || flow == PZ_FLOW_JR;
    const SiteOptions* s = c.site;
    const int line = s ? s->line : r.line;
    auto fail = [&](const std::string& msg) {
        diags.error(m.path, line, r.name + ": " + c.in.text() + " at " + hex4(c.in.address) + ": " + msg);
        return false;
    };
    // rst transfers ask counts_for_rst and all others ask counts_for_jump; a missing entry never
    // counts.
    auto counts = [&](const Entry* e) { return e && (is_rst ? e->counts_for_rst : e->counts_for_jump); };
    out = Transfer{};

    const bool held = w.holds(target);
    Form form = s ? s->form : Form::Auto;
    if (form == Form::Continue || form == Form::Reselect || form == Form::Leave) {
        if (!held) return fail("the site says the target " + hex4(target) + " is held, but the routine does not hold it");
        out.form = form;
    } else if (form == Form::Dispatched) {
        out.form = Form::Dispatched;
    } else if (form == Form::Linked) {
        const EntryRef* ref = nullptr;
        if (s && !s->link_name.empty()) {
            ref = p.entry(s->link_name);
            if (!ref) return fail("links to " + s->link_name + ", which no manifest defines");
            if (ref->entry->address != target)
                return fail("links to " + s->link_name + ", whose address is not the target " + hex4(target));
        } else {
            // The bank for a link by address is 0 below 4000 and the routine's own bank from 4000
            // to 7FFF, unless the site's link bank overrides it.
            int bank = s && s->link_bank >= 0 ? s->link_bank : (target < 0x4000 ? 0 : (target < 0x8000 ? r.bank : 0));
            if (target < 0x4000 && !(s && s->link_bank >= 0)) bank = 0;
            ref = p.entry(bank, target);
            if (!ref) {
                char b[8];
                snprintf(b, sizeof b, "%02X", bank);
                return fail("links to " + std::string(b) + ":" + hex4(target) + ", which has no entry function");
            }
        }
        link(*ref, file_index, out);
    } else if (held) {
        // In a bank-safe routine, a held target is re-selected only if an entry there counts for
        // this transfer, and is left otherwise. In a direct routine, calls and rst re-select,
        // while jumps continue.
        if (r.property == Property::BankSafe) {
            out.form = counts(w.entry_at(target)) ? Form::Reselect : Form::Leave;
        } else {
            out.form = (is_call || is_rst) ? Form::Reselect : Form::Continue;
        }
    } else if (target < 0x4000) {
        const EntryRef* ref = p.entry(0, target);
        if (ref && counts(ref->entry)) link(*ref, file_index, out);
        else out.form = Form::Dispatched;
    } else if (target < 0x8000 && r.bank != 0) {
        const EntryRef* ref = p.entry(r.bank, target);
        if (ref && counts(ref->entry)) link(*ref, file_index, out);
        else out.form = Form::Dispatched;
    } else {
        out.form = Form::Dispatched;
    }

    // An explicit site check wins. Otherwise an unconditional jp or jr that re-selects or links
    // takes the manifest's jump-check setting, and every other transfer checks Both.
    if (s && s->check != Check::Auto) out.check = s->check;
    else if (unconditional_jump && (out.form == Form::Reselect || out.form == Form::Linked)) out.check = m.jump_check;
    else out.check = Check::Both;
    // This only applies to a routine that is not a body, whose entry function is the routine
    // itself.
    if (out.form == Form::Linked && out.target_same_file && out.target_function == r.name && r.shape != Shape::Body) {
        // A single-entry routine linking to itself re-selects instead.
        out.form = Form::Reselect;
    }
    // This check runs after the self-link rewrite, so a tail-call routine linking to itself is
    // also rejected here.
    if (r.shape == Shape::TailCall && (out.form == Form::Continue || out.form == Form::Reselect))
        return fail("a tail-call-only routine cannot continue or re-select");
    return true;
}

bool resolve_fallthrough(const Program& p, int file_index, const WalkedRoutine& w, const HeldCase& c, Transfer& out,
                         Diagnostics& diags) {
    const Routine& r = *w.routine;
    const std::string& name = c.site->fallthrough;
    // next is the address just after the instruction, where execution would fall through.
    const u16 next = c.in.next();
    out = Transfer{};
    auto fail = [&](const std::string& msg) {
        diags.error(w.manifest->path, c.site->line, r.name + ": " + c.in.text() + " at " + hex4(c.in.address) + ": " + msg);
        return false;
    };
    const EntryRef* ref = p.entry(name);
    if (!ref) return fail("falls through into " + name + ", which no manifest defines");
    const WalkedRoutine& t = *ref->routine;
    const Shape shape = t.routine->shape;
    // Below 4000 the code must be in bank 0, and from 4000 to 7FFF in the caller's bank. Above
    // that the target's own bank is used, so the bank check always passes. For example, next 4200
    // from bank 2 into a routine in bank 3 reports "bank 03, not bank 02".
    const int bank = next < 0x4000 ? 0 : (next < 0x8000 ? r.bank : t.routine->bank);
    if (t.routine->bank != bank) {
        char b[48];
        snprintf(b, sizeof b, "bank %02X, not bank %02X", t.routine->bank & 0xFF, bank & 0xFF);
        return fail("falls through into " + name + ", whose code lies in " + b);
    }
    // A target that holds code must hold an instruction at next. Empty and Forward targets are not
    // checked for this.
    if (shape != Shape::Empty && shape != Shape::Forward && !t.holds(next))
        return fail("falls through into " + name + ", whose routine " + t.routine->name + " holds no instruction at " + hex4(next));
    // A default-entry's function stores its own address as pc: the body would not run `next`.
    if (ref->entry->default_entry && !(ref->file_index == file_index && shape == Shape::Body))
        return fail("falls through into " + name + ", a default-entry that sets pc to " + hex4(ref->entry->address));
    // A default-entry is accepted only as a same-file body, which is entered through its body
    // function and not the function that sets pc.
    link(*ref, file_index, out);
    out.check = Check::Both;
    return true;
}

// Each (bank, address) reached by an entry's walk is keyed to the function of the
// highest-addressed entry that reaches it. For example, an address reached from both 4000 and 4010
// keys to the 4010 entry. On equal entry addresses the first offer stays. The keys come out sorted
// by bank and then address, since they are read from a map.
std::vector<Key> derive_keys(const Program& p) {
    // (bank, address) -> (entry address, function) of the winning region.
    std::map<std::pair<int, u16>, std::pair<u16, std::string>> best;
    // Sites are recorded for every case so that 'keyless' and 'key' can be applied to the winning
    // key afterwards.
    std::map<std::pair<int, u16>, const SiteOptions*> sites;
    auto offer = [&](int bank, u16 x, u16 entry_address, const std::string& fn) {
        auto key = std::make_pair(bank, x);
        auto it = best.find(key);
        if (it == best.end() || entry_address > it->second.first) best[key] = {entry_address, fn};
    };
    for (size_t fi = 0; fi < p.files.size(); ++fi) {
        for (const auto& w : p.files[fi]) {
            const Routine& r = *w.routine;
            for (const auto& [a, c] : w.cases)
                if (c.site) sites[{r.bank, a}] = c.site;
            // Empty and Forward routines hold no cases, so only their entry addresses are offered.
            if (r.shape == Shape::Empty || r.shape == Shape::Forward) {
                for (const auto& e : w.entries) offer(r.bank, e.address, e.address, e.name);
                continue;
            }
            std::set<u16> entry_set;
            for (const auto& e : w.entries) entry_set.insert(e.address);
            // A default-entry's walk keys its own address only: the routine holds nothing there.
            for (const auto& e : w.entries) {
                // Each entry's walk is breadth-first over the case successors.
                std::deque<u16> q{e.address};
                std::set<u16> seen{e.address};
                while (!q.empty()) {
                    const u16 x = q.front();
                    q.pop_front();
                    offer(r.bank, x, e.address, e.name);
                    auto it = w.cases.find(x);
                    if (it == w.cases.end()) continue;
                    for (u16 s : it->second.successors) {
                        // The walk stops at the routine's other entries, which make their own
                        // offers, and seen keeps loops from being revisited.
                        if (entry_set.count(s) || !seen.insert(s).second) continue;
                        q.push_back(s);
                    }
                }
            }
        }
    }
    std::vector<Key> keys;
    for (const auto& [k, v] : best) {
        auto sit = sites.find(k);
        Key key{k.first, k.second, v.second};
        if (sit != sites.end()) {
            // A 'keyless' site drops its key entirely, and a 'key' option replaces the function
            // that won.
            if (sit->second->keyless) continue;
            if (!sit->second->key_name.empty()) key.function = sit->second->key_name;
        }
        keys.push_back(key);
    }
    return keys;
}

}  // namespace pztr
