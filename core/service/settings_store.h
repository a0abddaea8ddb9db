#pragma once
// The local settings file ("config.json" in the base folder): the e-mail address of
// the last login and a cached copy of the practitioner profile.
//
// Every writer reads the whole file, changes one member and replaces the whole file;
// members it does not know are carried over in their place. The written form is
// pure ASCII: 2-space indentation, non-ASCII characters as lower-case \uXXXX escapes,
// no final line break, platform line ends. Writes go through a temporary file and a
// rename, so a crash never leaves half a file.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/file_writer.h"

namespace orvalis {

// The whole settings object. A missing file, unreadable content, text that is not
// JSON or JSON that is not an object all give an empty object; nothing is reported.
nlohmann::ordered_json read_settings(const std::filesystem::path& path);

// One member of the settings object, or nothing (same silent rules as above).
std::optional<nlohmann::ordered_json> read_setting(const std::filesystem::path& path,
                                                   const std::string& key);

// Read, set one member (replaced in place, or appended), write the whole file back
// through `io`. A failure to write throws std::runtime_error with a French message.
void write_setting(FileIo& io, const std::filesystem::path& path, const std::string& key,
                   const nlohmann::ordered_json& value);

// Deletes the whole file; a missing file is no error. A file that exists but cannot
// be deleted throws std::runtime_error with a French message.
void delete_settings_file(const std::filesystem::path& path);

// The written form of a settings object (see above), with the given line end (the
// file is written with the platform's, text_line_end() of core/base/paths.h).
std::string settings_text(const nlohmann::ordered_json& object, const char* line_end);

}  // namespace orvalis
