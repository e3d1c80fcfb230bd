// The translator: manifests (docs/translation-manifest.md) plus the cartridge image in,
// translated-code C++ out. Four stages, each usable on its own:
//   load_manifest   text -> Manifest (line-numbered errors)
//   decode          cartridge/constant bytes -> one instruction
//   walk            a routine's entries, default and pieces -> the instructions it holds,
//                   with every disagreement with the manifest reported
//   resolve/emit    transfer forms across all files -> one C++ file per manifest
// Nothing here throws; every failure is a diagnostic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "exec/isa.h"

namespace pztr {

// ---------------------------------------------------------------------------
// Diagnostics: "path:line: message" (line 0: no line).

struct Diagnostic {
    std::string path;
    int line = 0;
    bool error = true;
    std::string message;
    std::string text() const;
};

struct Diagnostics {
    std::vector<Diagnostic> items;
    void error(const std::string& path, int line, const std::string& message);
    void warning(const std::string& path, int line, const std::string& message);
    bool has_errors() const;
    size_t error_count() const;
    std::string text() const;  // every item, one per line
};

// ---------------------------------------------------------------------------
// Manifest.

enum class Shape { Body, Single, TailCall, Empty, Forward };
enum class Property { Unset, Direct, BankSafe };
enum class Form { Auto, Continue, Reselect, Leave, Linked, Dispatched };
enum class Undefined { None, Loop, NoCode };
enum class Check { Auto, Both, DebugOnly };
enum class Helper { FastRead8, FastWrite8, BusRead8, PackFlags };

struct SiteOptions {
    int line = 0;
    Form form = Form::Auto;
    int link_bank = -1;     // "link BB"
    std::string link_name;  // "link NAME"
    Check check = Check::Auto;
    Undefined undefined = Undefined::None;
    u16 no_code_target = 0;
    bool empty = false;
    bool keyless = false;
    std::string key_name;
    int pack = -1;  // -1 file default, 0 call, 1 inline
    bool inline_helpers = false;
    // "fallthrough NAME": the fall-through successor, which the routine does not hold,
    // goes on into entry function NAME (linked) instead of ending the routine.
    std::string fallthrough;
    // "off-end": the routine does not hold the fall-through successor (or return point);
    // the instruction stores pc := next and ends the routine there.
    bool off_end = false;
};

// `entries` and `default-entry` both land in Routine::entries, in manifest order, so that
// every entry function of a routine is one element there.
struct EntryDecl {
    u16 address = 0;
    std::string name;
    int line = 0;
    // "default-entry": the body holds no instruction at the address; the stub stores
    // pc := address and enters the body, whose selection runs its default case.
    bool default_entry = false;
};

// One range of `pieces` (byte range) or `starts` (instruction-start range), or the
// single range of `bounds`.
struct Piece {
    u16 first = 0;
    u16 last = 0;  // inclusive: the last byte, or for `starts` the last instruction start
    int line = 0;
    int count = -1;       // "(N)" after the range: the instructions it holds; -1 not given
    bool starts = false;  // an instruction-start range (the walker computes the byte end)
};

struct Routine {
    std::string name;
    int line = 0;
    int bank = -1;
    Shape shape = Shape::Body;
    bool shape_given = false;
    std::string forward_target;
    Property property = Property::Unset;
    std::vector<EntryDecl> entries;  // `entries` and `default-entry`
    std::vector<Piece> pieces;       // `pieces` and `starts` lines, in manifest order
    // "bounds R": the lowest and highest instruction start; excludes `pieces`/`starts`
    // and needs `instructions`.
    bool bounded = false;
    Piece bounds;
    std::map<u16, u8> bytes;  // constant bytes (RAM copies)
    bool default_given = false;
    bool default_empty = false;
    u16 default_address = 0;
    int default_line = 0;
    int expected_instructions = -1;
    int instructions_line = 0;
    std::map<u16, SiteOptions> sites;
};

struct Manifest {
    std::string path;
    std::string file_name;
    std::vector<Helper> helpers;  // order at the end of the file
    bool bus_read_fixed = false;
    int bus_read_fixed_cycles = 0;
    int pack_default = -1;  // -1 derived, 0 call, 1 inline
    Check jump_check = Check::Both;  // after an unconditional JP/JR that re-selects or links
    std::vector<Routine> routines;

    bool has_helper(Helper h) const;
    bool pack_inline() const;  // the file's default for PUSH AF
};

// The instruction count the manifest states for a routine: `instructions`, else the sum
// of the per-piece counts when every piece carries one, else -1 (none stated).
int declared_instructions(const Routine& r);

bool parse_manifest(const std::string& text, const std::string& path, Manifest& out, Diagnostics& diags);
bool load_manifest(const std::string& path, Manifest& out, Diagnostics& diags);

// The entry-function name an address gets in a bank by default.
std::string default_entry_name(int bank, u16 address);

// ---------------------------------------------------------------------------
// Decoder.

// Bytes the translator may decode: the cartridge image, plus constant bytes a routine
// supplies for addresses outside the ROM.
struct Rom {
    std::vector<u8> bytes;
    bool load(const std::string& path, std::string& error);
    // Byte of (bank, address): 0000-3FFF from bank 0, 4000-7FFF from `bank`.
    bool byte(int bank, u16 address, u8& out) const;
};

struct Instr {
    u16 address = 0;
    u8 length = 1;
    u8 op = 0;     // first byte
    u8 cb = 0;     // second byte of a CB instruction
    u8 imm8 = 0;   // n8 / e8 / a8 operand
    u16 imm16 = 0; // n16 / a16 operand
    const PZInstrInfo* info = nullptr;

