// SPDX-License-Identifier: LGPL-2.1-or-later
#include "name_owners.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "bus_connection.h"

namespace zelk::tool {
namespace {

// Five seconds, applied to ListNames and to each GetNameOwner separately.
constexpr uint64_t kSnapshotTimeoutUsec = 5 * 1000 * 1000;

// The string array read here belongs to the caller, so each string and the array are freed after
// copying. ret_names is left untouched when the read fails.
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

// Moving "org.a" from ":1.2" to ":1.7" removes it from ":1.2"'s set, erasing that set once empty,
// then records ":1.7". An empty new_owner stops after the removal, so a released name disappears
// from both maps.
void NameOwners::Changed(const std::string& name, const std::string& new_owner) {
    if (name.empty() || name[0] == ':') return;
    auto it = owners_.find(name);
    if (it != owners_.end()) {
        auto owned = owned_.find(it->second);
        if (owned != owned_.end()) {
            owned->second.erase(name);
            if (owned->second.empty()) owned_.erase(owned);
        }
        owners_.erase(it);
    }
    if (new_owner.empty()) return;
    owners_[name] = new_owner;
    owned_[new_owner].insert(name);
}

std::vector<std::string> NameOwners::OwnedBy(const std::string& unique_name) const {
    auto it = owned_.find(unique_name);
    if (it == owned_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

// For "org.a" owned by ":1.7", which also owns "org.b", the result is {":1.7", "org.a", "org.b"}:
// the owned names come in set order.
std::vector<std::string> NameOwners::RecipientNamesOf(const std::string& name) const {
    std::string unique = name;
    if (name.empty() || name[0] != ':') {
        auto owner = owners_.find(name);
        if (owner == owners_.end()) return {};
        unique = owner->second;
    }
    std::vector<std::string> names = {unique};
    for (std::string& owned : OwnedBy(unique)) names.push_back(std::move(owned));
    return names;
}

// The count starts at 1 for ListNames itself. Each GetNameOwner raises it before the ListNames
// answer lowers it, so done cannot fire while owner questions are still being issued.
void NameOwners::TakeSnapshot(sd_bus* query, std::function<void(int result)> done) {
    snapshot_done_ = std::move(done);
    unanswered_ = 1;
    const int r = AskDriverAsync(query, "ListNames", nullptr, kSnapshotTimeoutUsec,
                                 [this, query](int result, sd_bus_message* reply) {
                                     std::vector<std::string> names;
                                     if (result == 0 && !ReadNames(reply, names)) {
                                         result = -EBADMSG;
                                     }
                                     // On failure the count is cleared, so a late answer cannot
                                     // call done a second time.
                                     if (result < 0) {
                                         unanswered_ = 0;
                                         if (snapshot_done_) snapshot_done_(result);
                                         return;
                                     }
                                     for (const std::string& name : names) {
                                         if (!name.empty() && name[0] != ':') AskOwner(query, name);
                                     }
                                     Answered();
                                 });
    if (r < 0) {
        unanswered_ = 0;
        snapshot_done_(r);
    }
}

void NameOwners::AskOwner(sd_bus* query, const std::string& name) {
    ++unanswered_;
    const int r =
        AskDriverAsync(query, "GetNameOwner", name.c_str(), kSnapshotTimeoutUsec,
                       [this, name](int result, sd_bus_message* reply) {
                           const char* owner = nullptr;
                           if (result == 0 && sd_bus_message_read(reply, "s", &owner) >= 0) {
                               Changed(name, owner);
                           }
                           Answered();
                       });
    // A question that could not even be sent will never be answered, so it is taken back out of
    // the count.
    if (r < 0) --unanswered_;
}

// With three well-known names the count goes 1, then 4 after the three questions, then 3 after
// ListNames's own Answered. The third owner answer reaches 0 and calls done(0). A call at 0 does
// nothing.
void NameOwners::Answered() {
    if (unanswered_ == 0 || --unanswered_ != 0) return;
    if (snapshot_done_) snapshot_done_(0);
}

}  // namespace zelk::tool
