// The battery and clock files survive a run ended from outside: a termination signal in
// a headless or benchmark run, and, under a virtual X server, a window destroyed by
// another client or a display connection killed by it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "program_runner.h"
#include "support/cartridge.h"

#if VARNOLT_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

using pztest::RunResult;

// What the guest writes to its cartridge RAM before it reports over the serial port.
const std::vector<uint8_t> kSaved = {0x5A, 0xC3, 0x01, 0xFE, 0x77};

// Guest code: enable cartridge RAM, write kSaved from A000; on a clock cartridge set the
// clock to 42 seconds and halt it, so the saved record is known; then send "Passed".
std::vector<uint8_t> saving_program(bool clock) {
    std::vector<uint8_t> code = {0x3E, 0x0A, 0xEA, 0x00, 0x00,   // LD A,0A; LD (0000),A: RAM on
                                 0x3E, 0x00, 0xEA, 0x00, 0x40,   // LD A,00; LD (4000),A: RAM bank 0
                                 0x21, 0x00, 0xA0};              // LD HL,A000
    for (uint8_t b : kSaved) code.insert(code.end(), {0x3E, b, 0x22});  // LD A,b; LD (HL+),A
    if (clock) {
        code.insert(code.end(), {0x3E, 0x0C, 0xEA, 0x00, 0x40,   // select DH
                                 0x3E, 0x40, 0xEA, 0x00, 0xA0,   // halt
                                 0x3E, 0x08, 0xEA, 0x00, 0x40,   // select seconds
                                 0x3E, 42, 0xEA, 0x00, 0xA0});   // 42
    }
    return pztest::serial_passed_program(code);
}

class ExitSaveTest : public pztest::ProgramFixture {
protected:
    std::string cartridge(bool clock) {
        pztest::CartridgeSpec spec;
        spec.type = clock ? 0x10 : 0x03;  // with clock, RAM and battery; RAM and battery
        spec.ram_code = 0x02;            // 8 KiB
        pztest::Cartridge cart(spec);
        cart.put(0x150, saving_program(clock));
        return cart.write(path(clock ? "clock.pz" : "battery.pz"));
    }

    // Starts the program and returns at once. With a display the program opens its
    // window on it.
    pid_t start(const std::vector<std::string>& args, bool x11 = false) { return spawn(varnolt(), args, 0, x11); }

