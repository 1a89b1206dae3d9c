// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration-file toolkit: reading a JSON text or file into a
// validated record, loading folder trees into level maps, and writing and
// deleting record files. The member templates exist for exactly ModeData,
// EntityInfoData and PolicyData; they report through their result and the
// system log and never throw for bad input (memory exhaustion aside).
// Each operation's instances are declared next to its definition:
// config_reading.h (LoadFromJson, LoadFromFile), config_folder.h
// (LoadFromFolder, InsertFromFile, InsertSet) and config_update.h
// (UpdateFile, UpdateFileFromJson, DeleteFile).
#ifndef ZELK_CONFIG_CONFIGFILE_HELPER_H
#define ZELK_CONFIG_CONFIGFILE_HELPER_H

#include <string>

#include "config/config_records.h"
#include "config/level_map.h"

class ConfigFileHelper {
public:
    // Parses json_text strictly, converts it into a fresh record, copies
    // that into config and validates it. Returns 0, or -EINVAL (-22) after
    // logging at LOG_ERR one of (%s being the whole text):
    //   "ConfigFileHelper::LoadFromJson json::parse %s failed!"       the parser refused it
    //   "ConfigFileHelper::LoadFromJson data.is_null: %s!"            the document is null
    //   "ConfigFileHelper::LoadFromJson catch exception: %s!"         it does not convert
    //   "ConfigFileHelper::LoadFromJson config.IsValid failed: %s!"   it converted but is invalid
    // config is changed only when the text converted (valid or not). A text
    // larger than 16 MiB, or whose arrays and objects nest deeper than 128
    // levels, is refused as the parser's refusals are, before it is parsed
    // (zelk::kMaxConfigTextSize and zelk::kMaxConfigNesting).
    template <typename T>
    static int LoadFromJson(const std::string& json_text, T& config);

    // The same for the file at path, with -EIO (-5) and the messages
    //   "ConfigFileHelper::LoadFromFile json::parse %s failed!"  unreadable, beyond the bounds
    //                                                            above, or refused by the parser
    //   "ConfigFileHelper::LoadFromFile %s failed!"              null, does not convert, or invalid
    // (%s being the path). The file's owner and mode are not checked here
    // (LoadFromFolder checks them). A path of five bytes or less is not
    // read: it logs "ConfigFileHelper::LoadFromFolder file %s ignored!" at
    // LOG_INFO and returns 0 with config untouched.
    template <typename T>
    static int LoadFromFile(const std::string& path, T& config);

    // Walks folder with zelk::WalkFolder in name order (byte order, each
    // folder's entries before the next entry of its parent), offers every
    // regular file to LoadFromFile<T> and files each record that loads
    // under its record key and path with InsertSet; with recursive set,
    // subfolders are loaded the same way, otherwise they are offered as
    // files (and fail). Files are skipped silently by name
    // (zelk::ClassifyFileName): the temporary files of UpdateFile
    // (".<name>.<12 lower-case hex digits>"), and the copies editors and
    // package managers leave (names ending in "~", ".dpkg-old",
    // ".dpkg-dist", ".dpkg-new", ".dpkg-tmp", ".dpkg-bak", ".dpkg-remove",
    // ".ucf-old", ".ucf-dist", ".ucf-new", ".rpmsave", ".rpmnew",
    // ".rpmorig", ".swp", ".bak", ".orig" or ".rej", and names of the form
    // "#...#"); every other name is read. Only what root and the owner of
    // folder alone can change is read (zelk::LoadFolderTree, with the
    // owner of folder as the level's owner): a file or folder, folder
    // itself included, that its group or everyone may write, or that
    // someone else owns, is refused with a LOG_ERR line that names the fix.
    // A file that fails is logged once more at LOG_ERR as
    // "ConfigFileHelper::LoadFromFolder file %s failed!" with the folder
    // that holds it, as the walk named it. Symbolic links and special files
    // are skipped silently, and so is a folder already being loaded higher
    // up (a bind-mount loop); a subfolder that cannot be opened or listed
    // is refused with a LOG_ERR line. At most one directory stream is open
    // at a time. Returns 0, or -2 when folder cannot be opened (nothing
    // logged, map unchanged).
    template <typename T>
    static int LoadFromFolder(const std::string& folder, bool recursive, zelk::LevelMap<T>& map);

    // Loads path into config (callers pass a default record) and files it
    // with InsertSet. Returns 0, or -5 after logging at LOG_ERR
    // "ConfigFileHelper::InsertFromFile folder %s failed!" with the path.
    template <typename T>
    static int InsertFromFile(const std::string& path, zelk::LevelMap<T>& map, T& config);

    // Validates config and writes it to path as JSON (four-space indent,
    // keys in byte order, UTF-8 as is, a final newline), creating missing
    // parent directories with mode 0755. The file is replaced atomically:
    // the text goes to an anonymous file in the same folder (a named
    // temporary one where the file system has none), is flushed to disk and
    // only then named and renamed over path, so path holds either its old
    // content or the whole new one, and a writer killed part way leaves at
    // most a temporary file that loading skips; leftovers of earlier writes
    // of path are removed. A new file gets mode 0644 less the umask; an
    // existing one keeps its mode less group and world write (and, where
    // permitted, its owner): a written file is never group- or
    // world-writable, which loading refuses.
    // Returns 0 once the content is on disk; -5 for a record that fails
    // IsValid, and -EILSEQ for one that cannot be serialised (a string that
    // is not UTF-8), both logged at LOG_ERR as
    // "ConfigFileHelper::UpdateFile %s failed!" with nothing touched; or a
    // negative errno value when a directory or the file cannot be written
    // (-ENAMETOOLONG for a path of 4096 bytes or more).
    template <typename T>
    static int UpdateFile(const std::string& path, const T& config);

    // Writes json_text unchecked, followed by a newline, the same way.
    // Returns 0 or a negative errno value.
    static int UpdateFileFromJson(const std::string& path, const std::string& json_text);

    // remove(path): 0, or -1 with errno set. Empty directories go too.
    static int DeleteFile(const std::string& path);
};

#endif  // ZELK_CONFIG_CONFIGFILE_HELPER_H
