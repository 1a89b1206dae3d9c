// Entity records: a subject (a program that calls) or an object (a resource
// that is called, above all a D-Bus service), and their JSON form. An entity
// file holds one JSON object with the twelve EntityInfoData keys, "attrs"
// being a nested object with the fourteen EntityAttrs keys. Every key is
// optional on input (absent keys take the defaults below, unknown keys are
// ignored); a present key must have the declared JSON type, null included.
#ifndef ZELK_CONFIG_ENTITY_INFO_H
#define ZELK_CONFIG_ENTITY_INFO_H

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "config/rule_break.h"

struct EntityAttrs {
    std::string dbus_type;              // bus the D-Bus object lives on
    std::string dbus_msg_type;          // default "method_call"
    std::string dbus_destination;       // exact bus name or glob pattern
    std::string dbus_path;              // exact object path or glob pattern
    std::string dbus_interface;         // exact interface or glob pattern
    std::vector<std::string> dbus_members;
    std::string dbus_path_namespace;
    std::string dbus_sender;
    std::string dbus_eavesdrop;         // "true" (default) or "false", a string
    std::vector<std::string> dbus_args;
    std::vector<std::string> exes;
    std::vector<std::string> exclude_exes;
    std::vector<std::string> additional_exes;
    std::string quorvane_applicationid;

    // dbus_msg_type "method_call", dbus_eavesdrop "true", all else empty.
    EntityAttrs();
    EntityAttrs(const EntityAttrs& other);
    EntityAttrs(EntityAttrs&& other) noexcept = default;
    EntityAttrs& operator=(const EntityAttrs& other) = default;
    EntityAttrs& operator=(EntityAttrs&& other) noexcept = default;
    ~EntityAttrs();

    friend bool operator==(const EntityAttrs& a, const EntityAttrs& b) {
        return a.dbus_type == b.dbus_type && a.dbus_msg_type == b.dbus_msg_type &&
               a.dbus_destination == b.dbus_destination && a.dbus_path == b.dbus_path &&
               a.dbus_interface == b.dbus_interface && a.dbus_members == b.dbus_members &&
               a.dbus_path_namespace == b.dbus_path_namespace &&
               a.dbus_sender == b.dbus_sender && a.dbus_eavesdrop == b.dbus_eavesdrop &&
               a.dbus_args == b.dbus_args && a.exes == b.exes &&
               a.exclude_exes == b.exclude_exes && a.additional_exes == b.additional_exes &&
               a.quorvane_applicationid == b.quorvane_applicationid;
    }
    friend bool operator!=(const EntityAttrs& a, const EntityAttrs& b) { return !(a == b); }
};

struct EntityInfoData {
    std::string name;     // record key, base of the file name
    std::string type;     // "subject" or "object"
    std::string subtype;  // "exe", "package", "quorvane-package", "file", "dbus"
    std::vector<std::string> tags;
    EntityAttrs attrs;
    std::string owner;
    std::string level;
    std::string sensitivity;
    std::vector<std::string> available_operations;
    std::string description;
    std::string description_zh_CN;
    std::string version;  // default "1.0"

    // version "1.0", default attrs, all else empty.
    EntityInfoData();
    EntityInfoData(const EntityInfoData& other) = default;
    EntityInfoData(EntityInfoData&& other) noexcept = default;
    EntityInfoData& operator=(const EntityInfoData& other) = default;
    EntityInfoData& operator=(EntityInfoData&& other) noexcept = default;
    ~EntityInfoData();

    // True when the record breaks none of the entity rules (see
    // zelk::FirstBrokenRule). Logs nothing.
    bool IsValid() const;

    friend bool operator==(const EntityInfoData& a, const EntityInfoData& b) {
        return a.name == b.name && a.type == b.type && a.subtype == b.subtype &&
               a.tags == b.tags && a.attrs == b.attrs && a.owner == b.owner &&
               a.level == b.level && a.sensitivity == b.sensitivity &&
               a.available_operations == b.available_operations &&
               a.description == b.description && a.description_zh_CN == b.description_zh_CN &&
               a.version == b.version;
    }
    friend bool operator!=(const EntityInfoData& a, const EntityInfoData& b) { return !(a == b); }
};

// Fill every field from the JSON object; an absent key gives the field's
// default. Throws the JSON library's type_error 306 when json is not an
// object and 302 when a present member has the wrong JSON type; fields read
// before the failing key keep their new values (read into a fresh record
// when all-or-nothing matters).
void from_json(const nlohmann::json& json, EntityAttrs& attrs_out);
void from_json(const nlohmann::json& json, EntityInfoData& entity_out);

// Set every key, empty strings and arrays included; nothing is skipped.
void to_json(nlohmann::json& json, const EntityAttrs& attrs);
void to_json(nlohmann::json& json, const EntityInfoData& entity);

namespace zelk {

// The first entity rule the record breaks, checked in this order: a name;
// a known subtype (any subtype for the names "clipboard" and
// "prohibitscreenshot"); type "object" or "subject"; and for subtype "dbus":
// dbus_msg_type "method_call", dbus_eavesdrop "true" or "false", a dbus_type,
// one of destination/path/interface, and only the five operation words.
RuleCheck FirstBrokenRule(const EntityInfoData& entity);

}  // namespace zelk

#endif  // ZELK_CONFIG_ENTITY_INFO_H
