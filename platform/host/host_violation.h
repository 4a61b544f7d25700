// What the host does when the driver breaks a promise a serialized NDIS 3.0
// miniport must keep (a nested handler call, a second completion, a bad free,
// a port it did not register): it records a Violation and throws a
// HostViolation out of the platform call the driver made, so the test that
// drove it fails at once (EXPECT_THROW) and can still read host.violations().
#pragma once

#include <stdexcept>
#include <string>

#include "sim/core/world.h"

namespace orvanwl {

struct Violation {
  Micros time;
  std::string what;
};

class HostViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace orvanwl
