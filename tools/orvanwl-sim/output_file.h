// The files a run writes its results to (the JSON summary) and standard
// output: a name that cannot be written is found when the file is opened,
// before the run, and every write and the close are checked, so that a full
// disk is an error and not a result that silently is not there.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace orvanwl::sim {

class OutputFile {
 public:
  // Opens (truncates) `path`; openError() says why when it cannot.
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  const std::string& path() const { return path_; }
  const std::optional<std::string>& openError() const { return openError_; }
  // Writes `text` and closes the file; the system's reason when either fails.
  std::optional<std::string> writeAndClose(std::string_view text);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::optional<std::string> openError_;
};

// Whether `path` can be created or truncated for writing (it is, as a test);
// the system's reason when not.
std::optional<std::string> cannotWrite(const std::string& path);

// Flushes standard output (std::cout and stdout); the system's reason if
// anything written to it since the start was lost.
std::optional<std::string> flushStandardOutput();

}  // namespace orvanwl::sim
