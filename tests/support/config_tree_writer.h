// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing configuration trees for tests: record files below a level root
// (the fixed roots inside the test namespace, or roots under a scratch
// directory), built from short JSON descriptions.
#ifndef ZELK_TESTS_CONFIG_TREE_WRITER_H
#define ZELK_TESTS_CONFIG_TREE_WRITER_H

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

// An object entity of subtype "dbus" on bus; attrs are merged over
// {"dbus_type": bus}.
nlohmann::json DBusEntity(const std::string& name, const std::string& bus,
                          const nlohmann::json& attrs = nlohmann::json::object());

// A subject entity of the given subtype; attrs as given.
nlohmann::json SubjectEntity(const std::string& name, const std::string& subtype,
                             const nlohmann::json& attrs = nlohmann::json::object());

// One policy entry: a subject and its (object, operations) pairs.
nlohmann::json PolicyEntry(
    const std::string& subject,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& objects);

// A policy document of the given entries.
nlohmann::json PolicyDocument(const std::vector<nlohmann::json>& entries);

// Writes a record below root (which ends in "/") into its type folder:
// entity.d/<file>, mode.d/<file>, policy.d/<file>. Without a file name the
// record's own name is used (name.type, object.mode, subject.policy).
// Parent folders are created; fails the current test when writing fails.
void WriteEntity(const std::string& root, const nlohmann::json& entity, std::string file = "");
void WriteMode(const std::string& root, const std::string& object, const std::string& mode,
               std::string file = "");
void WritePolicy(const std::string& root, const nlohmann::json& policy, std::string file = "");

// Removes everything below the three fixed roots.
void ClearFixedRoots();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_CONFIG_TREE_WRITER_H
