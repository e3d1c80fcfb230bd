// The sound unit's savestate record: round trip, and records that must be refused.
#include <functional>

#include "apu_fixture.h"

using apu_test::Unit;

TEST(AudioState, SaveAndLoadRoundTripContinuesIdentically) {
    Unit original;
    apu_test::start_all_channels(original);
    original.step(123457);
    std::vector<u8> record(pz_audio_state_size());
    // Saving needs a buffer of exactly pz_audio_state_size() bytes.
    ASSERT_TRUE(pz_audio_save_state(original.apu(), record.data(), record.size()));
    // The saved record is the raw record, byte for byte.
    EXPECT_EQ(record, apu_test::bytes_of(original.apu()));

    Unit restored;
    // Matching the divider keeps the frame-sequencer edges aligned. The phase is 0 for both in
    // normal speed.
    restored.div = original.div;
    ASSERT_TRUE(pz_audio_load_state(restored.apu(), record.data(), record.size()));
    EXPECT_EQ(apu_test::bytes_of(restored.apu()), record);

    // Clearing the log leaves only samples produced after the load to compare.
    original.samples().clear();
    original.step(200000);
    restored.step(200000);
    EXPECT_EQ(apu_test::bytes_of(original.apu()), apu_test::bytes_of(restored.apu()));
    EXPECT_TRUE(original.samples() == restored.samples());
}

TEST(AudioState, BadSizesAndMissingBuffersAreRefused) {
    Unit u;
    std::vector<u8> record(256);
    // Sizes one byte short or long are refused, as are null buffers and null units.
    EXPECT_FALSE(pz_audio_save_state(u.apu(), record.data(), 191));
    EXPECT_FALSE(pz_audio_save_state(u.apu(), record.data(), 193));
    EXPECT_FALSE(pz_audio_save_state(u.apu(), nullptr, 192));
    EXPECT_FALSE(pz_audio_save_state(nullptr, record.data(), 192));
    ASSERT_TRUE(pz_audio_save_state(u.apu(), record.data(), 192));
    const std::vector<u8> before = apu_test::bytes_of(u.apu());
    EXPECT_FALSE(pz_audio_load_state(u.apu(), record.data(), 191));
    EXPECT_FALSE(pz_audio_load_state(u.apu(), record.data(), 256));
    EXPECT_FALSE(pz_audio_load_state(u.apu(), nullptr, 192));
    EXPECT_FALSE(pz_audio_load_state(nullptr, record.data(), 192));
    // Every refused load left the record untouched.
    EXPECT_EQ(apu_test::bytes_of(u.apu()), before);
}

