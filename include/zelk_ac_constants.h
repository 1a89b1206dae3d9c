/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* String constants shared by every unit of the library: configuration
 * locations, entity vocabulary and mode kinds.
 *
 * C and C++ programs get each value as a string-literal macro (ZELK_AC_*).
 * C++ programs also get the constants the library itself uses (k*): each has
 * internal linkage, so every translation unit that includes this header
 * holds its own copy; the derived folders are declared after the roots and
 * names they are built from, which fixes their order of construction within
 * a unit.
 */
#ifndef ZELK_AC_CONSTANTS_H
#define ZELK_AC_CONSTANTS_H

/* Level roots, lowest precedence first. Each ends in "/". */
#define ZELK_AC_USR_SHARE_FOLDER "/usr/share/qel/zelk/"
#define ZELK_AC_ETC_FOLDER "/etc/qel/zelk/"
#define ZELK_AC_VAR_LIB_FOLDER "/var/lib/qel/zelk/"

/* One folder per record type below each root. */
#define ZELK_AC_MODE_FOLDER_NAME "mode.d"
#define ZELK_AC_ENTITY_FOLDER_NAME "entity.d"
#define ZELK_AC_POLICY_FOLDER_NAME "policy.d"

/* File extensions; an entity's extension is "." followed by its type. */
#define ZELK_AC_MODE_FILE_EXTENSION ".mode"
#define ZELK_AC_POLICY_FILE_EXTENSION ".policy"

/* Entity types and subtypes. */
#define ZELK_AC_ENTITY_TYPE_SUBJECT "subject"
#define ZELK_AC_ENTITY_TYPE_OBJECT "object"
#define ZELK_AC_ENTITY_SUBTYPE_EXE "exe"
#define ZELK_AC_ENTITY_SUBTYPE_PACKAGE "package"
#define ZELK_AC_ENTITY_SUBTYPE_QUORVANE "quorvane-package"
#define ZELK_AC_ENTITY_SUBTYPE_FILE "file"
#define ZELK_AC_ENTITY_SUBTYPE_DBUS "dbus"

/* The only accepted D-Bus message type, and the eavesdrop words. */
#define ZELK_AC_DBUS_MSG_TYPE_METHOD_CALL "method_call"
#define ZELK_AC_ENTITY_STRING_TRUE "true"
#define ZELK_AC_ENTITY_STRING_FALSE "false"

/* Mode kinds: how an object treats callers that no policy names. */
#define ZELK_AC_MODE_WHITELIST "whitelist"
#define ZELK_AC_MODE_BLACKLIST "blacklist"

/* The UNIX stream socket on which the process-information daemon answers,
 * for a process id, the executable path and the application id. */
#define ZELK_AC_PID_INFO_SOCKET_PATH "/tmp/.zelk.dom"

#ifdef __cplusplus
#include <string>

// Level roots, lowest precedence first. Each ends in "/".
static const std::string kUsrShareFolder = ZELK_AC_USR_SHARE_FOLDER;
static const std::string kEtcFolder = ZELK_AC_ETC_FOLDER;
static const std::string kVarLibFolder = ZELK_AC_VAR_LIB_FOLDER;

// One folder per record type below each root.
static const std::string kModeFolderName = ZELK_AC_MODE_FOLDER_NAME;
static const std::string kEntityFolderName = ZELK_AC_ENTITY_FOLDER_NAME;
static const std::string kPolicyFolderName = ZELK_AC_POLICY_FOLDER_NAME;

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
static const std::string kModeFileExtension = ZELK_AC_MODE_FILE_EXTENSION;
static const std::string kPolicyFileExtension = ZELK_AC_POLICY_FILE_EXTENSION;

// Entity types and subtypes.
static const std::string kEntityTypeSubject = ZELK_AC_ENTITY_TYPE_SUBJECT;
static const std::string kEntityTypeObject = ZELK_AC_ENTITY_TYPE_OBJECT;
static const std::string kEntitySubtypeExe = ZELK_AC_ENTITY_SUBTYPE_EXE;
static const std::string kEntitySubtypePackage = ZELK_AC_ENTITY_SUBTYPE_PACKAGE;
static const std::string kEntitySubtypeQuorvane = ZELK_AC_ENTITY_SUBTYPE_QUORVANE;
static const std::string kEntitySubtypeFile = ZELK_AC_ENTITY_SUBTYPE_FILE;
static const std::string kEntitySubtypeDBus = ZELK_AC_ENTITY_SUBTYPE_DBUS;

// The only accepted D-Bus message type, and the eavesdrop words.
static const std::string kDbusMsgTypeMethodCall = ZELK_AC_DBUS_MSG_TYPE_METHOD_CALL;
static const std::string kEntityStringTrue = ZELK_AC_ENTITY_STRING_TRUE;
static const std::string kEntityStringFalse = ZELK_AC_ENTITY_STRING_FALSE;

// Mode kinds: how an object treats callers that no policy names.
static const std::string kModeWhitelist = ZELK_AC_MODE_WHITELIST;
static const std::string kModeBlacklist = ZELK_AC_MODE_BLACKLIST;

// The daemon's socket as a character array, for sizeof and a sockaddr_un.
static const char kPidInfoSocketPath[] = ZELK_AC_PID_INFO_SOCKET_PATH;
#endif /* __cplusplus */

#endif /* ZELK_AC_CONSTANTS_H */
