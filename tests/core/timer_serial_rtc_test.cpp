// Serial transfers with nothing attached and the cartridge clock chip.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/scheduler.h"
#include "core/timer.h"
#include "scheduler_fixture.h"

using namespace pztest;

namespace {

class SerialTest : public CoreFlagsTest {
protected:
    // Static because the serial callback is a plain function taking only the context and the byte,
    // so it can only record into shared storage; SetUp clears it for each test.
    static std::vector<int> sent;
    static void record(PZContext*, u8 byte) { sent.push_back(byte); }
    void SetUp() override {
        CoreFlagsTest::SetUp();
        sent.clear();
    }
};
std::vector<int> SerialTest::sent;

}  // namespace

TEST_F(SerialTest, CompletionTimesAndValuesLeft) {
    struct Case {
        Variant v;
        u8 sc;
        bool double_speed;
        // The cycle counts are CPU cycles given to pz_tick; zero stands for a transfer that never
        // completes.
        u32 cpu_cycles;  // 0: never completes
        u8 sc_after;
    } cases[] = {
        {Variant::Mono, 0x81, false, 4096, 0x7F},
        {Variant::Mono, 0x83, false, 4096, 0x7F},          // no fast clock on this model
        {Variant::ColourNative, 0x81, false, 4096, 0x7D},
        {Variant::ColourNative, 0x83, false, 128, 0x7F},
        {Variant::ColourNative, 0x83, true, 128, 0x7F},    // CPU cycles: 64 system cycles
        {Variant::ColourCompat, 0x83, false, 4096, 0x7F},
        {Variant::Mono, 0x80, false, 0, 0xFE},             // external clock: never
    };
    for (const Case& k : cases) {
        sent.clear();
        auto ctx = make_context(k.v);
        PZContext* c = ctx.get();
        PZPlatformCallbacks cb{};
        cb.serial_byte_out = record;
        pz_set_platform_callbacks(c, &cb);
        c->ryx_double_speed = k.double_speed ? 1 : 0;
        c->io[0x0F] = 0;
        pz_write8(c, 0xFF01, 0x42);
        pz_write8(c, 0xFF02, k.sc);
        // A transfer that never completes is watched for 10000 cycles.
        const u32 limit = k.cpu_cycles ? k.cpu_cycles : 10000;
        // One cycle short of completion, no serial interrupt (IF bit 0x08) and no byte out may be
        // seen yet.
        pz_tick(c, limit - 1);
        EXPECT_EQ(c->io[0x0F] & 0x08, 0);
        EXPECT_TRUE(sent.empty());
        pz_tick(c, 1);
        if (k.cpu_cycles) {
            EXPECT_EQ(c->serial.active, 0) << int(k.v) << " " << int(k.sc);
            // With nothing attached, the byte shifted in is 0xFF, and SC reads back with the
            // model's fixed bits: 0x7D only for the colour model started with 0x81.
            EXPECT_EQ(pz_read8(c, 0xFF01), 0xFF);
            EXPECT_EQ(pz_read8(c, 0xFF02), k.sc_after);
            EXPECT_EQ(c->io[0x0F] & 0x08, 0x08);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], 0x42);
        } else {
            // An external-clock transfer leaves serial.active at 0, keeps SB at 0x42 and reads SC
            // as 0xFE.
            EXPECT_EQ(c->serial.active, 0);
            EXPECT_EQ(pz_read8(c, 0xFF01), 0x42);
            EXPECT_EQ(pz_read8(c, 0xFF02), k.sc_after);
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(SerialTest, DisabledSerialNeverCompletes) {
    PZConfig cfg = variant_config(Variant::Mono);
    cfg.serial_enabled = 0;
    ContextPtr ctx(pz_context_create(&cfg));
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF01, 0x42);
    pz_write8(c, 0xFF02, 0x81);
    // With serial disabled, the SC write is not stored: io[0x02] stays 0xFF, and SB is never
    // replaced.
    EXPECT_EQ(c->io[0x02], 0xFF);
    pz_tick(c, 10000);
    EXPECT_EQ(c->io[0x01], 0x42);
    EXPECT_EQ(c->io[0x02], 0xFF);
}

TEST_F(SerialTest, NewControlWriteAbandonsTransfer) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->io[0x0F] = 0;
    pz_write8(c, 0xFF01, 0x42);
    pz_write8(c, 0xFF02, 0x81);
    pz_tick(c, 4000);
    // The write comes 4000 cycles into the first transfer. The 4095 + 1 cycles after it show that
    // the count starts over from 4096, not from the 96 that were left.
    pz_write8(c, 0xFF02, 0x81);  // restarts the full time
    pz_tick(c, 4095);
    EXPECT_EQ(c->serial.active, 1);
    pz_tick(c, 1);
    EXPECT_EQ(c->serial.active, 0);
    EXPECT_EQ(c->io[0x0F] & 0x08, 0x08);
}

TEST_F(SerialTest, WithoutCallbackCompletesSilently) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF02, 0x81);
    // pz_serial_tick is driven directly; with no callback set, the byte is dropped but the
    // transfer still finishes and SB becomes 0xFF.
    pz_serial_tick(c, 4096);
    EXPECT_EQ(c->serial.active, 0);
    EXPECT_EQ(c->io[0x01], 0xFF);
}