    bool undefined() const { return info->flow == PZ_FLOW_UNUSED; }
    u16 next() const { return static_cast<u16>(address + length); }
    bool has_static_target() const;  // JP/JR/CALL (cc) and RST
    u16 target() const;              // for those
    std::string text() const;        // e.g. "JR NZ,$0150"
};

// Decodes the instruction at (bank, address), preferring `constant` bytes. False when a
// byte is missing (outside the image and not supplied).
bool decode(const Rom& rom, const std::map<u16, u8>* constant, int bank, u16 address, Instr& out);

// ---------------------------------------------------------------------------
// Walker.

enum class CaseKind {
    Instruction,  // an ordinary translated instruction
    UndefinedLoop,  // undefined opcode handed to the dispatch fallback
    NoCode,         // undefined opcode that goes straight on at no_code_target
    Empty,          // a case without code (handed to the dispatch fallback)
};

struct HeldCase {
    Instr in;
    CaseKind kind = CaseKind::Instruction;
    u16 no_code_target = 0;
    const SiteOptions* site = nullptr;
    std::vector<u16> successors;  // held successors (for the key regions)
};

struct Entry {
    u16 address = 0;
    std::string name;
    bool counts_for_jump = false;  // a func_ entry
    bool counts_for_rst = false;   // an rst_ entry
    bool default_entry = false;    // no held instruction here: the stub stores pc first
};

struct WalkedRoutine {
    const Manifest* manifest = nullptr;
    const Routine* routine = nullptr;
    std::map<u16, HeldCase> cases;
    std::vector<Entry> entries;
    bool default_empty = false;
    u16 default_address = 0;
    bool has_default = false;

    bool holds(u16 address) const { return cases.count(address) != 0; }
    const Entry* entry_at(u16 address) const;
};

bool walk(const Manifest& m, const Routine& r, const Rom& rom, WalkedRoutine& out, Diagnostics& diags);

// ---------------------------------------------------------------------------
// Program: every manifest walked, entries indexed, transfer forms resolved.

struct EntryRef {
    const WalkedRoutine* routine = nullptr;
    const Entry* entry = nullptr;
    int file_index = -1;
};

struct Program {
    std::vector<std::unique_ptr<Manifest>> manifests;
    std::vector<std::vector<WalkedRoutine>> files;  // per manifest, per routine
    std::map<std::pair<int, u16>, EntryRef> entries;  // (bank, address) -> entry
    std::map<std::string, EntryRef> entries_by_name;
    std::map<std::string, int> forward_names;  // forward/empty functions -> file

    const EntryRef* entry(int bank, u16 address) const;
    const EntryRef* entry(const std::string& name) const;
};

// Loads and walks every manifest; indexes the entries. False on any error.
bool build_program(const std::vector<std::string>& manifest_paths, const Rom& rom, Program& out, Diagnostics& diags);
// The same from manifests already parsed.
bool build_program(std::vector<std::unique_ptr<Manifest>> manifests, const Rom& rom, Program& out, Diagnostics& diags);

// The resolved form of a static transfer (JP/JR/CALL/RST, taken path).
struct Transfer {
    Form form = Form::Dispatched;
    Check check = Check::Both;
    std::string target_function;  // Linked: the function to tail-call
    bool target_same_file = false;
};

bool resolve_transfer(const Program& p, int file_index, const WalkedRoutine& r, const HeldCase& c, Transfer& out,
                      Diagnostics& diags);

// The linked fall-through of a `fallthrough NAME` site: form Linked and the function to
// tail-call. The entry's routine must hold the fall-through address when it holds code.
bool resolve_fallthrough(const Program& p, int file_index, const WalkedRoutine& r, const HeldCase& c, Transfer& out,
                         Diagnostics& diags);

// ---------------------------------------------------------------------------
// Emitter.

// The C++ of one translated-code file.
bool emit_file(const Program& p, int file_index, std::string& out, Diagnostics& diags);

// Dispatch keys by the region rule: for each (bank, address) held by some routine, the
// entry function the page dispatchers name (keyless sites and explicit keys applied).
struct Key {
    int bank = 0;
    u16 address = 0;
    std::string function;
};
std::vector<Key> derive_keys(const Program& p);

// A self-contained set of page dispatchers for tests (static functions and a table named
// `table_name` of 256 PZPageDispatcher entries), built from derive_keys.
std::string emit_test_dispatchers(const Program& p, const std::string& table_name);

// Runs the whole translation: writes DIR/<file>.cpp for every manifest (and the test
// dispatchers when dispatch_out is not empty). Returns the process status.
int run_translator(const std::vector<std::string>& args);

}  // namespace pztr
