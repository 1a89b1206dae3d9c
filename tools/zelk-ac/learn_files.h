// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration files that carry a learned proposal at one level, and
// their writing through the library's own writer (ConfigFileHelper::
// UpdateFileFromJson: one atomic replacement per file). The files hold only
// the keys that say something, as a person writes them, so that lint has
// nothing to say about them.
#ifndef ZELK_TOOL_LEARN_FILES_H
#define ZELK_TOOL_LEARN_FILES_H

#include <string>
#include <vector>

#include "learn_proposal.h"

namespace zelk::tool {

// One file: its name relative to a level root ("entity.d/x.subject"), the
// text there now ("" when there is none) and the text that carries the
// proposal, which the library loads as a valid record.
struct LearnedFile {
    std::string relative;
    std::string old_text;
    std::string new_text;
};

// The files for proposal at the level whose root is level_root (ending in
// "/"): an entity file per new subject, and a policy file per subject with
// grants, built on the policy file of that name at the level when there is
// one (its other keys and entries kept, the granted objects' operations
// replaced).
// Returns false with ret_error when a file there would be lost: a new
// subject's file exists, or a policy file does not load.
bool BuildLearnedFiles(const Proposal& proposal, const std::string& level_root,
                       std::vector<LearnedFile>& ret_files, std::string& ret_error);

// Writes each file below root (ending in "/") with ConfigFileHelper::
// UpdateFileFromJson, which makes the folders on the way. Returns false with ret_error naming the first file that could
// not be written; the files before it are written.
bool WriteLearnedFiles(const std::vector<LearnedFile>& files, const std::string& root,
                       std::string& ret_error);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LEARN_FILES_H
