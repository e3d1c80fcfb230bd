// The whole set of manifest data checked without any cartridge, file by file as the
// translated-code files land (a file whose manifest is not there yet is skipped): the
// banked entry functions against banked_entries.expect, the declared instruction counts
// against the stated totals, the key identity of every file's statistics, the bank-0
// entry sets of files A, B and C, and the entry functions that other files link to.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "banked_entries.h"
#include "tools/dispatchgen/cartridge_check.h"
#include "tools/dispatchgen/stats_check.h"
#include "tools/translator/translator.h"

namespace {

namespace fs = std::filesystem;

std::string data_dir() { return std::string(VARNOLT_SOURCE_DIR) + "/manifest"; }

std::string where(const std::string& path, int line) { return fs::path(path).filename().string() + ":" + std::to_string(line); }

std::vector<std::string> data_files(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_dir()))
        if (e.path().extension() == extension) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every manifest present, by its file name.
const std::map<std::string, pztr::Manifest>& manifests() {
    static const std::map<std::string, pztr::Manifest> all = [] {
        std::map<std::string, pztr::Manifest> m;
        for (const auto& path : data_files(".manifest")) {
            pztr::Manifest one;
            pztr::Diagnostics d;
            EXPECT_TRUE(pztr::load_manifest(path, one, d)) << d.text();
            EXPECT_EQ(m.count(one.file_name), 0u) << path << ": a second manifest writes " << one.file_name;
            m[one.file_name] = std::move(one);
        }
        return m;
    }();
    return all;
}

const pztr::Manifest* manifest(const std::string& file) {
    auto it = manifests().find(file);
    return it == manifests().end() ? nullptr : &it->second;
}

// Every expectation of every .expect file.
const std::vector<pztr::Expectation>& all_expectations() {
    static const std::vector<pztr::Expectation> all = [] {
        std::vector<pztr::Expectation> e;
        for (const auto& path : data_files(".expect")) {
            pztr::Diagnostics d;
            EXPECT_TRUE(pztr::load_expectations(path, e, d)) << d.text();
        }
        return e;
    }();
    return all;
}

// One statistic of a file, wherever it is stated.
struct Stated {
    unsigned long value = 0;
    std::string at;
};

// The `file` statistics by file name; keys of a span under "keys PP-PP".
std::map<std::string, std::map<std::string, Stated>> file_statistics() {
    std::map<std::string, std::map<std::string, Stated>> out;
    for (const auto& e : all_expectations()) {
        if (e.kind != pztr::ExpectKind::File) continue;
        for (const auto& s : e.stats) {
            if (s.name == "form") continue;
            std::string key = s.name;
            if (s.has_span) {
                char span[8];
                std::snprintf(span, sizeof span, " %02X-%02X", s.first, s.last);
                key += span;
            }
            auto [it, fresh] = out[e.name].emplace(key, Stated{s.values.at(0), where(e.path, e.line)});
            EXPECT_TRUE(fresh) << where(e.path, e.line) << ": file " << e.name << " " << key << " is stated again, first at "
                               << it->second.at;
        }
    }
    return out;
}

// A routine's entry functions (`entries` and `default-entry`).
std::set<std::string> entry_functions(const pztr::Manifest& m, bool (*keep)(const pztr::Routine&, const pztr::EntryDecl&)) {
    std::set<std::string> out;
    for (const auto& r : m.routines)
        for (const auto& e : r.entries)
            if (keep(r, e)) out.insert(e.name);
    return out;
}

bool any_entry(const pztr::Routine&, const pztr::EntryDecl&) { return true; }
bool banked_entry(const pztr::Routine& r, const pztr::EntryDecl&) { return r.bank != 0; }
bool bank0_rom_entry(const pztr::Routine& r, const pztr::EntryDecl& e) { return r.bank == 0 && e.address < 0x4000; }

// Up to eight names of a list, for a message.
std::string first_few(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < 8; ++i) out += (i ? " " : "") + names[i];
    return out + (names.size() > 8 ? " ..." : "");
}

