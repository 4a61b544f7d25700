// Outputs that would destroy an input or each other: the summary written
// over the scenario, the capture and the summary into one file, the capture
// stream and the words on one pipe. Names are compared as the files they
// are, after symbolic links (and hard links: the same inode), so that
// "./s.json", a link to it and "/dev/stdout" are found for what they are.
// A character device (a terminal, /dev/null) takes any number of writers:
// each write goes out as it is made, nothing is overwritten.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvanwl::sim {

// A file the run reads or writes, by name or by descriptor.
struct FileUse {
  std::string subject{};  // "--json s.json", "standard error": what the message is about
  std::string object{};   // "the scenario file", "standard output, which carries the capture"
  std::string advice{};   // "name another file"
  std::optional<std::string> path{};  // none: `fd`
  int fd = -1;
  // Words for people (the timeline, messages): two of these may share a
  // file, as `>log 2>&1` has them.
  bool words = false;
};

// The first output that is the same file as an input or as an earlier
// output, said as a message; none when every output is a file of its own.
std::optional<std::string> sameFileProblem(const std::vector<FileUse>& inputs,
                                           const std::vector<FileUse>& outputs);

}  // namespace orvanwl::sim
