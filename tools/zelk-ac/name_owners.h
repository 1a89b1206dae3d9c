// SPDX-License-Identifier: LGPL-2.1-or-later
// Which well-known names each connection on a bus is the primary owner of:
// taken once from the bus (ListNames, then GetNameOwner per name) and kept
// current from the bus's NameOwnerChanged notices.
#ifndef ZELK_TOOL_NAME_OWNERS_H
#define ZELK_TOOL_NAME_OWNERS_H

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelk::tool {

class NameOwners {
public:
    NameOwners() = default;
    NameOwners(const NameOwners&) = delete;
    NameOwners& operator=(const NameOwners&) = delete;

    // A well-known name's primary owner is now new_owner (a unique name;
    // empty: nobody). Unique names (":...") are ignored.
    void Changed(const std::string& name, const std::string& new_owner);

    // The well-known names whose primary owner is unique_name, in order.
    std::vector<std::string> OwnedBy(const std::string& unique_name) const;

    // The names of the connection a call addressed to name reaches: its
    // unique name (name itself when it is one, else its primary owner),
    // then the well-known names it owns; none when nobody owns name.
    std::vector<std::string> RecipientNamesOf(const std::string& name) const;

    // Asks the bus on query for every name and its owner without waiting;
    // done is called from the connection's processing once all answers are
    // in, with 0 or the negative errno value of a failed ListNames. A name
    // that lost its owner meanwhile is simply left out.
    void TakeSnapshot(sd_bus* query, std::function<void(int result)> done);

private:
    void AskOwner(sd_bus* query, const std::string& name);
    void Answered();

    std::map<std::string, std::string> owners_;           // well-known name to unique name
    std::map<std::string, std::set<std::string>> owned_;  // unique name to well-known names
    size_t unanswered_ = 0;
    std::function<void(int result)> snapshot_done_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_NAME_OWNERS_H
