#pragma once
// The validator kept next to a partial download: the strong ETag, else the
// Last-Modified, of the answer the part began with. A resume sends it with
// "If-Range", so that the bytes of two versions of a file are never joined.
// Worker thread; throws nothing (a validator that cannot be written is missing,
// and the part is then downloaded again from zero).
#include <filesystem>
#include <string>

namespace orvalis {

// Where the validator of a part file is kept: "<part_file>.validateur".
std::filesystem::path validator_file(const std::filesystem::path& part_file);

// The validator saved with a part, or "" when there is none.
std::string read_validator(const std::filesystem::path& part_file);

// Keeps the validator of a part that begins now: the strong `etag`, else
// `last_modified` (a weak ETag cannot vouch for single bytes); none when neither.
void save_validator(const std::filesystem::path& part_file, const std::string& etag,
                    const std::string& last_modified);

void forget_validator(const std::filesystem::path& part_file);

// A header value without the white space around it.
std::string trim_header_value(std::string v);

}  // namespace orvalis
