// Membership walker and transfer forms: what a routine holds follows from its entries,
// default and pieces; every disagreement with the manifest is reported.
#include "translator_fixture.h"

namespace {

using pztrtest::build;
using pztrtest::routine;
using pztrtest::transfer;

// 0150: a loop, a call, RST 28 with its table, a decode inside an operand.
const char* kProgram = R"(
ORG $0150
start:
    LD B,$02
loop:
    DEC B
    JR NZ,loop
    CALL sub
    XOR A
    JR Z,mid+1
mid:
    LD A,$3C
    RST $28
    DW $1234
ORG $0170
sub:
    INC C
    RET
ORG $0180
tail:
    LD A,$01
    INC A
after:
    RET
ORG $0190
undef:
    LD A,$07
    DB $D3
    RET
)";

const char* kMain = R"(file f
routine body_0150
  bank 00
  property direct
  entries 0150 0170
  pieces 0150-015D 0170-0171
)";

// Walking from both entries: LD B at 0150 (2 bytes) goes on to 0152. The JR NZ at 0153 (2 bytes)
// goes back to 0152 or on to the 3-byte CALL at 0155, which goes on to 0158. The JR Z at 0159 goes
// on to 015B or into 015C, and both reach 015D. That gives nine starts in the first piece and two
// in the second.
TEST(TranslatorWalk, HoldsFallThroughJumpsReturnPointsAndOverlaps) {
    auto b = build(kProgram, {kMain});
    ASSERT_TRUE(b->ok) << b->diags.text();
    const pztr::WalkedRoutine& w = routine(*b, "body_0150");
    std::vector<u16> held;
    // This collects the held addresses in the order cases iterates them, and the comparison below
    // needs that order to be ascending by address.
    for (const auto& [a, c] : w.cases) held.push_back(a);
    // 015D (the RST 28) is held, its return point 015E (the table) is not; 015B is
    // LD A,3C and 015C the INC A that the JR Z reaches inside it.
    const std::vector<u16> expected = {0x0150, 0x0152, 0x0153, 0x0155, 0x0158, 0x0159,
                                       0x015B, 0x015C, 0x015D, 0x0170, 0x0171};
    // Holding 015B and 015C together shows that overlapping decodes are both kept. Neither start
    // is rejected for lying inside the other.
    EXPECT_EQ(held, expected);
    // The default here is the lowest held address. ReportsEveryDisagreement refuses an explicit
    // default that is not the lowest.
    EXPECT_EQ(w.default_address, 0x0150);
    // 015C is decoded from the LD A's operand byte on its own, as the JR Z target reaches it.
    EXPECT_EQ(w.cases.at(0x015C).in.text(), "INC A");
    // With no successors the walk stops at the RST, so the table bytes from 015E on are never
    // decoded.
    EXPECT_TRUE(w.cases.at(0x015D).successors.empty());
    // CALL's return point is a successor; its target is not (it is an entry).
    const auto& succ = w.cases.at(0x0155).successors;
    // 0158 is 0155 plus the CALL's three bytes.
    EXPECT_EQ(succ, std::vector<u16>{0x0158});
}

