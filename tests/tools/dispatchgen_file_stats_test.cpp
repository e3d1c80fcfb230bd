// Per-file statistics of the expectations (addresses, high-RAM cases, keys by page span,
// keys without an instruction, held addresses keyed elsewhere, overlaps, instruction
// forms), the files each page enters and the linked entry functions, derived from two
// small hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatchgen_fixture.h"

namespace {

using namespace pztr;

// File X, bank 1:
//   body_01_4000  4000 LD A,05 (its operand decodes as DEC B at the entry 4001);
//                 4002 JR NZ,4000; 4004 CALL 4010 (file Y, linked); 4007 RST 38;
//                 4008 LD B,B; 4009 RET, whose key names file Y's func_01_4010
//   body_01_4020  4020 JP FF90, continued in a high-RAM copy: FF90 NOP; FF91 RET
//   func_01_4040  4040 NOP; 4041 RET, keyless
// File Y, bank 1: func_01_4010 (XOR A; RET), the empty routine func_01_4030 and
//   body_01_4050  4050 LD A,00; 4052 RET, with a default-entry at its operand 4051.
const char* kFileX =
    "file file_x\n"
    "routine body_01_4000\n bank 01\n property direct\n entries 4000 4001\n pieces 4000-4009\n"
    " site 4009 key func_01_4010\n"
    "routine body_01_4020\n bank 01\n property direct\n entries 4020\n pieces 4020-4022 FF90-FF91\n bytes FF90 00 C9\n"
    "routine func_01_4040\n bank 01\n property direct\n entries 4040\n pieces 4040-4041\n site 4041 keyless\n";
const char* kFileY =
    "file file_y\n"
    "routine func_01_4010\n bank 01\n property direct\n entries 4010\n pieces 4010-4011\n"
    "routine func_01_4030\n bank 01\n shape empty\n entries 4030\n"
    "routine body_01_4050\n bank 01\n property direct\n entries 4050\n default-entry 4051\n pieces 4050-4052\n";

struct TwoFiles : pztrtest::DispatchFixture {
    TwoFiles() {
        put(1, 0x4000, {0x3E, 0x05, 0x20, 0xFC, 0xCD, 0x10, 0x40, 0xFF, 0x40, 0xC9});
        put(1, 0x4010, {0xAF, 0xC9});
        put(1, 0x4020, {0xC3, 0x90, 0xFF});
        put(1, 0x4040, {0x00, 0xC9});
        put(1, 0x4050, {0x3E, 0x00, 0xC9});
        EXPECT_TRUE(derive(std::vector<std::string>{kFileX, kFileY})) << diags.text();
    }
    // The check's messages for the expectation text, "" when it passes.
    std::string check(const std::string& text) {
        std::vector<Expectation> e;
        Diagnostics d;
        if (!parse_expectations(text, "t.expect", e, d)) return "parse: " + d.text();
        check_expectations(program, tables, e, d);
        return d.text();
    }
};

TEST(FileStatistics, DerivedCountsOfTwoFiles) {
    TwoFiles f;
    ASSERT_FALSE(f.diags.has_errors()) << f.diags.text();
    // X holds 12 addresses, two of them in high RAM (keyed in page FF, which `keys` leaves
    // out); 4009 is keyed to file Y and 4041 is keyless: 12 - 2 - 2 + 0 = 8 keys.
    EXPECT_EQ(f.check("file file_x instructions 12 entries 4 addresses 12 hram 2 held-unkeyed 2 nocode-keys 0\n"
                      "file file_x keys 8 keys 40-40 8 keys 00-3F 0 overlaps 1\n"),
              "");
    // Y holds four addresses and is named by three keys where it holds nothing: its empty
    // routine's and its default-entry's own addresses and the explicit key at 4009.
    EXPECT_EQ(f.check("file file_y instructions 4 entries 4 addresses 4 hram 0 held-unkeyed 0 nocode-keys 3 keys 7\n"), "");
    // One count per form kind; kinds joined with '+' add up.
    EXPECT_EQ(f.check("file file_x form ld-r-n 1 form inc-dec-r 1 form jr-continue 1 form call-link 1 form rst-38 1\n"
                      "file file_x form ld-b-b 1 form ret 3 form jp-continue 1 form nop-ld 2 form jr-leave 0\n"
                      "file file_x form call-dispatch+call-link+rst-38 2\n"
                      "file file_y form alu-r 1 form ret 2 form ld-r-n 1 form empty 0\n"),
              "");
}

TEST(FileStatistics, DescriptionReadsBackAsPassingExpectations) {
    TwoFiles f;
    const std::string x = describe_file(f.program, f.tables, 0);
    EXPECT_EQ(x,
              "file file_x instructions 12 entries 4 addresses 12 hram 2 held-unkeyed 2 nocode-keys 0\n"
              "file file_x keys 8 keys 40-6F 8 overlaps 1\n"
              "file file_x form jr-continue 1 form jp-continue 1 form call-link 1 form rst-38 1 form ret 3 form nop-ld 2\n"
              "file file_x form ld-b-b 1 form inc-dec-r 1 form ld-r-n 1\n");
    EXPECT_EQ(f.check(x + describe_file(f.program, f.tables, 1)), "");
}

TEST(FileStatistics, EveryDifferenceIsOneLine) {
    TwoFiles f;
    EXPECT_EQ(f.check("file file_x keys 40-40 9 form jr-continue+ret 3 overlaps 0\nfile file_y nocode-keys 1\n"),
              "t.expect:1: error: file file_x keys 40-40: derived 8, expected 9\n"
              "t.expect:1: error: file file_x form jr-continue+ret: derived 4, expected 3\n"
              "t.expect:1: error: file file_x overlaps: derived 1, expected 0\n"
              "t.expect:2: error: file file_y nocode-keys: derived 3, expected 1\n");
}

TEST(FileStatistics, FilesEnteredByPage) {
    TwoFiles f;
    // Page 40 enters both files, named in any order; page FF only X, through its high-RAM
    // copy; pages 00-3F have no key and enter none.
    EXPECT_EQ(f.check("page 40 keys 15 files file_x file_y\npage 40 files file_y file_x\npages 00-7F files file_x file_y\n"
                      "page FF files file_x\npages 41-FF files file_x\n"),
              "");
    EXPECT_EQ(f.check("page 40 keys 15 files file_x\npages 00-3F files file_x\npage FF files file_x file_y\n"
                      "page 40 files file_x file_y file_z\n"),
              "t.expect:1: error: page 40 files: derived file_x file_y, expected file_x\n"
              "t.expect:2: error: pages 00-3F files: derived none, expected file_x\n"
              "t.expect:3: error: page FF files: derived file_x, expected file_x file_y\n"
              "t.expect:4: error: page 40 files: derived file_x file_y, expected file_x file_y file_z\n");
    // The report writes them last on their page, in a form that reads back as passing.
    const std::string described = describe_pages(f.program, f.tables, 0x40, 0x40) + describe_pages(f.program, f.tables, 0xFF, 0xFF);
    EXPECT_NE(described.find("page 40 unkeyed 0\npage 40 files file_x file_y\npage FF keys"), std::string::npos) << described;
    EXPECT_EQ(f.check(described), "");
}

TEST(FileStatistics, LinkedEntryFunctionsMustExistInTheirFile) {
    TwoFiles f;
    EXPECT_EQ(f.check("linked file_y func_01_4010 func_01_4030 func_01_4051\nlinked file_x func_01_4001\n"), "");
    EXPECT_EQ(f.check("linked file_y func_01_4010 func_01_4000\nlinked file_z func_01_4010\n"),
              "t.expect:1: error: file file_y defines no entry function func_01_4000, which other files link to\n"
              "t.expect:2: error: no manifest writes the file file_z\n");
}

TEST(FileStatistics, ParserMessages) {
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"file a form jr 1", "'form' needs a kind ('jr' is none; docs/dispatch-expectations.md lists them) and a count"},
        {"file a form ret+ret 1", "'form' needs a kind ('ret+ret' is none; docs/dispatch-expectations.md lists them) and a count"},
        {"file a form", "'form' needs a kind (docs/dispatch-expectations.md lists them) and a count"},
        {"file a form ret", "'form' takes 1 value"},
        {"file a keys 40-80 1", "'keys' of a file takes a span of pages within 00-7F (PP-PP) before its count"},
        {"file a keys 41-40 1", "'keys' of a file takes a span of pages within 00-7F (PP-PP) before its count"},
        {"file a keys 1 hram 0 keys 2", "'keys' given twice"},
        {"file a form ret+reti 1 form reti+ret 2", "'form' given twice"},
        {"page 40 form ret 1", "unknown statistic 'form'"},
        {"page 40 files", "'files' needs at least one file name"},
        {"page 40 files file_c keys 3", "'files' takes the rest of its line: give it last"},
        {"page 40 files file_c files file_e", "'files' takes the rest of its line: give it last"},
        {"pages 40-5F files file_c file_e file_c", "'files' names file_c twice"},
        {"file a files file_a", "unknown statistic 'files'"},
        {"routine func_01_4000 files file_a", "unknown statistic 'files'"},
        {"linked file_a", "'linked' needs a file name and at least one entry function"},
    };
    for (const auto& c : cases) pztrtest::expect_refused(c.line, c.message);
    // The same statistic over different spans or kinds is no repeat.
    std::vector<Expectation> e;
    Diagnostics d;
    EXPECT_TRUE(parse_expectations("file a keys 3 keys 40-6F 1 keys 70-7F 2 form ret 1 form ret+reti 2\n", "t.expect", e, d))
        << d.text();
    ASSERT_EQ(e.size(), 1u);
    ASSERT_EQ(e[0].stats.size(), 5u);
    EXPECT_TRUE(e[0].stats[1].has_span);
    EXPECT_EQ(e[0].stats[2].first, 0x70u);
    EXPECT_EQ(e[0].stats[4].kinds, (std::vector<std::string>{"ret", "reti"}));
    // The files entered, after the page's other statistics.
    e.clear();
    EXPECT_TRUE(parse_expectations("page 40 keys 1 2 3 files file_e file_c\n", "t.expect", e, d)) << d.text();
    ASSERT_EQ(e.size(), 1u);
    ASSERT_EQ(e[0].stats.size(), 2u);
    EXPECT_EQ(e[0].stats[1].files, (std::vector<std::string>{"file_e", "file_c"}));
}

}  // namespace
