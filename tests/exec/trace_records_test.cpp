// Trace formats and their guards: the entry-point trace, the picture-unit records and
// their frame-range filter, the LCD transition notes and the performance report.
#include <cstdio>
#include <string>

#include "dispatch_fixture.h"
#include "core/scheduler.h"
#include "exec/trace.h"
#include "video/ppu.h"

namespace pzexec {
namespace {

// Flushes first so buffered records reach the file, then rewinds, so each call returns everything
// written since the file was opened. Later checks in a test therefore also see the records from
// earlier in that test.
std::string read_all(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    return out;
}

// Gives each test a fresh context and a temporary file. The process-wide picture-unit trace name
// and frame range are saved in SetUp and put back in TearDown, because ppu_trace_on changes those
// globals and other tests would otherwise inherit them.
class TraceTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        saved_name = tevo_ppu_trace_filename;
        saved_start = tevo_ppu_trace_start_frame;
        saved_end = tevo_ppu_trace_end_frame;
        ctx = make_context();
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override {
        // The context's trace pointers are cleared before the file is closed, so the context is
        // never left holding the closed stream.
        if (ctx) {
            ctx->entry_trace_file = nullptr;
            ctx->entry_trace_enabled = 0;
            ctx->ppu_trace_file = nullptr;
        }
        if (file) std::fclose(file);
        tevo_ppu_trace_filename = saved_name;
        tevo_ppu_trace_start_frame = saved_start;
        tevo_ppu_trace_end_frame = saved_end;
        ExecTest::TearDown();
    }
    // Picture-unit tracing on for this context, every frame.
    void ppu_trace_on(u64 start = 0, u64 end = 0) {
        // Kept in a static array because the global is a non-const char pointer and must stay
        // valid after this call returns; a string literal cannot be assigned to it.
        static char name[] = "ppu-trace-test";
        tevo_ppu_trace_filename = name;
        tevo_ppu_trace_start_frame = start;
        tevo_ppu_trace_end_frame = end;
        ctx->ppu_trace_file = file;
    }
    ContextPtr ctx;
    FILE* file = nullptr;
    char* saved_name = nullptr;
    u64 saved_start = 0, saved_end = 0;
};

// Only the two calls made with the flag at exactly 1 write anything. Each record is the first
// value in decimal and the second as four lowercase hex digits, so 0x101 and 0x00FF become
// "257:00ff". The null context adds nothing.
TEST_F(TraceTest, EntryTraceFormatAndGuards) {
    tevo_log_trace(ctx.get(), 3, 0x4A0B);  // not enabled: nothing
    ctx->entry_trace_file = file;
    ctx->entry_trace_enabled = 2;  // only 1 counts as on
    tevo_log_trace(ctx.get(), 3, 0x4A0B);
    ctx->entry_trace_enabled = 1;
    tevo_log_trace(ctx.get(), 3, 0x4A0B);
    tevo_log_trace(ctx.get(), 0x101, 0x00FF);
    tevo_log_trace(nullptr, 1, 1);
    EXPECT_EQ(read_all(file), "3:4a0b\n257:00ff\n");
}

// A fallen-back address is listed by the dispatch turn and again by the interpreter entry.
TEST_F(TraceTest, DispatchTurnAndInterpreterEntryBothTrace) {
    ctx->entry_trace_file = file;
    ctx->entry_trace_enabled = 1;
    ctx->debug_step = 1;
    pz_dispatch(ctx.get(), 0x0150);
    ctx->debug_step = 0;
    // Two identical records, one from each tracing point, both with entry value 0.
    EXPECT_EQ(read_all(file), "0:0150\n0:0150\n");
}

TEST_F(TraceTest, DispatchLineWhenTraceEnabled) {
    poke(ctx.get(), 0xC000, {0x00});
    tevo_trace_enabled = 1;
    ::testing::internal::CaptureStderr();
    ctx->debug_step = 1;
    pz_dispatch(ctx.get(), 0xC000);
    ctx->debug_step = 0;
    // The global flag is cleared right after the dispatch, so later work in this process prints no
    // "[TRACE]" lines.
    tevo_trace_enabled = 0;
    // (the scheduler may add a "[TICK] " line of its own)
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[TRACE] Dispatch 0xC000 (Bank 0)\n"), std::string::npos);
}

TEST_F(TraceTest, SetTraceFileStoresACopy) {
    // The global name is saved here and restored at the end, since the test replaces it several
    // times.
    char* saved = tevo_trace_filename;
    tevo_trace_filename = nullptr;
    std::string name = "entries.log";
    tevo_set_trace_file(name.c_str());
    ASSERT_NE(tevo_trace_filename, nullptr);
    // A different pointer, and an unchanged result after the source string is edited, show that
    // the setter keeps its own copy. Passing nullptr clears the name.
    EXPECT_NE(tevo_trace_filename, name.c_str());
    name[0] = 'X';
    EXPECT_STREQ(tevo_trace_filename, "entries.log");
    tevo_set_trace_file("other.log");
    EXPECT_STREQ(tevo_trace_filename, "other.log");
    tevo_set_trace_file(nullptr);
    EXPECT_EQ(tevo_trace_filename, nullptr);
    tevo_trace_filename = saved;
}

// Start and end are both inclusive. Zero for both selects every frame. A start with a zero end
// selects nothing. A zero start with an end selects frames 1 through end: 1 and 3 are in, 4 is
// out.
TEST(TraceFrameFilter, Table) {
    struct Case {
        u64 start, end, frame;
        bool selected;
    } cases[] = {
        {0, 0, 1, true},   {0, 0, 123456, true},                       // unset: every frame
        {10, 20, 9, false}, {10, 20, 10, true}, {10, 20, 20, true}, {10, 20, 21, false},
        {7, 7, 6, false},  {7, 7, 7, true},  {7, 7, 8, false},       // "7": that frame alone
        {5, 0, 5, false},  {5, 0, 6, false},                          // "5-": nothing
        {0, 3, 1, true},   {0, 3, 3, true},  {0, 3, 4, false},       // "-3"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tevo_ppu_trace_frame_selected(c.start, c.end, c.frame), c.selected)
            << c.start << "-" << c.end << " frame " << c.frame;
    }
}

TEST_F(TraceTest, PictureUnitRecordsFollowTheFrameRange) {
    ppu_trace_on(10, 20);
    // The frame a record reports is completed_frames + 1. Here that is frame 9, outside 10-20, so
    // this DMA start writes nothing.
    ctx->completed_frames = 8;  // frame 9
    tevo_log_dma_start(ctx.get(), 0xC0);
    ctx->completed_frames = 9;  // frame 10
    ctx->frame_cycles = 1234;
    ctx->pc = 0x0150;
    ctx->io[0x44] = 0x42;
    ctx->io[0x41] = 0x87;
    tevo_log_dma_start(ctx.get(), 0xC0);
    // ly is printed in decimal (0x42 is 66). mode is the low two bits of io[0x41] (0x87 & 3 = 3).
    // src is the given high byte followed by 00.
    EXPECT_EQ(read_all(file), "[DMA-START] frame=10 cyc=1234 pc=0150 bank=0 ly=66 mode=3 src=C000\n");

    // Without the process-wide name nothing is written, even with the file open.
    tevo_ppu_trace_filename = nullptr;
    // With the name cleared the record is not written, even though ppu_trace_file is still set.
    // The search covers the whole file, since read_all re-reads from the start.
    tevo_log_dma_start(ctx.get(), 0xC1);
    EXPECT_EQ(read_all(file).find("src=C100"), std::string::npos);
}

TEST_F(TraceTest, RecordFormats) {
    ppu_trace_on();
    ctx->completed_frames = 2;
    ctx->frame_cycles = 77;
    ctx->pc = 0x0200;
    ctx->io[0x44] = 5;
    ctx->io[0x41] = 0x02;
    ctx->io[0x0F] = 0xE1;
    ctx->io[0x80] = 0x1F;
    // The write record takes ly 144 and mode 1 from its arguments, not from io.
    tevo_log_ppu_register_write(ctx.get(), 0xFF40, 0x91, 0x11, 144, 1);
    tevo_log_interrupt_service(ctx.get(), "VBLANK", 0x0040, 0xE1, 0x1F, 0x01, 0x1234, 0xDFFE);
    // A null name is printed as "-", as are the null reasons below.
    tevo_log_interrupt_service(ctx.get(), nullptr, 0x0000, 0xE0, 0x1F, 0x00, 0x0150, 0xFFFE);
    tevo_log_vram_write(ctx.get(), 0x8010, 0xAB, 0, "mode3");
    tevo_log_oam_write(ctx.get(), 0xFE03, 0x01, 1, nullptr);
    tevo_log_stat_irq_request(ctx.get(), "lyc", 5, 2, 0xC6, 1, 0xE0, 0xE2);
    tevo_log_stat_irq_check(ctx.get(), "line", 5, 2, 0xC6, 0xA, 0x4, 0x1, 0, 1);
    // Every record shows frame=3 (completed_frames 2, plus one). if and ie are printed from
    // io[0x0F] and io[0x80].
    const std::string expected =
        "[PPU-WRITE] frame=3 cyc=77 ly=144 mode=1 addr=FF40 old=91 new=11\n"
        "[IRQ-SVC] frame=3 cyc=77 pc=1234 bank=0 sp=DFFE vec=0040 name=VBLANK bit=01 if_before=E1 ie=1F\n"
        "[IRQ-SVC] frame=3 cyc=77 pc=0150 bank=0 sp=FFFE vec=0000 name=- bit=00 if_before=E0 ie=1F\n"
        "[VRAM-WRITE] frame=3 cyc=77 pc=0200 bank=0 ly=5 mode=2 addr=8010 val=AB accepted=0 reason=mode3\n"
        "[OAM-WRITE] frame=3 cyc=77 pc=0200 bank=0 ly=5 mode=2 addr=FE03 val=01 accepted=1 reason=-\n"
        "[STAT-REQ] frame=3 cyc=77 pc=0200 bank=0 ly=5 mode=2 stat=C6 reason=lyc active=1 if_before=E0 "
        "if_after=E2\n"
        "[STAT-CHECK] frame=3 cyc=77 pc=0200 bank=0 ly=5 mode=2 stat=C6 if=E1 ie=1F reason=line state=A "
        "enable=4 active=1 prev=0 line=1\n";
    EXPECT_EQ(read_all(file), expected);
}

TEST_F(TraceTest, ScanlineAndOamSnapshot) {
    ppu_trace_on();
    ASSERT_NE(ctx->ppu, nullptr);
    ctx->ppu->visible_mode = 3;
    ctx->ppu->irq_mode = 2;
    ctx->ppu->mode3_dots = 172;
    ctx->ppu->hblank_dots = 204;
    ctx->ppu->sprites = 4;
    // With a picture unit present, mode comes from the argument (3), while visible_mode, irq_mode,
    // the dot counts and the sprite count are read from ctx->ppu.
    tevo_log_ppu_scanline(ctx.get(), 10, 3, 0x91, 0x83, 1, 2, 7, 0, 0xE4, 0xD0, 0xE0, 3, 1);
    // Entry 39 begins at oam[156]. Its bytes 0 and 3 appear as y=10 and flags=80 in its snapshot
    // line.
    ctx->oam[4 * 39 + 0] = 0x10;
    ctx->oam[4 * 39 + 3] = 0x80;
    tevo_log_oam_snapshot(ctx.get(), nullptr);
    const std::string text = read_all(file);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "[PPU-LINE] frame=1 cyc=" + std::to_string(ctx->frame_cycles) +
                  " ly=10 mode=3 visible_mode=3 irq_mode=2 mode3_dots=172 hblank_dots=204 sprites=4 lcdc=91 "
                  "stat=83 scx=1 scy=2 wx=7 wy=0 bgp=E4 obp0=D0 obp1=E0 window_line=3 window_triggered=1\n");
    EXPECT_NE(text.find("reason=-\n"), std::string::npos);
    EXPECT_NE(text.find("[OAM] frame=1 idx=00 "), std::string::npos);
    EXPECT_NE(text.find("[OAM] frame=1 idx=39 y=10 x=00 tile=00 flags=80\n"), std::string::npos);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // One scanline record, the snapshot's first line (ending "reason=-" for the null reason), then
    // one line for each of the 40 entries, idx 00 to 39.
    EXPECT_EQ(lines, 1u + 1u + 40u);

