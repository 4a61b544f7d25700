#include "tools/orvanwl-sim/report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace orvanwl::sim {

namespace {

std::string lastError() { return errno != 0 ? std::strerror(errno) : "a write failed"; }

// Links followed before a name counts as a loop (as the kernel counts).
constexpr int kMostLinks = 40;

// The temporary files a second signal removes: fixed storage, so that the
// handler reads it without allocating. A slot is filled before it is marked
// in use and unmarked before it is reused.
constexpr int kSlots = 8;
char slotPaths[kSlots][PATH_MAX];
volatile std::sig_atomic_t slotUsed[kSlots];

int takeSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i] != 0) continue;
    std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
    slotUsed[i] = 1;
    return i;
  }
  return -1;
}

void freeSlot(int& slot) {
  if (slot >= 0) slotUsed[slot] = 0;
  slot = -1;
}

// The permissions a new file gets: what the umask leaves of rw-rw-rw-.
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

std::string followLinks(const std::string& path, std::optional<std::string>& error) {
  namespace fs = std::filesystem;
  fs::path at(path);
  for (int i = 0; i < kMostLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at.string();
    fs::path link = fs::read_symlink(at, ec);
    if (ec) {
      error = ec.message();
      return path;
    }
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  error = std::strerror(ELOOP);
  return path;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  target_ = followLinks(path_, openError_);
  if (openError_) return;
  struct stat st {};
  bool exists = stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    openError_ = std::strerror(errno);
    return;
  }
  std::filesystem::path target(target_);
  if (!exists && target.filename().empty()) {
    // "" or "missing/": no name of a file to make.
    openError_ = std::strerror(ENOENT);
    return;
  }
  mode_t mode = newFileMode();
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      openError_ = std::strerror(EISDIR);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device, FIFO or socket: written where it is, when it is written.
      inPlace_ = true;
      if (access(target_.c_str(), W_OK) != 0) openError_ = std::strerror(errno);
      return;
    }
    // The file is replaced, not written: it must be one this process may write.
    if (access(target_.c_str(), W_OK) != 0) {
      openError_ = std::strerror(errno);
      return;
    }
    mode = st.st_mode & 0777;  // its permissions, not its set-user-ID or sticky bits
  }
  std::filesystem::path directory = target.parent_path();
  std::string name = "." + target.filename().string() + ".XXXXXX";
  std::string temporary = (directory.empty() ? std::filesystem::path(name) : directory / name);
  fd_ = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd_ < 0) {
    openError_ = std::strerror(errno);
    return;
  }
  temporary_ = temporary;
  slot_ = takeSlot(temporary_);
  if (fchmod(fd_, mode) != 0) {
    openError_ = std::strerror(errno);
    discard();
  }
}

OutputFile::~OutputFile() { discard(); }

const std::string& OutputFile::writePath() const { return inPlace_ ? target_ : temporary_; }

void OutputFile::closeFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::optional<std::string> OutputFile::writeAndClose(std::string_view text) {
  if (openError_) return openError_;
  errno = 0;
  if (inPlace_) {
    // In place: a device or FIFO, opened only now (a FIFO waits for its reader).
    int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::optional<std::string> error;
    if (!writeAll(fd, text)) error = lastError();
    if (close(fd) != 0 && !error) error = lastError();
    return error;
  }
  if (fd_ < 0) return "the file is closed";
  if (!writeAll(fd_, text)) {
    std::string error = lastError();
    discard();
    return error;
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    std::string error = lastError();
    discard();
    return error;
  }
  fd_ = -1;
  return commit();
}

std::optional<std::string> OutputFile::commit() {
  closeFile();
  if (inPlace_ || openError_) return openError_;
  if (temporary_.empty()) return "the file is closed";
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    std::string error = std::strerror(errno);
    discard();
    return error;
  }
  freeSlot(slot_);
  temporary_.clear();
  return std::nullopt;
}

void OutputFile::discard() {
  closeFile();
  if (temporary_.empty()) return;
  freeSlot(slot_);
  unlink(temporary_.c_str());
  temporary_.clear();
  // Written in place from now on would be wrong: nothing more is written.
  if (!openError_) openError_ = "the output was dropped";
}

void removeUnfinishedOutputs() noexcept {
  for (int i = 0; i < kSlots; ++i)
    if (slotUsed[i] != 0) unlink(slotPaths[i]);
}

std::optional<std::string> cannotWrite(const std::string& path) {
  OutputFile file(path);
  return file.openError();
}

std::optional<std::string> writeStandardOutput(std::string_view text) {
  errno = 0;
  std::cout.flush();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return lastError();
  return std::nullopt;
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
