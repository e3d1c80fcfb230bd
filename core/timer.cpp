// Divider and timer (with the four-cycle TIMA reload window), the serial port with
// nothing attached, and the running counter of the cartridge clock chip.
#include "core/timer.h"

#include "audio/apu.h"
#include "core/flags.h"
#include "core/scheduler.h"

const PZTimerMaskTable pz_timer_mask = {{0x200, 0x008, 0x020, 0x080}};

namespace {

constexpr u8 kIoDiv = 0x04;
constexpr u8 kIoTima = 0x05;
constexpr u8 kIoTma = 0x06;
constexpr u8 kIoTac = 0x07;
constexpr u8 kIoIf = 0x0F;

inline void refresh_div_byte(PZContext* ctx) { ctx->io[kIoDiv] = static_cast<u8>(ctx->div_counter >> 8); }

// One TIMA increment; an overflow leaves 0 and starts the reload countdown.
inline void tima_increment(PZContext* ctx) {
    if (ctx->io[kIoTima] == 0xFF) {
        ctx->io[kIoTima] = 0;
        ctx->tima_reload_state = 4;
    } else {
        ctx->io[kIoTima] = static_cast<u8>(ctx->io[kIoTima] + 1);
    }
}

inline bool timer_input_high(u8 tac, u16 div) { return (tac & 0x04) && (div & pz_timer_mask.masks[tac & 3]); }

// One CPU cycle of the timer, without the FF04 refresh.
inline void timer_cycle(PZContext* ctx) {
    u8 state = ctx->tima_reload_state;
    if (state >= 2 && state <= 4) {
        state = static_cast<u8>(state - 1);
    } else if (state == 1) {
        ctx->io[kIoTima] = ctx->io[kIoTma];
        ctx->io[kIoIf] = static_cast<u8>(ctx->io[kIoIf] | 0x04);
        state = 0x84;
    } else if (state & 0x80) {
        state = (state <= 0x81) ? 0 : static_cast<u8>(state - 1);
    }
    ctx->tima_reload_state = state;

    const u8 tac = ctx->io[kIoTac];
    const bool before = timer_input_high(tac, ctx->div_counter);
    ctx->div_counter = static_cast<u16>(ctx->div_counter + 1);
    const bool after = timer_input_high(tac, ctx->div_counter);
    if (before && !after) tima_increment(ctx);
}

}  // namespace

void pz_timer_tick_scalar(PZContext* ctx, u32 n) {
    for (u32 i = 0; i < n; ++i) timer_cycle(ctx);
    refresh_div_byte(ctx);
}

void pz_timer_tick(PZContext* ctx, u32 n) {
    if (tevo_force_scalar_timer == 1) {
        pz_timer_tick_scalar(ctx, n);
        return;
    }
    // Per-cycle stepping only inside the reload window; everything else jumps whole
    // divider periods. FF04 is refreshed on every way out.
    while (n != 0 && ctx->tima_reload_state != 0) {
        timer_cycle(ctx);
        --n;
    }
    while (n != 0) {
        const u8 tac = ctx->io[kIoTac];
        if (!(tac & 0x04)) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
            break;
        }
        const u32 period = 2u * pz_timer_mask.masks[tac & 3];
        // The period is a power of two: masks and shifts instead of divisions.
        const u32 shift = static_cast<u32>(__builtin_ctz(period));
        const u32 first = period - (ctx->div_counter & (period - 1));  // cycles to the next falling edge, 1..period
        if (n < first) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
            break;
        }
        const u32 edges = ((n - first) >> shift) + 1;
        const u32 tima = ctx->io[kIoTima];
        if (edges < 256 - tima) {
            ctx->io[kIoTima] = static_cast<u8>(tima + edges);
            ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
            break;
        }
        // TIMA overflows at the (256 - TIMA)-th edge.
        const u32 d = first + (255 - tima) * period;
        ctx->div_counter = static_cast<u16>(ctx->div_counter + d);
        ctx->io[kIoTima] = 0;
        ctx->tima_reload_state = 4;
        n -= d;
        while (n != 0 && ctx->tima_reload_state != 0) {
            timer_cycle(ctx);
            --n;
        }
    }
    refresh_div_byte(ctx);
}

