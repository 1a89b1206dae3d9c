// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/generated_services.h"

#include <cstdio>

namespace zelk::bench {
namespace {

std::string ServiceText(int i) {
    std::string n = GeneratedName("service", i);
    std::string path = i % 10 == 0 ? "/org/example/" + n + "/*" : "/org/example/" + n;
    return R"({"name": ")" + n + R"(", "type": "object", "subtype": "dbus",
  "attrs": {"dbus_type": "system", "dbus_destination": "org.example.)" +
           n + R"(",
            "dbus_path": ")" +
           path + R"(", "dbus_interface": "org.example.Service",
            "dbus_members": ["Get", "Set"], "dbus_eavesdrop": "false"},
  "available_operations": ["read", "readwrite"]})";
}

// A subject entity naming a single executable under /usr/bin, e.g. program 7 gets
// "/usr/bin/program000007".
std::string ProgramText(int i) {
    std::string n = GeneratedName("program", i);
    return R"({"name": ")" + n + R"(", "type": "subject", "subtype": "exe",
  "attrs": {"exes": ["/usr/bin/)" +
           n + R"("]}})";
}

// Program i may read service i and readwrite service (i + 1) % count, so the last program wraps
// round to service 0, and with count 1 both objects are service 0; count must not be zero.
std::string PolicyText(int i, int count) {
    return R"({"version": "1.0", "policies": [{"subject": {"name": ")" +
           GeneratedName("program", i) + R"("}, "objects": [{"object": ")" +
           GeneratedName("service", i) + R"(", "operations": ["read"]}, {"object": ")" +
           GeneratedName("service", (i + 1) % count) + R"(", "operations": ["readwrite"]}]}]})";
}

}  // namespace

// %06d pads to at least six digits, so indices above 999999 simply print more of them; the 64-byte
// buffer leaves ample room for a short prefix.
std::string GeneratedName(const char* prefix, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%06d", prefix, i);
    return name;
}

// Every entity lands in one folder at the kUsrShare level and every policy in one at the kVarLib
// level; Write creates the missing folders, and a count of zero or less writes nothing.
void WriteGeneratedServices(ScratchConfigTree& tree, int count) {
    const ConfigRoots& roots = tree.roots();
    const std::string entities = roots.EntityFolder(ConfigLevel::kUsrShare) + "/";
    const std::string policies = roots.PolicyFolder(ConfigLevel::kVarLib) + "/";
    for (int i = 0; i < count; ++i) {
        tree.Write(entities + GeneratedName("service", i) + ".object", ServiceText(i));
        tree.Write(entities + GeneratedName("program", i) + ".subject", ProgramText(i));
        tree.Write(policies + GeneratedName("program", i) + ".policy", PolicyText(i, count));
        // Services 0, 3, 6, ... get a whitelist mode; service 0's file is the one the reload
        // benchmark rewrites as blacklist.
        if (i % 3 == 0) {
            tree.Write(GeneratedModePath(tree, i), GeneratedModeText(i, "whitelist"));
        }
    }
}

// Mode files sit at the kEtc level, named after their service, e.g. ".../service000003.mode".
std::string GeneratedModePath(const ScratchConfigTree& tree, int i) {
    return tree.roots().ModeFolder(ConfigLevel::kEtc) + "/" + GeneratedName("service", i) + ".mode";
}

std::string GeneratedModeText(int i, const char* mode) {
    return R"({"object": ")" + GeneratedName("service", i) + R"(", "mode": ")" + mode + R"("})";
}

}  // namespace zelk::bench
