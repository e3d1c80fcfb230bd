// Exit requests from outside the run: termination signals and display errors only ask
// for the exit, which the next poll reports; a lost display connection saves the
// battery and clock once and exits.
#include <signal.h>

#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "platform_test_support.h"
#include "state/persistence.h"
#include "support/cartridge.h"

#if VARNOLT_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

class ExitRequestTest : public pztest::PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        ASSERT_TRUE(pz_platform_set_persistence_dir(dir.path().c_str()));
    }

    void start(bool benchmark) {
        pz_platform_set_benchmark_mode(benchmark);
        testing::internal::CaptureStderr();
        const bool ok = pz_platform_init(1);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
    }
};

void (*current_handler(int sig))(int) {
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST_F(ExitRequestTest, TerminationSignalsOnlyAskForTheExitWhileThePlatformRuns) {
    for (const bool benchmark : {true, false}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << (benchmark ? "headless" : "windowed") << " signal " << sig);
            const auto before = current_handler(sig);
            start(benchmark);
            EXPECT_FALSE(pz_platform_exit_requested());
            EXPECT_TRUE(pz_platform_poll_events(nullptr));
            ASSERT_EQ(raise(sig), 0);  // the test goes on: the signal did not end the process
            EXPECT_TRUE(pz_platform_exit_requested());
            EXPECT_FALSE(pz_platform_poll_events(nullptr));
            EXPECT_FALSE(pz_platform_poll_events(nullptr));  // it stays asked for
            pz_platform_shutdown();
            EXPECT_EQ(current_handler(sig), before);
            start(benchmark);  // a new start forgets the old request
            EXPECT_FALSE(pz_platform_exit_requested());
            EXPECT_TRUE(pz_platform_poll_events(nullptr));
            pz_platform_shutdown();
        }
    }
}

TEST_F(ExitRequestTest, DisplayErrorAsksForTheExitWithOneLine) {
    start(true);
    testing::internal::CaptureStderr();
    platform_on_display_error("BadWindow (invalid Window parameter)", 3, 4);
    platform_on_display_error("BadDrawable (invalid Pixmap or Window parameter)", 9, 72);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SDL] Display error BadWindow (invalid Window parameter) (code 3, request 4); ending the run\n");
    EXPECT_FALSE(pz_platform_poll_events(nullptr));
}

// A machine on a battery cartridge with a clock whose RAM and clock registers the
// "guest" has set, registered with the platform like the program's.
struct Machine {
    Machine() {
        pztest::CartridgeSpec spec;
        spec.type = 0x10;     // mapper with clock, RAM and battery
        spec.ram_code = 0x02;  // 8 KiB
        const pztest::Cartridge cart(spec);
        PZConfig config{};
        config.has_rtc_unix_time = 1;
        config.rtc_unix_time = 1000;
        ctx = pz_context_create(&config);
        pz_context_set_save_id(ctx, "varnolt");
        pz_platform_register_context(ctx);
        pz_context_load_rom(ctx, cart.bytes().data(), cart.bytes().size());
        pz_context_reset(ctx, true);
        for (u32 i = 0; i < ctx->eram_size; ++i) ctx->eram[i] = static_cast<u8>(i * 7 + 1);
        ctx->rtc.s = 42;
        ctx->rtc.dh = 0x40;  // halted
        ctx->rtc.active = 0;
    }
    ~Machine() { pz_context_destroy(ctx); }
    PZContext* ctx = nullptr;
};

TEST_F(ExitRequestTest, LostDisplayConnectionSavesBatteryAndClockThenExits) {
    start(true);
    Machine m;
    ASSERT_NE(m.ctx->eram, nullptr);
    const std::string ram(reinterpret_cast<const char*>(m.ctx->eram), m.ctx->eram_size);
    EXPECT_EXIT(platform_on_display_connection_lost(), testing::ExitedWithCode(1), "Lost the display connection");
    EXPECT_EQ(pztest::read_file(dir.file("varnolt.sav")), ram);
    const std::string rtc = pztest::read_file(dir.file("varnolt.rtc"));
    ASSERT_EQ(rtc.size(), 40u);
    EXPECT_EQ(rtc.substr(0, 4), "CTRP");
    EXPECT_EQ(static_cast<u8>(rtc[24]), 42);    // seconds
    EXPECT_EQ(static_cast<u8>(rtc[28]), 0x40);  // halt bit
    m.ctx->callbacks.save_battery_ram = nullptr;  // this process saves nothing itself
}

TEST_F(ExitRequestTest, LostDisplayConnectionKeepsARejectedSave) {
    pztest::write_file(dir.file("varnolt.sav"), "short");  // rejected at load
    start(true);
    Machine m;
    ASSERT_EQ(m.ctx->persistence_rejected, 1);
    EXPECT_EXIT(platform_on_display_connection_lost(), testing::ExitedWithCode(1), "save suppressed");
    EXPECT_EQ(pztest::read_file(dir.file("varnolt.sav")), "short");
    m.ctx->callbacks.save_battery_ram = nullptr;
}

#if VARNOLT_HAVE_X11
// The handlers Xlib calls are the platform's while a windowed platform runs, and the
// ones before are back after it shut down.
TEST_F(ExitRequestTest, XlibHandlersAreInstalledForTheRun) {
    const XErrorHandler error_before = XSetErrorHandler(nullptr);
    XSetErrorHandler(error_before);
    const XIOErrorHandler io_before = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(io_before);

    start(false);
    const XErrorHandler error_handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(error_handler);
    const XIOErrorHandler io_handler = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(io_handler);
    ASSERT_NE(error_handler, error_before);
    ASSERT_NE(io_handler, io_before);

    XErrorEvent event = {};
    event.error_code = 3;
    event.request_code = 4;
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_handler(nullptr, &event), 0);  // returns: Xlib goes on
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(code 3, request 4); ending the run"), std::string::npos);
    EXPECT_FALSE(pz_platform_poll_events(nullptr));

    Machine m;
    EXPECT_EXIT(io_handler(nullptr), testing::ExitedWithCode(1), "Lost the display connection");
    EXPECT_EQ(pztest::read_file(dir.file("varnolt.sav")).size(), m.ctx->eram_size);
    m.ctx->callbacks.save_battery_ram = nullptr;

    pz_platform_shutdown();
    EXPECT_EQ(XSetErrorHandler(error_before), error_before);
    EXPECT_EQ(XSetIOErrorHandler(io_before), io_before);
}
#endif

}  // namespace
