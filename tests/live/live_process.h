// A live run of orvanwl-sim for the tests (or another program the tests
// run beside it, an iperf3 server): started with --live and --duration
// forever, its words read as they come, stopped with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace orvanwl::live_test {

class LiveProcess {
 public:
  // `wrapper` runs the program (setpriv with its arguments, say).
  LiveProcess(const std::string& scenario, const std::vector<std::string>& extra = {},
              const std::vector<std::string>& wrapper = {});
  // Any program, with its arguments.
  struct Program {
    std::vector<std::string> argv;
  };
  explicit LiveProcess(Program program);
  // A run still going is stopped with SIGINT.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The namespace the run made for `adapter`.
  std::string netns(const std::string& adapter) const;
  // The first line so far or within `limit` that matches; none when none came
  // (or the run ended first).
  std::optional<std::string> waitFor(const std::regex& pattern, std::chrono::seconds limit);
  // Sends `signal` and waits for the end: the exit status (128 + n for a signal).
  int stop(int signal);
  // Waits for the end by itself: the exit status.
  int wait();
  std::string output();

 private:
  void start(std::vector<std::string> argv);
  void readAll(int fd);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::thread reader_;
};

// Runs a program (no shell); exit status and what it wrote.
struct Output {
  int status = -1;
  std::string text;
};
Output run(const std::vector<std::string>& argv);

}  // namespace orvanwl::live_test
