// Battery RAM and clock persistence through the platform callbacks.
#include <cinttypes>

#include "state/persistence.h"
#include "state_test_util.h"

using namespace statetest;

namespace {

// The default title "TEST" is the name the legacy fallback tries after the save id.
std::vector<u8> cart(u8 type, u8 ram_code, const std::string& title = "TEST") {
    pztest::CartridgeSpec spec;
    spec.type = type;
    spec.ram_code = ram_code;
    spec.title = title;
    return pztest::Cartridge(spec).bytes();
}

struct RtcRegs {
    u8 s = 0, m = 0, h = 0, dl = 0, dh = 0;
};

// Builds a 40-byte record: u32 magic at 0, u32 version at 4, u64 saved time at 8, u64 last time at
// 16, and 11 register bytes from 24. Bytes 35 to 39 stay zero.
std::vector<u8> rtc_record(u32 version, u64 saved_time, u64 last_time, RtcRegs r,
                           u32 magic = PZ_RTC_PERSISTENCE_MAGIC) {
    std::vector<u8> rec(40, 0);
    put_u32(rec, 0, magic);
    put_u32(rec, 4, version);
    put_u64(rec, 8, saved_time);
    put_u64(rec, 16, last_time);
    // The five clock registers come first, then six fixed bytes that the decode test partly checks
    // after decoding.
    const u8 regs[11] = {r.s, r.m, r.h, r.dl, r.dh, 1, 2, 3, 4, 5, 1};
    std::memcpy(rec.data() + 24, regs, sizeof(regs));
    return rec;
}

class PersistenceTest : public ::testing::Test {
protected:
    // The fake store is cleared before and after each test so files and recorded loads never carry
    // over.
    void SetUp() override { reset_store(); }
    void TearDown() override { reset_store(); }

    // A context with the fake platform installed and the save id the program entry uses.
    ContextPtr boot(const std::vector<u8>& rom, const char* save_id = "varnolt", PZConfig config = make_config()) {
        // The save id is set before the ROM load and the callbacks are installed before it, so the
        // load looks up files under this id.
        ContextPtr ctx(pz_context_create(&config));
        pz_context_set_save_id(ctx.get(), save_id);
        PZPlatformCallbacks cb = fake_callbacks();
        pz_set_platform_callbacks(ctx.get(), &cb);
        pz_context_load_rom(ctx.get(), rom.data(), rom.size());
        return ctx;
    }

    // Gives a fixed Unix time, used both to advance a loaded clock and as the saved time in new
    // records.
    static PZConfig clock_at(u64 unix_time) {
        PZConfig config = make_config();
        config.has_rtc_unix_time = 1;
        config.rtc_unix_time = unix_time;
        return config;
    }
};

TEST_F(PersistenceTest, RomTitleTable) {
    struct Case {
        const char* name;
        // Written at 0x134, then the image is cut to rom_size. At 0x143 bytes it still holds all
        // five title bytes yet yields UNKNOWN_GAME.
        std::vector<u8> title_bytes;  // written at 0x134
        size_t rom_size;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"plain", {'H', 'E', 'L', 'L', 'O'}, 0x8000, "HELLO"},
        {"control byte ends it", {'A', 'B', 0x01, 'C', 'D'}, 0x8000, "AB"},
        {"all zero", std::vector<u8>(16, 0x00), 0x8000, "UNKNOWN_GAME"},
        {"all 0xFF", std::vector<u8>(16, 0xFF), 0x8000, "UNKNOWN_GAME"},
        {"sixteen characters", std::vector<u8>(16, 'Q'), 0x8000, "QQQQQQQQQQQQQQQQ"},
        {"image too short", {'S', 'H', 'O', 'R', 'T'}, 0x143, "UNKNOWN_GAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> rom(0x8000, 0);
        std::copy(c.title_bytes.begin(), c.title_bytes.end(), rom.begin() + 0x134);
        rom.resize(c.rom_size);
        PZConfig config = make_config();
        ContextPtr ctx(pz_context_create(&config));
        pz_context_load_rom(ctx.get(), rom.data(), rom.size());
        char title[17];
        // The 'x' fill makes the check on title[16] prove a terminator is written, even for a
        // 16-character title.
        std::memset(title, 'x', sizeof(title));
        pz_context_get_rom_title(ctx.get(), title);
        EXPECT_STREQ(title, c.expected);
        EXPECT_EQ(title[16], '\0');
    }
}

TEST_F(PersistenceTest, SaveIdFallsBackToTitleAndIsCutTo63) {
    PZConfig config = make_config();
    ContextPtr ctx(pz_context_create(&config));
    std::vector<u8> rom = cart(0x03, 2, "KAVRO");
    pz_context_load_rom(ctx.get(), rom.data(), rom.size());

    char id[64];
    pz_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "KAVRO");
    // The check compares the save id against the given title string; an id derived from the title
    // does not differ.
    EXPECT_FALSE(pz_save_id_differs_from_legacy_title(ctx.get(), "KAVRO"));
    EXPECT_TRUE(pz_save_id_differs_from_legacy_title(ctx.get(), "varnolt"));

