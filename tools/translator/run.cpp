// The translator's command line.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "translator.h"

namespace pztr {

namespace {

// Printed to stdout for --help, and to stderr after an unknown option or when a required argument
// is missing.
const char* const kUsage =
    "usage: varnolt-translate --rom IMAGE (--out DIR | --check | --list) [--test-dispatchers FILE TABLE] MANIFEST...\n";

// Writes only when the content changed, through a temporary file, so that an unchanged
// translation does not rebuild and a failed write leaves the old file.
bool write_if_changed(const std::string& path, const std::string& text, std::string& error) {
    {
        // A missing or unreadable old file falls through to the write, while identical content
        // returns success without touching the file or its timestamp.
        std::ifstream old(path, std::ios::binary);
        if (old) {
            std::ostringstream ss;
            ss << old.rdbuf();
            if (ss.str() == text) return true;
        }
    }
    // The temporary file sits beside the target, so rename swaps the finished text in as one step
    // and a partial write never replaces the old file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f || !f.write(text.data(), static_cast<std::streamsize>(text.size())) || !f.flush()) {
            error = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Options that take values are consumed only when enough arguments follow. Otherwise they reach
// the unknown-option branch, so a trailing "--rom" exits with status 2. A repeated option
// overwrites the earlier value.
int run_translator(const std::vector<std::string>& args) {
    std::string rom_path, out_dir, dispatch_file, dispatch_table;
    bool check_only = false, list = false;
    std::vector<std::string> manifests;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--rom" && i + 1 < args.size()) rom_path = args[++i];
        else if (a == "--out" && i + 1 < args.size()) out_dir = args[++i];
        else if (a == "--check") check_only = true;
        else if (a == "--list") list = check_only = true;
        else if (a == "--test-dispatchers" && i + 2 < args.size()) {
            dispatch_file = args[++i];
            dispatch_table = args[++i];
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "varnolt-translate: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            manifests.push_back(a);
        }
    }
    if (rom_path.empty() || manifests.empty() || (out_dir.empty() && !check_only)) {
        fputs(kUsage, stderr);
        return 2;
    }
    Rom rom;
    std::string error;
    if (!rom.load(rom_path, error)) {
        fprintf(stderr, "varnolt-translate: %s\n", error.c_str());
        return 1;
    }
    Diagnostics diags;
    Program program;
    // Files are emitted only when the whole program built without errors. Otherwise texts keeps
    // empty strings, and the error check below stops before they could be written.
    const bool ok = build_program(manifests, rom, program, diags);
    std::vector<std::string> texts(program.manifests.size());
    if (ok) {
        for (size_t i = 0; i < program.manifests.size(); ++i) emit_file(program, static_cast<int>(i), texts[i], diags);
    }
    // Runs even after build errors and lists whatever routines were walked.
    if (list) {
        // Every routine's held instructions, for whoever writes or reviews a manifest.
        for (size_t fi = 0; fi < program.files.size(); ++fi) {
            for (const auto& w : program.files[fi]) {
                printf("%s %s\n", program.manifests[fi]->file_name.c_str(), w.routine->name.c_str());
                for (const auto& [a, c] : w.cases)
                    printf("  %02X:%04X  %s\n", w.routine->bank, a, c.kind == CaseKind::Empty ? "(no code)" : c.in.text().c_str());
            }
        }
    }
    fputs(diags.text().c_str(), stderr);
    // Errors from loading, walking and emitting all count here, and all of them stop the run
    // before any file is written.
    if (diags.has_errors()) {
        fprintf(stderr, "varnolt-translate: %zu error(s); nothing written\n", diags.error_count());
        return 1;
    }
    if (check_only) return 0;
    // Files are written in manifest order. A failure stops at that file, and earlier files stay
    // replaced.
    for (size_t i = 0; i < program.manifests.size(); ++i) {
        const std::string path = out_dir + "/" + program.manifests[i]->file_name + ".cpp";
        if (!write_if_changed(path, texts[i], error)) {
            fprintf(stderr, "varnolt-translate: %s\n", error.c_str());
            return 1;
        }
    }
    // The test dispatchers are written last, and only when --test-dispatchers was given.
    if (!dispatch_file.empty() && !write_if_changed(dispatch_file, emit_test_dispatchers(program, dispatch_table), error)) {
        fprintf(stderr, "varnolt-translate: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace pztr
