// The carriers on strands of their own: each runs its body only once handed
// the turn, hands it back, and finishes for good.
#include "port/sim/carrier.h"

#include <gtest/gtest.h>

#include <string>

namespace port::sim::internal {
namespace {

struct Ping {
  Carrier* carrier;
  Strand* main;
  Strand* self = nullptr;
  std::string* log;
  char name;
};

void PingBody(void* arg) {
  auto* p = static_cast<Ping*>(arg);
  for (int i = 0; i < 3; ++i) {
    *p->log += p->name;
    p->carrier->Switch(p->self, p->main);
  }
  *p->log += static_cast<char>(p->name - 'a' + 'A');
  p->carrier->Finish(p->self, p->main);
}

void TakeTurns(Carrier& carrier) {
  std::string log;
  Ping a{&carrier, carrier.Main(), nullptr, &log, 'a'};
  Ping b{&carrier, carrier.Main(), nullptr, &log, 'b'};
  a.self = carrier.Launch(PingBody, &a);
  b.self = carrier.Launch(PingBody, &b);
  ASSERT_NE(a.self, nullptr);
  ASSERT_NE(b.self, nullptr);
  EXPECT_EQ(log, "") << "a strand ran before it was handed the turn";
  for (int i = 0; i < 4; ++i) {
    carrier.Switch(carrier.Main(), a.self);
    carrier.Switch(carrier.Main(), b.self);
    log += '.';
  }
  carrier.Join(a.self);
  carrier.Join(b.self);
  EXPECT_EQ(log, "ab.ab.ab.AB.");
  // A strand dropped before its turn never runs.
  Ping c{&carrier, carrier.Main(), nullptr, &log, 'c'};
  c.self = carrier.Launch(PingBody, &c);
  ASSERT_NE(c.self, nullptr);
  carrier.Drop(c.self);
  carrier.Join(c.self);
  EXPECT_EQ(log, "ab.ab.ab.AB.");
}

TEST(Carrier, ThreadsTakeTurnsAsHanded) { TakeTurns(ThreadCarrier()); }

TEST(Carrier, FibersTakeTurnsAsHanded) {
  Carrier* const fibers = FiberCarrier();
  if (fibers == nullptr) {
    GTEST_SKIP() << "no user-space carrier in this build";
  }
  TakeTurns(*fibers);
  TakeTurns(*fibers);  // again, on the stacks of the first
}

}  // namespace
}  // namespace port::sim::internal
