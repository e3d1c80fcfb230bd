// Manifest loader: the format of docs/translation-manifest.md, errors with line numbers.
#include "translator_fixture.h"

namespace {

using pztr::Diagnostics;
using pztr::Manifest;

const char* kGood = R"(# a complete manifest
file file_x
helpers fast_write8 fast_read8 bus_read8
bus-read8 fixed 7
pack-flags inline
jump-check debug-only

routine body_0150
  bank 00
  property bank-safe
  entries 0150 0158=func_0158 0040
  entries 0160
  pieces 0150-0172 FF82-FF89
  bytes FF82 E0 46 3E 28
  default 0150
  instructions 14
  site 016A link 01 check debug-only
  site 016D undefined no-code 016F keyless
  site 0170 undefined loop
  site 0171 pack inline inline key func_0150
  site 0172 dispatch

routine func_02_4100   # a single-entry routine in bank 2
  bank 02
  property direct
  entries 4100
  pieces 4100-4120
  default empty
  site 4105 leave
  site 4107 link func_0150
  site 4109 empty

routine func_1155
  bank 00
  shape forward func_1156
  entries 1155

routine func_01_5b49
  bank 01
  shape empty
  entries 5B49
)";

TEST(TranslatorManifest, ParsesEveryDirective) {
    Manifest m;
    Diagnostics d;
    ASSERT_TRUE(pztr::parse_manifest(kGood, "x.manifest", m, d)) << d.text();
    EXPECT_EQ(m.file_name, "file_x");
    ASSERT_EQ(m.helpers.size(), 3u);
    EXPECT_EQ(m.helpers[0], pztr::Helper::FastWrite8);
    EXPECT_FALSE(m.has_helper(pztr::Helper::PackFlags));
    EXPECT_TRUE(m.bus_read_fixed);
    EXPECT_EQ(m.bus_read_fixed_cycles, 7);
    EXPECT_TRUE(m.pack_inline());
    EXPECT_EQ(m.jump_check, pztr::Check::DebugOnly);
    ASSERT_EQ(m.routines.size(), 4u);

    // This routine gets Shape::Body from its body_ name alone, since no shape directive is given.
    const pztr::Routine& r = m.routines[0];
    EXPECT_EQ(r.shape, pztr::Shape::Body);
    EXPECT_EQ(r.property, pztr::Property::BankSafe);
    // The two entries lines add up to four entries. 0150 gets the default name func_0150, 0158
    // takes its explicit name, and 0040 gets the vector name int_vblank.
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].name, "func_0150");
    EXPECT_EQ(r.entries[1].name, "func_0158");
    EXPECT_EQ(r.entries[2].name, "int_vblank");
    EXPECT_EQ(r.entries[3].line, 12);
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_EQ(r.pieces[1].first, 0xFF82);
    EXPECT_EQ(r.pieces[1].last, 0xFF89);
    // A bytes line fills consecutive addresses from its start, so 0xFF83 holds the second listed
    // byte.
    EXPECT_EQ(r.bytes.at(0xFF83), 0x46);
    EXPECT_EQ(r.expected_instructions, 14);
    const pztr::SiteOptions& s = r.sites.at(0x016A);
    EXPECT_EQ(s.form, pztr::Form::Linked);
    EXPECT_EQ(s.link_bank, 1);
    EXPECT_EQ(s.check, pztr::Check::DebugOnly);
    EXPECT_EQ(s.line, 17);
    EXPECT_EQ(r.sites.at(0x016D).undefined, pztr::Undefined::NoCode);
    EXPECT_EQ(r.sites.at(0x016D).no_code_target, 0x016F);
    EXPECT_TRUE(r.sites.at(0x016D).keyless);
    EXPECT_EQ(r.sites.at(0x0170).undefined, pztr::Undefined::Loop);
    // Per these checks, "pack inline" gives pack 1, the second "inline" sets inline_helpers, and
    // "key" records a key name.
    EXPECT_EQ(r.sites.at(0x0171).pack, 1);
    EXPECT_TRUE(r.sites.at(0x0171).inline_helpers);
    EXPECT_EQ(r.sites.at(0x0171).key_name, "func_0150");
    EXPECT_EQ(r.sites.at(0x0172).form, pztr::Form::Dispatched);

    // A func_ name with one entry gives Shape::Single. "default empty" and the leave, link and
    // empty sites are recorded on this routine.
    const pztr::Routine& s2 = m.routines[1];
    EXPECT_EQ(s2.shape, pztr::Shape::Single);
    EXPECT_EQ(s2.entries[0].name, "func_02_4100");
    EXPECT_TRUE(s2.default_empty);
    EXPECT_EQ(s2.sites.at(0x4105).form, pztr::Form::Leave);
    EXPECT_EQ(s2.sites.at(0x4107).link_name, "func_0150");
    EXPECT_TRUE(s2.sites.at(0x4109).empty);
    EXPECT_EQ(m.routines[2].shape, pztr::Shape::Forward);
    EXPECT_EQ(m.routines[2].forward_target, "func_1156");
    EXPECT_EQ(m.routines[3].shape, pztr::Shape::Empty);
}

