// SPDX-License-Identifier: LGPL-2.1-or-later
// The names of the connection a call reaches, asked of a running bus: what
// check needs to judge a call addressed to a unique name as the enforcing
// bus does, under the rules of every name that connection holds.
#ifndef ZELK_TOOL_RECIPIENT_NAMES_H
#define ZELK_TOOL_RECIPIENT_NAMES_H

#include <string>
#include <vector>

namespace zelk::tool {

// Connects to the bus at address and asks its driver for every name and
// its queue (ConnectionNames); ret_names receives the names of the
// connection a call to destination reaches (ConnectionNames::
// RecipientNamesOf: its unique name first, then the well-known names it
// owns or is queued for), none for a well-known name nobody owns. Returns
// 0; -ENXIO when destination is a unique name no connection on the bus has;
// or a negative errno value with ret_error saying what failed. ret_names is
// untouched on failure.
int AskRecipientNames(const std::string& address, const std::string& destination,
                      std::vector<std::string>& ret_names, std::string& ret_error);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_RECIPIENT_NAMES_H