// The three piece notations describe one routine alike; bounds hold what the walk reaches
// inside them, whatever bytes the last instruction runs on to.
TEST(TranslatorWalk, PieceNotationsHoldTheSameInstructions) {
    // These are the first five manifest lines, shared by the first three cases. Each notation
    // appends its own ranges and counts after them.
    const std::string head = "file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0170\n";
    const std::vector<u16> all = {0x0150, 0x0152, 0x0153, 0x0155, 0x0158, 0x0159, 0x015B, 0x015C, 0x015D, 0x0170, 0x0171};
    struct Case {
        std::string manifest;
        std::vector<u16> held;
    };
    // A starts range ends on its last instruction start, and any count must match what the walk
    // finds there. 0150-0155 holds 0150, 0152, 0153 and 0155 (4). 0158-015D holds 0158, 0159,
    // 015B, 015C and 015D (5). Bounds 0150-0171 also span the unheld gap 015E-016F, which is
    // accepted. ReportsEveryDisagreement refuses the same kind of gap inside pieces.
    const Case cases[] = {
        {head + "  pieces 0150-015D (9) 0170-0171 (2)\n", all},
        // 0155 is the three-byte CALL: its range ends at 0157.
        {head + "  starts 0150-0155 (4) 0158-015D (5)\n  pieces 0170-0171\n  instructions 11\n", all},
        {head + "  bounds 0150-0171\n  instructions 11\n", all},
        // The CALL's return point lies outside the bounds, its operand bytes need not.
        {"file f\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  bounds 0150-0155\n  instructions 4\n",
         {0x0150, 0x0152, 0x0153, 0x0155}},
        // Instruction starts up to FFFF (constant bytes): nothing starts after the last one.
        {"file f\nroutine func_fffe\n  bank 00\n  property direct\n  entries FFFE\n  bytes FFFE 00 00\n"
         "  starts FFFE-FFFF (2)\n",
         {0xFFFE, 0xFFFF}},
        // An instruction whose successor the routine does not hold, inside the bounds.
        {"file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0159\n  bounds 0150-015D\n"
         "  instructions 7\n  site 0153 off-end\n",
         {0x0150, 0x0152, 0x0153, 0x0159, 0x015B, 0x015C, 0x015D}},
    };
    // In the last case the JR NZ at 0153 falls through to 0155, which lies inside the bounds but
    // is not walked; the off-end site accepts that. 0159 is held only because it is an entry, and
    // the walk goes on from it to 015D.
    for (const Case& c : cases) {
        auto b = build(kProgram, {c.manifest});
        ASSERT_TRUE(b->ok) << c.manifest << b->diags.text();
        std::vector<u16> held;
        // files[0][0] is the only routine of the only file here, so it is read by position rather
        // than by name.
        for (const auto& [a, hc] : b->program.files[0][0].cases) held.push_back(a);
        EXPECT_EQ(held, c.held) << c.manifest;
    }
}

// The program over kProgram is refused, with `diagnostic` among its messages.
void expect_refused(const std::vector<std::string>& manifests, const std::string& diagnostic) {
    // All the manifests are built together. The diagnostics are searched as one text, so the
    // expected message only has to be a substring of it.
    auto b = build(kProgram, manifests);
    // Only manifests[0] is printed. Every message expected by the callers is located in m0.
    EXPECT_FALSE(b->ok) << manifests[0];
    EXPECT_NE(b->diags.text().find(diagnostic), std::string::npos)
        << "expected '" << diagnostic << "' for:\n" << manifests[0] << "got:\n" << b->diags.text();
}

// A body of file g that holds the CALL at 0155 and has an entry inside it, at 0156.
const char* kDefaultEntryBody =
    "file g\nroutine body_0155\n  bank 00\n  property direct\n  entries 0155\n  default-entry 0156\n  pieces 0155-0157\n";