// Piece notations (byte ranges, instruction-start ranges, outer bounds, per-piece counts)
// and the forms for entries without an instruction and linked fall-throughs.
TEST(TranslatorManifest, ParsesPieceNotationsAndCrossFileForms) {
    // This text covers counted byte pieces, an uncounted piece, counted starts ranges, default
    // entries with and without a name, bounds with instructions, and the fallthrough and off-end
    // sites.
    const char* text = R"(file f
routine body_01_4ae7
  bank 01
  property bank-safe
  entries 4AE7 4B28
  default-entry 4B2A 4B2C=func_01_alias
  pieces 4AE7-4B20 (45) 4B21-4B27
  starts 4B28-4B4F (20)
  site 4B20 fallthrough func_1820
  site 4B26 off-end
routine body_2ea9
  bank 00
  property direct
  entries 2EA9 2EAA
  bounds 2EA9-2EB9
  instructions 14
routine func_4f00
  bank 00
  property direct
  entries 4F00
  starts 4F00-4F4F (74) 4F52-4F60 (9)
)";
    Manifest m;
    Diagnostics d;
    ASSERT_TRUE(pztr::parse_manifest(text, "n.manifest", m, d)) << d.text();
    ASSERT_EQ(m.routines.size(), 3u);
    const pztr::Routine& r = m.routines[0];
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_FALSE(r.entries[1].default_entry);
    EXPECT_TRUE(r.entries[2].default_entry);
    EXPECT_EQ(r.entries[2].address, 0x4B2A);
    // An unnamed default entry gets the usual default name with the bank prefix, so 4B2A in bank
    // 01 becomes func_01_4b2a.
    EXPECT_EQ(r.entries[2].name, "func_01_4b2a");
    EXPECT_EQ(r.entries[3].name, "func_01_alias");
    EXPECT_EQ(r.entries[3].line, 6);
    ASSERT_EQ(r.pieces.size(), 3u);
    EXPECT_EQ(r.pieces[0].count, 45);
    EXPECT_FALSE(r.pieces[0].starts);
    // A piece given without "(N)" has count -1.
    EXPECT_EQ(r.pieces[1].count, -1);
    EXPECT_TRUE(r.pieces[2].starts);
    EXPECT_EQ(r.pieces[2].last, 0x4B4F);  // the last instruction start, not a byte end
    EXPECT_EQ(r.pieces[2].count, 20);
    // The routine's total is unknown (-1) because its middle piece has no count.
    EXPECT_EQ(pztr::declared_instructions(r), -1);  // one piece without a count
    EXPECT_EQ(r.sites.at(0x4B20).fallthrough, "func_1820");
    EXPECT_TRUE(r.sites.at(0x4B26).off_end);
    EXPECT_FALSE(r.bounded);

    const pztr::Routine& b = m.routines[1];
    EXPECT_TRUE(b.bounded);
    EXPECT_EQ(b.bounds.first, 0x2EA9);
    EXPECT_EQ(b.bounds.last, 0x2EB9);
    EXPECT_EQ(b.bounds.line, 15);
    EXPECT_TRUE(b.pieces.empty());
    // A bounded routine has no pieces, so its declared total comes from "instructions 14".
    EXPECT_EQ(pztr::declared_instructions(b), 14);
    // Both starts ranges are counted, so the total is their sum, 74 + 9 = 83.
    EXPECT_EQ(pztr::declared_instructions(m.routines[2]), 83);  // every piece counted
}

