// SPDX-License-Identifier: LGPL-2.1-or-later
// The three configuration record types and their JSON hooks. Each record
// lists its members once, in its Members() table (config/record_members.h),
// which drives equality, reading, writing and the layered override.
#ifndef ZELK_CONFIG_CONFIG_RECORDS_H
#define ZELK_CONFIG_CONFIG_RECORDS_H

#include "config/entity_info.h"
#include "config/mode_data.h"
#include "config/policy_data.h"

#endif  // ZELK_CONFIG_CONFIG_RECORDS_H
