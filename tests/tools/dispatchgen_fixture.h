// Shared set-up for the dispatch-table generator's unit tests: a cartridge image of
// zeros that a test fills, manifests given as text, the program and derived tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/dispatchgen/keys.h"
#include "tools/dispatchgen/stats_check.h"

namespace pztrtest {

struct DispatchFixture {
    pztr::Rom rom;
    pztr::Program program;
    pztr::DispatchTables tables;
    pztr::Diagnostics diags;

    DispatchFixture() { rom.bytes.assign(0x10000, 0x00); }
    void put(int bank, u16 address, const std::vector<u8>& bytes) {
        size_t off = address < 0x4000 ? address : static_cast<size_t>(bank) * 0x4000 + (address - 0x4000u);
        for (u8 b : bytes) rom.bytes[off++] = b;
    }
    // Parses the manifests (one translated-code file each) and builds the program over
    // the image.
    bool build(const std::vector<std::string>& manifests) {
        std::vector<std::unique_ptr<pztr::Manifest>> ms;
        for (const auto& text : manifests) {
            ms.push_back(std::make_unique<pztr::Manifest>());
            if (!pztr::parse_manifest(text, "t.manifest", *ms.back(), diags)) return false;
        }
        return pztr::build_program(std::move(ms), rom, program, diags);
    }
    bool build(const std::string& manifest) { return build(std::vector<std::string>{manifest}); }
    // build, then the dispatch tables.
    bool derive(const std::vector<std::string>& manifests, pztr::WalkStop stop = pztr::WalkStop::SameRoutine) {
        if (!build(manifests)) return false;
        pztr::KeyOptions o;
        o.walk_stop = stop;
        return pztr::derive_dispatch_tables(program, o, tables, diags);
    }
    bool derive(const std::string& manifest, pztr::WalkStop stop = pztr::WalkStop::SameRoutine) {
        return derive(std::vector<std::string>{manifest}, stop);
    }
    // "func" when entered, "fallback R C" otherwise.
    std::string at(u16 address, u16 bank) const {
        const pztr::DispatchOutcome o = pztr::dispatch_outcome(tables, address, bank);
        return o.enters ? o.function : "fallback " + std::to_string(o.reason) + " " + std::to_string(o.count);
    }
};

// One expectation line that the parser refuses with exactly `message`.
inline void expect_refused(const std::string& line, const std::string& message) {
    std::vector<pztr::Expectation> e;
    pztr::Diagnostics d;
    EXPECT_FALSE(pztr::parse_expectations(line, "t.expect", e, d)) << line;
    EXPECT_EQ(d.text(), "t.expect:1: error: " + message + "\n") << line;
}

}  // namespace pztrtest
