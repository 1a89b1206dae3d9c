// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/config_tree_writer.h"

#include "support/scratch_dir.h"
#include "zelk_ac_constants.h"

namespace zelk::testing {

nlohmann::json DBusEntity(const std::string& name, const std::string& bus,
                          const nlohmann::json& attrs) {
    // update() overwrites existing keys, so attrs can replace dbus_type. DBusEntity("a", "system",
    // {{"path", "/p"}}) gives attrs {"dbus_type": "system", "path": "/p"}.
    nlohmann::json merged_attrs = {{"dbus_type", bus}};
    merged_attrs.update(attrs);
    return {{"name", name}, {"type", "object"}, {"subtype", "dbus"}, {"attrs", merged_attrs}};
}

nlohmann::json SubjectEntity(const std::string& name, const std::string& subtype,
                             const nlohmann::json& attrs) {
    return {{"name", name}, {"type", "subject"}, {"subtype", subtype}, {"attrs", attrs}};
}

nlohmann::json PolicyEntry(
    const std::string& subject,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& objects) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [object, operations] : objects) {
        // Each pair becomes one object record, e.g. {"svc", {"read"}} gives {"object": "svc",
        // "operations": ["read"]}.
        list.push_back({{"object", object}, {"operations", operations}});
    }
    return {{"subject", {{"name", subject}}}, {"objects", list}};
}

nlohmann::json PolicyDocument(const std::vector<nlohmann::json>& entries) {
    return {{"version", "1.0"}, {"policies", entries}};
}

void WriteEntity(const std::string& root, const nlohmann::json& entity, std::string file) {
    if (file.empty()) {
        // value() falls back to an empty string. An entity named "net" of type "object" is written
        // as "net.object".
        file = entity.value("name", "") + "." + entity.value("type", "");
    }
    // dump(4) writes the record indented by four spaces.
    WriteFileWithParents(root + kEntityFolderName + "/" + file, entity.dump(4));
}

void WriteMode(const std::string& root, const std::string& object, const std::string& mode,
               std::string file) {
    if (file.empty()) file = object + kModeFileExtension;
    nlohmann::json record = {{"object", object}, {"mode", mode}, {"version", "1.0"}};
    WriteFileWithParents(root + kModeFolderName + "/" + file, record.dump(4));
}

void WritePolicy(const std::string& root, const nlohmann::json& policy, std::string file) {
    if (file.empty()) {
        // The default name comes from the first entry's subject. at() throws when the document has
        // no "policies" key or that list is empty.
        file = policy.at("policies").at(0).at("subject").value("name", "") + kPolicyFileExtension;
    }
    WriteFileWithParents(root + kPolicyFolderName + "/" + file, policy.dump(4));
}

void ClearFixedRoots() {
    // Each fixed root is passed to RemoveTree in turn.
    for (const std::string& root : {kUsrShareFolder, kEtcFolder, kVarLibFolder}) {
        RemoveTree(root);
    }
}

}  // namespace zelk::testing
