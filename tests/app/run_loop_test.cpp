// Whole-process runs of the built program: the interpreter summary at every way a run
// ends, the frame and pacing lines, the exit files and the automatic save at exit, the
// start-up failures of the data mod and the savestate to load, the model choice from
// the cartridge header, the log file and the performance debugging switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "program_runner.h"
#include "support/cartridge.h"

namespace fs = std::filesystem;

namespace {

using pztest::RunResult;
using pztest::count_of;
using Args = std::vector<std::string>;

// Position of the first line that begins with `prefix`, or npos.
size_t line_at(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) == 0) return 0;
    const size_t at = text.find("\n" + prefix);
    return at == std::string::npos ? at : at + 1;
}

// Every prefix begins a line, each after the one before.
void expect_lines_in_order(const std::string& text, const std::vector<std::string>& prefixes) {
    size_t last = 0;
    std::string previous = "(start)";
    for (const std::string& p : prefixes) {
        const size_t at = line_at(text, p);
        ASSERT_NE(at, std::string::npos) << "missing line: " << p << "\n" << text;
        EXPECT_GE(at, last) << "'" << p << "' comes before '" << previous << "'\n" << text;
        last = at;
        previous = p;
    }
}

class RunLoopTest : public pztest::ProgramFixture {
protected:
    // A cartridge whose program spins at 0150 with the display on, leaving every
    // register as the reset left it.
    pztest::Cartridge spin(uint8_t type = 0x00, uint8_t ram_code = 0x00, uint8_t colour_flag = 0x00) {
        pztest::CartridgeSpec spec;
        spec.type = type;
        spec.ram_code = ram_code;
        spec.colour_flag = colour_flag;
        pztest::Cartridge cart(spec);
        cart.put(0x150, {0x18, 0xFE});
        return cart;
    }
    // Battery-backed cartridge RAM (8 KiB), and the same with a clock chip.
    std::string battery_rom() { return spin(0x03, 0x02).write(path("battery.pz")); }
    std::string clock_rom() { return spin(0x10, 0x02).write(path("clock.pz")); }

    pztest::Cartridge passed() {
        pztest::Cartridge cart;
        cart.put(0x150, pztest::serial_passed_program());
        return cart;
    }

    // A fresh directory inside the test's directory.
    std::string subdir(const std::string& name) {
        fs::create_directories(dir_ / name);
        return path(name);
    }

    RunResult run_with(const std::string& rom, const Args& extra, const std::string& save_dir) {
        Args args = {"--rom", rom, "--save-dir", save_dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, 60);
    }
};

}  // namespace

