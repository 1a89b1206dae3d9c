// String constants shared by every unit of the library: configuration
// locations, entity vocabulary and mode kinds. Each has internal linkage, so
// every translation unit that includes this header holds its own copy; the
// derived folders are declared after the roots and names they are built from,
// which fixes their order of construction within a unit.
#ifndef ZELK_AC_CONSTANTS_H
#define ZELK_AC_CONSTANTS_H

#include <string>

// Level roots, lowest precedence first. Each ends in "/".
static const std::string kUsrShareFolder = "/usr/share/qel/zelk/";
static const std::string kEtcFolder = "/etc/qel/zelk/";
static const std::string kVarLibFolder = "/var/lib/qel/zelk/";

// One folder per record type below each root.
static const std::string kModeFolderName = "mode.d";
static const std::string kEntityFolderName = "entity.d";
static const std::string kPolicyFolderName = "policy.d";

// The nine folders: a root followed by a type folder name, no trailing "/".
static const std::string kVarLibEntifyFolder = kVarLibFolder + kEntityFolderName;
static const std::string kVarLibModeFolder = kVarLibFolder + kModeFolderName;
static const std::string kVarLibPolicyFolder = kVarLibFolder + kPolicyFolderName;
static const std::string kEtcEntityFolder = kEtcFolder + kEntityFolderName;
static const std::string kEtcModeFolder = kEtcFolder + kModeFolderName;
static const std::string kEtcPolicyFolder = kEtcFolder + kPolicyFolderName;
static const std::string kUsrShareEntityFolder = kUsrShareFolder + kEntityFolderName;
static const std::string kUsrShareModeFolder = kUsrShareFolder + kModeFolderName;
static const std::string kUsrSharePolicyFolder = kUsrShareFolder + kPolicyFolderName;

// File extensions; an entity's extension is "." followed by its type.
static const std::string kModeFileExtension = ".mode";
static const std::string kPolicyFileExtension = ".policy";

// Entity types and subtypes.
static const std::string kEntityTypeSubject = "subject";
static const std::string kEntityTypeObject = "object";
static const std::string kEntitySubtypeExe = "exe";
static const std::string kEntitySubtypePackage = "package";
static const std::string kEntitySubtypeQuorvane = "quorvane-package";
static const std::string kEntitySubtypeFile = "file";
static const std::string kEntitySubtypeDBus = "dbus";

// The only accepted D-Bus message type, and the eavesdrop words.
static const std::string kDbusMsgTypeMethodCall = "method_call";
static const std::string kEntityStringTrue = "true";
static const std::string kEntityStringFalse = "false";

// Mode kinds: how an object treats callers that no policy names.
static const std::string kModeWhitelist = "whitelist";
static const std::string kModeBlacklist = "blacklist";

// The UNIX stream socket on which the process-information daemon answers,
// for a process id, the executable path and the application id. A plain
// character array, usable from C, in sizeof and in a sockaddr_un.
static const char kPidInfoSocketPath[] = "/tmp/.zelk.dom";

#endif  // ZELK_AC_CONSTANTS_H