namespace {

class RtcTest : public CoreFlagsTest {};

// The clock tests build a monochrome context around a cartridge of the given type, with RAM code
// 0x02.
ContextPtr clock_context(u8 type, u32 rom_size = 0x8000) {
    CartridgeSpec spec;
    spec.type = type;
    spec.ram_code = 0x02;
    spec.rom_size = rom_size;
    Cartridge cart(spec);
    return make_context(Variant::Mono, &cart.bytes());
}

}  // namespace

TEST_F(RtcTest, RollOverAtDay511SetsCarry) {
    auto ctx = clock_context(0x10);
    PZContext* c = ctx.get();
    c->rtc = {};
    c->rtc.active = 1;
    c->rtc.s = 59;
    c->rtc.m = 59;
    c->rtc.h = 23;
    c->rtc.dl = 0xFF;
    c->rtc.dh = 0x01;
    // 8 system cycles before the second ends: the first 4-cycle tick leaves seconds at 59, and the
    // second reaches 0x400000. That rolls seconds, minutes, hours and day 0x1FF to zero, sets dh
    // to 0x80 and restarts last_time at 0.
    c->rtc.last_time = 0x400000 - 8;
    pz_tick(c, 4);
    EXPECT_EQ(c->rtc.s, 59);
    pz_tick(c, 4);
    EXPECT_EQ(c->rtc.s, 0);
    EXPECT_EQ(c->rtc.m, 0);
    EXPECT_EQ(c->rtc.h, 0);
    EXPECT_EQ(c->rtc.dl, 0);
    EXPECT_EQ(c->rtc.dh, 0x80);
    EXPECT_EQ(c->rtc.last_time, 0u);
}

TEST_F(RtcTest, DayCounterCarriesIntoBitEight) {
    auto ctx = clock_context(0x0F);
    PZContext* c = ctx.get();
    c->rtc = {};
    c->rtc.active = 1;
    c->rtc.s = 59;
    c->rtc.m = 59;
    c->rtc.h = 23;
    c->rtc.dl = 0xFF;
    // dl 0xFF overflows into bit 0 of dh, and bit 7 is kept, so dh goes from 0x80 to 0x81.
    c->rtc.dh = 0x80;  // an earlier carry stays
    pz_rtc_tick(c, 0x400000);
    EXPECT_EQ(c->rtc.dl, 0x00);
    EXPECT_EQ(c->rtc.dh, 0x81);
}

TEST_F(RtcTest, RunsOnSystemCyclesAndManySecondsInOneTick) {
    auto ctx = clock_context(0x10);
    PZContext* c = ctx.get();
    c->rtc = {};
    c->rtc.active = 1;
    // Three whole seconds are taken in one call, and the 5 leftover cycles stay in last_time.
    pz_rtc_tick(c, 0x400000u * 3 + 5);
    EXPECT_EQ(c->rtc.s, 3);
    EXPECT_EQ(c->rtc.last_time, 5u);
}

TEST_F(RtcTest, HaltBitStopsTheClock) {
    auto ctx = clock_context(0x10);
    PZContext* c = ctx.get();
    // Through the mapper, as the guest halts it.
    pz_write8(c, 0x0000, 0x0A);
    pz_write8(c, 0x4000, 0x0C);
    pz_write8(c, 0xA000, 0x40);
    ASSERT_EQ(c->rtc.active, 0);
    const PZRtcState before = c->rtc;
    pz_rtc_tick(c, 0x400000u * 2);
    EXPECT_EQ(c->rtc.s, before.s);
    EXPECT_EQ(c->rtc.last_time, before.last_time);
}

TEST_F(RtcTest, OnlyClockCartridgesWithAHeader) {
    struct Case {
        u8 type;
        u32 size;
    } cases[] = {{0x03, 0x8000}, {0x13, 0x8000}, {0x00, 0x8000}};
    for (const Case& k : cases) {
        auto ctx = clock_context(k.type, k.size);
        PZContext* c = ctx.get();
        c->rtc.active = 1;
        pz_rtc_tick(c, 0x400000u * 2);
        EXPECT_EQ(c->rtc.s, 0) << int(k.type);
        EXPECT_EQ(c->rtc.last_time, 0u);
    }
    // A ROM too short for the type byte.
    auto ctx = make_context(Variant::Mono);
    // Every byte is 0x10, the clock type used above, so only the ROM's length keeps the clock from
    // running.
    std::vector<u8> tiny(0x100, 0x10);
    pz_context_load_rom(ctx.get(), tiny.data(), tiny.size());
    ctx->rtc.active = 1;
    pz_rtc_tick(ctx.get(), 0x400000u * 2);
    EXPECT_EQ(ctx->rtc.s, 0);
}

TEST_F(RtcTest, BenchmarkPathsDoNotRunTheClock) {
    auto ctx = clock_context(0x10);
    PZContext* c = ctx.get();
    c->rtc = {};
    c->rtc.active = 1;
    tevo_benchmark_fast_tick_enabled = 1;
    // Neither the fast path (4 cycles) nor the reduced path (100 cycles) steps the clock, so
    // last_time stays 0.
    pz_tick(c, 4);
    pz_tick(c, 100);
    EXPECT_EQ(c->rtc.last_time, 0u);
    tevo_benchmark_fast_tick_enabled = 0;
    pz_tick(c, 4);
    EXPECT_EQ(c->rtc.last_time, 4u);
}