// The summary comes once, whichever way the run ends: from the exit path of the frame
// loop (after the platform shut down, before the counters and the automatic save), from
// the benchmark exit (after the counters and the platform's shutdown, before the
// automatic save), and at the instruction limit inside the frame loop (where nothing is
// saved). The platform's shutdown shows itself by closing an input record file that
// cannot be written.
TEST_F(RunLoopTest, InterpreterSummaryIsPrintedOnceWhereverTheRunEnds) {
    const std::string rom = battery_rom();
    const std::string inventory = "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes";
    const std::string shutdown = "[AUTO] Failed to write input record file '/dev/full'";
    ASSERT_TRUE(fs::exists("/dev/full"));
    struct Case {
        const char* name;
        Args args;
        std::vector<std::string> order;
        bool exit_path;
    } cases[] = {
        {"frame limit, headless",
         {"--headless", "--limit-frames", "2"},
         {"[LIMIT] Reached frame limit 2", shutdown, inventory, "[INTERP] Fallback site #1 000:0100",
          "[INTERP] Summary: ", "[INTERP] Hotspot #1 000:0150", "[PERF-COUNTERS] ",
          "[TEVO] Saved battery RAM for 'varnolt'"},
         true},
        {"frame limit, benchmark",
         {"--benchmark", "--limit-frames", "2"},
         {"[LIMIT] Reached frame limit 2", "[PERF-COUNTERS] ", shutdown, inventory, "[INTERP] Summary: ",
          "[TEVO] Saved battery RAM for 'varnolt'"},
         true},
        // Stops before the first guest instruction, so nothing fell back.
        {"instruction limit 1",
         {"--headless", "--limit", "1"},
         {"Instruction limit reached (1)", "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes",
          "[INTERP] No interpreter fallback recorded."},
         false},
        {"instruction limit 2",
         {"--headless", "--limit", "2"},
         {"[LIMIT] Reached instruction limit 2", "[INTERP] Fallback inventory: "},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string save = subdir(std::string("save-") + std::to_string(&c - cases));
        const std::string log = save + "/run.log";
        Args args = {"--report-interpreter-hotspots", "--report-performance-counters", "--log-file", log,
                     "--record-input", "/dev/full"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_with(rom, args, save);
        EXPECT_EQ(r.status, 0);
        const std::string text = slurp(log);
        expect_lines_in_order(text, c.order);
        EXPECT_EQ(count_of(text, "[INTERP] Fallback inventory: "), 1u) << text;
        EXPECT_EQ(count_of(text, "[INTERP] Summary: ") + count_of(text, "[INTERP] No interpreter fallback recorded."),
                  1u)
            << text;
        EXPECT_EQ(fs::exists(save + "/varnolt.sav"), c.exit_path);
        if (!c.exit_path) EXPECT_EQ(count_of(text, "[PERF-COUNTERS] "), 0u) << text;
    }
}

// "[FRAME] " lines: every frame whose time reaches a threshold above 0, or that fell
// back to the interpreter with --log-frame-fallbacks (every frame here, where no code is
// translated). "[VSYNC] " lines: every frame whose pacing wait reaches a threshold above
// 0; a headless run never waits, and a windowed run's first frame always does.
TEST_F(RunLoopTest, FrameAndPacingLinesFollowTheirThresholds) {
    const std::string rom = spin().write(path("spin.pz"));
    const std::regex frame_line(
        "\\[FRAME\\] #([0-9]+) emu=[0-9]+\\.[0-9]{3}ms render=[0-9]+\\.[0-9]{3}ms upload=[0-9]+\\.[0-9]{3}ms "
        "compose=[0-9]+\\.[0-9]{3}ms present=[0-9]+\\.[0-9]{3}ms cycles=[0-9]+ fallbacks=[0-9]+ "
        "interp_instr=[0-9]+ interp_cycles=[0-9]+ first=[0-9A-F]{3}:[0-9A-F]{4} last=[0-9A-F]{3}:[0-9A-F]{4} "
        "total_fallbacks=[0-9]+ "
        "lcd_off_cycles=0 lcd_transitions=0 lcd_spans=0 last_lcd_off_span=0\n");
    const std::regex vsync_line("\\[VSYNC\\] #([0-9]+) wait=[0-9]+\\.[0-9]{3}ms cycles=[0-9]+\n");
    struct Case {
        Args args;
        size_t frame_lines;
        bool vsync_lines;
    } cases[] = {
        {{"--headless", "--log-slow-frames", "0.0001"}, 3, false},
        {{"--headless", "--log-slow-frames", "0"}, 0, false},
        {{"--headless", "--log-slow-frames", "-1"}, 0, false},
        {{"--headless", "--log-slow-frames", "1e9"}, 0, false},
        {{"--headless", "--log-frame-fallbacks"}, 3, false},
        {{"--headless", "--log-slow-vsync", "0.0001"}, 0, false},
        {{"--benchmark", "--log-slow-frames", "0.0001", "--log-slow-vsync", "0.0001", "--log-frame-fallbacks"}, 0,
         false},
        {{"--log-slow-vsync", "0.0001"}, 0, true},
        {{"--log-slow-vsync", "0"}, 0, false},
        {{"--log-slow-vsync", "-1"}, 0, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        Args args = {"--limit-frames", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_with(rom, args, dir_.string());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<uint64_t> frames;
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), frame_line), end; it != end; ++it)
            frames.push_back(std::stoull((*it)[1]));
        EXPECT_EQ(count_of(r.err, "[FRAME] "), frames.size()) << "a frame line of another shape\n" << r.err;
        ASSERT_EQ(frames.size(), c.frame_lines) << r.err;
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], i + 1);
        size_t vsync = 0;
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), vsync_line), end; it != end; ++it) ++vsync;
        EXPECT_EQ(count_of(r.err, "[VSYNC] "), vsync) << "a pacing line of another shape\n" << r.err;
        if (c.vsync_lines) {
            EXPECT_NE(r.err.find("[VSYNC] #1 wait="), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(vsync, 0u) << r.err;
        }
    }
}

