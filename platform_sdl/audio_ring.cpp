// Audio output: a single-producer single-consumer ring of stereo frames between the
// emulation (main thread) and SDL's audio thread, and the output device around it.
//
// Everything the audio thread touches is a plain global with static storage, never
// destroyed before the process ends: the instruction limit may end the process from
// inside the core while a callback is running.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/stats.h"
#include "platform_sdl/platform_internal.h"

// Carries stereo frames from on_audio_sample on the emulation thread to sdl_audio_callback on
// SDL's audio thread through a ring with one writer index and one reader index. The producer fills
// slots ahead of a private write position and publishes that position in batches with a release
// store. The callback copies what it sees, zero-fills any shortfall as underruns and publishes its
// read position the same way. The device is opened paused and runs only after the ring reaches
// g_audio_start_threshold; a reset pauses it again under the SDL audio lock.
PZStereoFrame g_audio_ring[kAudioRingFrames] = {};
u32 g_audio_producer_write_pos = 0;
// Stored with release only after the frames it covers are written, so the callback's acquire load
// also sees their contents.
std::atomic<u32> g_audio_write_pos{0};
std::atomic<u32> g_audio_read_pos{0};
u32 g_audio_pending_write_frames = 0;
u8 g_audio_started = 0;
u32 g_audio_start_threshold = 0;
u32 g_audio_low_watermark = 0;
std::atomic<u64> g_audio_underruns{0};
u64 g_audio_reported_underruns = 0;
std::atomic<u8> g_audio_muted{0};
std::atomic<i32> g_audio_volume_percent{100};
u8 g_audio_output_enabled = 1;
u32 g_audio_latency_ms = 80;
SDL_AudioDeviceID g_audio_device = 0;
u32 g_audio_device_sample_rate = 44100;
u32 g_audio_device_buffer_samples = 0;
std::string g_audio_active_device_name;
std::string g_audio_target_device_name;
std::vector<std::string> g_audio_output_devices;

static_assert(std::atomic<u32>::is_always_lock_free && std::atomic<u64>::is_always_lock_free);

namespace {
// Wrapping by mask works only while kAudioRingFrames is a power of two. One slot always stays
// empty, so the ring holds at most kAudioRingFrames - 1 frames.
constexpr u32 kRingMask = kAudioRingFrames - 1;
constexpr u32 kPublishBatch = 32;

void stats_add_queued(u32 frames) {
    if (g_audio_stats.enabled != 1) return;
    g_audio_stats.queued += frames;
    g_audio_stats.total_queued += frames;
}

void stats_add_dropped() {
    if (g_audio_stats.enabled != 1) return;
    g_audio_stats.dropped += 1;
    g_audio_stats.total_dropped += 1;
}

void stats_add_underruns(u32 frames) {
    if (g_audio_stats.enabled != 1) return;
    g_audio_stats.underruns += frames;
    g_audio_stats.total_underruns += frames;
}
}  // namespace

// Unsigned subtraction plus the mask stays correct after the write index wraps: in a 4096-slot
// ring, write 5 and read 4090 give a fill of 11.
u32 audio_ring_fill() {
    const u32 write = g_audio_write_pos.load(std::memory_order_acquire);
    const u32 read = g_audio_read_pos.load(std::memory_order_acquire);
    return (write - read) & kRingMask;
}

// Output needs an open, enabled device and normal speed. A positive speed other than 100, fast
// forward, max speed, benchmark mode or suspension each stop it, and samples arriving then are
// discarded without being counted.
bool audio_output_should_run() {
    if (g_audio_device == 0 || !g_audio_output_enabled) return false;
    if (g_benchmark_mode || g_app_suspended) return false;
    if (g_speed_percent > 0 && g_speed_percent != 100) return false;
    return !g_fast_forward_active && !g_max_speed_mode;
}

void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    const bool play = audio_output_should_run() && g_audio_started;
    SDL_PauseAudioDevice(g_audio_device, play ? 0 : 1);
}

// The start threshold is checked here, so playback begins with the first batch that brings the
// fill level up to it.
void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    stats_add_queued(g_audio_pending_write_frames);
    g_audio_pending_write_frames = 0;
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = 1;
        refresh_audio_device_pause_state();
    }
}

// When the ring is full the frame is dropped and counted, and the pending batch is published first
// so the callback can drain it.
void on_audio_sample(PZContext*, i16 left, i16 right) {
    if (!audio_output_should_run()) return;
    const u32 next = (g_audio_producer_write_pos + 1) & kRingMask;
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Full: never overwrite unread frames.
        publish_audio_write_batch();
        stats_add_dropped();
        return;
    }
    g_audio_ring[g_audio_producer_write_pos] = {left, right};
    g_audio_producer_write_pos = next;
    // Batching keeps the release store off most samples, so up to kPublishBatch - 1 frames stay
    // invisible to the callback until the next publish.
    if (++g_audio_pending_write_frames >= kPublishBatch) publish_audio_write_batch();
}

namespace {

// Silence writes zeros, yet the caller still consumes the frames. Other volumes scale each channel
// and clamp the result: at 150, a sample of 30000 becomes 45000 and clamps to 32767; at 50, -7
// becomes -3.
void copy_run(i16* out, u32 start, u32 count, bool silent, i32 volume) {
    if (count == 0) return;
    if (silent) {
        std::memset(out, 0, count * sizeof(PZStereoFrame));
    } else if (volume == 100) {
        std::memcpy(out, &g_audio_ring[start], count * sizeof(PZStereoFrame));
    } else {
        for (u32 i = 0; i < count; ++i) {
            const PZStereoFrame frame = g_audio_ring[start + i];
            const i32 samples[2] = {frame.left, frame.right};
            for (int c = 0; c < 2; ++c) {
                i32 scaled = samples[c] * volume / 100;  // truncates toward zero
                out[2 * i + c] = static_cast<i16>(std::clamp(scaled, -32768, 32767));
            }
        }
    }
}

}  // namespace

