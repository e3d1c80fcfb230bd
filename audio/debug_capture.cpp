/*
 * Records emulated audio for debugging in two independent ways: a raw capture of clamped stereo
 * samples, written as little-endian 16-bit pairs, and a text trace with per-second activity
 * summaries and channel-state dumps. audio_debug_on_sample is the per-sample entry point and feeds
 * trace_sample and capture_sample according to the two switches. Both files open lazily on first
 * use. audio_debug_capture_reset closes them and zeroes every counter, and the setters call it
 * whenever either switch changes. The capture stops after g_debug_capture_limit_samples frames and
 * stays stopped until the next reset.
 */
#include "audio/debug_capture.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "audio/apu.h"

u8 g_audio_debug_enabled = 0;
u8 g_audio_debug_trace_enabled = 0;
// Limit in stereo frames, counted against g_debug_sample_count; pz_audio_set_debug_capture_seconds
// rewrites it.
i32 g_debug_capture_limit_samples = 441000;
FILE* g_debug_audio_file = nullptr;
// Frames waiting to be written; only the first g_debug_audio_buffer_count entries are valid, and a
// flush empties it.
i16 g_debug_audio_buffer[PZ_DEBUG_AUDIO_BUFFER_FRAMES][2];
i32 g_debug_audio_buffer_count = 0;
// Frames captured since the last reset, flushed or not; compared with the limit on every sample.
i32 g_debug_sample_count = 0;
FILE* g_debug_audio_trace_file = nullptr;
// Trace counters: the total runs since reset, while the window fields cover the current second and
// are zeroed after each summary line.
u64 g_debug_trace_total_samples = 0;
u32 g_debug_trace_window_samples = 0;
u32 g_debug_trace_window_nonzero = 0;
u32 g_debug_trace_window_channel_nonzero[4] = {0, 0, 0, 0};
i32 g_debug_trace_window_peak = 0;
// Makes the first-nonzero line appear once per reset.
u8 g_debug_trace_first_nonzero_logged = 0;

// Set when the limit is reached: nothing more is captured until the next reset, even if
// the limit is raised meanwhile (which would otherwise reopen and truncate the file).
static u8 g_debug_capture_complete = 0;

// Relative paths, so both files land in the process's working directory.
static const char* const kCaptureName = "debug_audio.raw";
static const char* const kTraceName = "debug_audio_trace.log";

// Resets only on an actual change and before storing the new value; a reset also closes the trace
// file, so turning capture on or off restarts the trace, which is truncated when it next opens.
void pz_audio_set_debug(bool on) {
    u8 v = on ? 1 : 0;
    if (v != g_audio_debug_enabled) audio_debug_capture_reset();
    g_audio_debug_enabled = v;
    if (on) std::printf("[AUDIO] Debug audio capture enabled\n");
}

// The same reset rule applies: toggling the trace also discards any capture in progress and
// restarts its counters.
void pz_audio_set_debug_trace(bool on) {
    u8 v = on ? 1 : 0;
    if (v != g_audio_debug_trace_enabled) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = v;
    if (on) std::printf("[AUDIO] Debug audio trace enabled\n");
}

// Zero restores the default 441000-frame limit; any other value becomes seconds times the sample
// rate.
void pz_audio_set_debug_capture_seconds(u32 seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = 441000;
        return;
    }
    // In 64 bits: the product no longer fits 32 bits for long captures.
    u64 samples = static_cast<u64>(seconds) * PZ_AUDIO_SAMPLE_RATE;
    // Clamped to 2147483647 so the signed 32-bit limit stays positive.
    if (samples > 0x7FFFFFFFu) samples = 0x7FFFFFFFu;
    g_debug_capture_limit_samples = static_cast<i32>(samples);
}

