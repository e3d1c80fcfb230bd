// Clock-chip counters holding values the guest cannot write (a clock file or a
// savestate can carry them): every counter at or past its limit rolls over.
#include <gtest/gtest.h>

#include "core/timer.h"
#include "scheduler_fixture.h"

using namespace pztest;

namespace {

class ReviewRtcTest : public CoreFlagsTest {};

ContextPtr clock_cartridge() {
    CartridgeSpec spec;
    spec.type = 0x10;
    spec.ram_code = 0x02;
    spec.rom_size = 0x8000;
    Cartridge cart(spec);
    return make_context(Variant::Mono, &cart.bytes());
}

}  // namespace

TEST_F(ReviewRtcTest, CountersAtTheTopOfTheByteStillCarry) {
    struct Case {
        const char* name;
        u8 s, m, h;
        u8 want_s, want_m, want_h, want_dl;
    } cases[] = {
        // 255 + 1 is past 60 (or 24): the counter clears and the next one moves on.
        {"seconds", 255, 10, 5, 0, 11, 5, 0},
        {"minutes", 59, 255, 5, 0, 0, 6, 0},
        {"hours", 59, 59, 255, 0, 0, 0, 1},
        // Values past the limit but below 255 behave the same way.
        {"seconds_past_limit", 70, 10, 5, 0, 11, 5, 0},
    };
    for (const Case& k : cases) {
        auto ctx = clock_cartridge();
        PZContext* c = ctx.get();
        c->rtc = {};
        c->rtc.active = 1;
        c->rtc.s = k.s;
        c->rtc.m = k.m;
        c->rtc.h = k.h;
        pz_rtc_tick(c, 0x400000);
        EXPECT_EQ(int(c->rtc.s), int(k.want_s)) << k.name;
        EXPECT_EQ(int(c->rtc.m), int(k.want_m)) << k.name;
        EXPECT_EQ(int(c->rtc.h), int(k.want_h)) << k.name;
        EXPECT_EQ(int(c->rtc.dl), int(k.want_dl)) << k.name;
    }
}