    const std::string long_id(100, 'k');
    pz_context_set_save_id(ctx.get(), long_id.c_str());
    pz_context_get_save_id(ctx.get(), id);
    // 100 characters are cut to 63, which fits the 64-byte buffer with its NUL.
    EXPECT_EQ(std::string(id), std::string(63, 'k'));

    // An empty id clears the explicit one, so the title is used again.
    pz_context_set_save_id(ctx.get(), "");
    pz_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "KAVRO");
    pz_context_set_save_id(nullptr, "ignored");  // no crash
}

TEST_F(PersistenceTest, BatteryLoadUnderSaveIdThenTitle) {
    std::vector<u8> sav(0x2000, 0x5A);
    struct Case {
        const char* name;
        const char* save_id;
        const char* stored_under;
        std::vector<std::string> expected_loads;
        const char* expected_line;  // nullptr: nothing loaded
    };
    // loads records each file name asked of the store, in order. An empty id, or an id equal to
    // the title, gives only the title attempt.
    const std::vector<Case> cases = {
        {"under the save id", "varnolt", "varnolt.sav", {"varnolt.sav"}, "[TEVO] Loaded battery RAM for 'varnolt'\n"},
        {"retry under the title", "varnolt", "TEST.sav", {"varnolt.sav", "TEST.sav"},
         "[TEVO] Loaded battery RAM for 'TEST' via legacy title fallback\n"},
        {"empty save id: one attempt", "", "varnolt.sav", {"TEST.sav"}, nullptr},
        {"save id equal to title: one attempt", "TEST", "other.sav", {"TEST.sav"}, nullptr},
        {"missing everywhere", "varnolt", "other.sav", {"varnolt.sav", "TEST.sav"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_store();
        store().files[c.stored_under] = sav;
        testing::internal::CaptureStdout();
        ContextPtr ctx = boot(cart(0x03, 2), c.save_id);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(store().loads, c.expected_loads);
        if (c.expected_line) {
            EXPECT_NE(out.find(c.expected_line), std::string::npos) << out;
            EXPECT_EQ(ctx->eram[0], 0x5A);
            EXPECT_EQ(ctx->eram[0x1FFF], 0x5A);
        } else {
            EXPECT_EQ(out.find("Loaded battery"), std::string::npos) << out;
            EXPECT_EQ(ctx->eram[0], 0);
        }
        // A file that is merely absent is not a rejection.
        EXPECT_EQ(ctx->persistence_rejected, 0);
        // With no save callback, the save when the context is destroyed writes nothing.
        ctx->callbacks.save_battery_ram = nullptr;  // keep the store as it is
    }
}

TEST_F(PersistenceTest, BatteryLoadNeedsBatteryTypeAndRam) {
    store().files["varnolt.sav"] = std::vector<u8>(0x8000, 1);
    // Neither a RAM cartridge without battery nor a battery type without RAM asks the store for
    // anything.
    ContextPtr plain = boot(cart(0x01, 3));  // RAM without battery
    EXPECT_TRUE(store().loads.empty());
    ContextPtr no_ram = boot(cart(0x03, 0));
    EXPECT_TRUE(store().loads.empty());
}

TEST_F(PersistenceTest, WrongSizeBatteryFileStillTriesTitleAndLatches) {
    // 100 bytes is not the cartridge RAM size, so this file is rejected. That sets
    // persistence_rejected, yet the title file is still tried and loaded.
    store().files["varnolt.sav"] = std::vector<u8>(100, 1);
    store().files["TEST.sav"] = std::vector<u8>(0x2000, 7);
    testing::internal::CaptureStdout();
    ContextPtr ctx = boot(cart(0x03, 2));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->eram[5], 7);
    EXPECT_EQ(ctx->persistence_rejected, 1);
    EXPECT_NE(out.find("via legacy title fallback"), std::string::npos);
}

TEST_F(PersistenceTest, DecodeTable) {
    RtcRegs regs{10, 20, 5, 0x34, 0x01};
    struct Case {
        const char* name;
        std::vector<u8> record;
        bool accepted;
        u32 version;
    };
    // Only versions 1 and 2 decode, and a byte-swapped magic is refused.
    const std::vector<Case> cases = {
        {"version 1", rtc_record(1, 1000, 0x1234, regs), true, 1},
        {"version 2", rtc_record(2, 1000, 0x1234, regs), true, 2},
        {"version 3", rtc_record(3, 1000, 0x1234, regs), false, 0},
        {"version 0", rtc_record(0, 1000, 0x1234, regs), false, 0},
        {"byte-swapped magic", rtc_record(2, 1000, 0x1234, regs, 0x43545250u), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PZRtcPersistence out;
        // 0xEE and 0xDEAD fills show that a refused record writes neither output.
        std::memset(&out, 0xEE, sizeof(out));
        u32 version = 0xDEAD;
        EXPECT_EQ(tevo_decode_rtc_persistence(c.record.data(), &out, &version), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(out.saved_unix_time, 1000u);
            EXPECT_EQ(out.last_time, 0x1234u);
            EXPECT_EQ(out.s, 10);
            EXPECT_EQ(out.h, 5);
            EXPECT_EQ(out.dh, 1);
            EXPECT_EQ(out.latch_state, 1);
            EXPECT_EQ(out.reserved[4], 0);
        } else {
            EXPECT_EQ(version, 0xDEADu);
            EXPECT_EQ(out.s, 0xEE);  // untouched
        }
    }
    // The file begins with the magic's letters in reverse order.
    std::vector<u8> rec = rtc_record(2, 0, 0, {});
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "CTRP");
    // All-null arguments return false.
    EXPECT_FALSE(tevo_decode_rtc_persistence(nullptr, nullptr, nullptr));
}

TEST_F(PersistenceTest, RejectedClockLatchesAndSuppressesSave) {
    // 0 selects a record with version 3, and 1 a record with a foreign magic; both take the same
    // rejection path.
    for (u32 magic_or_version : {0u, 1u}) {
        SCOPED_TRACE(magic_or_version ? "bad magic" : "version 3");
        reset_store();
        store().files["varnolt.rtc"] = magic_or_version ? rtc_record(2, 0, 0, {1, 2, 3, 4, 0}, 0x11223344u)
                                                        : rtc_record(3, 0, 0, {1, 2, 3, 4, 0});
        testing::internal::CaptureStderr();
        ContextPtr ctx = boot(cart(0x10, 2));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_NE(err.find("[TEVO] Rejected RTC data for 'varnolt': unsupported magic or version; automatic "
                           "persistence overwrite suppressed\n"),
                  std::string::npos);
        // A rejected record leaves the clock as the ROM load set it.
        EXPECT_EQ(ctx->rtc.s, 0);  // the clock keeps its values
        EXPECT_EQ(ctx->rtc.active, 1);

        testing::internal::CaptureStderr();
        // Destroying the context runs the automatic save, which the rejection suppresses, so the
        // store records no saves.
        ctx.reset();
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Automatic persistence save suppressed"), std::string::npos);
        EXPECT_TRUE(store().saves.empty());
    }
}

TEST_F(PersistenceTest, ClockLoadAppliesAndAdvances) {
    struct Case {
        const char* name;
        std::vector<u8> record;
        u64 now;
        RtcRegs expected;
        u8 expected_active;
        u64 expected_last_time;
    };
    // The advance is now minus saved time. Day 511 (dl 0xFF, dh bit 0) plus one second from
    // 23:59:59 wraps to day 0 with carry 0x80. Bit 0x40 set means no advance and active 0.
    // last_time keeps only 0x123 of 0xFFC00123. A saved time of 0, or one later than now, advances
    // nothing. 90000 seconds move day 7 hour 0 to day 8 hour 1.
    const std::vector<Case> cases = {
        {"day 511 rolls over with the carry", rtc_record(2, 1000, 5, {59, 59, 23, 0xFF, 0x01}), 1001,
         {0, 0, 0, 0x00, 0x80}, 1, 5},
        {"halted clock is not advanced", rtc_record(2, 1000, 5, {59, 59, 23, 0xFF, 0x41}), 5000,
         {59, 59, 23, 0xFF, 0x41}, 0, 5},
        {"last_time keeps its low 22 bits", rtc_record(2, 1000, 0xFFC00123ull, {1, 2, 3, 4, 0}), 1000,
         {1, 2, 3, 4, 0}, 1, 0x123},
        {"no saved time: no advance", rtc_record(1, 0, 0, {1, 2, 3, 4, 0}), 9999, {1, 2, 3, 4, 0}, 1, 0},
        {"clock behind the record: no advance", rtc_record(2, 5000, 0, {1, 2, 3, 4, 0}), 1000,
         {1, 2, 3, 4, 0}, 1, 0},
        {"one day and one hour", rtc_record(2, 100, 0, {0, 0, 0, 7, 0}), 100 + 86400 + 3600,
         {0, 0, 1, 8, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_store();
        store().files["varnolt.rtc"] = c.record;
        testing::internal::CaptureStdout();
        ContextPtr ctx = boot(cart(0x10, 2), "varnolt", clock_at(c.now));
        std::string out = testing::internal::GetCapturedStdout();
        // The version is read back from the record to build the expected log line.
        const u32 version = get_u32(c.record, 4);
        char line[128];
        std::snprintf(line, sizeof(line), "[TEVO] Loaded RTC data for 'varnolt' (serialization v%u)\n", version);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(ctx->rtc.s, c.expected.s);
        EXPECT_EQ(ctx->rtc.m, c.expected.m);
        EXPECT_EQ(ctx->rtc.h, c.expected.h);
        EXPECT_EQ(ctx->rtc.dl, c.expected.dl);
        EXPECT_EQ(ctx->rtc.dh, c.expected.dh);
        EXPECT_EQ(ctx->rtc.active, c.expected_active);
        EXPECT_EQ(ctx->rtc.last_time, c.expected_last_time);
        EXPECT_EQ(ctx->persistence_rejected, 0);
        ctx->callbacks.save_battery_ram = nullptr;
    }
}

TEST_F(PersistenceTest, ClockLoadRetriesUnderTitle) {
    // Only the title file exists, so the clock is found on the second attempt.
    store().files["TEST.rtc"] = rtc_record(2, 0, 0, {9, 8, 7, 6, 0});
    testing::internal::CaptureStdout();
    ContextPtr ctx = boot(cart(0x10, 2));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->rtc.s, 9);
    EXPECT_EQ(ctx->rtc.dl, 6);
    EXPECT_NE(out.find("[TEVO] Loaded RTC data for 'TEST' via legacy title fallback\n"), std::string::npos);
    ctx->callbacks.save_battery_ram = nullptr;
}

// The ROM load attempts nothing without cartridge RAM; installing the callbacks after
// the ROM does, and the clock needs no cartridge RAM.
ContextPtr install_after_rom(const std::vector<u8>& rom, const PZConfig& config) {
    ContextPtr ctx(pz_context_create(&config));
    pz_context_set_save_id(ctx.get(), "varnolt");
    pz_context_load_rom(ctx.get(), rom.data(), rom.size());
    PZPlatformCallbacks cb = fake_callbacks();
    pz_set_platform_callbacks(ctx.get(), &cb);
    return ctx;
}

// Type 0x0F without RAM still loads the clock once callbacks are installed.
TEST_F(PersistenceTest, ClockLoadWithoutCartridgeRamAndIgnoreSwitch) {
    store().files["varnolt.rtc"] = rtc_record(2, 0, 0, {9, 8, 7, 6, 0});
    testing::internal::CaptureStdout();
    ContextPtr ctx = install_after_rom(cart(0x0F, 0), make_config());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->rtc.s, 9);
    EXPECT_NE(out.find("[TEVO] Loaded RTC data for 'varnolt' (serialization v2)\n"), std::string::npos);

    reset_store();
    store().files["varnolt.rtc"] = rtc_record(2, 0, 0, {9, 8, 7, 6, 0});
    PZConfig config = make_config();
    // With this switch nothing is read: the store records no loads and the clock keeps its reset
    // seconds.
    config.ignore_rtc_persistence = 1;
    testing::internal::CaptureStdout();
    ContextPtr ignored = install_after_rom(cart(0x0F, 0), config);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TEVO] RTC persistence load explicitly ignored\n"), std::string::npos);
    EXPECT_EQ(ignored->rtc.s, 0);
    EXPECT_TRUE(store().loads.empty());
}

