// The audio output ring: producer, consumer, start threshold, drops, underruns,
// volume, and a real producer and consumer thread running at once.
#include <thread>
#include <vector>

#include "audio/stats.h"
#include "platform_test_support.h"

namespace {

// Nonzero, so the ring code treats output as open without a real device being opened.
constexpr SDL_AudioDeviceID kFakeDevice = 0x7FFF0000;  // looks open; SDL ignores unknown ids

// Each test starts from reset platform state: unmuted, full volume, a start threshold of 8192
// frames, a low watermark of 4096 and an empty ring.
class AudioRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::reset_platform_runtime_state();
        audio_stats_init();
        g_audio_device = kFakeDevice;
        g_audio_muted.store(0);
        g_audio_volume_percent.store(100);
        g_audio_start_threshold = 8192;
        g_audio_low_watermark = 4096;
        reset_audio_output_buffer(false);
    }
    void TearDown() override {
        g_audio_device = 0;
        reset_audio_output_buffer(false);
        pztest::reset_platform_runtime_state();
    }

    // Frame i carries base+i on the left and its negative on the right, so either channel shows
    // which frame was played.
    static void produce(int count, i16 base = 0) {
        for (int i = 0; i < count; ++i) on_audio_sample(nullptr, static_cast<i16>(base + i), static_cast<i16>(-(base + i)));
    }

    static std::vector<i16> consume(int frames) {
        // Prefilled with 0x5555 so any frame the callback left unwritten would show. The byte
        // length is frames*4, two 16-bit channels per frame.
        std::vector<i16> out(static_cast<size_t>(frames) * 2, 0x5555);
        sdl_audio_callback(nullptr, reinterpret_cast<u8*>(out.data()), frames * 4);
        return out;
    }
};