// Disagreements of the piece notations and the cross-file forms, each on its own line.
TEST(TranslatorWalk, NotationAndFormDisagreementsCarryTheirLine) {
    const std::string head = "file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0170\n";  // lines 1-5
    // This is a second file defining func_0170 over sub's INC C and RET. It lets a fall-through be
    // checked against another file's routine.
    const std::string other = "file g\nroutine func_0170\n  bank 00\n  property direct\n  entries 0170\n  pieces 0170-0171\n";
    struct Case {
        std::vector<std::string> manifests;
        const char* diagnostic;
    };
    // starts 0150-015B stops before 015C and 015D, which the walk still reaches, so the first
    // start past the range is reported. bounds must end on a held start, and 0171 (the RET) is the
    // last one, so 0172 is refused. A default-entry must lie inside a held instruction without
    // starting it. 0152 starts DEC B and is refused for that; 0160 lies in the unheld gap and is
    // refused as inside nothing.
    const Case cases[] = {
        // 0156 is the CALL's operand, no instruction start.
        {{head + "  starts 0150-0156\n  pieces 0170-0171\n"}, "m0:6: error: body_0150: range 0150-0156: no held instruction starts at 0156"},
        {{head + "  starts 0150-015B\n  pieces 0170-0171\n"},
         "m0:6: error: body_0150: range 0150-015B: a held instruction starts after its last start, at 015C"},
        {{head + "  pieces 0150-015D (8) 0170-0171\n"}, "m0:6: error: body_0150: range 0150-015D holds 9 instructions, the manifest says 8"},
        {{head + "  bounds 0150-0171\n  instructions 12\n"}, "m0:7: error: body_0150: holds 11 instructions, the manifest says 12"},
        {{head + "  bounds 0150-0172\n  instructions 11\n"}, "m0:6: error: body_0150: bounds 0150-0172: no held instruction starts at 0172"},
        {{head + "  bounds 0150-0171\n  instructions 11\n  default-entry 0152\n"},
         "m0:8: error: body_0150: default-entry 0152 is a held instruction"},
        {{head + "  bounds 0150-0171\n  instructions 11\n  default-entry 0160\n"},
         "m0:8: error: body_0150: default-entry 0160 lies inside no held instruction"},
        {{head + "  entries 0152\n  pieces 0150-015D 0170-0171\n  site 0150 off-end\n"},
         "m0:8: error: body_0150: site 0150 says the routine does not hold 0152, but it does"},
        {{head + "  pieces 0150-015D 0170-0171\n  site 0155 fallthrough func_0170\n"},
         "m0:7: error: body_0150: site 0155: CALL $0170 does not go on at 0158"},
        {{head + "  pieces 0150-015D 0170-0171\n  site 015D off-end\n"},
         "m0:7: error: body_0150: site 015D: RST $28 has no fall-through to end or link"},
        {{"file f\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0154\n"
          "  site 0153 fallthrough func_0171\n"},
         "m0:7: error: func_0150: JR NZ,$0152 at 0153: falls through into func_0171, which no manifest defines"},
        {{"file f\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0154\n"
          "  site 0153 fallthrough func_0170\n",
          other},
         "m0:7: error: func_0150: JR NZ,$0152 at 0153: falls through into func_0170, whose routine func_0170 holds no "
         "instruction at 0155"},
        // An entry without an instruction stores its own address as pc, so it cannot take
        // over a fall-through's or a forward's pc (0155, the CALL its body holds).
        {{"file f\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0154\n"
          "  site 0153 fallthrough func_0156\n",
          kDefaultEntryBody},
         "m0:7: error: func_0150: JR NZ,$0152 at 0153: falls through into func_0156, a default-entry that sets pc to 0156"},
        {{"file f\nroutine func_0158\n  bank 00\n  shape forward func_0156\n  entries 0158\n", kDefaultEntryBody},
         "m0:2: error: func_0158: forwards to func_0156, a default-entry that sets pc to 0156"},
        {{"file f\nroutine func_0158\n  bank 00\n  property direct\n  entries 0158\n  pieces 0158\n"
          "  site 0158 key func_0156\n",
          kDefaultEntryBody},
         "m0:7: error: func_0158: the key of 0158 names func_0156, a default-entry that sets pc to 0156"},
    };
    // In the site cases, LD B at 0150 goes on into 0152, which the routine holds, so off-end is
    // refused. The CALL at 0155 goes on at 0158, not at the func_0170 the site names, and an RST
    // has no fall-through at all. func_0150's pieces end with the JR NZ, so the named routine must
    // hold 0155. An undefined name and func_0170 do not, and a default-entry sets pc to 0156
    // instead. The forward and key forms are refused for that same pc.
    for (const Case& c : cases) expect_refused(c.manifests, c.diagnostic);
}

