// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading one configuration text or file into a validated record:
// ConfigFileHelper::LoadFromJson and ConfigFileHelper::LoadFromFile, and the
// same for a file named within an open folder.
#ifndef ZELK_CONFIG_CONFIG_READING_H
#define ZELK_CONFIG_CONFIG_READING_H

#include <sys/types.h>

#include <optional>
#include <string>

#include "config/configfile_helper.h"
#include "config/record_loader.h"

extern template int ConfigFileHelper::LoadFromJson<ModeData>(const std::string&, ModeData&);
extern template int ConfigFileHelper::LoadFromJson<EntityInfoData>(const std::string&,
                                                                   EntityInfoData&);
extern template int ConfigFileHelper::LoadFromJson<PolicyData>(const std::string&, PolicyData&);
extern template int ConfigFileHelper::LoadFromFile<ModeData>(const std::string&, ModeData&);
extern template int ConfigFileHelper::LoadFromFile<EntityInfoData>(const std::string&,
                                                                   EntityInfoData&);
extern template int ConfigFileHelper::LoadFromFile<PolicyData>(const std::string&, PolicyData&);

namespace zelk {

// ConfigFileHelper::LoadFromFile for the entry name of the open folder
// dir_fd (AT_FDCWD: name is a path of its own); path names the file in the
// messages and in the short-path check. Same results and log lines. With
// level_owner the file is read as folder loading reads it
// (LoadRecordFromFileAt): one that others than root and level_owner can
// change is refused with -EIO after logging at LOG_ERR
// "ConfigFileHelper::LoadFromFile %s refused: %s" with the path and
// TrustBreakMessage. ret_outcome, when not null, receives how the reading
// ended (untouched for a short path).
template <typename T>
int LoadFromFileAt(int dir_fd, const char* name, const std::string& path, T& config,
                   std::optional<uid_t> level_owner = std::nullopt,
                   LoadOutcome* ret_outcome = nullptr);

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_READING_H
