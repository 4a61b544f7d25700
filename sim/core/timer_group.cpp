#include "sim/core/timer_group.h"

#include <algorithm>

namespace orvanwl {

TimerGroup::~TimerGroup() {
  if (event_ != 0) world_.cancel(event_);
}

void TimerGroup::bind(uint32_t member, Action action) {
  if (timers_.size() <= member) {
    timers_.resize(member + 1);
    actions_.resize(member + 1);
  }
  actions_[member] = std::move(action);
}

void TimerGroup::set(uint32_t member, Micros when) {
  Timer& t = timers_.at(member);
  t.set = true;
  t.when = std::max(when, world_.now());
  t.order = world_.reserveOrder();
  // A later order than every timer set before: it is the earliest only by an
  // earlier time, unless it was the earliest itself and moved.
  if (earliest_ == member)
    earliestKnown_ = false;
  else if (earliestKnown_ && (earliest_ == kNone || earlier(member, earliest_)))
    earliest_ = member;
  sync();
}

void TimerGroup::clear(uint32_t member) {
  if (member >= timers_.size() || !timers_[member].set) return;
  timers_[member].set = false;
  if (earliest_ == member) earliestKnown_ = false;
  sync();
}

void TimerGroup::place() {
  if (!earliestKnown_) {
    earliest_ = kNone;
    for (uint32_t m = 0; m < timers_.size(); ++m)
      if (timers_[m].set && (earliest_ == kNone || earlier(m, earliest_))) earliest_ = m;
    earliestKnown_ = true;
  }
  if (earliest_ == kNone) {
    if (event_ != 0) world_.cancel(event_);
    event_ = 0;
    return;
  }
  const Timer& first = timers_[earliest_];
  if (event_ != 0 && eventOrder_ == first.order) return;  // it stands there already
  if (event_ != 0) world_.cancel(event_);
  eventOrder_ = first.order;
  event_ = world_.atOrder(first.when, first.order, [this] { fire(); });
}

void TimerGroup::fire() {
  event_ = 0;
  // The event stands for the earliest timer (sync keeps it so).
  uint32_t member = earliest_;
  if (member == kNone || !earliestKnown_ || timers_[member].order != eventOrder_) [[unlikely]] {
    sync();
    return;
  }
  timers_[member].set = false;
  earliestKnown_ = false;
  // The next timer's event is placed once the action is done: an attempt
  // that sends stops every other count, so the earliest is looked for once,
  // not before and after. Its place among events due at one time is its
  // order, whenever it is scheduled.
  Hold hold(*this);
  if (actions_[member]) actions_[member]();
}

}  // namespace orvanwl
