// Dispatch keys: for every (bank, address) that a page dispatcher sends into translated
// code, the entry function it enters, derived from the routines the translator holds.
//
// The rule: an entry's own address keys that entry. Any other address that a routine
// holds keys the entry with the highest address among all entries (of any routine of the
// same bank) whose walk reaches it. A walk starts at its entry and follows the held
// successors of each instruction (fall-through and return points, jump targets); it never
// enters another entry (of the same routine, or with WalkStop::SameBank of any routine
// of the bank) nor a keyless site. In bank 0 an entry address is a key unless its entry
// is an empty routine's and no routine holds an instruction there (a default-entry, which
// enters its body with no case there, and a forwarding routine are keys); in banks 1-3
// every entry address is a key.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/translator/translator.h"

namespace pztr {

enum class WalkStop {
    SameRoutine,  // a walk ends at another entry of its own routine
    SameBank,     // a walk ends at any other entry of its bank
};

struct KeyOptions {
    WalkStop walk_stop = WalkStop::SameRoutine;
};

// One bank's key at an address.
struct KeyVariant {
    int bank = 0;
    std::string function;  // the entry function entered
    u16 entry_address = 0;
    bool own = false;  // the address is that entry's own
    int file_index = -1;
};

// The keys of one address, in descending bank order, at most one per bank.
struct KeyRow {
    u16 address = 0;
    std::vector<KeyVariant> variants;
    // True when the dispatcher enters the only variant without testing the bank: a key
    // of RAM code (bank 0 above 7FFF) that no banked routine shares.
    bool unconditional() const { return address >= 0x8000 && variants.size() == 1 && variants[0].bank == 0; }
    const KeyVariant* find(int bank) const;
};

struct UnkeyedInstruction {
    int bank = 0;
    u16 address = 0;
    std::string routine;
};

struct DispatchTables {
    std::map<u16, KeyRow> rows;  // keyed addresses only
    // Held instructions that no walk reaches (and that no keyless site names).
    std::vector<UnkeyedInstruction> unkeyed;
    // Keys in pages that have no page dispatcher (80-FE): dropped.
    std::vector<UnkeyedInstruction> no_dispatcher;

    const KeyRow* row(u16 address) const;
    size_t key_count() const;
};

bool derive_dispatch_tables(const Program& p, const KeyOptions& options, DispatchTables& out, Diagnostics& diags);

// What the page dispatcher of the address's page does for (address, bank).
struct DispatchOutcome {
    bool enters = false;
    std::string function;  // when it enters
    u32 reason = 0;        // when it falls back
    u16 count = 0;
};
DispatchOutcome dispatch_outcome(const DispatchTables& t, u16 address, u16 bank);

// True for the 129 pages that have a page dispatcher (00-7F and FF).
inline bool page_has_dispatcher(unsigned page) { return page < 0x80 || page == 0xFF; }

}  // namespace pztr
