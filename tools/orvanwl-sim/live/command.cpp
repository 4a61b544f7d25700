/*
 * Starts a program with posix_spawnp, collects what it writes through a pipe and then waits for
 * its exit status. runCommand() reports failure in its result, while runOrThrow() turns the same
 * result into an exception.
 */
#include "tools/orvanwl-sim/live/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace orvanwl::sim::live {

namespace {

// The ends of a pipe, closed with the object.
class Pipe {
 public:
  // O_CLOEXEC keeps the pipe's own descriptors out of the started program; the copies made by dup2
  // do not inherit the flag and stay open there.
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  void closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

}  // namespace

std::string commandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  Pipe pipe;
  if (!pipe.ok() || argv.empty()) {
    result.output = std::strerror(errno);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted for it.
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The read loop ends only when no write end is open, so this process must close its own first or
  // it would wait forever.
  pipe.closeWrite();
  if (error != 0) {
    result.output = std::string(argv[0]) + ": " + std::strerror(error);
    return result;
  }
  // The output is read to its end before waitpid: a program that filled the pipe would block in
  // its write and never exit.
  char buffer[512];
  for (;;) {
    ssize_t n = read(pipe.readEnd(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal has no exit status, so the result keeps its -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  return result;
}

void runOrThrow(const std::vector<std::string>& argv) {
  CommandResult r = runCommand(argv);
  if (!r.ok())
    throw std::runtime_error(commandText(argv) + " failed" +
                             (r.output.empty() ? std::string() : ": " + r.output));
}

}  // namespace orvanwl::sim::live
