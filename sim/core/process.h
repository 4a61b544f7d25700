// A process of the simulation: code with a stack of its own that can give
// the processor back in the middle of what it does and go on later where it
// stopped (a stackful coroutine).
//
// Each simulated computer runs as one process. When its code charges time
// (a port access, a stall) and something else is due before that time comes,
// it suspends; the world runs the other events and processes meanwhile and
// resumes it at its own time. Nothing of another computer ever runs on its
// stack, and it never runs on another's.
//
// Processes are resumed only from outside every process (the world's event
// loop, or test code): a process never resumes another one directly.
// Exceptions do not cross a switch: what escapes the body is kept and thrown
// again from resume().
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "sim/core/clock.h"

namespace orvanwl {

class Process {
 public:
  static constexpr size_t kDefaultStackBytes = 512 * 1024;

  explicit Process(std::function<void()> body, size_t stackBytes = kDefaultStackBytes);
  virtual ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs the process until it suspends or its body ends. Called from outside
  // every process; throws what escaped the body.
  void resume();
  // Gives the processor back to whoever resumed this process; returns when it
  // is resumed again. Called only from inside this process.
  void suspend();

  bool started() const { return started_; }
  bool finished() const { return finished_; }
  // True while this process's code runs (it is on its own stack).
  bool running() const { return current() == this; }

  // The process whose code runs now, or none (the event loop, test code).
  static Process* current() { return running_; }

  // Runs `work` and returns what it threw, if anything. The stack unwinding
  // a suspended process goes through when it is destroyed is never caught.
  static std::exception_ptr capture(const std::function<void()>& work);

 protected:
  // Called on the process's own stack each time it starts running and each
  // time it is about to give the processor back: a subclass swaps in and out
  // whatever belongs to the code that runs (the platform's current host).
  virtual void entered() {}
  virtual void leaving() {}
  // Destroys the context of a suspended process now (unwinding its stack),
  // so that a subclass can do it while its own members are still alive.
  void abandon();
  // Makes resume() throw `error` once the process next gives the processor
  // back (the body goes on).
  void report(std::exception_ptr error) { escaped_ = std::move(error); }

 private:
  friend class World;
  static inline Process* running_ = nullptr;
  Micros parkedAt_ = 0;     // its clock when it last went to sleep (World::park)
  uint64_t scheduled_ = 0;  // the world's entry that resumes it next (0: none)
  struct Context;
  std::unique_ptr<Context> context_;
  std::function<void()> body_;
  bool started_ = false;
  bool finished_ = false;
  std::exception_ptr escaped_;
};

}  // namespace orvanwl