TEST(AudioState, OutOfRangeFieldsAreRejectedWithoutChange) {
    struct Case {
        const char* name;
        std::function<void(PZAudioState&)> corrupt;
    };
    const Case cases[] = {
        {"ch1_position", [](PZAudioState& s) { s.ch1_position = 8; }},
        {"ch2_position", [](PZAudioState& s) { s.ch2_position = 0xFFFFFFFF; }},
        {"ch3_position", [](PZAudioState& s) { s.ch3_position = 32; }},
        {"frame_sequencer_step", [](PZAudioState& s) { s.frame_sequencer_step = 8; }},
        {"sample_accumulator", [](PZAudioState& s) { s.sample_accumulator = 0x400000; }},
        {"ch1_volume", [](PZAudioState& s) { s.ch1_volume = 16; }},
        {"ch2_volume", [](PZAudioState& s) { s.ch2_volume = -1; }},
        {"ch4_volume", [](PZAudioState& s) { s.ch4_volume = 0x7FFFFFFF; }},
        {"ch1_timer", [](PZAudioState& s) { s.ch1_timer = 8192; }},
        {"ch2_timer", [](PZAudioState& s) { s.ch2_timer = 0xFFFFFFF0; }},
        {"ch3_timer", [](PZAudioState& s) { s.ch3_timer = 4096; }},
        {"ch4_timer", [](PZAudioState& s) { s.ch4_timer = 112u << 15; }},
    };
    Unit source;
    apu_test::start_all_channels(source);
    source.step(50000);
    PZAudioState good;
    ASSERT_TRUE(pz_audio_save_state(source.apu(), &good, sizeof(good)));
    EXPECT_EQ(pz_audio_state_problem(&good, sizeof(good)), nullptr);

    Unit target;
    const std::vector<u8> before = apu_test::bytes_of(target.apu());
    for (const Case& c : cases) {
        PZAudioState bad = good;
        c.corrupt(bad);
        // The problem text names the offending field. A valid record gives nullptr.
        const char* problem = pz_audio_state_problem(&bad, sizeof(bad));
        ASSERT_NE(problem, nullptr) << c.name;
        EXPECT_NE(std::string(problem).find(c.name), std::string::npos) << problem;
        // A refused load writes a message containing "rejected" to stderr, captured here.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pz_audio_load_state(target.apu(), &bad, sizeof(bad))) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("rejected"), std::string::npos) << err;
        EXPECT_EQ(apu_test::bytes_of(target.apu()), before) << c.name;
    }
    // The largest legal values pass.
    PZAudioState edge = good;
    edge.ch1_position = 7;
    edge.ch3_position = 31;
    edge.frame_sequencer_step = 7;
    edge.sample_accumulator = 0x3FFFFF;
    edge.ch4_volume = 15;
    edge.ch1_timer = 8191;
    edge.ch3_timer = 4095;
    edge.ch4_timer = (112u << 15) - 1;
    // Each field set to the last value below its limit must load and then step normally.
    EXPECT_TRUE(pz_audio_load_state(target.apu(), &edge, sizeof(edge)));
    target.step(10000);
}

// Any record that passes the checks can be run: arbitrary flags, registers and filter
// state must not trip the sanitizers or stall the stepping loops.
TEST(AudioState, AcceptedArbitraryRecordsRunSafely) {
    u32 seed = 2024;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 200; ++round) {
        PZAudioState s;
        auto* bytes = reinterpret_cast<u8*>(&s);
        // The record is filled with random bytes. The range-checked fields are then forced into
        // their legal ranges, so the load must accept it.
        for (size_t i = 0; i < sizeof(s); ++i) bytes[i] = static_cast<u8>(next());
        s.ch1_position &= 7;
        s.ch2_position &= 7;
        s.ch3_position &= 31;
        s.frame_sequencer_step &= 7;
        s.sample_accumulator %= 0x400000;
        s.ch1_volume &= 15;
        s.ch2_volume &= 15;
        s.ch4_volume &= 15;
        s.ch1_timer %= 8192;
        s.ch2_timer %= 8192;
        s.ch3_timer %= 4096;
        s.ch4_timer %= 112u << 15;
        // Odd rounds put extreme integers into signed fields that have no range check, such as the
        // filter, sweep timer and length.
        if (round % 2) {
            s.hp_in_left = INT32_MIN;
            s.hp_out_left = INT32_MAX;
            s.ch1_sweep_timer = INT32_MIN;
            s.ch1_length = INT32_MIN;
        }
        Unit u;
        ASSERT_TRUE(pz_audio_load_state(u.apu(), &s, sizeof(s))) << round;
        u.div = static_cast<u16>(next());
        // Bit 1 of the round number alternates normal and double speed in pairs of rounds.
        u.double_speed = (round & 2) != 0;
        u.step(30000);
        for (u16 a = 0xFF10; a <= 0xFF3F; ++a) (void)u.read(a);
        (void)pz_audio_read_pcm12(u.apu());
        (void)pz_audio_read_pcm34(u.apu());
        // Stepping and reads must leave the record within the same ranges that loading checks.
        EXPECT_EQ(pz_audio_state_problem(u.apu(), sizeof(PZAudioState)), nullptr) << round;
    }
}