TEST(TranslatorWalk, ReportsEveryDisagreement) {
    struct Case {
        std::string manifest;
        const char* message;
    };
    // There is no entries line in this head, so each case supplies its own and an entry outside
    // the pieces can be tested.
    const std::string head = "file f\nroutine body_0150\n  bank 00\n  property direct\n";
    // 015E-0161 are the DW and the bytes past it, which no instruction covers. The CALL at 0155
    // runs to 0157, past a piece that ends at 0156. 0151 is LD B's operand. 0152 is DEC B, which
    // is no PUSH AF, has no fixed target and is a defined opcode. In func_0190, LD A,$07 takes
    // 0190-0191 and the D3 at 0192 needs an undefined site, whose no-code continuation 0193 lies
    // past the pieces. func_0180 as a tail call would hold LD A, INC A and RET.
    const Case cases[] = {
        // The table bytes after RST 28 are no instruction.
        {head + "  entries 0150 0170\n  pieces 0150-0161 0170-0171\n", "015E-0161 are covered by no held instruction"},
        // The piece ends inside the CALL.
        {head + "  entries 0150 0170\n  pieces 0150-0156 0170-0171\n", "runs past its piece"},
        {head + "  entries 0150 0172\n  pieces 0150-015D 0170-0171\n", "entry 0172 lies outside the pieces"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  default 0152\n", "is not the lowest held"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  instructions 9\n", "holds 11 instructions"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  site 0151 leave\n", "no instruction this routine holds"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  site 0152 pack inline\n", "is no PUSH AF"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  site 0152 link\n", "has no fixed target"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  site 0152 undefined loop\n", "is defined"},
        {head + "  entries 0150 0170\n  pieces 0150-015D 0170-0171\n  site 0155 dispatch\n  site 015D link 01\n",
         "links to its rst_ entry only"},
        {"file f\nroutine func_0190\n  bank 00\n  property direct\n  entries 0190\n  pieces 0190-0192\n",
         "undefined opcode D3 at 0192 has no 'site 0192 undefined"},
        {"file f\nroutine func_0190\n  bank 00\n  property direct\n  entries 0190\n  pieces 0190-0191 4000\n",
         "outside bank 0's code"},
        {"file f\nroutine func_01_4000\n  bank 01\n  property direct\n  entries 4000\n  pieces 4000 0150\n",
         "outside bank BB's window"},
        {"file f\nroutine func_0180\n  bank 00\n  shape tailcall\n  property direct\n  entries 0180\n  pieces 0180-0183\n",
         "holds exactly one instruction"},
        {"file f\nroutine func_0183\n  bank 00\n  shape tailcall\n  property direct\n  entries 0183\n  pieces 0183\n"
         "routine func_0180\n  bank 00\n  shape tailcall\n  property direct\n  entries 0180\n  pieces 0180-0181\n",
         "cannot form a tail-call-only routine"},
        {"file f\nroutine func_0150\n  bank 00\n  shape forward func_9999\n  entries 0150\n", "which no manifest defines"},
        {"file f\nroutine func_0190\n  bank 00\n  property direct\n  entries 0190\n  pieces 0190-0192\n"
         "  site 0192 undefined no-code 0193\n",
         "goes on at 0193, which lies outside the pieces"},
    };
    for (const Case& c : cases) expect_refused({c.manifest}, c.message);
}

// The pieces end at 0192, and the undefined-loop site turns the D3 there into an UndefinedLoop
// case that ends the walk.
TEST(TranslatorWalk, UndefinedOpcodeSitesAndCasesWithoutCode) {
    auto loop = build(kProgram, {"file f\nroutine func_0190\n  bank 00\n  property direct\n  entries 0190\n"
                                 "  pieces 0190-0192\n  site 0192 undefined loop\n"});
    ASSERT_TRUE(loop->ok) << loop->diags.text();
    const auto& w = routine(*loop, "func_0190");
    EXPECT_EQ(w.cases.at(0x0192).kind, pztr::CaseKind::UndefinedLoop);
    EXPECT_TRUE(w.cases.at(0x0192).successors.empty());  // RET at 0193 is not held

    // Here the pieces reach 0193 and the no-code site names it as the continuation, so the walk
    // goes on to the RET.
    auto nocode = build(kProgram, {"file f\nroutine func_0190\n  bank 00\n  property direct\n  entries 0190\n"
                                   "  pieces 0190-0193\n  site 0192 undefined no-code 0193\n"});
    ASSERT_TRUE(nocode->ok) << nocode->diags.text();
    const auto& n = routine(*nocode, "func_0190");
    EXPECT_EQ(n.cases.at(0x0192).kind, pztr::CaseKind::NoCode);
    EXPECT_TRUE(n.holds(0x0193));
}

TEST(TranslatorWalk, DirectBodyWithABankSwitchMustBeBankSafe) {
    // LD ($2000),A takes 0150-0152, so the RET sits at 0153 and both manifests below hold the
    // whole program.
    const char* program = "ORG $0150\n    LD ($2000),A\n    RET\n";
    auto direct = build(program, {"file f\nroutine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0153\n"});
    // A direct body holding this write is refused. The same pieces marked bank-safe build without
    // error.
    EXPECT_FALSE(direct->ok);
    EXPECT_NE(direct->diags.text().find("must be bank-safe"), std::string::npos) << direct->diags.text();
    auto safe = build(program, {"file f\nroutine func_0150\n  bank 00\n  property bank-safe\n  entries 0150\n  pieces 0150-0153\n"});
    EXPECT_TRUE(safe->ok) << safe->diags.text();
}

