// The configuration-file toolkit: reading a JSON text or file into a
// validated record. The member templates exist for exactly ModeData,
// EntityInfoData and PolicyData; they report through their result and the
// system log and never throw for bad input.
#ifndef ZELK_CONFIG_CONFIGFILE_HELPER_H
#define ZELK_CONFIG_CONFIGFILE_HELPER_H

#include <string>

#include "config/config_records.h"

class ConfigFileHelper {
public:
    // Parses json_text strictly, converts it into a fresh record, copies
    // that into config and validates it. Returns 0, or -EINVAL (-22) after
    // logging at LOG_ERR one of (%s being the whole text):
    //   "ConfigFileHelper::LoadFromJson json::parse %s failed!"       the parser refused it
    //   "ConfigFileHelper::LoadFromJson data.is_null: %s!"            the document is null
    //   "ConfigFileHelper::LoadFromJson catch exception: %s!"         it does not convert
    //   "ConfigFileHelper::LoadFromJson config.IsValid failed: %s!"   it converted but is invalid
    // config is changed only when the text converted (valid or not).
    template <typename T>
    static int LoadFromJson(const std::string& json_text, T& config);

    // The same for the file at path, with -EIO (-5) and the messages
    //   "ConfigFileHelper::LoadFromFile json::parse %s failed!"  unreadable or refused by the parser
    //   "ConfigFileHelper::LoadFromFile %s failed!"              null, does not convert, or invalid
    // (%s being the path). A path of five bytes or less is not read: it
    // logs "ConfigFileHelper::LoadFromFolder file %s ignored!" at LOG_INFO
    // and returns 0 with config untouched.
    template <typename T>
    static int LoadFromFile(const std::string& path, T& config);
};

extern template int ConfigFileHelper::LoadFromJson<ModeData>(const std::string&, ModeData&);
extern template int ConfigFileHelper::LoadFromJson<EntityInfoData>(const std::string&,
                                                                   EntityInfoData&);
extern template int ConfigFileHelper::LoadFromJson<PolicyData>(const std::string&, PolicyData&);
extern template int ConfigFileHelper::LoadFromFile<ModeData>(const std::string&, ModeData&);
extern template int ConfigFileHelper::LoadFromFile<EntityInfoData>(const std::string&,
                                                                   EntityInfoData&);
extern template int ConfigFileHelper::LoadFromFile<PolicyData>(const std::string&, PolicyData&);

#endif  // ZELK_CONFIG_CONFIGFILE_HELPER_H
