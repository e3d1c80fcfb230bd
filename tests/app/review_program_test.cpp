// Whole-process runs of the built program: the frame loop and the benchmark loop stay
// bounded when the guest switches the display off in the middle of a slice; a
// directory given as the ROM is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "support/cartridge.h"

namespace {

using pztest::RunResult;

class ReviewProgramTest : public pztest::ProgramFixture {
protected:
    // Switches the display off at once (the slice started with it on, as after boot),
    // sends "Passed" over the serial port and spins with the display off for good.
    std::string lcd_off_passed_cartridge() {
        pztest::Cartridge cart;
        cart.put(0x150, pztest::serial_passed_program({0xAF,         // XOR A
                                                       0xE0, 0x40}));  // LDH (40),A: display off
        return cart.write(path("lcd_off_passed.pz"));
    }
};

}  // namespace

// With smoothing off, a slice that begins with the display on and sees it switched off
// must still end after one frame's worth of cycles: the verdict (and polling) come
// after that slice, not after 2^32 cycles.
TEST_F(ReviewProgramTest, DisplaySwitchedOffInsideASliceStillEndsTheSlice) {
    const std::string rom = lcd_off_passed_cartridge();
    const std::vector<std::vector<std::string>> runs = {
        {"--headless", "--no-smooth-lcd-transitions"},
        {"--headless", "--smooth-lcd-transitions"},
        {"--benchmark"},
    };
    for (const auto& mode : runs) {
        std::vector<std::string> args = {"--rom", rom, "--serial-stdout", "--stop-on-serial-verdict", "--save-dir",
                                         dir_.string()};
        args.insert(args.end(), mode.begin(), mode.end());
        RunResult r = run(args, 30);
        SCOPED_TRACE(mode.back());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    }
}

// A directory given as the ROM cannot be read as one: one line, status 1.
TEST_F(ReviewProgramTest, DirectoryAsRomIsRefused) {
    RunResult r = run({"--rom", dir_.string(), "--headless", "--limit-frames", "1", "--save-dir", dir_.string()}, 30);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to open ROM file: " + dir_.string()), std::string::npos) << r.err;
}
