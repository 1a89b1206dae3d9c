// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing and deleting record files: ConfigFileHelper::UpdateFile,
// ConfigFileHelper::UpdateFileFromJson and ConfigFileHelper::DeleteFile.
#ifndef ZELK_CONFIG_CONFIG_UPDATE_H
#define ZELK_CONFIG_CONFIG_UPDATE_H

#include <string>

#include "config/config_records.h"
#include "config/configfile_helper.h"

// Only the three record types declared here have an UpdateFile instance, compiled in
// config_update.cpp; calling UpdateFile with any other type compiles but fails to link, because
// the template body lives only in that file.
extern template int ConfigFileHelper::UpdateFile<ModeData>(const std::string&, const ModeData&);
extern template int ConfigFileHelper::UpdateFile<EntityInfoData>(const std::string&,
                                                                 const EntityInfoData&);
extern template int ConfigFileHelper::UpdateFile<PolicyData>(const std::string&, const PolicyData&);

#endif  // ZELK_CONFIG_CONFIG_UPDATE_H
