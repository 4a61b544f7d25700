// When a long run reports its progress on a stream that is no terminal
// (standard error, with standard output going to a file or a pipe): not for
// a short run, and then at most once a period, so that a log stays readable.
#pragma once

namespace orvanwl::sim {

class ProgressPacer {
 public:
  // The first report after `afterSeconds` of wall time, then one at most every
  // `everySeconds`.
  ProgressPacer(double afterSeconds, double everySeconds)
      : after_(afterSeconds), every_(everySeconds) {}

  // Whether a report is due `wallSeconds` into the run (times do not go back).
  bool due(double wallSeconds) {
    if (wallSeconds < after_ || (reported_ && wallSeconds - last_ < every_)) return false;
    reported_ = true;
    last_ = wallSeconds;
    return true;
  }

 private:
  double after_;
  double every_;
  bool reported_ = false;
  double last_ = 0;
};

}  // namespace orvanwl::sim
