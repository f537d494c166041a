// No user-space carrier on this platform: the state search runs on the
// thread carrier.
#include "port/sim/carrier.h"

namespace port::sim::internal {

Carrier* FiberCarrier() { return nullptr; }

}  // namespace port::sim::internal