// Converts the buffered frames to bytes low byte first and issues one fwrite; n ends at count
// times 4, e.g. 2048 frames give 8192 bytes. Does nothing with no open file or an empty buffer.
void audio_debug_capture_flush() {
    if (g_debug_audio_file == nullptr || g_debug_audio_buffer_count <= 0) return;
    // Little-endian i16 pairs whatever the host order.
    u8 bytes[PZ_DEBUG_AUDIO_BUFFER_FRAMES * 4];
    size_t n = 0;
    for (i32 i = 0; i < g_debug_audio_buffer_count; ++i) {
        for (int side = 0; side < 2; ++side) {
            u16 v = static_cast<u16>(g_debug_audio_buffer[i][side]);
            bytes[n++] = static_cast<u8>(v & 0xFF);
            bytes[n++] = static_cast<u8>(v >> 8);
        }
    }
    std::fwrite(bytes, 1, n, g_debug_audio_file);
    // The buffer is emptied after the write call whatever fwrite returns.
    g_debug_audio_buffer_count = 0;
}

void audio_debug_capture_reset() {
    // The flush must come before the close, or the last partial buffer would be lost.
    audio_debug_capture_flush();
    if (g_debug_audio_file != nullptr) {
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
    }
    g_debug_audio_buffer_count = 0;
    g_debug_sample_count = 0;
    g_debug_capture_complete = 0;
    g_debug_trace_total_samples = 0;
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    for (u32& c : g_debug_trace_window_channel_nonzero) c = 0;
    g_debug_trace_window_peak = 0;
    g_debug_trace_first_nonzero_logged = 0;
    if (g_debug_audio_trace_file != nullptr) {
        std::fclose(g_debug_audio_trace_file);
        g_debug_audio_trace_file = nullptr;
    }
}

// Returns silently while the trace is off or the file cannot open; a later call tries to open it
// again.
void audio_debug_trace_log(const char* format, ...) {
    if (g_audio_debug_trace_enabled != 1) return;
    if (g_debug_audio_trace_file == nullptr) {
        g_debug_audio_trace_file = std::fopen(kTraceName, "w");
        if (g_debug_audio_trace_file == nullptr) return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_debug_audio_trace_file, format, args);
    va_end(args);
    // Flushed after every line so the file stays current even if the process ends without closing
    // it.
    std::fflush(g_debug_audio_trace_file);
}

// Builds the 11-bit channel frequency from the low 3 bits of hi and all of lo: hi 0xC7, lo 0x83
// gives 0x783.
static u32 frequency_of(u8 lo, u8 hi) { return static_cast<u32>((hi & 7) << 8) | lo; }

// The duty is the top two bits of each duty register, and the wave level is bits 5-6 of nr32;
// nothing is logged without an audio state or while tracing is off.
void audio_debug_dump_state(const PZContext* ctx, const PZAudioState* apu, const char* reason) {
    if (g_audio_debug_trace_enabled != 1 || apu == nullptr) return;
    const PZAudioState& s = *apu;
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx != nullptr ? ctx->cycles : 0u, reason != nullptr ? reason : "-", s.nr50, s.nr51, s.nr52,
        s.ch1_enabled, s.ch1_length, s.ch1_volume, s.nr11 >> 6, frequency_of(s.nr13, s.nr14),
        static_cast<int>(s.ch1_position), s.ch2_enabled, s.ch2_length, s.ch2_volume, s.nr21 >> 6,
        frequency_of(s.nr23, s.nr24), static_cast<int>(s.ch2_position), s.ch3_enabled, s.ch3_length,
        static_cast<unsigned>((s.nr32 >> 5) & 3), frequency_of(s.nr33, s.nr34), static_cast<int>(s.ch3_position),
        s.ch4_enabled, s.ch4_length, s.ch4_volume, s.nr43, s.ch4_lfsr);
}

