#include "config/entity_info.h"

#include <nlohmann/json.hpp>

#include "zelk_ac_constants.h"

EntityAttrs::EntityAttrs()
    : dbus_msg_type(kDbusMsgTypeMethodCall), dbus_eavesdrop(kEntityStringTrue) {}

EntityAttrs::EntityAttrs(const EntityAttrs& other) = default;

EntityAttrs::~EntityAttrs() = default;

EntityInfoData::EntityInfoData() : version("1.0") {}

EntityInfoData::~EntityInfoData() = default;

bool EntityInfoData::IsValid() const {
    return !zelk::FirstBrokenRule(*this);
}

void from_json(const nlohmann::json& json, EntityAttrs& attrs_out) {
    const EntityAttrs defaults;
    attrs_out.dbus_type = json.value("dbus_type", defaults.dbus_type);
    attrs_out.dbus_msg_type = json.value("dbus_msg_type", defaults.dbus_msg_type);
    attrs_out.dbus_destination = json.value("dbus_destination", defaults.dbus_destination);
    attrs_out.dbus_path = json.value("dbus_path", defaults.dbus_path);
    attrs_out.dbus_interface = json.value("dbus_interface", defaults.dbus_interface);
    attrs_out.dbus_members = json.value("dbus_members", defaults.dbus_members);
    attrs_out.quorvane_applicationid =
        json.value("quorvane_applicationid", defaults.quorvane_applicationid);
    attrs_out.dbus_path_namespace = json.value("dbus_path_namespace", defaults.dbus_path_namespace);
    attrs_out.exes = json.value("exes", defaults.exes);
    attrs_out.dbus_sender = json.value("dbus_sender", defaults.dbus_sender);
    attrs_out.dbus_eavesdrop = json.value("dbus_eavesdrop", defaults.dbus_eavesdrop);
    attrs_out.dbus_args = json.value("dbus_args", defaults.dbus_args);
    attrs_out.exclude_exes = json.value("exclude_exes", defaults.exclude_exes);
    attrs_out.additional_exes = json.value("additional_exes", defaults.additional_exes);
}

void from_json(const nlohmann::json& json, EntityInfoData& entity_out) {
    const EntityInfoData defaults;
    entity_out.name = json.value("name", defaults.name);
    entity_out.type = json.value("type", defaults.type);
    entity_out.subtype = json.value("subtype", defaults.subtype);
    entity_out.tags = json.value("tags", defaults.tags);

    // Keys missing inside "attrs" take the attribute defaults, not the
    // values the output record held before.
    EntityAttrs attrs;
    if (json.is_object()) {
        auto it = json.find("attrs");
        if (it != json.end()) from_json(*it, attrs);
    }
    entity_out.attrs = std::move(attrs);

    entity_out.owner = json.value("owner", defaults.owner);
    entity_out.level = json.value("level", defaults.level);
    entity_out.sensitivity = json.value("sensitivity", defaults.sensitivity);
    entity_out.available_operations =
        json.value("available_operations", defaults.available_operations);
    entity_out.description = json.value("description", defaults.description);
    entity_out.description_zh_CN = json.value("description_zh_CN", defaults.description_zh_CN);
    entity_out.version = json.value("version", defaults.version);
}

void to_json(nlohmann::json& json, const EntityAttrs& attrs) {
    json["dbus_type"] = attrs.dbus_type;
    json["dbus_msg_type"] = attrs.dbus_msg_type;
    json["dbus_destination"] = attrs.dbus_destination;
    json["dbus_path"] = attrs.dbus_path;
    json["dbus_interface"] = attrs.dbus_interface;
    json["dbus_members"] = attrs.dbus_members;
    json["dbus_path_namespace"] = attrs.dbus_path_namespace;
    json["dbus_sender"] = attrs.dbus_sender;
    json["dbus_eavesdrop"] = attrs.dbus_eavesdrop;
    json["dbus_args"] = attrs.dbus_args;
    json["exes"] = attrs.exes;
    json["exclude_exes"] = attrs.exclude_exes;
    json["additional_exes"] = attrs.additional_exes;
    json["quorvane_applicationid"] = attrs.quorvane_applicationid;
}

void to_json(nlohmann::json& json, const EntityInfoData& entity) {
    json["name"] = entity.name;
    json["type"] = entity.type;
    json["subtype"] = entity.subtype;
    json["tags"] = entity.tags;
    nlohmann::json attrs = nlohmann::json::object();
    to_json(attrs, entity.attrs);
    json["attrs"] = std::move(attrs);
    json["owner"] = entity.owner;
    json["level"] = entity.level;
    json["sensitivity"] = entity.sensitivity;
    json["available_operations"] = entity.available_operations;
    json["description"] = entity.description;
    json["description_zh_CN"] = entity.description_zh_CN;
    json["version"] = entity.version;
}

namespace zelk {
namespace {

bool IsOneOf(const std::string& value, std::initializer_list<const std::string*> accepted) {
    for (const std::string* word : accepted) {
        if (value == *word) return true;
    }
    return false;
}

// Operation words a D-Bus object may offer.
bool IsDBusOperation(const std::string& word) {
    return word == "read" || word == "write" || word == "readwrite" || word == "allow" ||
           word == "deny";
}

}  // namespace

RuleCheck FirstBrokenRule(const EntityInfoData& entity) {
    if (entity.name.empty()) return RuleBreak{"name", "must not be empty"};

    // These two entity names stand for desktop features, not programs or
    // services, and are accepted with any subtype.
    bool any_subtype = entity.name == "clipboard" || entity.name == "prohibitscreenshot";
    if (!any_subtype &&
        !IsOneOf(entity.subtype, {&kEntitySubtypeExe, &kEntitySubtypePackage,
                                  &kEntitySubtypeQuorvane, &kEntitySubtypeFile,
                                  &kEntitySubtypeDBus})) {
        return RuleBreak{"subtype",
                         "must be one of \"exe\", \"package\", \"quorvane-package\", \"file\", "
                         "\"dbus\""};
    }
    if (!IsOneOf(entity.type, {&kEntityTypeObject, &kEntityTypeSubject})) {
        return RuleBreak{"type", "must be \"object\" or \"subject\""};
    }
    if (entity.subtype != kEntitySubtypeDBus) return std::nullopt;

    const EntityAttrs& attrs = entity.attrs;
    if (attrs.dbus_msg_type != kDbusMsgTypeMethodCall) {
        return RuleBreak{"attrs.dbus_msg_type", "must be \"method_call\" for a dbus entity"};
    }
    if (!IsOneOf(attrs.dbus_eavesdrop, {&kEntityStringTrue, &kEntityStringFalse})) {
        return RuleBreak{"attrs.dbus_eavesdrop", "must be \"true\" or \"false\" for a dbus entity"};
    }
    if (attrs.dbus_type.empty()) {
        return RuleBreak{"attrs.dbus_type", "must not be empty for a dbus entity"};
    }
    if (attrs.dbus_destination.empty() && attrs.dbus_path.empty() && attrs.dbus_interface.empty()) {
        return RuleBreak{"attrs.dbus_destination",
                         "one of dbus_destination, dbus_path, dbus_interface must be set for a "
                         "dbus entity"};
    }
    for (size_t i = 0; i < entity.available_operations.size(); ++i) {
        if (!IsDBusOperation(entity.available_operations[i])) {
            return RuleBreak{"available_operations[" + std::to_string(i) + "]",
                             "must be one of \"read\", \"write\", \"readwrite\", \"allow\", "
                             "\"deny\" for a dbus entity"};
        }
    }
    return std::nullopt;
}

}  // namespace zelk