TEST_F(PersistenceTest, AdvanceSecondsCarriesAnyAmount) {
    PZConfig config = make_config();
    ContextPtr ctx(pz_context_create(&config));
    struct Case {
        RtcRegs start;
        u64 seconds;
        RtcRegs expected;
    };
    // Traces: 30 + 45 s gives 75 s, which is 1 min 15 s. Day 0xFF plus one day gives day 256, so
    // dl 0 and dh bit 0 set. Day 511 plus two days wraps to day 1 with carry kept. For the
    // out-of-range case, 63 + 1 s gives s 4 with a carry, m 64 becomes 4 with a carry, h 32
    // becomes 8 with a day carry, so the day is 1.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0}},
        {{30, 0, 0, 0, 0}, 45, {15, 1, 0, 0, 0}},
        {{0, 0, 0, 0xFF, 0x00}, 86400, {0, 0, 0, 0x00, 0x01}},
        {{0, 0, 0, 0xFF, 0x81}, 86400 * 2, {0, 0, 0, 0x01, 0x80}},  // carry stays set
        // Largest count: every step splits so nothing wraps. 2^64-1 s = 213503982334601 days
        // 7 h 0 min 15 s.
        {{0, 0, 0, 0, 0}, UINT64_MAX, {15, 0, 7, 213503982334601ull & 0xFF,
                                      static_cast<u8>(((213503982334601ull >> 8) & 1) | 0x80)}},
        // Registers above their ranges (written by the guest) still carry.
        {{63, 63, 31, 0, 0}, 1, {4, 4, 8, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ctx->rtc.s = c.start.s;
        ctx->rtc.m = c.start.m;
        ctx->rtc.h = c.start.h;
        ctx->rtc.dl = c.start.dl;
        ctx->rtc.dh = c.start.dh;
        // A stale latched value shows that a nonzero advance copies the new registers into the
        // latched set.
        ctx->rtc.latched_s = 0xAA;
        pz_rtc_advance_seconds(ctx.get(), c.seconds);
        EXPECT_EQ(ctx->rtc.s, c.expected.s);
        EXPECT_EQ(ctx->rtc.m, c.expected.m);
        EXPECT_EQ(ctx->rtc.h, c.expected.h);
        EXPECT_EQ(ctx->rtc.dl, c.expected.dl);
        EXPECT_EQ(ctx->rtc.dh, c.expected.dh);
        if (c.seconds) {
            EXPECT_EQ(ctx->rtc.latched_s, c.expected.s);
            EXPECT_EQ(ctx->rtc.latched_dh, c.expected.dh);
        }
    }
}

TEST_F(PersistenceTest, SaveMatrixByTypeAndRamCode) {
    struct Case {
        u8 type;
        u8 ram_code;
        size_t sav_size;  // 0: no .sav
        bool rtc;
        bool result;
    };
    // The .sav size follows the RAM: 0x2000, 0x8000, or 512 bytes for type 0x06. Only the clock
    // cartridge with RAM also writes a 40-byte .rtc. With nothing to save, the result is false.
    const std::vector<Case> cases = {
        {0x10, 2, 0x2000, true, true},   // clock with RAM: both files
        {0x0F, 0, 0, false, false},      // clock without RAM: neither
        {0x03, 2, 0x2000, false, true},  // battery RAM only
        {0x13, 3, 0x8000, false, true},
        {0x06, 0, 0x200, false, true},   // built-in 512-byte RAM
        {0x00, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " ram " << int(c.ram_code));
        reset_store();
        testing::internal::CaptureStdout();
        {
            ContextPtr ctx = boot(cart(c.type, c.ram_code));
            // The marker byte is checked as the first byte of the saved file.
            if (ctx->eram) ctx->eram[0] = 0x42;
            EXPECT_EQ(pz_context_save_ram(ctx.get()), c.result);
            ctx->callbacks.save_battery_ram = nullptr;  // the test saved already
        }
        std::string out = testing::internal::GetCapturedStdout();
        auto sav = store().files.find("varnolt.sav");
        if (c.sav_size) {
            ASSERT_NE(sav, store().files.end());
            EXPECT_EQ(sav->second.size(), c.sav_size);
            EXPECT_EQ(sav->second[0], 0x42);
            EXPECT_NE(out.find("[TEVO] Saved battery RAM for 'varnolt'\n"), std::string::npos);
        } else {
            EXPECT_EQ(sav, store().files.end());
        }
        auto rtc = store().files.find("varnolt.rtc");
        EXPECT_EQ(rtc != store().files.end(), c.rtc);
        if (c.rtc) {
            EXPECT_EQ(rtc->second.size(), 40u);
            EXPECT_NE(out.find("[TEVO] Saved RTC data for 'varnolt' (serialization v2)\n"), std::string::npos);
        }
    }
}

TEST_F(PersistenceTest, AutomaticSaveAtDestroyAndFailures) {
    {
        ContextPtr ctx = boot(cart(0x10, 2), "varnolt", clock_at(777));
        ctx->rtc.s = 12;
        ctx->rtc.last_time = 0x1234;
        testing::internal::CaptureStdout();
        ctx.reset();
        testing::internal::GetCapturedStdout();
    }
    ASSERT_EQ(store().files.count("varnolt.rtc"), 1u);
    // The record was written by the automatic save when the context was destroyed.
    const std::vector<u8>& rec = store().files["varnolt.rtc"];
    PZRtcPersistence decoded;
    u32 version = 0;
    ASSERT_TRUE(tevo_decode_rtc_persistence(rec.data(), &decoded, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(decoded.saved_unix_time, 777u);  // the override, so a reload advances nothing
    EXPECT_EQ(decoded.last_time, 0x1234u);
    EXPECT_EQ(decoded.s, 12);

    {
        ContextPtr again = boot(cart(0x10, 2), "varnolt", clock_at(777));
        // Same clock time as the save, so the reload shows the saved 12 seconds unadvanced.
        EXPECT_EQ(again->rtc.s, 12);
        again->callbacks.save_battery_ram = nullptr;
    }

    // A failing callback: the failure lines and a false result.
    store().fail_saves = true;
    ContextPtr ctx = boot(cart(0x10, 2));
    testing::internal::CaptureStdout();
    // With the store failing, both saves report failure lines and the call returns false.
    EXPECT_FALSE(pz_context_save_ram(ctx.get()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TEVO] Failed to save battery RAM for 'varnolt'\n"), std::string::npos);
    EXPECT_NE(out.find("[TEVO] Failed to save RTC data for 'varnolt'\n"), std::string::npos);

    // The snapshot refuses a size other than the cartridge RAM's.
    std::vector<u8> wrong(10, 0);
    EXPECT_FALSE(pz_context_save_battery_snapshot(ctx.get(), wrong.data(), wrong.size()));
    ctx->callbacks.save_battery_ram = nullptr;
}

TEST_F(PersistenceTest, NegativeOverrideStoresZero) {
    // static_cast<u64>(-5) is 2^64 − 5. The record stores 0 for this override, which the test name
    // calls negative.
    ContextPtr ctx = boot(cart(0x10, 2), "varnolt", clock_at(static_cast<u64>(-5)));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pz_context_save_ram(ctx.get()));
    testing::internal::GetCapturedStdout();
    PZRtcPersistence decoded;
    ASSERT_TRUE(tevo_decode_rtc_persistence(store().files["varnolt.rtc"].data(), &decoded, nullptr));
    EXPECT_EQ(decoded.saved_unix_time, 0u);
    ctx->callbacks.save_battery_ram = nullptr;
}

}  // namespace