TEST(TranslatorWalk, DuplicateEntryFunctionsAcrossFiles) {
    // One manifest text is filled in with two file names. m0:5 in the expected message is the
    // first copy's entries line.
    const char* m = "file %s\nroutine func_0170\n  bank 00\n  property direct\n  entries 0170\n  pieces 0170-0171\n";
    char a[256], c[256];
    snprintf(a, sizeof a, m, "fa");
    snprintf(c, sizeof c, m, "fb");
    auto b = build(kProgram, {a, c});
    EXPECT_FALSE(b->ok);
    EXPECT_NE(b->diags.text().find("func_0170 is already defined at m0:5"), std::string::npos) << b->diags.text();
}

// Transfer forms by target and body property.
const char* kTransfers = R"(
ORG $0150
d_start:
    JR d_next           ; 0150: held, direct: continue
d_next:
    CALL d_start        ; 0152: held entry: re-select
    CALL other          ; 0155: bank-0 func_ entry elsewhere: linked
    CALL $0040          ; 0158: int_vblank does not count: dispatched
    RST $38             ; 015B: rst_38: linked
    CALL $4000          ; 015C: banked target from bank 0: dispatched
    CALL $4000          ; 015F: the same with a fixed bank: linked
    CALL $C000          ; 0162: RAM: dispatched
    JP NZ,$0171         ; 0165: held by another routine, no entry: dispatched
    JP other            ; 0168: linked
ORG $0040
    RETI
ORG $0038
    RET
ORG $0170
other:
    NOP
    RET
ORG $0180
s_start:
    JR s_loop           ; 0180: held, no entry, bank-safe: leave
s_loop:
    JR s_entry          ; 0182: held func_ entry, bank-safe: re-select
s_entry:
    CALL s_start        ; 0184: re-select
    JR s_loop           ; 0187: leave unless the site says otherwise
BANK 1
ORG $4000
b1:
    CALL b1_other       ; own bank entry: linked
    CALL b1_other       ; 4003: dispatched by site
    CALL $0170          ; 4006: bank 0: linked
    RET
ORG $4010
b1_other:
    RET
)";

// In file fa, the site at 015F fixes bank 01 so that the second CALL $4000 is linked rather than
// dispatched. rst_38 and int_vblank are one-instruction routines at 0038 and 0040. body_0180 is
// bank-safe, and its site makes the JR at 0187 continue.
const char* kTransferManifests = R"(file fa
routine body_0150
  bank 00
  property direct
  entries 0150 0152
  pieces 0150-016A
  site 015F link 01
routine rst_38
  bank 00
  property direct
  entries 0038
  pieces 0038
routine int_vblank
  bank 00
  property direct
  entries 0040
  pieces 0040
routine body_0180
  bank 00
  property bank-safe
  entries 0180 0184
  pieces 0180-0188
  site 0187 continue
)";

// In file fb, func_0170 is the bank-0 target of several linked calls. func_01_4000 holds 4000-4009
// in bank 01 and has 4003 forced to dispatch. func_01_4010 is its callee in the same bank.
const char* kTransferManifestsB = R"(file fb
routine func_0170
  bank 00
  property direct
  entries 0170
  pieces 0170-0171
routine func_01_4000
  bank 01
  property direct
  entries 4000
  pieces 4000-4009
  site 4003 dispatch
routine func_01_4010
  bank 01
  property direct
  entries 4010
  pieces 4010
)";