void sdl_audio_callback(void*, u8* stream, int len) {
    if (!stream || len <= 0) return;
    // Four bytes per frame: two 16-bit samples, matching the stereo AUDIO_S16LSB spec requested at
    // open.
    const u32 wanted = static_cast<u32>(len) / 4;
    const bool muted = g_audio_muted.load(std::memory_order_relaxed) != 0;
    const i32 volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    const u32 write = g_audio_write_pos.load(std::memory_order_acquire);
    u32 read = g_audio_read_pos.load(std::memory_order_relaxed);
    const u32 fill = (write - read) & kRingMask;
    const u32 n = std::min(fill, wanted);
    const bool silent = muted || volume <= 0;

    // The stream is raw bytes; frames go out as little-endian i16 pairs.
    i16* out = reinterpret_cast<i16*>(stream);
    // Copies in two runs where the data wraps: with READ 10 frames before the end and n = 30, 10
    // frames come from READ and 20 from index 0.
    const u32 first = std::min(n, kAudioRingFrames - read);
    copy_run(out, read, first, silent, volume);
    copy_run(out + 2 * first, 0, n - first, silent, volume);
    read = (read + n) & kRingMask;

    if (n < wanted) {
        std::memset(out + 2 * n, 0, (wanted - n) * sizeof(PZStereoFrame));
        g_audio_underruns.fetch_add(wanted - n, std::memory_order_relaxed);
    }
    // Stored only after the copy, so the producer never reuses slots that are still being read.
    g_audio_read_pos.store(read, std::memory_order_release);
}

void update_audio_stats_from_ring() {
    const u64 underruns = g_audio_underruns.load(std::memory_order_relaxed);
    const u64 delta = underruns - g_audio_reported_underruns;
    if (delta != 0) {
        stats_add_underruns(static_cast<u32>(std::min<u64>(delta, 0xFFFFFFFFull)));
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), kAudioRingFrames, g_audio_device_sample_rate);
}

// The SDL audio lock keeps the callback out while the indices and the ring are zeroed. Clearing
// g_audio_started pauses the device until the threshold is reached again. Stats are updated before
// the underrun counters are optionally zeroed.
void reset_audio_output_buffer(bool keep_stats) {
    const SDL_AudioDeviceID device = g_audio_device;
    if (device != 0) SDL_LockAudioDevice(device);
    g_audio_write_pos.store(0, std::memory_order_release);
    g_audio_read_pos.store(0, std::memory_order_release);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof(g_audio_ring));
    g_audio_started = 0;
    update_audio_stats_from_ring();
    if (device != 0) {
        refresh_audio_device_pause_state();
        SDL_UnlockAudioDevice(device);
    }
    if (!keep_stats) {
        g_audio_underruns.store(0, std::memory_order_relaxed);
        g_audio_reported_underruns = 0;
    }
}

// The threshold is the larger of the device buffer and the latency target, capped at 8192 frames;
// 44100 Hz and 512 frames stand in when the device values are 0. At 44100 Hz and 80 ms the target
// rounds up to 3528 frames, which is above a 2048 buffer, so the threshold is 3528 and the low
// watermark 1764.
void update_audio_start_threshold() {
    const u64 rate = g_audio_device_sample_rate ? g_audio_device_sample_rate : 44100;
    const u64 buffer = g_audio_device_buffer_samples ? g_audio_device_buffer_samples : 512;
    const u64 latency_frames = (rate * g_audio_latency_ms + 999) / 1000;
    g_audio_start_threshold = static_cast<u32>(std::min<u64>(8192, std::max(buffer, latency_frames)));
    g_audio_low_watermark = std::max<u32>(1, g_audio_start_threshold / 2);
}

// A null or empty NAME opens the default output, labelled System Default. A non-positive obtained
// rate is stored as 0, so the threshold falls back to 44100 Hz.
bool open_audio_output_device(const char* name, bool keep_stats) {
    SDL_AudioSpec desired = {};
    desired.freq = 44100;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = 2048;
    desired.callback = sdl_audio_callback;
    desired.userdata = nullptr;
    SDL_AudioSpec obtained = {};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &desired, &obtained, 0);
    if (device == 0) return false;
    // Opened paused; the device starts once the ring reaches its threshold.
    g_audio_device = device;
    g_audio_device_sample_rate = obtained.freq > 0 ? static_cast<u32>(obtained.freq) : 0;
    g_audio_device_buffer_samples = obtained.samples;
    g_audio_active_device_name = (name && *name) ? name : "System Default";
    update_audio_start_threshold();
    reset_audio_output_buffer(keep_stats);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                 obtained.freq, obtained.channels, g_audio_active_device_name.c_str(), obtained.samples,
                 g_audio_latency_ms);
    return true;
}

// The target device name is kept for the next reopen.
void close_audio_output_device() {
    if (g_audio_device != 0) {
        SDL_CloseAudioDevice(g_audio_device);
        g_audio_device = 0;
    }
    g_audio_started = 0;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// Tries the target device first, then the default output. If both fail, no device stays open and
// output stays off.
void reopen_audio_output_device(bool keep_stats) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const std::string target = g_audio_target_device_name;
    close_audio_output_device();
    if (!target.empty()) {
        if (open_audio_output_device(target.c_str(), keep_stats)) return;
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     target.c_str(), SDL_GetError());
    }
    if (!open_audio_output_device(nullptr, keep_stats)) {
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
    }
}

// Null or empty names are skipped, and the list stays empty when SDL audio is not initialized.
void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && *name) g_audio_output_devices.emplace_back(name);
    }
}