TEST(TranslatorManifest, DefaultEntryNames) {
    // Per these checks, RST and interrupt vectors and 0x0100 get fixed names, other addresses get
    // func_ and four lowercase hex digits, and a nonzero bank adds a two-digit bank prefix, such
    // as bank 3 giving func_03_7ff3.
    EXPECT_EQ(pztr::default_entry_name(0, 0x0000), "rst_00");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0038), "rst_38");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0040), "int_vblank");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0048), "int_lcd_stat");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0050), "int_timer");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0058), "int_serial");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0060), "int_joypad");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0100), "pz_main");
    EXPECT_EQ(pztr::default_entry_name(0, 0x0002), "func_0002");
    EXPECT_EQ(pztr::default_entry_name(0, 0x3EE4), "func_3ee4");
    EXPECT_EQ(pztr::default_entry_name(0, 0xFF80), "func_ff80");
    EXPECT_EQ(pztr::default_entry_name(3, 0x7FF3), "func_03_7ff3");
}

// Each bad manifest gives its error on the right line and nothing else passes.
TEST(TranslatorManifest, ErrorsCarryTheLineNumber) {
    const std::string head = "file f\n";  // line 1
    const std::string body = "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n";  // lines 2-6
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"routine x\n", 1, "must begin with 'file NAME'"},
        {"", 0, "empty manifest"},
        {head + "helpers fast_read8 nonsense\n", 2, "unknown helper"},
        {head + "helpers fast_read8 fast_read8\n", 2, "listed twice"},
        {head + "bus-read8 fixed 0\n", 2, "cycle count"},
        {head + "bus-read8 sometimes\n", 2, "bus-read8 argument"},
        {head + "pack-flags maybe\n", 2, "pack-flags call"},
        {head + "colour blue\n", 2, "unknown file directive"},
        {head + "file g\n", 2, "'file' given twice"},
        {head + body + "  bank 01\n", 7, "'bank' given twice"},
        {head + body + "  entries 015\n", 7, "four-digit hex address"},
        {head + body + "  entries 0150\n", 7, "listed twice"},
        {head + body + "  pieces 0160-0150\n", 7, "ends before it starts"},
        {head + body + "  pieces 0151-0152\n", 7, "overlaps another piece"},
        {head + body + "  bytes FF80 3E XY\n", 7, "two-digit hex byte"},
        {head + body + "  default 0150 0151\n", 7, "default ADDR"},
        {head + body + "  instructions many\n", 7, "instructions N"},
        {head + body + "  site 0150\n", 7, "at least one option"},
        {head + body + "  site 0150 sideways\n", 7, "unknown site option"},
        {head + body + "  site 0150 link leave\n", 7, "conflicting transfer forms"},
        {head + body + "  site 0150 undefined maybe\n", 7, "'loop' or 'no-code"},
        {head + body + "  site 0150 undefined no-code 0140\n", 7, "above the site"},
        {head + body + "  site 0150 check sometimes\n", 7, "'both' or 'debug-only'"},
        {head + body + "  site 0150 keyless key func_0150\n", 7, "'keyless' and 'key' together"},
        {head + body + "  shape round\n", 7, "shape body|single"},
        {head + body + "  wobble\n", 7, "unknown routine directive"},
        {head + "routine func_0150\n  property direct\n  entries 0150\n  pieces 0150-0151\n", 2, "has no 'bank'"},
        {head + "routine func_0150\n  bank 00\n  entries 0150\n  pieces 0150-0151\n", 2, "has no 'property'"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n", 2, "has no 'pieces'"},
        {head + "routine body_0150\n  bank 00\n  shape single\n  property direct\n  entries 0150\n  pieces 0150\n", 2,
         "only a body is named body_"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150 0151\n  pieces 0150-0151\n", 2,
         "exactly one entry"},
        {head + "routine func_0151\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n", 2,
         "its entry is named func_0150"},
        {head + body + "routine func_0150\n", 7, "defined twice"},
        {head + "routine func_01_5b49\n  bank 01\n  shape empty\n  entries 5B49\n  pieces 5B49\n", 2, "holds no pieces"},
        {head + body + "  entries \x01\n", 7, "unexpected character"},
        {head + body + "  pieces 0152-0153 (x)\n", 7, "expected a count '(N)'"},
        {head + body + "  pieces (3) 0152-0153\n", 7, "follows no range"},
        {head + body + "  starts 0152-0153 (2) (1)\n", 7, "follows no range"},
        // A range of N addresses holds at most N instruction starts (the counts' sum stays small).
        {head + body + "  pieces 0152-0153 (3)\n", 7, "0152-0153 (3): more instructions than addresses"},
        {head + body + "  starts 0160 (9999999)\n", 7, "0160 (9999999): more instructions than addresses"},
        {head + body + "  starts 0151-0152\n", 7, "overlaps another piece"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151\n  bounds 0150\n"
                "  instructions 1\n",
         7, "'bounds' excludes 'pieces' and 'starts'"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  bounds 0150-0160\n", 6,
         "'bounds' needs 'instructions N'"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  bounds 0150-0160 0170\n", 6,
         "one range of instruction starts"},
        {head + "routine func_0150\n  bank 00\n  property direct\n  entries 0150\n  pieces 0150-0151 (2) 0153 (1)\n"
                "  instructions 4\n",
         7, "piece counts add up to 3"},
        {head + body + "  default-entry 0151\n", 7, "belongs in a body only"},
        {head + "routine body_0150\n  bank 00\n  property direct\n  default-entry 0150\n  pieces 0150-0151\n", 2,
         "has no 'entries'"},
        {head + body + "  default-entry 0150\n", 7, "listed twice"},
        {head + body + "  site 0150 fallthrough\n", 7, "needs an entry function name"},
        {head + body + "  site 0150 fallthrough func_0152 off-end\n", 7, "'fallthrough' and 'off-end' together"},
        {head + body + "  site 0150 empty off-end\n", 7, "no fall-through to link or end"},
    };
    for (const Case& c : cases) {
        Manifest m;
        Diagnostics d;
        EXPECT_FALSE(pztr::parse_manifest(c.text, "t.manifest", m, d)) << c.text;
        // At least one diagnostic must exist; the case passes if any diagnostic matches both the
        // line and the message substring, even alongside other diagnostics.
        ASSERT_FALSE(d.items.empty()) << c.text;
        bool found = false;
        for (const auto& item : d.items)
            if (item.line == c.line && item.message.find(c.message) != std::string::npos) found = true;
        EXPECT_TRUE(found) << "expected line " << c.line << " '" << c.message << "' for:\n" << c.text << "got:\n" << d.text();
    }
}

TEST(TranslatorManifest, DiagnosticTextNamesFileAndLine) {
    Manifest m;
    Diagnostics d;
    EXPECT_FALSE(pztr::parse_manifest("file f\nbogus\n", "dir/f.manifest", m, d));
    // A diagnostic prints as "path:line: error: message" plus a newline, using the name given to
    // parse_manifest as the path.
    EXPECT_EQ(d.text(), "dir/f.manifest:2: error: unknown file directive 'bogus'\n");
    Diagnostics missing;
    // Loading from a path that cannot be opened fails with its own message and no parse.
    EXPECT_FALSE(pztr::load_manifest("/nonexistent/x.manifest", m, missing));
    EXPECT_EQ(missing.items.at(0).message, "cannot open the manifest");
}

}  // namespace