TEST(ManifestData, BankedFilesDefineExactlyTheirBankedEntryGroups) {
    std::map<char, std::set<std::string>> groups;
    for (const pztrtest::BankedEntry& e : pztrtest::banked_entries()) groups[e.file].insert(e.name);
    ASSERT_EQ(groups.size(), 7u);
    int checked = 0;
    for (const auto& [l, names] : groups) {
        const pztr::Manifest* m = manifest(pztrtest::file_of_letter(l));
        if (!m) continue;
        ++checked;
        const std::set<std::string> defined = entry_functions(*m, banked_entry);
        std::vector<std::string> missing, extra;
        std::set_difference(names.begin(), names.end(), defined.begin(), defined.end(), std::back_inserter(missing));
        std::set_difference(defined.begin(), defined.end(), names.begin(), names.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << m->path << ": " << missing.size() << " banked entry functions of its groups missing, "
                                     << first_few(missing);
        EXPECT_TRUE(extra.empty()) << m->path << ": " << extra.size() << " banked entry functions in no group of file " << l
                                   << ", " << first_few(extra);
    }
    if (checked == 0) GTEST_SKIP() << "no manifest of files C to I is present yet";
}

TEST(ManifestData, DeclaredInstructionCountsAddUpToTheStatedTotals) {
    // The totals the files' descriptions state; file C's is that of its bank-1 routines.
    const std::map<std::string, unsigned long> stated = {{"file_d", 3519}, {"file_e", 3940}, {"file_f", 3878},
                                                         {"file_g", 3748}, {"file_h", 3501}, {"file_i", 3692}};
    const unsigned long file_c_bank1 = 1166;
    const auto stats = file_statistics();
    int checked = 0;
    for (const auto& [name, m] : manifests()) {
        auto total = stated.find(name);
        auto st = stats.find(name);
        const Stated* expect = nullptr;
        if (st != stats.end() && st->second.count("instructions")) expect = &st->second.at("instructions");
        if (total == stated.end() && !expect && name != "file_c") continue;
        ++checked;
        long sum = 0, bank1 = 0;
        for (const auto& r : m.routines) {
            if (r.shape == pztr::Shape::Empty || r.shape == pztr::Shape::Forward) continue;
            const int n = pztr::declared_instructions(r);
            EXPECT_GE(n, 0) << where(m.path, r.line) << ": routine " << r.name
                            << " states no instruction count ('instructions' or a count on every piece)";
            sum += std::max(n, 0);
            if (r.bank == 1) bank1 += std::max(n, 0);
        }
        if (total != stated.end()) EXPECT_EQ(sum, static_cast<long>(total->second)) << m.path;
        if (expect) EXPECT_EQ(sum, static_cast<long>(expect->value)) << m.path << " against " << expect->at;
        if (name == "file_c") EXPECT_EQ(bank1, static_cast<long>(file_c_bank1)) << m.path << ": bank-1 routines";
    }
    if (checked == 0) GTEST_SKIP() << "no file with a stated instruction total is present yet";
}

TEST(ManifestData, FileKeyStatisticsAreConsistent) {
    const auto stats = file_statistics();
    auto get = [](const std::map<std::string, Stated>& s, const std::string& k) {
        auto it = s.find(k);
        return it == s.end() ? 0ul : it->second.value;
    };
    unsigned long spans_40_6f = 0, spans_70_7f = 0;
    for (const auto& [name, s] : stats) {
        // Spans of one file do not overlap, and with the file's total they add up to it.
        std::vector<std::pair<unsigned, unsigned>> spans;
        unsigned long span_sum = 0;
        for (const auto& [k, v] : s) {
            unsigned a, b;
            if (std::sscanf(k.c_str(), "keys %x-%x", &a, &b) != 2) continue;
            for (const auto& [x, y] : spans) EXPECT_TRUE(b < x || a > y) << v.at << ": file " << name << " " << k << " overlaps";
            spans.push_back({a, b});
            span_sum += v.value;
            if (k == "keys 40-6F") spans_40_6f += v.value;
            if (k == "keys 70-7F") spans_70_7f += v.value;
        }
        if (s.count("keys") && !spans.empty())
            EXPECT_EQ(span_sum, s.at("keys").value) << s.at("keys").at << ": file " << name << ": the spans add up to the keys";
        // Held addresses, less those in high RAM and those keyed elsewhere or not at all,
        // plus keys where the file holds nothing, are the file's keys.
        if (s.count("addresses") && s.count("keys"))
            EXPECT_EQ(get(s, "addresses") - get(s, "hram") - get(s, "held-unkeyed") + get(s, "nocode-keys"), get(s, "keys"))
                << s.at("keys").at << ": file " << name << ": addresses - hram - held-unkeyed + nocode-keys";
        if (s.count("addresses") && s.count("instructions"))
            EXPECT_LE(get(s, "addresses"), get(s, "instructions")) << s.at("addresses").at;
    }
    // The files' keys of pages 40-6F and 70-7F are the page tables' keys, bank by bank.
    unsigned long pages_40_6f = 0, pages_70_7f = 0;
    for (const auto& e : all_expectations()) {
        if (e.kind != pztr::ExpectKind::Pages) continue;
        if (!(e.first == 0x40 && e.last == 0x6F) && !(e.first == 0x70 && e.last == 0x7F)) continue;
        for (const auto& st : e.stats)
            if (st.name == "keys" && st.values.size() == 3)
                (e.first == 0x40 ? pages_40_6f : pages_70_7f) = st.values[0] + st.values[1] + st.values[2];
    }
    EXPECT_EQ(spans_40_6f, pages_40_6f);
    EXPECT_EQ(spans_70_7f, pages_70_7f);
    // A present file's keys of pages 70-7F are those of its routines there.
    for (const auto& [name, s] : stats) {
        const pztr::Manifest* m = manifest(name);
        if (!m || !s.count("keys 70-7F")) continue;
        std::set<std::string> routines;
        for (const auto& r : m->routines) routines.insert(r.name);
        unsigned long sum = 0;
        for (const auto& e : all_expectations())
            if (e.kind == pztr::ExpectKind::Routine && e.has_range && e.first == 0x7000 && e.last == 0x7FFF &&
                routines.count(e.name))
                for (const auto& st : e.stats)
                    if (st.name == "keys") sum += st.values.at(0);
        EXPECT_EQ(sum, s.at("keys 70-7F").value) << s.at("keys 70-7F").at << ": the routine rows of " << name;
    }
}

TEST(ManifestData, BankZeroEntrySetsOfFilesABAndCAreDisjoint) {
    // Entry functions in 0000-3FFF: the 4,423 that the bank-0 page tables key (A 2,288,
    // B 1,295, C 840) and file C's func_3e55, which holds no instruction.
    const struct {
        const char* file;
        size_t count;
    } files[] = {{"file_a", 2288}, {"file_b", 1295}, {"file_c", 841}};
    std::map<std::string, std::string> by_name;
    std::map<unsigned, std::string> by_address;
    size_t present = 0;
    for (const auto& f : files) {
        const pztr::Manifest* m = manifest(f.file);
        if (!m) continue;
        ++present;
        const std::set<std::string> names = entry_functions(*m, bank0_rom_entry);
        EXPECT_EQ(names.size(), f.count) << m->path;
        if (std::string(f.file) == "file_c") EXPECT_TRUE(names.count("func_3e55")) << m->path;
        for (const auto& n : names) {
            auto [it, fresh] = by_name.emplace(n, f.file);
            EXPECT_TRUE(fresh) << n << " is an entry function of " << it->second << " and " << f.file;
        }
        for (const auto& r : m->routines)
            for (const auto& e : r.entries)
                if (bank0_rom_entry(r, e)) {
                    auto [it, fresh] = by_address.emplace(e.address, f.file);
                    EXPECT_TRUE(fresh || it->second == f.file)
                        << where(m->path, e.line) << ": " << e.name << " shares its address with an entry of " << it->second;
                }
    }
    ASSERT_GE(present, 1u) << "file A's manifest is missing";
    if (present == 3) EXPECT_EQ(by_name.size(), 4423u + 1u);
}

TEST(ManifestData, LinkedEntryFunctionsExistInTheirFiles) {
    std::regex file_name("file_[a-i]");
    size_t checked = 0, listed = 0;
    for (const auto& e : all_expectations()) {
        if (e.kind != pztr::ExpectKind::Linked) continue;
        EXPECT_TRUE(std::regex_match(e.name, file_name)) << where(e.path, e.line) << ": " << e.name;
        listed += e.functions.size();
        const pztr::Manifest* m = manifest(e.name);
        if (!m) continue;
        const std::set<std::string> defined = entry_functions(*m, any_entry);
        std::vector<std::string> missing;
        for (const auto& n : e.functions) {
            ++checked;
            if (!defined.count(n)) missing.push_back(n);
        }
        EXPECT_TRUE(missing.empty()) << where(e.path, e.line) << ": " << e.name << " defines no entry function "
                                     << first_few(missing);
    }
    ASSERT_GT(listed, 0u);
    EXPECT_GT(checked, 0u) << "file A's links are always checked";
}

}  // namespace

