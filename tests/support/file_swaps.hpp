#pragma once
// What a file the program measured can become behind its back, for tests of every reader of
// outside files: a FIFO (whose open would wait for a writer), a link to /dev/zero (bytes without
// end) or the same file grown by more bytes.
#include <string>
#include <vector>

namespace kelvoran::testing {

enum class FileSwap { Fifo, DevZeroLink, Grown };

std::vector<FileSwap> every_file_swap();
const char* file_swap_name(FileSwap swap);

// Puts the swap in place of the regular file at `path`.
void swap_file(const std::string& path, FileSwap swap);

// The number of files in a folder (0 when it does not exist), for staging folders that must be
// left empty.
std::size_t files_in_folder(const std::string& folder);

}  // namespace kelvoran::testing
