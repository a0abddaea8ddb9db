#pragma once
// Recursive search for files of one name, in the order the file system lists them.
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis {

// Every non-folder entry named `name` at any depth below `root` (depth first, each
// folder in its listing order). Folders that cannot be opened, or that vanish
// during the search, are passed over; symbolic links to folders are not followed.
std::vector<std::filesystem::path> find_files_named(const std::filesystem::path& root,
                                                    const std::string& name);

}  // namespace orvalis
