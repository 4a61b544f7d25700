// Reads an input file that a user named (a scenario, a firmware image) with
// the checks a program owes its user before it reads: the name is a regular
// file, not a directory, a device or a FIFO (which would block or never end),
// and its size is within what the program can use, so that a wrong name is a
// clear message and never a crash, a hang or an exhausted memory.
//
//   InputFile image = readInputFile("fw.bin", 65536);
//   if (!image) std::cerr << "fw.bin: " << image.error << "\n";
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanwl::tools {

struct InputFile {
  std::optional<std::vector<uint8_t>> bytes;  // the whole file; none: `error` says why
  // Why it was not read, without the file's name: "is a directory",
  // "is not a regular file (a character device)", "is 209715200 bytes; at most
  // 65536", "cannot be opened: No such file or directory".
  std::string error;

  explicit operator bool() const { return bytes.has_value(); }
};

// Reads the regular file at `path` if it has at most `maxBytes` bytes.
InputFile readInputFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace orvanwl::tools