// A JSON dump or savestate that cannot be written at exit makes the status 1, and the
// rest of the exit still happens in its order: summary, counters, the other file, the
// automatic battery save.
TEST_F(RunLoopTest, ExitFileThatCannotBeWrittenGivesStatusOneAfterTheWholeExit) {
    const std::string rom = battery_rom();
    for (const char* mode : {"--headless", "--benchmark"}) {
        for (int fails = 1; fails <= 3; ++fails) {
            const bool dump_fails = fails & 1, state_fails = fails & 2;
            SCOPED_TRACE(std::string(mode) + (dump_fails ? " dump fails" : "") +
                         (state_fails ? " savestate fails" : ""));
            const std::string save = subdir(std::string("save") + mode + std::to_string(fails));
            const std::string log = save + "/run.log";
            const std::string json = dump_fails ? path("missing/state.json") : save + "/state.json";
            const std::string state = state_fails ? path("missing/run.state") : save + "/run.state";
            RunResult r = run_with(rom,
                                   {mode, "--limit-frames", "1", "--report-interpreter-hotspots",
                                    "--report-performance-counters", "--dump-state", json, "--save-state-file", state,
                                    "--log-file", log},
                                   save);
            EXPECT_EQ(r.status, 1);
            const std::string text = slurp(log);
            const std::string dump_line = dump_fails ? "Failed to write state snapshot: " + json : "";
            const std::string state_line =
                state_fails ? "Failed to write savestate: " + state : "[TEVO] Saved state to " + state;
            std::vector<std::string> order;
            if (std::string(mode) == "--headless") {
                order = {"[LIMIT] Reached frame limit 1", "[INTERP] Fallback inventory: ", "[PERF-COUNTERS] "};
                if (dump_fails) order.push_back(dump_line);
                order.push_back(state_line);
            } else {
                order = {"[LIMIT] Reached frame limit 1"};
                if (dump_fails) order.push_back(dump_line);
                order.insert(order.end(), {state_line, "[PERF-COUNTERS] ", "[INTERP] Fallback inventory: "});
            }
            order.push_back("[TEVO] Saved battery RAM for 'varnolt'");
            expect_lines_in_order(text, order);
            EXPECT_EQ(fs::exists(json), !dump_fails);
            EXPECT_EQ(fs::exists(state), !state_fails);
            EXPECT_TRUE(fs::exists(save + "/varnolt.sav"));
        }
    }
}

