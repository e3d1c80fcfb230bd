// Runs the built program as a whole process for tests: a temporary directory per test,
// no display, SDL's dummy drivers, preferences kept inside the directory, and the
// output captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pztest {

// Guest code for 0150: the given prefix, then a loop that sends "Passed" over the serial
// port byte by byte (waiting for each transfer), then a spin.
inline std::vector<uint8_t> serial_passed_program(const std::vector<uint8_t>& prefix = {}) {
    const uint16_t message = static_cast<uint16_t>(0x150 + prefix.size() + 23);
    std::vector<uint8_t> code = prefix;
    const std::vector<uint8_t> body = {
        0x21, static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),  // LD HL,message
        0x2A,                                                                     // loop: LD A,(HL+)
        0xB7,                                                                     // OR A
        0x28, 0x0E,                                                               // JR Z,done
        0xE0, 0x01,                                                               // LDH (01),A
        0x3E, 0x81,                                                               // LD A,81
        0xE0, 0x02,                                                               // LDH (02),A
        0xF0, 0x02,                                                               // wait: LDH A,(02)
        0xCB, 0x7F,                                                               // BIT 7,A
        0x20, 0xFA,                                                               // JR NZ,wait
        0x18, 0xEE,                                                               // JR loop
        0x18, 0xFE,                                                               // done: JR done
        'P', 'a', 's', 's', 'e', 'd', 0x00};
    code.insert(code.end(), body.begin(), body.end());
    return code;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnolt-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::string varnolt() { return std::string(VARNOLT_BINARY_DIR) + "/app/varnolt"; }

    // Runs the program with a fixed argument list. With seconds > 0 a run that has not
    // ended by then is killed (the alarm survives exec), giving status 128 + SIGALRM.
    RunResult run(const std::vector<std::string>& args, unsigned seconds = 0) {
        return run_program(varnolt(), args, seconds);
    }

    // The same for any program (a script runs through its interpreter line).
    RunResult run_program(const std::string& program, const std::vector<std::string>& args, unsigned seconds = 0) {
        const pid_t pid = spawn(program, args, seconds);
        int status = 0;
        waitpid(pid, &status, 0);
        return collect(status);
    }

    // What a spawned program that ended with `status` (as waitpid gives it) left: its exit
    // status, or 128 + the signal that ended it, and its output.
    RunResult collect(int status) const {
        RunResult r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(path("stdout.txt"));
        r.err = slurp(path("stderr.txt"));
        return r;
    }

    // Starts a program in the directory and returns its process at once; stdout and
    // stderr go to stdout.txt and stderr.txt there. Its video driver is SDL's dummy one,
    // or with x11 the X server of DISPLAY, drawn by the software renderer, which needs
    // nothing of a virtual server but the window. seconds as for run.
    pid_t spawn(std::string program, const std::vector<std::string>& args, unsigned seconds = 0, bool x11 = false) {
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        std::filesystem::remove(out);  // no report of an earlier run before the child starts
        std::fflush(stdout);           // the child must not write the test's buffered output again
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            if (!x11) {
                unsetenv("DISPLAY");
                setenv("SDL_VIDEODRIVER", "dummy", 1);
            } else {
                setenv("SDL_VIDEODRIVER", "x11", 1);
                setenv("SDL_RENDER_DRIVER", "software", 1);
            }
            unsetenv("WAYLAND_DISPLAY");
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("XDG_DATA_HOME", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (seconds > 0) alarm(seconds);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    static std::string slurp(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

}  // namespace pztest