// The facts of all files together: an image can only match them if no byte is stated
// twice with two values (each file's facts are written from its own description, and several
// state the bytes of another file's calls into them).
TEST(ManifestData, CartridgeFactsOfAllFilesAgree) {
    std::map<std::pair<int, unsigned>, std::pair<u8, std::string>> stated;
    size_t bytes = 0;
    for (const auto& path : data_files(".check")) {
        std::vector<pztr::CartridgeFact> facts;
        pztr::Diagnostics d;
        ASSERT_TRUE(pztr::load_facts(path, facts, d)) << d.text();
        for (const auto& f : facts) {
            if (f.kind != pztr::FactKind::Bytes) continue;
            for (size_t i = 0; i < f.bytes.size(); ++i) {
                const unsigned address = f.address + static_cast<unsigned>(i);
                const int bank = address < 0x4000 ? 0 : f.bank;
                auto [it, fresh] = stated.emplace(std::make_pair(bank, address), std::make_pair(f.bytes[i], where(f.path, f.line)));
                ++bytes;
                if (!fresh) {
                    EXPECT_EQ(it->second.first, f.bytes[i])
                        << where(f.path, f.line) << ": byte at " << std::hex << bank << ":" << address
                        << " contradicts " << it->second.second;
                }
            }
        }
    }
    EXPECT_GT(bytes, 0u);
}
