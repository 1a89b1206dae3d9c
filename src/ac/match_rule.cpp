#include "ac/match_rule.h"

std::string zelk_ac_rules;

const std::map<std::string, std::string> dbus_rule_key_map = {
    {"dbus_msg_type", "type"},
    {"dbus_destination", "destination"},
    {"dbus_path", "path"},
    {"dbus_interface", "interface"},
    {"dbus_path_namespace", "path_namespace"},
    {"dbus_sender", "sender"},
    {"dbus_eavesdrop", "eavesdrop"},
    {"member", "member"},
};
