// Dispatch keys derived from small hand-made routines: the shapes that tell the rule
// apart (regions that reach backwards, overlapping decodes, empty routines, keyless
// sites, off-the-end successors, the two walk-stop variants).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatchgen_fixture.h"

namespace {

using namespace pztr;

using Fixture = pztrtest::DispatchFixture;

TEST(DispatchKeys, RegionReachingBackwardsGoesToTheLaterEntryAndTheDefaultBelowTheEntries) {
    Fixture f;
    // 4010-4013 INC A; 4014 DEC A (entry); 4015 JR NZ,4010; 4017 RET; 4018 JR 4010 (entry).
    f.put(1, 0x4010, {0x3C, 0x3C, 0x3C, 0x3C, 0x3D, 0x20, 0xF9, 0xC9, 0x18, 0xF6});
    ASSERT_TRUE(f.derive("file t\nroutine body_01_4014\n bank 01\n property direct\n entries 4014 4018\n"
                         " pieces 4010-4019\n"))
        << f.diags.text();
    const struct {
        u16 address;
        const char* outcome;
    } cases[] = {
        {0x4010, "func_01_4018"},  // the default case, below both entries
        {0x4011, "func_01_4018"}, {0x4013, "func_01_4018"},
        {0x4014, "func_01_4014"},  // an entry keys itself
        {0x4015, "func_01_4014"}, {0x4017, "func_01_4014"},
        {0x4016, "fallback 1 0"},  // the operand of the JR
        {0x4018, "func_01_4018"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.at(c.address, 1), c.outcome) << std::hex << c.address;
    EXPECT_TRUE(f.tables.unkeyed.empty());
}

// Routines given by instruction starts or outer bounds are keyed by the walk like any
// other; an entry without an instruction keys its own address, in bank 0 as well.
TEST(DispatchKeys, StartRangesBoundsAndEntriesWithoutAnInstruction) {
    Fixture f;
    f.put(0, 0x0150, {0x00, 0x06, 0xFD, 0xC9});        // NOP; LD B,FD; RET
    f.put(1, 0x4000, {0x3E, 0x01, 0x3C, 0xC9, 0x3C});  // LD A,01; INC A; RET; INC A (off the end)
    ASSERT_TRUE(f.derive("file t\n"
                         "routine body_0150\n bank 00\n property direct\n entries 0150\n default-entry 0152\n"
                         " bounds 0150-0153\n instructions 3\n"
                         "routine func_01_4000\n bank 01\n property direct\n entries 4000\n starts 4000-4003 (3)\n"))
        << f.diags.text();
    const struct {
        u16 address;
        u16 bank;
        const char* outcome;
    } cases[] = {
        {0x0150, 0, "func_0150"}, {0x0151, 0, "func_0150"}, {0x0152, 0, "func_0152"}, {0x0153, 0, "func_0150"},
        {0x4000, 1, "func_01_4000"}, {0x4001, 1, "fallback 1 0"}, {0x4002, 1, "func_01_4000"}, {0x4003, 1, "func_01_4000"},
        {0x4004, 1, "fallback 1 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.at(c.address, c.bank), c.outcome) << std::hex << c.address;
    EXPECT_TRUE(f.tables.unkeyed.empty());
}

TEST(DispatchKeys, OverlappingDecodesGoToTheHighestEntryThatReachesThem) {
    Fixture f;
    // Body: 4020 NOP; 4021 LD A,3C; 4023 INC A; 4024 RET. Routine at 4022: the operand 3C
    // run as INC A, joining the body at 4023.
    f.put(2, 0x4020, {0x00, 0x3E, 0x3C, 0x3C, 0xC9});
    ASSERT_TRUE(f.derive("file t\n"
                         "routine body_02_4020\n bank 02\n property direct\n entries 4020\n pieces 4020-4024\n"
                         "routine func_02_4022\n bank 02\n property direct\n entries 4022\n pieces 4022-4024\n"))
        << f.diags.text();
    EXPECT_EQ(f.at(0x4020, 2), "func_02_4020");
    EXPECT_EQ(f.at(0x4021, 2), "func_02_4020");
    EXPECT_EQ(f.at(0x4022, 2), "func_02_4022");
    EXPECT_EQ(f.at(0x4023, 2), "func_02_4022");
    EXPECT_EQ(f.at(0x4024, 2), "func_02_4022");
    EXPECT_EQ(f.at(0x4024, 1), "fallback 2 1");
}

TEST(DispatchKeys, TheTwoWalkStopVariantsDifferBeyondAnotherRoutinesEntry) {
    // Body 4030-4033 (NOP NOP NOP RET) and a one-instruction routine at 4031 that runs
    // off its end: the body's walk passes 4031 only while walks stop at their own
    // routine's entries.
    const char* manifest =
        "file t\n"
        "routine body_01_4030\n bank 01\n property direct\n entries 4030\n pieces 4030-4033\n"
        "routine func_01_4031\n bank 01\n property direct\n entries 4031\n pieces 4031-4031\n";
    Fixture routine_stop;
    routine_stop.put(1, 0x4030, {0x00, 0x00, 0x00, 0xC9});
    ASSERT_TRUE(routine_stop.derive(manifest, WalkStop::SameRoutine)) << routine_stop.diags.text();
    EXPECT_EQ(routine_stop.at(0x4031, 1), "func_01_4031");
    EXPECT_EQ(routine_stop.at(0x4032, 1), "func_01_4030");
    EXPECT_EQ(routine_stop.at(0x4033, 1), "func_01_4030");
    EXPECT_TRUE(routine_stop.tables.unkeyed.empty());

    Fixture bank_stop;
    bank_stop.put(1, 0x4030, {0x00, 0x00, 0x00, 0xC9});
    ASSERT_TRUE(bank_stop.derive(manifest, WalkStop::SameBank)) << bank_stop.diags.text();
    EXPECT_EQ(bank_stop.at(0x4031, 1), "func_01_4031");
    EXPECT_EQ(bank_stop.at(0x4032, 1), "fallback 1 0");
    EXPECT_EQ(bank_stop.at(0x4033, 1), "fallback 1 0");
    ASSERT_EQ(bank_stop.tables.unkeyed.size(), 2u);
    EXPECT_EQ(bank_stop.tables.unkeyed[0].address, 0x4032);
}

TEST(DispatchKeys, EmptyAndForwardingRoutines) {
    Fixture f;
    f.put(0, 0x0200, {0x00, 0x00, 0xC9});
    ASSERT_TRUE(f.derive("file t\n"
                         "routine body_0200\n bank 00\n property direct\n entries 0200\n pieces 0200-0202\n"
                         "routine func_0201\n bank 00\n shape forward func_0200\n entries 0201\n"
                         "routine func_0204\n bank 00\n shape forward func_0200\n entries 0204\n"
                         "routine func_0300\n bank 00\n shape empty\n entries 0300\n"
                         "routine func_01_4040\n bank 01\n shape empty\n entries 4040\n"))
        << f.diags.text();
    // Bank 0: an empty routine has no key; a forwarding entry keys itself, at a held
    // address or where no routine holds an instruction.
    EXPECT_EQ(f.at(0x0300, 0), "fallback 1 0");
    EXPECT_EQ(f.at(0x0201, 0), "func_0201");
    EXPECT_EQ(f.at(0x0204, 0), "func_0204");
    EXPECT_EQ(f.at(0x0202, 0), "func_0200");
    // Banks 1-3: every entry address is a key, also without an instruction.
    EXPECT_EQ(f.at(0x4040, 1), "func_01_4040");
    EXPECT_EQ(f.at(0x4040, 2), "fallback 2 1");
    EXPECT_EQ(f.at(0x4041, 1), "fallback 1 0");
}

TEST(DispatchKeys, RstTwentyEightReturnAndAnUnheldUndefinedOpcodeHaveNoKey) {
    Fixture f;
    f.put(0, 0x0400, {0x3E, 0x01, 0xEF, 0x10, 0x04});     // LD A,1; RST 28; table bytes
    f.put(1, 0x4050, {0x28, 0x02, 0xD3, 0x00, 0xC9});     // JR Z,4054; D3 (undefined); -; RET
    ASSERT_TRUE(f.derive("file t\n"
                         "routine func_0400\n bank 00\n property direct\n entries 0400\n pieces 0400-0402\n"
                         "routine func_01_4050\n bank 01\n property direct\n entries 4050\n pieces 4050-4051 4054-4054\n"))
        << f.diags.text();
    EXPECT_EQ(f.at(0x0402, 0), "func_0400");
    EXPECT_EQ(f.at(0x0403, 0), "fallback 1 0");
    EXPECT_EQ(f.at(0x4052, 1), "fallback 1 0");  // the not-taken path runs into it
    EXPECT_EQ(f.at(0x4054, 1), "func_01_4050");
}

TEST(DispatchKeys, KeylessSitesAreLeftOutOfKeysAndWalksAndExplicitKeysRename) {
    Fixture f;
    // 0500 NOP; 0501 D3 (no code of its own, shares 0502's); 0502 NOP (entry); 0503 NOP; 0504 RET.
    f.put(0, 0x0500, {0x00, 0xD3, 0x00, 0x00, 0xC9});
    ASSERT_TRUE(f.derive("file t\n"
                         "routine body_0500\n bank 00\n property direct\n entries 0500 0502\n pieces 0500-0504\n"
                         " site 0501 undefined no-code 0502\n site 0501 keyless\n site 0504 key func_0500\n"))
        << f.diags.text();
    EXPECT_EQ(f.at(0x0500, 0), "func_0500");
    EXPECT_EQ(f.at(0x0501, 0), "fallback 1 0");
    EXPECT_EQ(f.at(0x0502, 0), "func_0502");
    EXPECT_EQ(f.at(0x0503, 0), "func_0502");
    EXPECT_EQ(f.at(0x0504, 0), "func_0500");
    EXPECT_EQ(f.at(0x0500, 1), "fallback 2 1");
    EXPECT_TRUE(f.tables.unkeyed.empty());
}

TEST(DispatchKeys, AKeylessSiteCutsTheOnlyPathAndLeavesTheRestUnkeyed) {
    Fixture f;
    f.put(0, 0x0500, {0x00, 0xD3, 0x00, 0xC9});
    ASSERT_TRUE(f.derive("file t\n"
                         "routine body_0500\n bank 00\n property direct\n entries 0500\n pieces 0500-0503\n"
                         " site 0501 undefined no-code 0502\n site 0501 keyless\n"))
        << f.diags.text();
    EXPECT_EQ(f.at(0x0502, 0), "fallback 1 0");
    ASSERT_EQ(f.tables.unkeyed.size(), 2u);
    EXPECT_EQ(f.tables.unkeyed[0].routine, "body_0500");
}

TEST(DispatchKeys, AnExplicitKeyToAnUnknownFunctionIsAnError) {
    Fixture f;
    f.put(0, 0x0500, {0x00, 0xC9});
    EXPECT_FALSE(f.derive("file t\nroutine func_0500\n bank 00\n property direct\n entries 0500\n pieces 0500-0501\n"
                          " site 0501 key func_9999\n"));
    EXPECT_NE(f.diags.text().find("t.manifest:7: error: key of 00:0501 names func_9999, which no manifest defines"),
              std::string::npos)
        << f.diags.text();
}

}  // namespace