void pz_timer_write_div(PZContext* ctx) {
    // The open sound batch must be stepped with the divider it started from.
    tevo_audio_sync(ctx);
    const u16 old = ctx->div_counter;
    const bool high = timer_input_high(ctx->io[kIoTac], old);
    ctx->div_counter = 0;
    ctx->io[kIoDiv] = 0;
    if (ctx->apu) pz_audio_div_reset(ctx->apu, old, ctx->ryx_double_speed != 0);
    if (high) tima_increment(ctx);
}

void pz_timer_write_tac(PZContext* ctx, u8 value) {
    const u8 t0 = ctx->io[kIoTac];
    const u16 div = ctx->div_counter;
    const bool old_high = timer_input_high(t0, div);
    const bool new_high = timer_input_high(value, div);
    const bool colour = ctx->config.model == PZ_MODEL_RYX;
    // The timer input is the AND of enable and divider bit: dropping it is an edge,
    // except that the colour model does not see one when the write disables the timer.
    if (old_high && !new_high && !(colour && !(value & 0x04))) tima_increment(ctx);
    // Enabling just after the newly selected bit fell still counts that edge.
    const u16 mask = pz_timer_mask.masks[value & 3];
    if (!(t0 & 0x04) && (value & 0x04) && !(div & mask) && (static_cast<u16>(div - 1) & mask)) tima_increment(ctx);
    ctx->io[kIoTac] = value;
}

void pz_serial_tick(PZContext* ctx, u32 n) {
    if (!ctx->serial.active) return;
    if (ctx->serial.cycles_remaining > n) {
        ctx->serial.cycles_remaining -= n;
        return;
    }
    // Nothing is attached: the byte goes out and all ones come in.
    const u8 sent = ctx->io[0x01];
    ctx->serial.active = 0;
    ctx->serial.cycles_remaining = 0;
    ctx->io[0x02] = static_cast<u8>(ctx->io[0x02] & 0x7F);
    ctx->io[0x01] = 0xFF;
    ctx->io[kIoIf] = static_cast<u8>(ctx->io[kIoIf] | 0x08);
    if (ctx->callbacks.serial_byte_out) ctx->callbacks.serial_byte_out(ctx, sent);
}

namespace {

constexpr u64 kRtcSecond = 0x400000;  // system cycles

// Counters are compared after widening: a stored 255 (from a clock file) plus one is
// past the limit and carries, rather than wrapping to 0 in the byte.
void rtc_advance_second(PZRtcState* rtc) {
    const u32 s = rtc->s + 1u;
    if (s < 60) {
        rtc->s = static_cast<u8>(s);
        return;
    }
    rtc->s = 0;
    const u32 m = rtc->m + 1u;
    if (m < 60) {
        rtc->m = static_cast<u8>(m);
        return;
    }
    rtc->m = 0;
    const u32 h = rtc->h + 1u;
    if (h < 24) {
        rtc->h = static_cast<u8>(h);
        return;
    }
    rtc->h = 0;
    const u32 day = rtc->dl + 256u * (rtc->dh & 0x01);
    if (day == 511) {
        // Day counter overflow: wraps to 0 and sets the carry until the guest clears it.
        rtc->dl = 0;
        rtc->dh = static_cast<u8>((rtc->dh & ~0x01) | 0x80);
    } else {
        const u32 next = day + 1;
        rtc->dl = static_cast<u8>(next & 0xFF);
        rtc->dh = static_cast<u8>((rtc->dh & ~0x01) | ((next >> 8) & 0x01));
    }
}

}  // namespace

void pz_rtc_tick(PZContext* ctx, u32 cycles) {
    if (ctx->rtc.active != 1 || !ctx->rom || ctx->rom_size < 0x148) return;
    const u8 type = ctx->rom[0x147];
    if (type != 0x0F && type != 0x10) return;
    ctx->rtc.last_time += cycles;
    while (ctx->rtc.last_time >= kRtcSecond) {
        ctx->rtc.last_time -= kRtcSecond;
        rtc_advance_second(&ctx->rtc);
    }
}
