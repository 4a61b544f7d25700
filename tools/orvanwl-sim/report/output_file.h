// The files a run writes its results to (the JSON summary, the capture) and
// standard output.
//
// A regular file (or a new one) is written whole or not at all: under a
// temporary name beside it (".NAME.XXXXXX", in the same directory), renamed
// to its name once complete. A reader never sees half a file; of several
// runs writing one name, the last to finish wins; a run that ends before
// (an error, a second signal) leaves the file as it was. A name that is a
// symbolic link writes the file the link leads to. A device, a FIFO or a
// socket has no half to hide: it is written in place.
//
// A name that cannot be written is found when the output is made, before the
// run, and every write, the close and the rename are checked, so that a full
// disk is an error and not a result that silently is not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanwl::sim {

class OutputFile {
 public:
  // Prepares `path`: the temporary file is made now (a device or FIFO is
  // only checked); openError() says why when it cannot be.
  explicit OutputFile(std::string path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An output that was not committed leaves the file as it was.
  ~OutputFile();

  const std::string& path() const { return path_; }
  const std::optional<std::string>& openError() const { return openError_; }
  // Where a writer that opens files by name writes (the capture): the
  // temporary file, or the path itself when it is written in place.
  const std::string& writePath() const;
  // Whether the output goes to a device, FIFO or socket directly.
  bool inPlace() const { return inPlace_; }

  // Writes `text`, closes the file and puts it in place; the system's reason
  // when any of it fails (the file then stays as it was).
  std::optional<std::string> writeAndClose(std::string_view text);
  // Puts what a writer wrote to writePath() (and closed) in place; the
  // system's reason when it cannot.
  std::optional<std::string> commit();
  // Drops what was written: the file stays as it was.
  void discard();

 private:
  void closeFile();

  std::string path_;       // as given
  std::string target_;     // the file the name leads to, after symbolic links
  std::string temporary_;  // while the output is not in place yet
  bool inPlace_ = false;   // a device, FIFO or socket: no temporary file
  int fd_ = -1;            // the temporary file
  int slot_ = -1;          // in the list a second signal removes
  std::optional<std::string> openError_;
};

// Removes the temporary file of every output not yet in place. Only
// async-signal-safe calls: for a signal that ends the program at once.
void removeUnfinishedOutputs() noexcept;

// Where `path` leads after symbolic links (all of them, the last one
// dangling or not); `path` itself when it is none. An error (a loop) when
// it leads nowhere.
std::string followLinks(const std::string& path, std::optional<std::string>& error);

// Whether `path` can be written as an output, found as OutputFile finds it
// (its temporary file made and removed again: the file is not touched); the
// system's reason when not.
std::optional<std::string> cannotWrite(const std::string& path);

// Writes `text` to standard output and flushes it; the system's reason when
// it fails.
std::optional<std::string> writeStandardOutput(std::string_view text);

// Flushes standard output (std::cout and stdout); the system's reason if
// anything written to it since the start was lost.
std::optional<std::string> flushStandardOutput();

}  // namespace orvanwl::sim