// Silence is judged on the unclamped high-pass values, while the peak uses the clamped output, so
// a window can report nonzero samples with peak 0.
static void trace_sample(const PZContext* ctx, const PZAudioState* apu, i32 hp_left, i32 hp_right, i16 left,
                         i16 right, const int channels[4]) {
    u32 cycles = ctx != nullptr ? ctx->cycles : 0u;
    g_debug_trace_total_samples += 1;
    g_debug_trace_window_samples += 1;
    bool nonzero = hp_left != 0 || hp_right != 0;
    if (nonzero) g_debug_trace_window_nonzero += 1;
    for (int i = 0; i < 4; ++i) {
        if (channels[i] != 0) g_debug_trace_window_channel_nonzero[i] += 1;
    }
    i32 peak = std::abs(static_cast<i32>(left));
    i32 peak_right = std::abs(static_cast<i32>(right));
    if (peak_right > peak) peak = peak_right;
    if (peak > g_debug_trace_window_peak) g_debug_trace_window_peak = peak;

    if (nonzero && g_debug_trace_first_nonzero_logged == 0) {
        g_debug_trace_first_nonzero_logged = 1;
        // Position is derived from the sample count: sample 441 gives 441 * 1000 / 44100 = 10.00
        // ms.
        double time_ms = static_cast<double>(g_debug_trace_total_samples) * 1000.0 / 44100.0;
        audio_debug_trace_log("[FIRST-NONZERO] sample=%" PRIu64 " time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              g_debug_trace_total_samples, time_ms, cycles, left, right, channels[0], channels[1],
                              channels[2], channels[3]);
        audio_debug_dump_state(ctx, apu, "first-nonzero");
    }
    // Closes one window every PZ_AUDIO_SAMPLE_RATE samples; the second index is total / rate, so
    // the second summary prints 2.
    if (g_debug_trace_window_samples == PZ_AUDIO_SAMPLE_RATE) {
        audio_debug_trace_log("[SECOND %" PRIu64 "] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              g_debug_trace_total_samples / PZ_AUDIO_SAMPLE_RATE, cycles, g_debug_trace_window_nonzero,
                              g_debug_trace_window_samples, g_debug_trace_window_peak,
                              g_debug_trace_window_channel_nonzero[0], g_debug_trace_window_channel_nonzero[1],
                              g_debug_trace_window_channel_nonzero[2], g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state(ctx, apu, "second-summary");
        g_debug_trace_window_samples = 0;
        g_debug_trace_window_nonzero = 0;
        for (u32& c : g_debug_trace_window_channel_nonzero) c = 0;
        g_debug_trace_window_peak = 0;
    }
}

// Each frame is buffered; a full buffer of 2048 frames is flushed. With the 441000 limit that
// gives 215 full flushes (440320 frames) and a final flush of 680 frames at completion.
static void capture_sample(i16 left, i16 right) {
    if (g_debug_capture_complete != 0 || g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (g_debug_audio_file == nullptr) {
        g_debug_audio_file = std::fopen(kCaptureName, "wb");
        // The open is retried on each later sample, and nothing is counted until it succeeds.
        if (g_debug_audio_file == nullptr) return;  // tried again at the next sample
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count][0] = left;
    g_debug_audio_buffer[g_debug_audio_buffer_count][1] = right;
    g_debug_audio_buffer_count += 1;
    g_debug_sample_count += 1;
    if (g_debug_audio_buffer_count >= PZ_DEBUG_AUDIO_BUFFER_FRAMES) audio_debug_capture_flush();
    if (g_debug_sample_count >= g_debug_capture_limit_samples) {
        audio_debug_capture_flush();
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to debug_audio.raw\n", g_debug_sample_count);
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
        g_debug_audio_buffer_count = 0;
        // The completion flag stops capture even if the limit is later raised, until a reset
        // clears it.
        g_debug_capture_complete = 1;
    }
}

void audio_debug_on_sample(const PZContext* ctx, const PZAudioState* apu, i32 hp_left, i32 hp_right, i16 left,
                           i16 right, const int channels[4]) {
    // Tracing runs before capture, and each depends only on its own switch.
    if (g_audio_debug_trace_enabled == 1) trace_sample(ctx, apu, hp_left, hp_right, left, right, channels);
    if (g_audio_debug_enabled == 1) capture_sample(left, right);
}
