/*
 * Opens a file first and then judges the open descriptor, so the checks and the reads concern the
 * same file even if the name is replaced meanwhile. A refusal returns at once with its reason, and
 * the descriptor closes itself on each way out. The size from fstat serves only as a first
 * estimate, because the file may change while it is read.
 */
#include "tools/common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvanwl::tools {

namespace {

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

InputFile failure(std::string why) { return InputFile{std::nullopt, std::move(why)}; }

std::string systemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

const char* kindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

InputFile readInputFile(const std::filesystem::path& path, size_t maxBytes) {
  // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failure(systemError("cannot be opened", errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failure(systemError("cannot be read", errno));
  if (S_ISDIR(status.st_mode)) return failure("is a directory");
  if (!S_ISREG(status.st_mode))
    return failure(std::string("is not a regular file (") + kindOf(status.st_mode) + ")");
  auto tooLarge = [maxBytes](const std::string& size) {
    return failure("is " + size + " bytes; at most " + std::to_string(maxBytes));
  };
  if (uintmax_t(status.st_size) > maxBytes) return tooLarge(std::to_string(status.st_size));
  // One byte more than the bound, so that a file that grew since is noticed.
  std::vector<uint8_t> bytes(size_t(status.st_size) + 1);
  size_t got = 0;
  for (;;) {
    // A 10-byte file starts with an 11-byte buffer: one read may fill 10, the next returns 0 and
    // ends the loop. If the file grew, the buffer doubles up to maxBytes + 1, and filling that
    // last byte proves the file too large.
    if (got == bytes.size()) {
      if (got > maxBytes) return tooLarge("more than " + std::to_string(maxBytes));
      bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(systemError("cannot be read", errno));
    if (n == 0) break;
    got += size_t(n);
  }
  // Cuts the spare byte, and more if the file shrank.
  bytes.resize(got);
  return InputFile{std::move(bytes), {}};
}

}  // namespace orvanwl::tools