// Both files are built together, so links can cross from fa to fb.
TEST(TranslatorWalk, TransferFormsFollowTargetAndBodyProperty) {
    auto b = build(kTransfers, {kTransferManifests, kTransferManifestsB});
    ASSERT_TRUE(b->ok) << b->diags.text();
    struct Case {
        const char* routine;
        u16 at;
        pztr::Form form;
        const char* target;
    };
    using F = pztr::Form;
    // The expected forms repeat the notes written beside each instruction in kTransfers.
    const Case cases[] = {
        {"body_0150", 0x0150, F::Continue, ""},
        {"body_0150", 0x0152, F::Reselect, ""},
        {"body_0150", 0x0155, F::Linked, "func_0170"},
        {"body_0150", 0x0158, F::Dispatched, ""},
        {"body_0150", 0x015B, F::Linked, "rst_38"},
        {"body_0150", 0x015C, F::Dispatched, ""},
        {"body_0150", 0x015F, F::Linked, "func_01_4000"},
        {"body_0150", 0x0162, F::Dispatched, ""},
        {"body_0150", 0x0165, F::Dispatched, ""},
        {"body_0150", 0x0168, F::Linked, "func_0170"},
        {"body_0180", 0x0180, F::Leave, ""},
        {"body_0180", 0x0182, F::Reselect, ""},
        {"body_0180", 0x0184, F::Reselect, ""},
        {"body_0180", 0x0187, F::Continue, ""},
        {"func_01_4000", 0x4000, F::Linked, "func_01_4010"},
        {"func_01_4000", 0x4003, F::Dispatched, ""},
        {"func_01_4000", 0x4006, F::Linked, "func_0170"},
    };
    for (const Case& c : cases) {
        const pztr::Transfer t = transfer(*b, c.routine, c.at);
        EXPECT_EQ(static_cast<int>(t.form), static_cast<int>(c.form)) << c.routine << " at " << std::hex << c.at;
        // Only linked cases name a target function to compare.
        if (c.form == F::Linked) EXPECT_EQ(t.target_function, c.target) << c.routine << " at " << std::hex << c.at;
    }
    // Same file, a body: entered directly; another file: through its entry.
    EXPECT_FALSE(transfer(*b, "body_0150", 0x0155).target_same_file);
    EXPECT_TRUE(transfer(*b, "body_0150", 0x015B).target_same_file);
}

TEST(TranslatorWalk, LinkToAMissingEntryIsAnError) {
    // link 02 asks for bank 02, and no routine has an entry at 4000 in that bank.
    auto b = build(kTransfers, {"file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0152\n"
                                "  pieces 0150-016A\n  site 015F link 02\n"});
    EXPECT_FALSE(b->ok);
    EXPECT_NE(b->diags.text().find("links to 02:4000, which has no entry function"), std::string::npos) << b->diags.text();
}

// Keys: every held instruction, named after the highest entry whose region holds it
// (a region reaches backwards through a loop); keyless sites dropped, explicit keys kept.
TEST(TranslatorWalk, KeysFollowTheRegionRule) {
    // The JR NZ at 0153 jumps back to 0151. That extends 0152's region over 0151, and as the
    // higher entry, 0152 takes it from 0150.
    const char* program = R"(
ORG $0150
    NOP             ; 0150 entry
    NOP             ; 0151
    NOP             ; 0152 entry
    JR NZ,$0151     ; 0153: back into 0150's region
    NOP             ; 0155 (key overridden)
    NOP             ; 0156 keyless
    RET
)";
    auto b = build(program, {"file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150 0152\n"
                             "  pieces 0150-0157\n  site 0155 key func_0150\n  site 0156 keyless\n"});
    ASSERT_TRUE(b->ok) << b->diags.text();
    std::map<u16, std::string> keys;
    // Each derived key pairs an address with a function name. The map lets the checks below look
    // them up by address.
    for (const auto& k : pztr::derive_keys(b->program)) keys[k.address] = k.function;
    EXPECT_EQ(keys[0x0150], "func_0150");
    EXPECT_EQ(keys[0x0151], "func_0152");
    EXPECT_EQ(keys[0x0152], "func_0152");
    EXPECT_EQ(keys[0x0153], "func_0152");
    EXPECT_EQ(keys[0x0155], "func_0150");
    // This uses count rather than operator[], because indexing would insert an empty key for 0156.
    EXPECT_EQ(keys.count(0x0156), 0u);
    // The RET at 0157 comes after the keyless 0156 and still takes 0152's key.
    EXPECT_EQ(keys[0x0157], "func_0152");

    // An entry without an instruction is keyed at its own address.
    auto d = build("ORG $0150\n    NOP\n    LD B,$FD\n    RET\n",
                   {"file f\nroutine body_0150\n  bank 00\n  property direct\n  entries 0150\n  default-entry 0152\n"
                    "  pieces 0150-0153\n"});
    // LD B,$FD spans 0151-0152, so default-entry 0152 is its operand byte. That address gets a key
    // of its own, while 0151 and 0153 stay with func_0150.
    ASSERT_TRUE(d->ok) << d->diags.text();
    keys.clear();
    for (const auto& k : pztr::derive_keys(d->program)) keys[k.address] = k.function;
    EXPECT_EQ(keys, (std::map<u16, std::string>{{0x0150, "func_0150"}, {0x0151, "func_0150"}, {0x0152, "func_0152"},
                                                 {0x0153, "func_0150"}}));
}

}  // namespace