TEST_F(AudioRingTest, PublishesInBatchesOfThirtyTwo) {
    // Frames wait in a batch on the writer side and become visible in the ring only when the batch
    // reaches 32. The 31st frame still shows an empty ring; the 32nd publishes all of them.
    produce(31);
    EXPECT_EQ(audio_ring_fill(), 0u);
    produce(1);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(g_audio_stats.queued, 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
}

TEST_F(AudioRingTest, FullRingDropsTheNewestSampleAndPublishesEverything) {
    // 16383 frames are 511 full batches (16352 frames) plus 31 that are still waiting.
    produce(16383);
    EXPECT_EQ(audio_ring_fill(), 16352u);  // the last 31 frames wait for their batch
    EXPECT_EQ(g_audio_stats.dropped, 0u);
    // This frame completes a batch of 32, but the ring has room for only 31 more frames. The
    // newest frame is dropped and counted, and the fill reaches 16383.
    produce(1, 9999);
    EXPECT_EQ(audio_ring_fill(), 16383u);
    EXPECT_EQ(g_audio_stats.dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    // The unread frames are intact: the oldest one is still the first sample.
    const std::vector<i16> out = consume(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST_F(AudioRingTest, VolumeAndMuteShapeTheOutputButAlwaysConsume) {
    struct Case {
        i32 volume;
        u8 muted;
        i16 in;
        i16 out;
    };
    // The output is input × volume / 100, rounded toward zero and clamped to 16 bits. For example,
    // 30000 at 150% is 45000, which clamps to 32767; -3 at 50% is -1.5, which becomes -1; 100 at
    // 37% is 37. Mute or 0% gives silence.
    const Case cases[] = {
        {100, 0, 12345, 12345},  {150, 0, 30000, 32767}, {150, 0, -30000, -32768}, {50, 0, -3, -1},
        {200, 0, -20000, -32768}, {0, 0, 1000, 0},       {100, 1, 1000, 0},        {37, 0, 100, 37},
    };
    for (const Case& c : cases) {
        reset_audio_output_buffer(false);
        g_audio_volume_percent.store(c.volume);
        g_audio_muted.store(c.muted);
        for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, c.in, c.in);
        const std::vector<i16> out = consume(32);
        EXPECT_EQ(out[0], c.out) << "volume " << c.volume << " muted " << int(c.muted) << " in " << c.in;
        EXPECT_EQ(out[63], c.out);
        // Silent output still reads the frames from the ring, so none of them counts as an
        // underrun.
        EXPECT_EQ(audio_ring_fill(), 0u) << "silence still consumes the ring";
        EXPECT_EQ(g_audio_underruns.load(), 0u);
    }
}

TEST_F(AudioRingTest, ShortRingPlaysWhatItHasThenSilenceAndCountsUnderruns) {
    produce(500);  // 15 batches published (480 frames) ...
    // 520 frames in all: 16 batches (512 frames) are published and 8 frames wait.
    produce(20, 500);  // ... and one more: 512 published
    ASSERT_EQ(audio_ring_fill(), 512u);
    const std::vector<i16> out = consume(2048);
    EXPECT_EQ(out[2 * 511], 511);
    EXPECT_EQ(out[2 * 512], 0);
    EXPECT_EQ(out[2 * 2047 + 1], 0);
    // 2048 frames are requested. The 512 published frames play, then 1536 silent frames follow,
    // each one counted as an underrun.
    EXPECT_EQ(g_audio_underruns.load(), 1536u);

    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.underruns, 1536u);
    EXPECT_EQ(g_audio_stats.total_underruns, 1536u);
    // The first update moves the count into the stats. The second adds nothing, because each
    // underrun is reported once.
    update_audio_stats_from_ring();  // reported once only
    EXPECT_EQ(g_audio_stats.total_underruns, 1536u);

    // Resetting with true keeps the underrun counter; resetting with false clears it.
    reset_audio_output_buffer(true);
    EXPECT_EQ(g_audio_underruns.load(), 1536u);
    reset_audio_output_buffer(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioRingTest, SamplesAreDroppedUncountedWhileOutputShouldNotRun) {
    struct Case {
        const char* what;
        void (*set)();
    };
    const Case cases[] = {
        {"speed 200", [] { g_speed_percent = 200; }},
        {"fast forward", [] { g_fast_forward_active = 1; }},
        {"max speed", [] { g_max_speed_mode = 1; }},
        {"output disabled", [] { g_audio_output_enabled = 0; }},
        {"suspended", [] { g_app_suspended = 1; }},
        {"benchmark", [] { g_benchmark_mode = 1; }},
        {"no device", [] { g_audio_device = 0; }},
    };
    // Each case alone makes output not run. Samples are then discarded before the ring and are not
    // counted as drops.
    for (const Case& c : cases) {
        pztest::reset_platform_runtime_state();
        g_audio_device = kFakeDevice;
        reset_audio_output_buffer(false);
        audio_stats_init();
        c.set();
        EXPECT_FALSE(audio_output_should_run()) << c.what;
        produce(64);
        EXPECT_EQ(audio_ring_fill(), 0u) << c.what;
        EXPECT_EQ(g_audio_stats.dropped, 0u) << c.what;
    }
    pztest::reset_platform_runtime_state();
    g_audio_device = kFakeDevice;
    g_speed_percent = 0;  // <= 0 counts as 100
    EXPECT_TRUE(audio_output_should_run());
}

TEST_F(AudioRingTest, StartThresholdAndLowWaterMark) {
    struct Case {
        u32 rate;
        u32 buffer;
        u32 latency;
        u32 start;
        u32 low;
    };
    // At 44100 Hz, 80 ms gives 44100*80/1000 = 3528 frames, and the low mark is half that. The
    // table also shows these limits: 250 ms (11025) is capped at 8192; 20 ms (882) is raised to
    // the 2048-frame buffer; rate 0 acts as 44100; 48000 Hz, 5 ms with no buffer size gives 512;
    // and the smallest result is 1.
    const Case cases[] = {
        {44100, 2048, 80, 3528, 1764}, {44100, 2048, 250, 8192, 4096}, {44100, 2048, 20, 2048, 1024},
        {0, 0, 80, 3528, 1764},        {48000, 0, 5, 512, 256},        {44100, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        g_audio_device_sample_rate = c.rate;
        g_audio_device_buffer_samples = c.buffer;
        g_audio_latency_ms = c.latency;
        update_audio_start_threshold();
        EXPECT_EQ(g_audio_start_threshold, c.start) << c.rate << " " << c.buffer << " " << c.latency;
        EXPECT_EQ(g_audio_low_watermark, c.low);
    }
    // Puts the device settings back to what later tests expect.
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_latency_ms = 80;
}

TEST_F(AudioRingTest, OutputStartsAtTheFirstPublicationAtTheThreshold) {
    g_audio_start_threshold = 3528;
    // 3520 frames are 110 batches, all published but below 3528. The 31 that follow stay in the
    // writer's batch. The next frame publishes 3552 and starts output.
    produce(3520);
    EXPECT_FALSE(g_audio_started);
    produce(31);
    EXPECT_FALSE(g_audio_started);  // 3,551 written, 3,520 published
    produce(1);
    EXPECT_TRUE(g_audio_started);
    reset_audio_output_buffer(true);
    EXPECT_FALSE(g_audio_started);
}

TEST_F(AudioRingTest, RealDeviceStaysPausedUntilTheThresholdThenPlays) {
    g_audio_device = 0;
    // The dummy driver lets SDL open a device with no sound hardware. The final 0 leaves any
    // driver already chosen in the environment in place.
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // CI machines have no sound card
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    g_audio_latency_ms = 80;
    ASSERT_TRUE(open_audio_output_device(nullptr, false)) << SDL_GetError();
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_GT(g_audio_start_threshold, 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    produce(static_cast<int>(g_audio_start_threshold) + 32);
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PLAYING);
    // Speeds other than normal stop output from running, so refreshing the state pauses the open
    // device again.
    g_speed_percent = 200;
    refresh_audio_device_pause_state();
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    close_audio_output_device();
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_EQ(g_audio_start_threshold, 0u);
    EXPECT_TRUE(g_audio_active_device_name.empty());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST_F(AudioRingTest, MissingRequestedDeviceFallsBackAndRemovalReopensKeepingStats) {
    g_audio_device = 0;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    refresh_audio_output_devices();
    g_audio_target_device_name = "No Such Device";
    testing::internal::CaptureStderr();
    reopen_audio_output_device(false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device 'No Such Device': "), std::string::npos) << err;
    EXPECT_NE(err.find(". Falling back to default output.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 "
                       "samples, target latency 80 ms\n"),
              std::string::npos)
        << err;
    ASSERT_NE(g_audio_device, 0u);
    // The fallback does not overwrite the requested name, so a later reopen asks for that device
    // again.
    EXPECT_EQ(g_audio_target_device_name, "No Such Device") << "the request is kept";

    // The open device goes away: the default is opened again and underruns are kept.
    g_audio_underruns.store(77);
    // A removal event for the open device makes the handler open the default again. The underrun
    // count set just before survives the reopen.
    const SDL_AudioDeviceID old_device = g_audio_device;
    SDL_Event removed = {};
    removed.type = SDL_AUDIODEVICEREMOVED;
    removed.adevice.which = old_device;
    removed.adevice.iscapture = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_runtime_event(&removed, nullptr));
    const std::string reopened = testing::internal::GetCapturedStderr();
    EXPECT_NE(reopened.find("[SDL] Audio initialized: "), std::string::npos) << reopened;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_underruns.load(), 77u);

    close_audio_output_device();
    g_audio_target_device_name.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// A producer and a consumer thread at full speed: every frame the consumer reads is
// one the producer wrote, in order, with no frame read twice.
TEST_F(AudioRingTest, ConcurrentProducerAndConsumerKeepOrder) {
    // The threshold is never reached, so neither thread starts output or makes any SDL call.
    g_audio_start_threshold = 0xFFFFFFFFu;  // never start: no SDL call from the threads
    constexpr int kSamples = 200000;
    std::atomic<bool> done{false};
    // Each frame carries its sequence number, low half left and high half right, so
    // order is checked exactly however many frames a full ring drops.
    std::thread producer([] {
        for (int i = 0; i < kSamples; ++i) {
            // The sequence number is split into a low 16-bit half on the left and a high half on
            // the right, so frames up to 200000 are checked exactly.
            on_audio_sample(nullptr, static_cast<i16>(static_cast<u16>(i & 0xFFFF)), static_cast<i16>(i >> 16));
        }
        // Publishes any frames still waiting in a partial batch. 200000 is an exact multiple of
        // 32, so here nothing is left waiting.
        publish_audio_write_batch();
    });
    long last = -1;
    int received = 0;
    bool ordered = true;
    std::thread consumer([&] {
        std::vector<i16> buffer(2 * 256);
        // Keeps reading until the producer has finished and the ring is empty.
        while (!done.load() || audio_ring_fill() > 0) {
            const u32 before = g_audio_underruns.load();
            sdl_audio_callback(nullptr, reinterpret_cast<u8*>(buffer.data()), 256 * 4);
            const u32 silent = static_cast<u32>(g_audio_underruns.load() - before);
            // Played frames come first in the buffer and silence fills the rest. The change in
            // underruns during this call therefore gives the number of real frames.
            const int played = 256 - static_cast<int>(silent);
            for (int i = 0; i < played; ++i) {
                const long index = static_cast<long>(static_cast<u16>(buffer[2 * i])) |
                                   (static_cast<long>(static_cast<u16>(buffer[2 * i + 1])) << 16);
                // Drops may skip frames but never reorder or repeat them.
                if (index <= last || index >= kSamples) ordered = false;
                last = index;
                ++received;
            }
        }
    });
    producer.join();
    done.store(true);
    consumer.join();
    EXPECT_TRUE(ordered);
    EXPECT_GT(received, 0);
    // Every frame written is either received once or counted as dropped, so the two totals add up
    // to the frame count.
    EXPECT_EQ(static_cast<u64>(received) + g_audio_stats.total_dropped, static_cast<u64>(kSamples));
}

}  // namespace
