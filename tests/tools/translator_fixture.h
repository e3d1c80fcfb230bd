// Shared set-up for the translator's unit tests: small programs assembled into a
// cartridge in memory, manifests given as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "translator.h"

namespace pztrtest {

inline pztr::Rom rom_of(const std::string& source) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;
    spec.rom_size = 0x10000;
    pztr::Rom rom;
    rom.bytes = pztest::assemble_cartridge(source, spec).bytes();
    return rom;
}

struct Built {
    pztr::Program program;
    pztr::Diagnostics diags;
    bool ok = false;
};

// Parses each manifest text (named m0, m1, ...) and builds the program over the source.
inline std::unique_ptr<Built> build(const std::string& source, const std::vector<std::string>& manifests) {
    auto b = std::make_unique<Built>();
    const pztr::Rom rom = rom_of(source);
    std::vector<std::unique_ptr<pztr::Manifest>> ms;
    bool parsed = true;
    for (size_t i = 0; i < manifests.size(); ++i) {
        auto m = std::make_unique<pztr::Manifest>();
        parsed = pztr::parse_manifest(manifests[i], "m" + std::to_string(i), *m, b->diags) && parsed;
        ms.push_back(std::move(m));
    }
    b->ok = parsed && pztr::build_program(std::move(ms), rom, b->program, b->diags);
    return b;
}

// The C++ of file i, or "" (with a test failure) when emitting fails.
inline std::string emitted(Built& b, int i = 0) {
    std::string out;
    EXPECT_TRUE(pztr::emit_file(b.program, i, out, b.diags)) << b.diags.text();
    return out;
}

inline const pztr::WalkedRoutine& routine(const Built& b, const std::string& name) {
    for (const auto& f : b.program.files)
        for (const auto& w : f)
            if (w.routine->name == name) return w;
    ADD_FAILURE() << "no routine " << name;
    return b.program.files.at(0).at(0);
}

// The resolved form of the transfer at address in routine name.
inline pztr::Transfer transfer(Built& b, const std::string& name, u16 address) {
    for (size_t fi = 0; fi < b.program.files.size(); ++fi)
        for (const auto& w : b.program.files[fi])
            if (w.routine->name == name) {
                pztr::Transfer t;
                auto it = w.cases.find(address);
                if (it == w.cases.end()) {
                    ADD_FAILURE() << name << " does not hold " << address;
                    return t;
                }
                EXPECT_TRUE(pztr::resolve_transfer(b.program, static_cast<int>(fi), w, it->second, t, b.diags));
                return t;
            }
    ADD_FAILURE() << "no routine " << name;
    return {};
}

}  // namespace pztrtest
