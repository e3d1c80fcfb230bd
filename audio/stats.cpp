/*
 * Gathers process-wide audio counters in g_audio_stats: the sound unit counts generated samples,
 * while platform code records queued, dropped and underrun counts and the ring fill through
 * audio_stats_update_buffer. audio_stats_tick, called with the current time, ends a period once at
 * least 1000 ms have passed. It then computes the measured rate, copies the period counters into
 * the last_* fields, optionally prints the report and clears the period counters.
 * audio_stats_get_summary formats the latest values into a static buffer for display.
 */
#include "audio/stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

PZAudioStats g_audio_stats;

static char g_stats_buffer[512];

void audio_stats_init() {
    // Zeroing also clears last_report_ms, so the next tick only starts the first period.
    std::memset(&g_audio_stats, 0, sizeof(g_audio_stats));
    g_audio_stats.enabled = 1;
}

void audio_stats_set_log_to_console(bool on) { g_audio_stats.log_to_console = on ? 1 : 0; }

void audio_stats_count_sample() {
    if (g_audio_stats.enabled != 1) return;
    g_audio_stats.generated += 1;
    g_audio_stats.total_generated += 1;
}

void audio_stats_tick(u64 now_ms) {
    PZAudioStats& s = g_audio_stats;
    if (s.enabled != 1) return;
    if (s.last_report_ms == 0) {
        s.last_report_ms = now_ms;
        return;
    }
    // Less than 1000 ms since the period began: keep counting.
    if (now_ms - s.last_report_ms < 1000) return;
    // The rate is scaled by the actual elapsed time: 45000 samples over 1020 ms give about 44118
    // Hz.
    s.measured_rate = static_cast<float>(s.generated) * 1000.0f / static_cast<float>(now_ms - s.last_report_ms);
    s.last_generated = s.generated;
    s.last_queued = s.queued;
    s.last_dropped = s.dropped;
    // Printed before the reset below, so the report still shows this period's underruns, which
    // have no last_* copy.
    if (s.log_to_console == 1) audio_stats_print();
    s.generated = 0;
    s.queued = 0;
    s.dropped = 0;
    s.underruns = 0;
    s.last_report_ms = now_ms;
}

void audio_stats_print() {
    const PZAudioStats& s = g_audio_stats;
    std::printf(
        "[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | "
        "Buffer: %u/%u samples (%.1f ms) | Underruns: %u\n",
        static_cast<double>(s.measured_rate), s.last_generated, s.last_queued, s.last_dropped, s.buffer_fill,
        s.buffer_capacity, static_cast<double>(s.buffer_ms), s.underruns);
    if (s.last_dropped != 0) {
        // The +1 keeps the division defined when nothing was generated; 441 dropped of 44100
        // prints 1.0%.
        float pct = static_cast<float>(s.last_dropped) * 100.0f / (static_cast<float>(s.last_generated) + 1.0f);
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", static_cast<double>(pct));
    }
    if (s.buffer_ms < 10.0f) {
        std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", static_cast<double>(s.buffer_ms));
    }
}

void audio_stats_update_buffer(u32 fill, u32 capacity, u32 device_rate) {
    PZAudioStats& s = g_audio_stats;
    s.buffer_fill = fill;
    s.buffer_capacity = capacity;
    s.device_rate = device_rate;
    // The fill is converted to time at the device rate, e.g. 2205 frames at 44100 Hz give 50 ms.
    // With a zero rate, buffer_ms keeps its previous value.
    if (device_rate != 0) s.buffer_ms = static_cast<float>(fill) * 1000.0f / static_cast<float>(device_rate);
    if (fill > s.peak_fill) s.peak_fill = fill;
}

const char* audio_stats_get_summary() {
    const PZAudioStats& s = g_audio_stats;
    // The first match wins: drops, then underruns in the current period, then a buffer under 15
    // ms.
    const char* status = "OK";
    if (s.last_dropped != 0)
        status = "DROPS!";
    else if (s.underruns != 0)
        status = "XRUN";
    else if (s.buffer_ms < 15.0f)
        status = "LOW BUF";
    float drop_rate = 0.0f;
    // Zero when nothing was generated last period; 441 of 44100 gives 1.00%.
    if (s.last_generated != 0)
        drop_rate = static_cast<float>(s.last_dropped) * 100.0f / static_cast<float>(s.last_generated);
    std::snprintf(g_stats_buffer, sizeof(g_stats_buffer),
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %" PRIu64 " | Underruns: %" PRIu64
                  " | Drop Rate: %.2f%%",
                  static_cast<double>(s.measured_rate), static_cast<double>(s.buffer_ms), s.buffer_fill,
                  s.buffer_capacity, status, s.total_dropped, s.total_underruns, static_cast<double>(drop_rate));
    // Points into the static buffer, so each call overwrites the text of the previous one.
    return g_stats_buffer;
}
