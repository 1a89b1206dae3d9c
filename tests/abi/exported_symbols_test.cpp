// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads the shared library's dynamic symbol table and soname and compares the
// table with the lists in the symbols folder: nothing missing, nothing extra,
// every symbol under its version node. Each list names symbols one per line:
// a plain name must be defined and exported, a name after "!" must not be;
// "@NODE" names the version node of the names after it in its file
// (ZELK_AC_1 until one does); "#" starts a comment.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string g_library;
std::string g_symbol_dir;

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

constexpr char kFirstNode[] = "ZELK_AC_1";
// Version nodes appear as absolute symbols of their own names.
const std::set<std::string> kVersionNodes = {"ZELK_AC_1", "ZELK_AC_2"};

// Defined dynamic symbols, name to version suffix ("@@NODE" for the default
// version, "" when unversioned). The version node itself appears as an
// absolute symbol of its own name.
std::map<std::string, std::string> VersionedSymbols() {
    std::map<std::string, std::string> names;
    std::string table =
        RunCommand("nm -D --defined-only --with-symbol-versions '" + g_library + "'");
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(start, end - start);
        start = end + 1;
        size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        std::string symbol = line.substr(space + 1);
        std::string version;
        size_t at = symbol.find('@');
        if (at != std::string::npos) {
            version = symbol.substr(at);
            symbol.erase(at);
        }
        names[symbol] = version;
    }
    return names;
}

std::set<std::string> ExportedSymbols() {
    std::set<std::string> names;
    for (const auto& [name, version] : VersionedSymbols()) names.insert(name);
    return names;
}

struct Expectation {
    std::string file;
    std::string name;
    bool exported;
    std::string node;
};

std::vector<Expectation> Expectations() {
    std::vector<Expectation> out;
    std::vector<std::string> files;
    if (DIR* dir = opendir(g_symbol_dir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
                files.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(g_symbol_dir + "/" + file);
        std::string line;
        std::string node = kFirstNode;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '@') {
                node = line.substr(1);
            } else if (line[0] == '!') {
                out.push_back({file, line.substr(1), false, node});
            } else {
                out.push_back({file, line, true, node});
            }
        }
    }
    return out;
}

TEST(ExportedSymbols, MatchTheListedInterface) {
    std::set<std::string> exported = ExportedSymbols();
    ASSERT_FALSE(exported.empty()) << "no dynamic symbols read from " << g_library;
    std::vector<Expectation> expectations = Expectations();
    ASSERT_FALSE(expectations.empty()) << "no symbol lists in " << g_symbol_dir;
    for (const auto& e : expectations) {
        EXPECT_EQ(exported.count(e.name) == 1, e.exported)
            << e.name << " (" << e.file << ") should " << (e.exported ? "" : "not ")
            << "be exported";
    }
}

TEST(ExportedSymbols, NothingBeyondTheListedInterface) {
    std::set<std::string> listed = kVersionNodes;
    for (const auto& e : Expectations()) {
        if (e.exported) listed.insert(e.name);
    }
    for (const auto& name : ExportedSymbols()) {
        EXPECT_EQ(listed.count(name), 1u) << name << " is exported but listed nowhere";
    }
}

TEST(ExportedSymbols, AllCarryTheirVersionNode) {
    // "@@" marks the default version: programs linked now bind to it.
    std::map<std::string, std::string> nodes;
    for (const auto& e : Expectations()) {
        if (e.exported) nodes[e.name] = e.node;
    }
    for (const auto& [name, version] : VersionedSymbols()) {
        if (kVersionNodes.count(name) == 1) continue;
        auto node = nodes.find(name);
        ASSERT_NE(node, nodes.end()) << name << " is listed nowhere";
        EXPECT_EQ(version, "@@" + node->second) << name;
    }
}

TEST(ExportedSymbols, CInterfaceIsUnmangled) {
    std::set<std::string> exported = ExportedSymbols();
    for (const char* name :
         {"ZelkAcGetLibVersion", "ZelkAcDbusInitCache", "ZelkAcDbusGetRuleSize",
          "ZelkAcDbusGetRuleMemberSize", "ZelkAcDbusGetRule", "ZelkAcDBusCheckAuth", "server"}) {
        EXPECT_EQ(exported.count(name), 1u) << name;
    }
}

TEST(Soname, IsLibZelkAcSoOne) {
    std::string dynamic = RunCommand("readelf -d '" + g_library + "'");
    EXPECT_NE(dynamic.find("Library soname: [libzelk-ac.so.1]"), std::string::npos) << dynamic;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY SYMBOL_DIR\n", argv[0]);
        return 2;
    }
    g_library = argv[1];
    g_symbol_dir = argv[2];
    return RUN_ALL_TESTS();
}