    // Waits until the guest has reported (it has written its RAM by then); false after
    // ten seconds.
    bool wait_for_report() {
        for (int i = 0; i < 1000; ++i) {
            if (slurp(path("stdout.txt")).find("Passed") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits for the program's end; kills it after ten seconds.
    RunResult finish(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) return collect(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        RunResult r = collect(status);
        r.status = -1;  // did not end by itself
        return r;
    }

    // The battery file holds what the guest wrote, and the clock file, on a clock
    // cartridge, the halted clock at 42 seconds.
    void expect_saved(bool clock, const RunResult& r) {
        const std::string ram = slurp(path("varnolt.sav"));
        ASSERT_EQ(ram.size(), 8192u) << r.out << r.err;
        EXPECT_EQ(ram.substr(0, kSaved.size()), std::string(kSaved.begin(), kSaved.end()));
        EXPECT_NE(r.out.find("[TEVO] Saved battery RAM for 'varnolt'"), std::string::npos) << r.out;
        const std::string rtc = slurp(path("varnolt.rtc"));
        if (!clock) {
            EXPECT_TRUE(rtc.empty());
            return;
        }
        ASSERT_EQ(rtc.size(), 40u) << r.out << r.err;
        EXPECT_EQ(rtc.substr(0, 4), "CTRP");
        EXPECT_EQ(static_cast<uint8_t>(rtc[24]), 42);    // seconds
        EXPECT_EQ(static_cast<uint8_t>(rtc[28]), 0x40);  // halt bit
    }
};

TEST_F(ExitSaveTest, TerminationSignalsEndRunsThroughTheSave) {
    struct Case {
        int sig;
        const char* mode;
        bool clock;
    };
    const Case cases[] = {
        {SIGINT, "--headless", false},  {SIGTERM, "--headless", false}, {SIGHUP, "--headless", false},
        {SIGINT, "--headless", true},   {SIGTERM, "--headless", true},  {SIGHUP, "--headless", true},
        {SIGINT, "--benchmark", true},  {SIGTERM, "--benchmark", true}, {SIGHUP, "--benchmark", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " " << c.mode << (c.clock ? " clock" : ""));
        std::filesystem::remove(path("varnolt.sav"));
        std::filesystem::remove(path("varnolt.rtc"));
        const std::string rom = cartridge(c.clock);
        const pid_t pid = start({"--rom", rom, c.mode, "--serial-stdout", "--save-dir", dir_.string()});
        ASSERT_GT(pid, 0);
        const bool reported = wait_for_report();
        if (reported) kill(pid, c.sig);
        const RunResult r = finish(pid);
        ASSERT_TRUE(reported) << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        expect_saved(c.clock, r);
    }
}

#if VARNOLT_HAVE_X11
// The program's window on the display, found by its title; 0 when it is not there yet.
Window find_program_window(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::string(name) == "Travine") found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// A second client ends the program's window or its whole connection, or the windowed run
// is sent a hang-up; the test program runs itself under xvfb-run for this.
TEST_F(ExitSaveTest, DisplayErrorsEndWindowedRunsThroughTheSave) {
    if (!std::getenv("PZ_XVFB_CHILD")) {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string log = path("xvfb.log");
        // Serialised with the other tests' virtual servers, as in the shell tests.
        const std::string command = "PZ_XVFB_CHILD=1 ASAN_OPTIONS=detect_leaks=0 timeout 120 "
                                    "flock /tmp/varnolt-test-xvfb.lock xvfb-run -a -s "
                                    "'-screen 0 1024x768x24' '" + self +
                                    "' --gtest_filter=ExitSaveTest.DisplayErrorsEndWindowedRunsThroughTheSave > '" +
                                    log + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string output = slurp(log);
        if (output.find("PZ_XVFB_CHILD_STARTED") == std::string::npos) {
            GTEST_SKIP() << "no X server could be started:\n" << output;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    std::printf("PZ_XVFB_CHILD_STARTED\n");
    std::fflush(stdout);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    enum class End { destroy_window, kill_client, hang_up };
    struct Case {
        const char* name;
        End end;
        int status;
        const char* line;
    };
    const Case cases[] = {
        // A protocol error (BadWindow, or the drawing library's own): the run leaves
        // through its exit order.
        {"window destroyed", End::destroy_window, 0, "[SDL] Display error "},
        // The connection is gone: saved once, then status 1.
        {"connection killed", End::kill_client, 1, "[SDL] Lost the display connection; saving and exiting"},
        // The terminal that started the windowed run went away.
        {"hang-up signal", End::hang_up, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("varnolt.sav"));
        std::filesystem::remove(path("varnolt.rtc"));
        const std::string rom = cartridge(true);
        const pid_t pid = start({"--rom", rom, "--serial-stdout", "--save-dir", dir_.string()}, true);
        ASSERT_GT(pid, 0);
        bool reported = wait_for_report();
        Window window = 0;
        for (int i = 0; reported && i < 500 && !window; ++i) {
            window = find_program_window(display);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (window) {
            if (c.end == End::hang_up) kill(pid, SIGHUP);
            else if (c.end == End::kill_client) XKillClient(display, window);
            else XDestroyWindow(display, window);
            XSync(display, False);
        }
        const RunResult r = finish(pid);
        ASSERT_TRUE(reported && window) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        expect_saved(true, r);
    }
    XCloseDisplay(display);
}
#endif

}  // namespace
