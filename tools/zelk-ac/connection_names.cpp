// SPDX-License-Identifier: LGPL-2.1-or-later
#include "connection_names.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "bus_connection.h"

namespace zelk::tool {
namespace {

// Five seconds, in microseconds: 5,000,000.
constexpr uint64_t kSnapshotTimeoutUsec = 5 * 1000 * 1000;

// RequestName's results that leave the caller owning or queued for the name.
constexpr uint32_t kPrimaryOwner = 1;
constexpr uint32_t kInQueue = 2;
// Result 3 (the name exists and the caller did not queue) is left out, so such a request adds no
// name.
constexpr uint32_t kAlreadyOwner = 4;

// Unique names start with ':', such as ":1.42"; any other non-empty name is treated as well-known.
bool IsUniqueName(const std::string& name) { return !name.empty() && name[0] == ':'; }

// sd_bus_message_read_strv allocates the array and each string, and this function frees them after
// copying. ret_names changes only on success.
bool ReadNames(sd_bus_message* reply, std::vector<std::string>& ret_names) {
    char** list = nullptr;
    if (sd_bus_message_read_strv(reply, &list) < 0) return false;
    std::vector<std::string> names;
    for (char** name = list; name != nullptr && *name != nullptr; ++name) {
        names.emplace_back(*name);
        std::free(*name);
    }
    std::free(list);
    ret_names = std::move(names);
    return true;
}

}  // namespace

void ConnectionNames::OwnerChanged(const std::string& name, const std::string& new_owner) {
    if (name.empty()) return;
    if (IsUniqueName(name)) {
        // A unique name that gains an owner has just joined; only its leaving matters here.
        if (!new_owner.empty()) return;
        held_.erase(name);
        // requests_ is ordered by (connection, cookie), so the range from cookie 0 to the maximum
        // cookie covers every pending request of that connection.
        requests_.erase(requests_.lower_bound({name, 0}),
                        requests_.upper_bound({name, std::numeric_limits<uint64_t>::max()}));
        return;
    }
    // The old owner keeps name among the names it held.
    if (new_owner.empty()) {
        // Only the primary-owner entry is dropped; held_ keeps the name for every connection that
        // held it.
        owners_.erase(name);
        return;
    }
    // The old owner's set is left unchanged, so it still lists the name.
    owners_[name] = new_owner;
    held_[new_owner].insert(name);
}

void ConnectionNames::NameRequested(const std::string& connection, uint64_t cookie,
                                    const std::string& name) {
    // Only requests from unique connections for well-known names are tracked; cookie keys the
    // later answer.
    if (IsUniqueName(connection) && !name.empty() && !IsUniqueName(name)) {
        requests_[{connection, cookie}] = name;
    }
}

void ConnectionNames::RequestAnswered(const std::string& connection, uint64_t cookie,
                                      uint32_t result) {
    auto request = requests_.find({connection, cookie});
    if (request == requests_.end()) return;
    // Results 1, 2 and 4 add the name. Result 3 and errors (0) only remove the pending request.
    if (result == kPrimaryOwner || result == kInQueue || result == kAlreadyOwner) {
        held_[connection].insert(request->second);
    }
    requests_.erase(request);
}

std::vector<std::string> ConnectionNames::RecipientNamesOf(const std::string& destination) const {
    std::string unique = destination;
    // A well-known destination resolves to its primary owner. A unique destination is used as it
    // is, even if unknown, which yields just [destination].
    if (!IsUniqueName(destination)) {
        auto owner = owners_.find(destination);
        if (owner == owners_.end()) return {};
        unique = owner->second;
    }
    std::vector<std::string> names = {unique};
    auto held = held_.find(unique);
    // Held names follow in std::set order, which is sorted, not the order they were acquired.
    if (held != held_.end()) names.insert(names.end(), held->second.begin(), held->second.end());
    return names;
}

void ConnectionNames::Queued(const std::string& name, const std::vector<std::string>& owners) {
    if (owners.empty()) return;
    owners_[name] = owners.front();
    // The front is the primary owner. Every queued owner, the primary owner included, gets the
    // name in its held set.
    for (const std::string& owner : owners) held_[owner].insert(name);
}

void ConnectionNames::TakeSnapshot(sd_bus* query, std::function<void(int result)> done) {
    snapshot_done_ = std::move(done);
    // The count starts at 1 for ListNames. Each AskQueue adds one before ListNames's own Answered
    // subtracts one. With 3 well-known names: 1, then 4, then 3, and each queue answer brings it
    // down to 0, where done(0) fires.
    unanswered_ = 1;
    const int r = AskDriverAsync(query, "ListNames", nullptr, kSnapshotTimeoutUsec,
                                 [this, query](int result, sd_bus_message* reply) {
                                     std::vector<std::string> names;
                                     // A reply that cannot be read counts as a failure with
                                     // -EBADMSG.
                                     if (result == 0 && !ReadNames(reply, names)) {
                                         result = -EBADMSG;
                                     }
                                     if (result < 0) {
                                         // Zeroing the count makes any later Answered calls do
                                         // nothing, so done is called only once.
                                         unanswered_ = 0;
                                         if (snapshot_done_) snapshot_done_(result);
                                         return;
                                     }
                                     for (const std::string& name : names) {
                                         if (!name.empty() && !IsUniqueName(name)) {
                                             AskQueue(query, name);
                                         }
                                     }
                                     Answered();
                                 });
    if (r < 0) {
        unanswered_ = 0;
        // If ListNames could not even be sent, done is called at once, before any processing.
        snapshot_done_(r);
    }
}

void ConnectionNames::AskQueue(sd_bus* query, const std::string& name) {
    ++unanswered_;
    const int r = AskDriverAsync(query, "ListQueuedOwners", name.c_str(), kSnapshotTimeoutUsec,
                                 [this, name](int result, sd_bus_message* reply) {
                                     std::vector<std::string> owners;
                                     if (result == 0 && ReadNames(reply, owners)) {
                                         // A failed ListQueuedOwners, for example for a name whose
                                         // owners left, still counts as an answer but adds
                                         // nothing.
                                         Queued(name, owners);
                                     }
                                     Answered();
                                 });
    // If the call could not be sent, its count is taken back so the snapshot does not wait for it.
    if (r < 0) --unanswered_;
}

void ConnectionNames::Answered() {
    // Returns at zero so extra answers cannot underflow; done(0) fires only on the step from 1 to
    // 0.
    if (unanswered_ == 0 || --unanswered_ != 0) return;
    if (snapshot_done_) snapshot_done_(0);
}

}  // namespace zelk::tool
