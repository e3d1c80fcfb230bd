// Expectations about the derived dispatch tables and the translated files (`.expect`
// files, docs/dispatch-expectations.md), compared after deriving: every difference is
// one diagnostic line.
#pragma once

#include <string>
#include <vector>

#include "keys.h"

namespace pztr {

enum class ExpectKind { Outcome, Pages, Routine, File, Linked };

struct ExpectStat {
    std::string name;
    std::vector<unsigned long> values;
    // `form KIND N`: the kinds whose counts add up (KIND or KIND+KIND...).
    std::vector<std::string> kinds;
    // `keys PP-PP K` of a file: the pages counted.
    bool has_span = false;
    unsigned first = 0, last = 0;
    // `files NAME...` of pages: the translated-code files entered, as written.
    std::vector<std::string> files;
};

struct Expectation {
    std::string path;
    int line = 0;
    ExpectKind kind = ExpectKind::Outcome;
    // Outcome
    u16 bank = 0;
    u16 address = 0;
    std::string function;  // empty: a fallback
    u32 reason = 0;
    u16 count = 0;
    // Pages: first..last; Routine: an optional range
    unsigned first = 0, last = 0;
    bool has_range = false;
    std::string name;  // Routine / File / Linked (the file)
    std::vector<ExpectStat> stats;
    std::vector<std::string> functions;  // Linked: entry functions the file must define
};

// The kinds a `form` statistic counts (docs/dispatch-expectations.md lists what each
// holds), and the kind of one held case; empty when it is none of them.
const std::vector<std::string>& form_kinds();
std::string form_kind(const Program& p, int file_index, const WalkedRoutine& w, const HeldCase& c);

bool parse_expectations(const std::string& text, const std::string& path, std::vector<Expectation>& out,
                        Diagnostics& diags);
bool load_expectations(const std::string& path, std::vector<Expectation>& out, Diagnostics& diags);

// Compares every expectation with the program and its tables; false on any difference.
bool check_expectations(const Program& p, const DispatchTables& t, const std::vector<Expectation>& expectations,
                        Diagnostics& diags);

// The statistics of pages first..last, in the expectation syntax (one `pages` line per
// statistic, the files entered last), for a report or for writing expectations.
std::string describe_pages(const Program& p, const DispatchTables& t, unsigned first, unsigned last);

// The statistics of one translated-code file (the manifest at file_index), in the
// expectation syntax: its counts, its keys by span (00-3F, 40-6F, 70-7F, where it has
// any) and its non-zero instruction forms.
std::string describe_file(const Program& p, const DispatchTables& t, int file_index);

}  // namespace pztr
