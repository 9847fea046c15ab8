#pragma once
// Which paths of a watched project are never recorded: version-control, dependency, build and
// cache folders, system metadata files, editor and download leftovers, and every name that
// begins with "." (which also covers our own temporary files written beside a target).
// Pure text tests: they touch neither the file system nor the database.
#include <string_view>

namespace kelvoran {

// One folder name.
bool is_ignored_directory(std::string_view name);

// One file name: the last component of a key, or a walked entry that is not a folder.
bool is_ignored_file_name(std::string_view name);

// A whole project key ("/"-separated, relative to the project root).
bool is_ignored(std::string_view key);

}  // namespace kelvoran