    // Without a picture unit the scanline record takes the modes from its argument.
    PZPpuState* ppu = ctx->ppu;
    // The unit is removed only for this one call and put back at once, so the fixture's teardown
    // still finds it.
    ctx->ppu = nullptr;
    tevo_log_ppu_scanline(ctx.get(), 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    ctx->ppu = ppu;
    EXPECT_NE(read_all(file).find("mode=1 visible_mode=1 irq_mode=1 mode3_dots=0 hblank_dots=0 sprites=0"),
              std::string::npos);
}

class LcdTransitions : public TraceTest {
protected:
    // Captures stderr around a single transition. Switching on passes old 11 and new 91, and the
    // output shows mode HBLANK. Switching off passes the reverse, and the output shows mode
    // VBLANK. Both print ly 0.
    std::string note(u8 on) {
        ::testing::internal::CaptureStderr();
        tevo_note_lcd_transition(ctx.get(), on, on ? 0x11 : 0x91, on ? 0x91 : 0x11, 0, on ? 0 : 1);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(LcdTransitions, SpansAndLines) {
    tevo_log_lcd_transitions = 1;
    ctx->lcd_off = 0;
    ctx->lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->total_lcd_spans = 0;
    ctx->cycles = 100;
    ctx->frame_cycles = 50;
    // First transition is a switch-on: the zero-span form, spans unchanged.
    EXPECT_EQ(note(1),
              "[LCD] ON cyc=100 frame_cycles=50 ly=0 mode=HBLANK old=11 new=91 span_cycles=0 span_frame_cycles=0 "
              "frame_lcd_off_cycles=0 span_index=0\n");
    EXPECT_EQ(ctx->total_lcd_spans, 0u);

    // Two switch-offs in a row: the second one's cycles count; the span crosses the
    // 32-bit wrap of `cycles` and a frame start.
    ctx->cycles = 0xFFFFFF00u;
    ctx->frame_cycles = 70000;
    // This first switch-off is superseded. The next one restarts the span at 0xFFFFFFF0, and its
    // record shows transition=3, the running total after three notes.
    note(0);
    ctx->cycles = 0xFFFFFFF0u;
    ctx->frame_cycles = 70100;
    EXPECT_EQ(note(0), "[LCD] OFF cyc=4294967280 frame_cycles=70100 ly=0 mode=VBLANK old=91 new=11 transition=3\n");
    EXPECT_EQ(ctx->lcd_off, 1);
    ctx->cycles = 0x100;
    ctx->frame_cycles = 100;
    ctx->lcd_off_cycles = 300;
    // span_cycles is 0x100 - 0xFFFFFFF0 taken modulo 2^32, that is 0x110 = 272. span_frame_cycles
    // likewise wraps 100 - 70100 to 32 bits.
    EXPECT_EQ(note(1),
              "[LCD] ON cyc=256 frame_cycles=100 ly=0 mode=HBLANK old=11 new=91 span_cycles=272 "
              "span_frame_cycles=" + std::to_string(static_cast<u32>(100u - 70100u)) +
                  " frame_lcd_off_cycles=300 span_index=1\n");
    EXPECT_EQ(ctx->last_lcd_off_span, 272u);
    EXPECT_EQ(ctx->lcd_off, 0);
    EXPECT_EQ(ctx->total_lcd_transitions, 4u);
    EXPECT_EQ(ctx->lcd_spans, 1u);

    tevo_log_lcd_transitions = 0;
    // With logging off nothing is printed, yet the transition total still rises to 5.
    EXPECT_EQ(note(0), "");
    EXPECT_EQ(ctx->total_lcd_transitions, 5u);
}

TEST(LcdModeNames, Table) {
    const char* names[] = {"HBLANK", "VBLANK", "OAM", "DRAW", "UNKNOWN"};
    // Modes 0 to 3 have names. Every other value, 4 and 255 here, gives "UNKNOWN".
    for (u8 m = 0; m < 5; ++m) EXPECT_STREQ(tevo_ppu_mode_name(m), names[m]);
    EXPECT_STREQ(tevo_ppu_mode_name(255), "UNKNOWN");
}

TEST_F(TraceTest, PerformanceCountersReportZeros) {
    ctx->stopped = 0;
    ctx->pc = 0x0150;
    // A short run first, so the report follows real execution. It still shows available=0 and all
    // counters at zero.
    pz_run_cycles(ctx.get(), 2000);
    ::testing::internal::CaptureStderr();
    tevo_report_performance_counters(ctx.get());
    tevo_report_performance_counters(nullptr);
    // Exactly one line is expected: the call with a null context prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 direct_transitions=0 "
              "indirect_dispatches=0 generic_reads=0 specialized_reads=0 generic_writes=0 specialized_writes=0 "
              "interpreter_fallbacks=0 ppu_tick_calls=0 ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 "
              "ppu_stable_spans=0 ppu_stable_span_dots=0 audio_samples=0\n");
}

}  // namespace
}  // namespace pzexec
