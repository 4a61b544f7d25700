/*
 * Opens a result file before the text for it exists, then writes and closes it in one call that
 * gives back the first failure's reason. A failed open is kept in openError_ and returned again by
 * writeAndClose. After that call file_ is null, so the destructor closes only a file that was
 * opened and not written.
 */
#include "tools/orvanwl-sim/output_file.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace orvanwl::sim {

namespace {
std::string lastError() { return errno != 0 ? std::strerror(errno) : "a write failed"; }
}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) openError_ = std::strerror(errno);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<std::string> OutputFile::writeAndClose(std::string_view text) {
  if (file_ == nullptr) return openError_.value_or("the file is closed");
  // Cleared first, so that lastError does not give a reason left by an earlier call.
  errno = 0;
  std::optional<std::string> error;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    error = lastError();
  // Closed even after a failed write, to release the stream; a reason already found is kept.
  if (std::fclose(file_) != 0 && !error) error = lastError();
  file_ = nullptr;
  return error;
}

std::optional<std::string> cannotWrite(const std::string& path) {
  OutputFile file(path);
  if (file.openError()) return file.openError();
  return file.writeAndClose("");
}

std::optional<std::string> flushStandardOutput() {
  errno = 0;
  std::cout.flush();
  bool failed = !std::cout;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed = true;
  if (failed) return lastError();
  return std::nullopt;
}

}  // namespace orvanwl::sim
