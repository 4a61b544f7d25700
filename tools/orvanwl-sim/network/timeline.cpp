/*
 * Lines from add and note gather in one held list, and settle prints those whose time the event
 * loop has reached, moving the kept ones into the event list. Both callers end in settle, which
 * runs the source first. The source may itself add lines, so a flag makes those inner settle calls
 * return at once.
 */
#include "tools/orvanwl-sim/network/timeline.h"

#include <algorithm>

#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {
constexpr size_t kTimeWidth = 12;
}

Timeline::Timeline(World& world, Console& console, size_t nameWidth)
    : world_(world), console_(console), nameWidth_(nameWidth) {}

std::string Timeline::format(const TimelineEvent& event, size_t nameWidth) {
  std::string time = formatTime(event.time);
  // The size test keeps the unsigned subtraction from wrapping when a time is wider than the
  // column.
  std::string out(time.size() < kTimeWidth ? kTimeWidth - time.size() : 0, ' ');
  out += time + "  " + event.adapter;
  if (event.adapter.size() < nameWidth) out.append(nameWidth - event.adapter.size(), ' ');
  out += "  " + event.text;
  // With a name width of 4, text starts after 20 characters and details after 22.
  std::string indent(kTimeWidth + 4 + nameWidth + 2, ' ');
  for (const std::string& line : event.detail) out += "\n" + indent + line;
  return out;
}

void Timeline::add(const std::string& adapter, std::string text, std::vector<std::string> detail,
                   std::optional<Micros> time) {
  held_.push_back(
      Held{TimelineEvent{time.value_or(world_.now()), adapter, std::move(text), std::move(detail)},
           true});
  settle();
}

void Timeline::settle(bool all) {
  if (asking_) return;
  if (source_) {
    asking_ = true;
    // Clears the flag even if the source throws; left set, it would stop every later settle.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{asking_};
    source_();
  }
  std::stable_sort(held_.begin(), held_.end(),
                   [](const Held& a, const Held& b) { return a.event.time < b.event.time; });
  size_t ready = 0;
  while (ready < held_.size() && (all || held_[ready].event.time <= world_.eventTime())) {
    Held& h = held_[ready++];
    if (h.keep) {
      events_.push_back(std::move(h.event));
      console_.line(format(events_.back(), nameWidth_));
    } else {
      console_.line(format(h.event, nameWidth_));
    }
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(ready));
}

void Timeline::note(const std::string& adapter, const std::string& text,
                    std::optional<Micros> time) {
  if (!console_.showing()) return;
  held_.push_back(Held{TimelineEvent{time.value_or(world_.now()), adapter, text, {}}, false});
  settle();
}

}  // namespace orvanwl::sim