// The automatic battery or clock save at exit that fails ends the run with status 1,
// not 0: the player's progress was not kept.
TEST_F(RunLoopTest, AutomaticSaveFailureAtExitGivesStatusOne) {
    const std::string battery = battery_rom(), clock = clock_rom();
    struct Case {
        const char* name;
        std::string rom;
        const char* mode;
        const char* blocked;  // a directory where the save stages its file
        int status;
        const char* line;
    } cases[] = {
        {"battery saved", battery, "--headless", nullptr, 0, "[TEVO] Saved battery RAM for 'varnolt'"},
        {"battery, headless", battery, "--headless", "varnolt.sav.tmp-v1", 1,
         "[TEVO] Failed to save battery RAM for 'varnolt'"},
        {"battery, benchmark", battery, "--benchmark", "varnolt.sav.tmp-v1", 1,
         "[TEVO] Failed to save battery RAM for 'varnolt'"},
        {"clock and battery saved", clock, "--headless", nullptr, 0, "[TEVO] Saved RTC data for 'varnolt'"},
        {"clock", clock, "--headless", "varnolt.rtc.tmp-v1", 1, "[TEVO] Failed to save RTC data for 'varnolt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string save = subdir(std::string("save-") + std::to_string(&c - cases));
        if (c.blocked) fs::create_directories(fs::path(save) / c.blocked);
        RunResult r = run_with(c.rom, {c.mode, "--limit-frames", "1"}, save);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(count_of(r.err, "[TEVO] Automatic save of battery RAM or clock data failed at exit\n"),
                  c.status == 1 ? 1u : 0u)
            << r.err;
    }
}

// A data mod or savestate that cannot be applied ends the start-up with its line and
// status 1 before the machine runs: no serial output, no frame, no exit files. A mod
// that applies is active in the run.
TEST_F(RunLoopTest, DataModAndSavestateFailuresEndTheStartUpBeforeTheMachineRuns) {
    const pztest::Cartridge cart = passed();
    const std::string rom = cart.write(path("passed.pz"));
    const uint32_t message = 0x150 + 23;
    ASSERT_EQ(std::string(cart.bytes().begin() + message, cart.bytes().begin() + message + 6), "Passed");
    auto write = [this](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path(name);
    };
    const std::vector<uint8_t> failed = {'F', 'a', 'i', 'l', 'e', 'd'};
    const std::string good_mod = write("good.mod", pztest::one_entry_data_mod(cart.bytes(), message, failed));
    pztest::Cartridge other = passed();
    other.put(0x4000, {1});
    const std::string foreign_mod = write("foreign.mod", pztest::one_entry_data_mod(other.bytes(), message, failed));
    const std::string junk = write("junk.bin", std::vector<uint8_t>(100, 'x'));
    struct Case {
        Args args;
        const char* line;
    } cases[] = {
        {{"--data-mod", path("missing.mod")}, "Data-mod activation failed: I/O error"},
        {{"--data-mod", junk}, "Data-mod activation failed: invalid artifact"},
        {{"--data-mod", foreign_mod}, "Data-mod activation failed: ROM mismatch"},
        {{"--data-mod", junk, "--load-state-file", path("missing.state")}, "Data-mod activation failed: "},
        {{"--load-state-file", path("missing.state")}, "Failed to load execution state"},
        {{"--load-state-file", junk}, "Failed to load execution state"},
        {{"--data-mod", good_mod, "--load-state-file", junk}, "Failed to load execution state"},
    };
    const std::string json = path("state.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Args args = {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--log-slow-frames", "0.0001",
                     "--dump-state", json};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_with(rom, args, dir_.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(line_at(r.err, c.line), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, "Data-mod activation failed: ") + count_of(r.err, "Failed to load execution state"),
                  1u)
            << r.err;
        EXPECT_EQ(r.out.find("Passed"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("[FRAME] "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[TEVO] Loaded execution state"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(json));
    }

    RunResult ok = run_with(rom, {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--data-mod", good_mod},
                            dir_.string());
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(line_at(ok.err, "[DATA-MOD] Active entries=1"), std::string::npos) << ok.err;
    EXPECT_NE(ok.out.find("Failed"), std::string::npos) << ok.out;
    EXPECT_EQ(ok.out.find("Passed"), std::string::npos) << ok.out;
}

// Header byte 0x143 and "--model" choose the model variant, seen in the registers the
// reset leaves (the program never touches A or E): monochrome A=01 E=D8, colour A=11
// E=56, colour compatibility mode A=11 E=08. A colour-only image is refused on the
// monochrome model before any machine exists.
TEST_F(RunLoopTest, ModelFollowsTheHeaderColourByteAndTheModelOption) {
    enum Variant { mono, colour, compat, refused };
    pztest::CartridgeSpec short_spec;
    short_spec.rom_size = 0x143;  // ends just before the colour byte
    pztest::Cartridge short_cart(short_spec);
    short_cart.put(0x100, {0x18, 0xFE});
    const std::string short_rom = short_cart.write(path("short.pz"));
    struct Case {
        int colour_flag;  // -1: the short image
        const char* model;
        Variant want;
    } cases[] = {
        {0x00, "auto", mono},   {0x80, "auto", colour}, {0xC0, "auto", colour},  {0x00, "ulm", mono},
        {0x80, "ulm", mono},    {0xC0, "ulm", refused}, {0x00, "ryx", compat},   {0x80, "ryx", colour},
        {0xC0, "ryx", colour},  {-1, "auto", mono},     {-1, "ryx", compat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colour_flag) + " " + c.model);
        const std::string rom =
            c.colour_flag < 0 ? short_rom : spin(0x00, 0x00, static_cast<uint8_t>(c.colour_flag)).write(path("m.pz"));
        const std::string json = path("model.json");
        fs::remove(json);
        RunResult r = run_with(rom, {"--headless", "--limit-frames", "1", "--model", c.model, "--dump-state", json},
                               dir_.string());
        if (c.want == refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "RYX-only ROMs cannot run with --model ulm\n");
            EXPECT_FALSE(fs::exists(json));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string dump = slurp(json);
        const char* a = c.want == mono ? "\"a\": 1," : "\"a\": 17,";
        const char* e = c.want == mono ? "\"e\": 216," : c.want == colour ? "\"e\": 86," : "\"e\": 8,";
        EXPECT_NE(dump.find(a), std::string::npos) << dump.substr(0, 200);
        EXPECT_NE(dump.find(e), std::string::npos) << dump.substr(0, 200);
    }
}

// "--log-file": standard output and standard error both reach the file, unbuffered, in
// the order written; nothing reaches the terminal.
TEST_F(RunLoopTest, LogFileTakesBothStreamsInOrder) {
    const std::string rom = battery_rom();
    const std::string log = path("run.log");
    RunResult r = run_with(rom,
                           {"--log-file", log, "--headless", "--limit-frames", "2", "--rtc-unix-time", "5",
                            "--log-slow-frames", "0.0001"},
                           dir_.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string text = slurp(log);
    EXPECT_EQ(line_at(text, "[LOG] Redirecting runtime output to " + log), 0u) << text;
    expect_lines_in_order(text, {"[LOG] ",                                       // stderr
                                 "Frame limit: 2",                               // stdout
                                 "[TEVO] RTC Unix time override: 5",             // stdout
                                 "[TEVO] Allocated 8192 bytes for External RAM",  // stdout
                                 "[FRAME] #1 ",                                  // stderr
                                 "[FRAME] #2 ",                                  // stderr
                                 "[LIMIT] Reached frame limit 2",                // stderr
                                 "[TEVO] Saved battery RAM for 'varnolt'"});     // stdout
}

// "--debug-performance": the two thresholds default to 1 ms and 0.1 ms where not above
// 0, the "[PERF] " line names them once the ROM is read, and it turns on the frame
// fallback lines, the display transition lines, the interpreter summary and the sound
// statistics.
TEST_F(RunLoopTest, DebugPerformance) {
    const std::string rom = spin().write(path("spin.pz"));
    struct Case {
        Args args;
        const char* line;
    } cases[] = {
        {{}, "frame>=1.000ms, vsync>=0.100ms"},
        {{"--log-slow-frames", "5"}, "frame>=5.000ms, vsync>=0.100ms"},
        {{"--log-slow-frames", "0", "--log-slow-vsync", "-1"}, "frame>=1.000ms, vsync>=0.100ms"},
        {{"--log-slow-vsync", "2.5"}, "frame>=1.000ms, vsync>=2.500ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Args args = {"--headless", "--limit-frames", "1", "--debug-performance"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_with(rom, args, dir_.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(line_at(r.err, std::string("[PERF] Enabled performance debug logging (") + c.line +
                                     ", fallbacks, LCD transitions, audio stats)\n"),
                  0u)
            << r.err;
    }
    RunResult missing = run({"--rom", path("missing.pz"), "--debug-performance"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find("[PERF] "), std::string::npos) << missing.err;

    // What it turns on, in a windowed run that switches the display off and on again and
    // lasts over a second (the sound statistics come once a second).
    pztest::Cartridge lcd = spin();
    lcd.put(0x150, {0xAF, 0xE0, 0x40, 0x3E, 0x91, 0xE0, 0x40, 0x18, 0xFE});  // LCDC 00, then 91; spin
    const std::string lcd_rom = lcd.write(path("lcd.pz"));
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "with --debug-performance" : "without");
        Args args = {"--limit-frames", "90", "--log-slow-frames", "1e9"};
        if (on) args.push_back("--debug-performance");
        RunResult r = run_with(lcd_rom, args, dir_.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, "[FRAME] #"), on ? 90u : 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "[VSYNC] #1 "), on ? 1u : 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "[LCD] OFF "), on ? 1u : 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "[INTERP] Summary: "), on ? 1u : 0u) << r.err;
        EXPECT_EQ(r.out.find("[AUDIO] Rate: ") != std::string::npos, on) << r.out;
    }
}
