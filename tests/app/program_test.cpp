// Whole-process runs of the built program on cartridges the tests write themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "support/cartridge.h"

namespace fs = std::filesystem;

namespace {

using pztest::RunResult;

// Adds helpers that write small test cartridges into the fixture's temporary directory and return
// their paths for the run arguments.
class ProgramTest : public pztest::ProgramFixture {
protected:
    // A cartridge whose program spins at 0150 with the display on.
    std::string spin_cartridge() {
        pztest::Cartridge cart;
        // 18 FE is JR -2, a jump back to itself, so the guest loops forever and only a frame limit
        // or a verdict ends the run.
        cart.put(0x150, {0x18, 0xFE});
        return cart.write(path("spin.pz"));
    }

    // A cartridge that sends "Passed" over the serial port, then spins.
    std::string passed_cartridge() {
        pztest::Cartridge cart;
        cart.put(0x150, pztest::serial_passed_program());
        return cart.write(path("passed.pz"));
    }
};

}  // namespace

TEST_F(ProgramTest, HeadlessAndBenchmarkRunsEndAtTheFrameLimit) {
    const std::string rom = spin_cartridge();
    // Both modes get the same arguments and must end with status 0. The limit is named on stdout
    // at start-up and its "[LIMIT]" line appears on stderr.
    for (const char* mode : {"--headless", "--benchmark"}) {
        RunResult r = run({"--rom", rom, mode, "--limit-frames", "3", "--save-dir", dir_.string()});
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.err;
        EXPECT_NE(r.out.find("Frame limit: 3"), std::string::npos);
        EXPECT_NE(r.err.find("[LIMIT] Reached frame limit 3"), std::string::npos) << r.err;
    }
}

TEST_F(ProgramTest, SerialVerdictEndsTheRun) {
    const std::string rom = passed_cartridge();
    for (const char* mode : {"--headless", "--benchmark"}) {
        // The guest never stops by itself, so a zero status with "Passed" on stdout shows the
        // serial verdict ended the run.
        RunResult r = run({"--rom", rom, mode, "--serial-stdout", "--stop-on-serial-verdict", "--save-dir",
                           dir_.string()});
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.err;
        EXPECT_NE(r.out.find("Passed"), std::string::npos) << mode << "\n" << r.out;
        // The benchmark run names its frame limit when it ends, even without one and
        // even when the verdict ended it; the headless run only when the limit ends it.
        if (std::string(mode) == "--benchmark") {
            const size_t at = r.err.find("[LIMIT] Reached frame limit 0\n");
            EXPECT_NE(at, std::string::npos) << r.err;
            // rfind finding the same position as find means there is exactly one "[LIMIT] " line
            // in stderr.
            EXPECT_EQ(r.err.rfind("[LIMIT] "), at) << "one limit line\n" << r.err;
        } else {
            EXPECT_EQ(r.err.find("[LIMIT] "), std::string::npos) << r.err;
        }
    }
}

TEST_F(ProgramTest, DumpStateAndSavestateRoundTrip) {
    const std::string rom = spin_cartridge();
    const std::string json = path("state.json"), state = path("run.state");
    // The first run writes both a JSON dump and a savestate at exit. The second run loads that
    // state and must report loading it.
    RunResult first = run({"--rom", rom, "--headless", "--limit-frames", "2", "--dump-state", json,
                           "--save-state-file", state, "--save-dir", dir_.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    // Checks only that the dump begins with "{", not its content.
    EXPECT_EQ(slurp(json).substr(0, 1), "{");
    ASSERT_TRUE(fs::exists(state));
    RunResult second = run({"--rom", rom, "--headless", "--limit-frames", "1", "--load-state-file", state,
                            "--save-dir", dir_.string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("[TEVO] Loaded execution state"), std::string::npos) << second.err;
}

TEST_F(ProgramTest, StartUpErrors) {
    const std::string rom = spin_cartridge();
    const std::string empty = path("empty.pz");
    std::ofstream(empty).close();
    pztest::CartridgeSpec short_spec;
    short_spec.rom_size = 0x100;
    // An image of 0x100 bytes, shorter than the 0x150-byte header.
    const std::string tiny = pztest::Cartridge(short_spec).write(path("tiny.pz"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 1, "No ROM file selected. Exiting."},
        {{"--rom", path("missing.pz")}, 1, "Failed to open ROM file:"},
        {{"--rom", empty}, 1, "ROM file is empty:"},
        {{"--rom", rom, "--limit", "abc"}, 1, "Invalid number for --limit: abc"},
        {{"--rom", rom, "--model", "zz"}, 1, "Unknown model 'zz' (expected auto, ulm, or ryx)"},
        {{"--rom", rom, "--rtc-unix-time", "12x"}, 1, "Invalid RTC Unix time: 12x"},
        {{"--rom", rom, "--differential", "--load-state-file", "x"},
         1,
         "--load-state-file is for normal execution; use --differential-state in differential mode"},
        {{"--rom", rom, "--log-file", rom}, 1, "Refusing to use the ROM file as the log file"},
        {{"--rom", tiny, "--headless", "--limit-frames", "2", "--save-dir", dir_.string()}, 0, nullptr},
    };
    // Each case is a separate process run with no timeout. Status and a stderr substring are
    // checked; the tiny-image case has no message, so only its zero status is checked.
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << (c.message ? c.message : "tiny image") << "\n" << r.err;
        if (c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The 0x100-byte image still runs, with a warning that it is no cartridge.
    RunResult tiny_run = run({"--rom", tiny, "--headless", "--limit-frames", "1", "--save-dir", dir_.string()});
    // The tiny image is not refused. It runs with a warning naming the same shortness that
    // varnolt_rom_header_problem reports.
    EXPECT_NE(tiny_run.err.find("does not look like a cartridge image (shorter than the 0x150-byte"), std::string::npos)
        << tiny_run.err;
    // The cartridge given as the log file is left intact.
    EXPECT_EQ(fs::file_size(rom), 0x8000u);
}

TEST_F(ProgramTest, DifferentialRunMatchesAndDetectsAnInjectedMismatch) {
    const std::string rom = passed_cartridge();
    // The passed cartridge must give the same result on the generated path and the interpreter for
    // 300 steps.
    RunResult ok = run({"--rom", rom, "--differential", "300"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find("[DIFF] Matched generated and interpreter execution for 300 steps"), std::string::npos)
        << ok.err;
    // Injecting a mismatch at step 5 must be reported as injected, then caught at that same step,
    // and the run must end with status 1.
    RunResult bad = run({"--rom", rom, "--differential", "300", "--differential-inject-mismatch", "5"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("[DIFF] Injected mismatch at step 5"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("[DIFF] Mismatch at step 5"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("[DIFF] a mismatch:"), std::string::npos) << bad.err;
}

TEST_F(ProgramTest, FrameDumpsAreWritten) {
    const std::string rom = spin_cartridge();
    RunResult r = run({"--rom", rom, "--headless", "--limit-frames", "3", "--dump-frames", "2",
                       "--screenshot-prefix", path("shot"), "--save-dir", dir_.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    bool found = false;
    // Any one .ppm file in the directory is enough to pass; the number of frames dumped is not
    // checked.
    for (const auto& e : fs::directory_iterator(dir_)) found = found || e.path().extension() == ".ppm";
    EXPECT_TRUE(found) << r.out << r.err;
}
