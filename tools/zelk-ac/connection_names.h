// SPDX-License-Identifier: LGPL-2.1-or-later
// The names of each connection on a bus, as the enforcing bus counts them
// when it selects the rules of a call the connection receives: its unique
// name, the well-known names it owns or is queued for, and those it owned
// or was queued for earlier in its life; and the primary owner of each
// well-known name, for calls addressed to one.
//
// Taken once from the bus (ListNames, then ListQueuedOwners per name) and
// kept current from what a monitor sees: the bus's NameOwnerChanged notices
// and its answers to RequestName, the only place where a connection joining
// a name's queue shows (the bus sends no notice for it). What a connection
// held and gave up before the snapshot is not known.
#ifndef ZELK_TOOL_CONNECTION_NAMES_H
#define ZELK_TOOL_CONNECTION_NAMES_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelk::tool {

class ConnectionNames {
public:
    ConnectionNames() = default;
    ConnectionNames(const ConnectionNames&) = delete;
    ConnectionNames& operator=(const ConnectionNames&) = delete;

    // The bus's NameOwnerChanged notice. For a well-known name, new_owner
    // (when not empty) is its primary owner and holds it from now on; the
    // old owner keeps it among the names it held. A unique name whose new
    // owner is empty has left the bus: its names are forgotten.
    void OwnerChanged(const std::string& name, const std::string& new_owner);

    // connection called RequestName for name; cookie is the call's serial.
    void NameRequested(const std::string& connection, uint64_t cookie, const std::string& name);
    // The bus answered connection's call cookie: with RequestName's result
    // (1 primary owner, 2 in the queue, 3 exists, 4 already the owner), or
    // with 0 for an error. Answers to other calls are ignored.
    void RequestAnswered(const std::string& connection, uint64_t cookie, uint32_t result);

    // The names of the connection a call addressed to destination reaches:
    // its unique name, then the well-known names it holds or held, in
    // order; none when destination is a well-known name nobody owns.
    std::vector<std::string> RecipientNamesOf(const std::string& destination) const;

    // Asks the bus on query for every name and its queue without waiting;
    // done is called from the connection's processing once all answers are
    // in, with 0 or the negative errno value of a failed ListNames. A name
    // that lost its owners meanwhile is simply left out.
    void TakeSnapshot(sd_bus* query, std::function<void(int result)> done);

private:
    // owners (primary owner first) are queued for name.
    void Queued(const std::string& name, const std::vector<std::string>& owners);
    void AskQueue(sd_bus* query, const std::string& name);
    void Answered();

    std::map<std::string, std::string> owners_;          // well-known name to primary owner
    std::map<std::string, std::set<std::string>> held_;  // unique name to names held or held before
    std::map<std::pair<std::string, uint64_t>, std::string> requests_;  // unanswered RequestName
    size_t unanswered_ = 0;
    std::function<void(int result)> snapshot_done_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CONNECTION_NAMES_H
