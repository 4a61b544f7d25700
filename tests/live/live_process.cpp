/*
 * Spawns a program with its standard output and error on one pipe, which a reader thread splits
 * into lines. The reader and the test's thread share those lines and the closed flag under one
 * mutex, and a condition variable wakes waiters. Stopping reaps the child, then joins the reader,
 * so the output read afterwards is complete.
 */
#include "tests/live/live_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tools/orvanwl-sim/live/command.h"

extern char** environ;

namespace orvanwl::live_test {

Output run(const std::vector<std::string>& argv) {
  sim::live::CommandResult r = sim::live::runCommand(argv);
  return {r.status, r.output};
}

LiveProcess::LiveProcess(const std::string& scenario, const std::vector<std::string>& extra,
                         const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(),
              {ORVANWL_SIM_PROGRAM, "--live", "--duration", "forever", "--scenario", scenario});
  argv.insert(argv.end(), extra.begin(), extra.end());
  start(std::move(argv));
}

LiveProcess::LiveProcess(Program program) { start(std::move(program.argv)); }

void LiveProcess::start(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps these descriptors out of other children, which would otherwise hold the
  // pipe open; the dup2 copies below lose the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the reader would never see end of file and joining it
  // would hang.
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }
  reader_ = std::thread([this, fd = fds[0]] { readAll(fd); });
}

LiveProcess::~LiveProcess() {
  if (!ended_) stop(SIGINT);
  if (reader_.joinable()) reader_.join();
}

void LiveProcess::readAll(int fd) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buffer, size_t(n));
    std::lock_guard lock(mutex_);
    // Only whole lines are published: "ab\ncd" stores "ab" and keeps "cd" until its newline or the
    // end of file.
    for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
      lines_.push_back(partial.substr(0, end));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  if (!partial.empty()) lines_.push_back(partial);
  closed_ = true;
  changed_.notify_all();
}

std::string LiveProcess::netns(const std::string& adapter) const {
  return "orvanwl-" + std::to_string(pid_) + "-" + adapter;
}

std::optional<std::string> LiveProcess::waitFor(const std::regex& pattern,
                                                std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // Each call starts again at the first line, so a line matched before can match again.
  size_t looked = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (; looked < lines_.size(); ++looked)
      if (std::regex_search(lines_[looked], pattern)) return lines_[looked];
    // Tested after the scan, so the last lines before the end can still match.
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines may have arrived between the timeout and retaking the mutex.
      for (; looked < lines_.size(); ++looked)
        if (std::regex_search(lines_[looked], pattern)) return lines_[looked];
      return std::nullopt;
    }
  }
}

int LiveProcess::wait() { return stop(0); }

int LiveProcess::stop(int signal) {
  // Once reaped, the pid may belong to another process, so it is never signalled again.
  if (ended_) return status_;
  if (signal != 0) kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  // An exit with 3 gives 3; death by SIGINT (2) gives 130.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (reader_.joinable()) reader_.join();
  return status_;
}

std::string LiveProcess::output() {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

}  // namespace orvanwl::live_test
