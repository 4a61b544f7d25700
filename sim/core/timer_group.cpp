#include "sim/core/timer_group.h"

#include <algorithm>

namespace orvanwl {

TimerGroup::~TimerGroup() {
  if (event_ != 0) world_.cancel(event_);
}

void TimerGroup::bind(uint32_t member, Action action) {
  if (timers_.size() <= member) timers_.resize(member + 1);
  timers_[member].action = std::move(action);
}

void TimerGroup::set(uint32_t member, Micros when) {
  Timer& t = timers_.at(member);
  if (!t.set) ++live_;
  t.set = true;
  t.when = std::max(when, world_.now());
  t.order = world_.reserveOrder();
  heap_.push_back(Entry{t.when, t.order, member});
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  sync();
}

void TimerGroup::clear(uint32_t member) {
  if (member >= timers_.size() || !timers_[member].set) return;
  timers_[member].set = false;
  --live_;
  // Entries of cleared timers stay until they come up; when they outnumber
  // the live ones the heap is built again without them.
  if (heap_.size() > 2 * live_ + 64) {
    std::erase_if(heap_, [this](const Entry& e) { return !live(e); });
    std::make_heap(heap_.begin(), heap_.end(), std::greater<>());
  }
  sync();
}

void TimerGroup::dropStale() {
  while (!heap_.empty() && !live(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    heap_.pop_back();
  }
}

void TimerGroup::sync() {
  if (holds_ > 0) return;
  dropStale();
  if (heap_.empty()) {
    if (event_ != 0) world_.cancel(event_);
    event_ = 0;
    return;
  }
  const Entry& first = heap_.front();
  if (event_ != 0 && eventOrder_ == first.order) return;  // it stands there already
  if (event_ != 0) world_.cancel(event_);
  eventOrder_ = first.order;
  event_ = world_.atOrder(first.when, first.order, [this] { fire(); });
}

void TimerGroup::fire() {
  uint64_t order = eventOrder_;
  event_ = 0;
  dropStale();
  // The event stands for the earliest timer (sync keeps it so).
  if (heap_.empty() || heap_.front().order != order) [[unlikely]] {
    sync();
    return;
  }
  uint32_t member = heap_.front().member;
  std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
  heap_.pop_back();
  Timer& t = timers_[member];
  t.set = false;
  --live_;
  sync();  // the next timer's event, before the action: as the world's own would stand
  if (t.action) t.action();
}

}  // namespace orvanwl
