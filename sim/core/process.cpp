/*
 * Switches between a process's stack and its resumer's with Boost.Context fibers. resume() jumps
 * into self; suspend(), or the end of the body, jumps back through resumer, and each side keeps
 * the fiber it is handed for the next switch. running_ names the process whose code runs, and both
 * calls check it first. An exception from the body waits in escaped_ until resume() rethrows it on
 * the resumer's stack.
 */
#include "sim/core/process.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <stdexcept>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANWL_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVANWL_ASAN_FIBERS 1
#endif

#ifdef ORVANWL_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context;

namespace orvanwl {

// The two contexts of a process: its own while it is suspended, and its
// resumer's while it runs. For AddressSanitizer each switch is announced with
// the stack it goes to.
struct Process::Context {
  // Empty while the process runs and after its body ends, since resuming a fiber uses it up.
  ctx::fiber self;
  ctx::fiber resumer;
  const void* stackBottom = nullptr;
  size_t stackSize = 0;
  const void* resumerBottom = nullptr;
  size_t resumerSize = 0;
  void* fakeStack = nullptr;

  void startSwitch(const void* bottom, size_t size, bool ending) {
#ifdef ORVANWL_ASAN_FIBERS
    // A null save slot tells the sanitizer that the stack being left is finished, so its fake
    // frames can be freed.
    __sanitizer_start_switch_fiber(ending ? nullptr : &fakeStack, bottom, size);
#else
    (void)bottom, (void)size, (void)ending;
#endif
  }
  void finishSwitch(const void** fromBottom, size_t* fromSize) {
#ifdef ORVANWL_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fakeStack, fromBottom, fromSize);
#else
    (void)fromBottom, (void)fromSize;
#endif
  }
};

namespace {

// A guarded stack whose bounds the process learns, for the sanitizer.
class RecordingStack {
 public:
  RecordingStack(size_t size, const void** bottom, size_t* recorded)
      : stack_(size), bottom_(bottom), recorded_(recorded) {}
  // The stack grows down and sp is its high end, so the lowest address is sp minus size.
  ctx::stack_context allocate() {
    ctx::stack_context sc = stack_.allocate();
    *bottom_ = static_cast<const char*>(sc.sp) - sc.size;
    *recorded_ = sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept { stack_.deallocate(sc); }

 private:
  ctx::protected_fixedsize_stack stack_;
  const void** bottom_;
  size_t* recorded_;
};

}  // namespace

Process::Process(std::function<void()> body, size_t stackBytes)
    : context_(std::make_unique<Context>()), body_(std::move(body)) {
#ifdef ORVANWL_ASAN_FIBERS
  stackBytes *= 4;  // instrumented frames are larger
#endif
  Context& c = *context_;
  // The stack is allocated here, but the lambda first runs in resume(), not in this constructor,
  // where a subclass's entered() could not yet be reached.
  c.self = ctx::fiber(std::allocator_arg, RecordingStack(stackBytes, &c.stackBottom, &c.stackSize),
                      [this](ctx::fiber&& resumer) {
                        Context& cx = *context_;
                        cx.finishSwitch(&cx.resumerBottom, &cx.resumerSize);
                        cx.resumer = std::move(resumer);
                        entered();
                        // When abandon() unwinds the stack, forced_unwind passes through here, so
                        // finished_ stays false and leaving() is not called.
                        escaped_ = capture(body_);
                        finished_ = true;
                        leaving();
                        cx.startSwitch(cx.resumerBottom, cx.resumerSize, true);
                        return std::move(cx.resumer);
                      });
}

Process::~Process() { abandon(); }

void Process::abandon() {
  // Also true after the body has ended or after an earlier abandon(), so a second call does
  // nothing.
  if (!context_ || !context_->self) return;
  Process* outer = running_;
  // Unwinding runs the suspended frames' destructors on the process's stack.
  running_ = this;
  Context& c = *context_;
  if (started_ && !finished_) c.startSwitch(c.stackBottom, c.stackSize, false);
  // Dropping a suspended fiber makes Boost throw forced_unwind at the point where it stopped, on
  // its own stack.
  c.self = ctx::fiber();
  if (started_ && !finished_) c.finishSwitch(nullptr, nullptr);
  running_ = outer;
}

void Process::resume() {
  if (running_ != nullptr) throw std::logic_error("a process resumed from inside a process");
  if (finished_) throw std::logic_error("a finished process resumed");
  Context& c = *context_;
  started_ = true;
  running_ = this;
  c.startSwitch(c.stackBottom, c.stackSize, false);
  c.self = std::move(c.self).resume();
  c.finishSwitch(nullptr, nullptr);
  running_ = nullptr;
  // running_ is already cleared, so a handler may resume another process; the exchange empties
  // escaped_, so the error is thrown just once.
  if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
}

void Process::suspend() {
  if (running_ != this) throw std::logic_error("a process suspended from outside itself");
  Context& c = *context_;
  leaving();
  c.startSwitch(c.resumerBottom, c.resumerSize, false);
  // Returns at the next resume(), with a new fiber for that caller; the old one is spent, and
  // finishSwitch records the new caller's stack bounds.
  c.resumer = std::move(c.resumer).resume();
  c.finishSwitch(&c.resumerBottom, &c.resumerSize);
  entered();
}

std::exception_ptr Process::capture(const std::function<void()>& work) {
  try {
    work();
  } catch (const ctx::detail::forced_unwind&) {
    throw;
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace orvanwl
