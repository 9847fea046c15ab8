/*
 * Changes a path on disk so that a reader meets something other than the regular file it expected,
 * and counts the entries a folder holds.
 */
#include "support/file_swaps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace kelvoran::testing {

std::vector<FileSwap> every_file_swap() { return {FileSwap::Fifo, FileSwap::DevZeroLink, FileSwap::Grown}; }

const char* file_swap_name(FileSwap swap) {
  switch (swap) {
    case FileSwap::Fifo: return "a FIFO";
    case FileSwap::DevZeroLink: return "a link to /dev/zero";
    case FileSwap::Grown: return "a file that grew";
  }
  return "";
}

void swap_file(const std::string& path, FileSwap swap) {
  namespace fs = std::filesystem;
  switch (swap) {
    case FileSwap::Fifo:
      // mkfifo fails while the name is taken, so the regular file has to go first.
      fs::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
      return;
    case FileSwap::DevZeroLink:
      fs::remove(path);
      fs::create_symlink("/dev/zero", path);
      return;
    case FileSwap::Grown: {
      // Append mode keeps the old bytes: a 10-byte file becomes 4106 bytes with its start
      // unchanged.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << std::string(4096, 'g');
      ASSERT_TRUE(out.good()) << path;
      return;
    }
  }
}

std::size_t files_in_folder(const std::string& folder) {
  // With an error_code the iterator does not throw for a folder it cannot open; the loop then runs
  // zero times.
  std::error_code error;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace kelvoran::testing
