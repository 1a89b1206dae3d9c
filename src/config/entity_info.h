// SPDX-License-Identifier: LGPL-2.1-or-later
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

#include "config/record_members.h"
#include "config/rule_break.h"

struct EntityAttrs {
    std::string dbus_type;         // bus the D-Bus object lives on
    std::string dbus_msg_type;     // default "method_call"
    std::string dbus_destination;  // exact bus name or glob pattern
    std::string dbus_path;         // exact object path or glob pattern
    std::string dbus_interface;    // exact interface or glob pattern
    std::vector<std::string> dbus_members;
    std::string dbus_path_namespace;
    std::string dbus_sender;
    std::string dbus_eavesdrop;  // "true" (default) or "false", a string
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

    // Every member once, with its JSON key, in the order files are read
    // (which decides the error a document with several wrong members gives).
    static constexpr auto Members() {
        using A = EntityAttrs;
        return std::make_tuple(
            zelk::Field("dbus_type", &A::dbus_type),
            zelk::Field("dbus_msg_type", &A::dbus_msg_type),
            zelk::Field("dbus_destination", &A::dbus_destination),
            zelk::Field("dbus_path", &A::dbus_path),
            zelk::Field("dbus_interface", &A::dbus_interface),
            zelk::Field("dbus_members", &A::dbus_members),
            zelk::Field("quorvane_applicationid", &A::quorvane_applicationid),
            zelk::Field("dbus_path_namespace", &A::dbus_path_namespace),
            zelk::Field("exes", &A::exes), zelk::Field("dbus_sender", &A::dbus_sender),
            zelk::Field("dbus_eavesdrop", &A::dbus_eavesdrop),
            zelk::Field("dbus_args", &A::dbus_args), zelk::Field("exclude_exes", &A::exclude_exes),
            zelk::Field("additional_exes", &A::additional_exes));
    }

    friend bool operator==(const EntityAttrs& a, const EntityAttrs& b) {
        return zelk::SameMembers(a, b);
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

    // Every member once, with its JSON key, in the order files are read.
    static constexpr auto Members() {
        using E = EntityInfoData;
        return std::make_tuple(zelk::Field("name", &E::name), zelk::Field("type", &E::type),
                               zelk::Field("subtype", &E::subtype), zelk::Field("tags", &E::tags),
                               zelk::Field("attrs", &E::attrs), zelk::Field("owner", &E::owner),
                               zelk::Field("level", &E::level),
                               zelk::Field("sensitivity", &E::sensitivity),
                               zelk::Field("available_operations", &E::available_operations),
                               zelk::Field("description", &E::description),
                               zelk::Field("description_zh_CN", &E::description_zh_CN),
                               zelk::Field("version", &E::version));
    }

    friend bool operator==(const EntityInfoData& a, const EntityInfoData& b) {
        return zelk::SameMembers(a, b);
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
