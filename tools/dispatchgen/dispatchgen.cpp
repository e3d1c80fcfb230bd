/*
 * Runs the generator from command-line arguments in four stages. First it loads the facts and
 * expectations and checks the image against the facts. Next it loads the manifests, adds the
 * built-in HRAM manifest when none declares func_ff80, and builds the program. Then it emits the
 * translated files and page dispatchers and checks the expectations, and last it writes the
 * outputs. Errors gather in one Diagnostics, and each stage ends the run with every collected
 * message if any error is present, so no file is written after a failed check.
 */
#include "dispatchgen.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cartridge_check.h"
#include "dispatch_emit.h"
#include "keys.h"
#include "stats_check.h"
#include "tools/translator/translator.h"

namespace pztr {

// The collision check below reads the first three as the page dispatchers' file names; the fourth
// is reserved for the HRAM routine.
const char* const dispatchgen_fixed_outputs[4] = {"dispatch_00_3f.cpp", "dispatch_40_5f.cpp", "dispatch_60_7f_ff.cpp",
                                                  "hram_dma.cpp"};

namespace {

const char* kUsage =
    "usage: varnolt-dispatchgen --rom IMAGE --out DIR [--walk-stop routine|bank] [--check] [--stats] FILE...\n"
    "  FILE: translation manifests (.manifest), cartridge facts (.check), expectations (.expect)\n";

// E.g. ends_with("a.check", ".check") is true, and a tail longer than s gives false without
// reading out of range.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool write_file(const std::filesystem::path& path, const std::string& text, std::string& error) {
    // Binary mode writes the text byte for byte, and trunc replaces any earlier file. A failed
    // open, write or flush all give the same error.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f || !(f << text) || !f.flush()) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// A function counts as declared when it names a routine or any entry of one.
bool declares(const Manifest& m, const std::string& function) {
    for (const auto& r : m.routines) {
        if (r.name == function) return true;
        for (const auto& e : r.entries)
            if (e.name == function) return true;
    }
    return false;
}

}  // namespace

int run_dispatchgen(const std::vector<std::string>& args) {
    std::string rom_path, out_dir;
    bool check_only = false, print_stats = false;
    KeyOptions options;
    std::vector<std::string> manifests, facts_files, expect_files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value. When none is left it returns false, the
        // loop breaks, and the option stays empty for the usage check below.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--rom") {
            if (!value(rom_path)) break;
        } else if (a == "--out") {
            if (!value(out_dir)) break;
        } else if (a == "--check") {
            check_only = true;
        } else if (a == "--stats") {
            print_stats = true;
        } else if (a == "--walk-stop") {
            if (!value(v) || (v != "routine" && v != "bank")) {
                fprintf(stderr, "varnolt-dispatchgen: --walk-stop takes 'routine' or 'bank'\n");
                return 1;
            }
            options.walk_stop = v == "bank" ? WalkStop::SameBank : WalkStop::SameRoutine;
        } else if (ends_with(a, ".manifest")) {
            manifests.push_back(a);
        } else if (ends_with(a, ".check")) {
            facts_files.push_back(a);
        } else if (ends_with(a, ".expect")) {
            expect_files.push_back(a);
        } else {
            fprintf(stderr, "varnolt-dispatchgen: '%s' is no option and no .manifest, .check or .expect file\n%s", a.c_str(),
                    kUsage);
            return 1;
        }
    }
    // --out may be left out only with --check, which writes nothing.
    if (rom_path.empty() || (out_dir.empty() && !check_only)) {
        fprintf(stderr, "%s", kUsage);
        return 1;
    }

    Diagnostics diags;
    auto fail = [&]() {
        fprintf(stderr, "%s", diags.text().c_str());
        return 1;
    };

    // 1. The image and its facts, before anything else.
    std::vector<CartridgeFact> facts;
    // Every fact and expectation file is loaded before the run fails, so all their parse errors
    // are reported together.
    for (const auto& f : facts_files) load_facts(f, facts, diags);
    std::vector<Expectation> expectations;
    for (const auto& f : expect_files) load_expectations(f, expectations, diags);
    if (diags.has_errors()) return fail();
    Rom rom;
    std::string error;
    if (!rom.load(rom_path, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string rom_name = std::filesystem::path(rom_path).filename().string();
    // The image is checked against the facts before any manifest is read, and only the first
    // contradiction is printed.
    if (!check_cartridge(rom, rom_name, facts, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // 2. Manifests, with the built-in HRAM routine unless a manifest declares it.
    std::vector<std::unique_ptr<Manifest>> parsed;
    for (const auto& path : manifests) {
        auto m = std::make_unique<Manifest>();
        load_manifest(path, *m, diags);
        parsed.push_back(std::move(m));
    }
    if (diags.has_errors()) return fail();
    bool hram_declared = false;
    for (const auto& m : parsed) hram_declared = hram_declared || declares(*m, "func_ff80");
    for (const auto& m : parsed) {
        // A manifest named like a dispatcher file, e.g. dispatch_00_3f, would share that output
        // name.
        for (int i = 0; i < 3; ++i)
            if (m->file_name + ".cpp" == dispatchgen_fixed_outputs[i])
                diags.error(m->path, 0, "file name '" + m->file_name + "' is taken by the page dispatchers");
        // A manifest may use the name hram_dma only when some manifest declares func_ff80;
        // otherwise the built-in manifest takes that name.
        if (m->file_name == "hram_dma" && !hram_declared)
            diags.error(m->path, 0, "file name 'hram_dma' is taken by the built-in HRAM routine (declare func_ff80 there)");
    }
    if (diags.has_errors()) return fail();
    if (!hram_declared) {
        auto m = std::make_unique<Manifest>();
        if (!parse_manifest(builtin_hram_manifest_text(), "<built-in hram_dma>", *m, diags)) return fail();
        parsed.push_back(std::move(m));
    }
    Program program;
    if (!build_program(std::move(parsed), rom, program, diags)) return fail();
    // Its result is not used here; its errors stay in diags and stop the run at the error check
    // after the expectations.
    check_hram_copies(program, diags);

    // 3. Translated files, keys, dispatchers, expectations.
    std::vector<std::pair<std::string, std::string>> outputs;
    for (size_t fi = 0; fi < program.manifests.size(); ++fi) {
        std::string text;
        // A file whose emission fails is left out of the outputs.
        if (emit_file(program, static_cast<int>(fi), text, diags)) outputs.emplace_back(program.manifests[fi]->file_name + ".cpp", text);
    }
    DispatchTables tables;
    derive_dispatch_tables(program, options, tables, diags);
    for (const auto& f : emit_dispatch_files(tables)) outputs.emplace_back(f.name, f.text);
    bool hram_written = false;
    // When no output is named hram_dma.cpp, a one-line placeholder is added, so that name is among
    // the files written.
    for (const auto& [name, text] : outputs) hram_written = hram_written || name == "hram_dma.cpp";
    if (!hram_written)
        outputs.emplace_back("hram_dma.cpp", "// The HRAM OAM-DMA routine is translated with the manifest that declares func_ff80.\n");
    check_expectations(program, tables, expectations, diags);
    // Unkeyed instructions and keys in pages without a dispatcher are only warnings, reported by
    // count and first occurrence.
    if (!tables.unkeyed.empty()) {
        const auto& u = tables.unkeyed.front();
        char buf[160];
        snprintf(buf, sizeof buf, "%zu held instructions have no dispatch key (the first at %02X:%04X in %s)",
                 tables.unkeyed.size(), u.bank, u.address, u.routine.c_str());
        diags.warning("varnolt-dispatchgen", 0, buf);
    }
    if (!tables.no_dispatcher.empty()) {
        const auto& u = tables.no_dispatcher.front();
        char buf[160];
        snprintf(buf, sizeof buf, "%zu keys lie in pages 80-FE, which have no page dispatcher (the first %02X:%04X, %s)",
                 tables.no_dispatcher.size(), u.bank, u.address, u.routine.c_str());
        diags.warning("varnolt-dispatchgen", 0, buf);
    }
    if (diags.has_errors()) return fail();
    if (!diags.items.empty()) fprintf(stderr, "%s", diags.text().c_str());
    if (print_stats) {
        for (unsigned page = 0; page < 0x100; ++page) {
            // lower_bound finds the first row at or after the page's start; e.g. page 41 searches
            // from 4100. The page is described only when that row still lies in page 41, which
            // means the page has at least one row.
            auto it = tables.rows.lower_bound(static_cast<u16>(page << 8));
            if (page_has_dispatcher(page) && it != tables.rows.end() && (it->first >> 8) == page)
                printf("%s", describe_pages(program, tables, page, page).c_str());
        }
        for (size_t fi = 0; fi < program.manifests.size(); ++fi)
            printf("%s", describe_file(program, tables, static_cast<int>(fi)).c_str());
    }

    // 4. Output, all or nothing.
    if (!check_only) {
        std::error_code ec;
        std::filesystem::create_directories(out_dir, ec);
        if (ec) {
            fprintf(stderr, "varnolt-dispatchgen: cannot create %s: %s\n", out_dir.c_str(), ec.message().c_str());
            return 1;
        }
        // Files are written in output order, and the first failed write ends the run with status
        // 1.
        for (const auto& [name, text] : outputs) {
            if (!write_file(std::filesystem::path(out_dir) / name, text, error)) {
                fprintf(stderr, "varnolt-dispatchgen: %s\n", error.c_str());
                return 1;
            }
        }
    }
    printf("varnolt-dispatchgen: %zu translated files, %zu dispatch keys at %zu addresses%s\n", program.manifests.size(),
           tables.key_count(), tables.rows.size(), check_only ? " (checked, nothing written)" : "");
    return 0;
}

}  // namespace pztr
