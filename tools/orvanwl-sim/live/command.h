// Runs a program (iproute2's `ip`) with its arguments, no shell between, and
// gives back its exit status and what it wrote.
#pragma once

#include <string>
#include <vector>

namespace orvanwl::sim::live {

struct CommandResult {
  int status = -1;     // the exit status; -1: it could not run or was killed
  std::string output;  // standard output and standard error together

  bool ok() const { return status == 0; }
};

CommandResult runCommand(const std::vector<std::string>& argv);

// "ip -n ns link set ..." as one line, for messages.
std::string commandText(const std::vector<std::string>& argv);

// Runs `argv` and throws std::runtime_error naming the command and what it
// wrote when it fails.
void runOrThrow(const std::vector<std::string>& argv);

}  // namespace orvanwl::sim::live
