// SPDX-License-Identifier: LGPL-2.1-or-later
// The programs whose identity says nothing about the code they run:
// shells, language interpreters, env and multi-call tools, sandbox
// launchers and D-Bus command-line clients. A subject that lists one
// covers every script or command it runs for anyone, so the admin tool
// never names one as a subject without saying so. This is the only list.
#ifndef ZELK_TOOL_GENERAL_PURPOSE_PROGRAMS_H
#define ZELK_TOOL_GENERAL_PURPOSE_PROGRAMS_H

#include <string>

namespace zelk::tool {

// The kind of program exe is, by its file name ("a shell", "a language
// interpreter", ...); "" when it is none of them. A version suffix of
// digits and dots counts as the same program (python3.11, lua5.4).
std::string GeneralPurposeKind(const std::string& exe);

// The warning for a subject that names exe, GeneralPurposeKind(exe) being
// kind: what the subject would cover and why.
std::string GeneralPurposeWarning(const std::string& exe, const std::string& kind);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_GENERAL_PURPOSE_PROGRAMS_H
