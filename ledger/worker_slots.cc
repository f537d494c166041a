/*
 * Hands out slots from a table of thread handles, where null marks an empty one, and two counters.
 * TakeSlot picks an index, StartWorker stores a suspended thread there and ReleaseWorker lets it
 * run. EndPass must close each pass: without it the position stays low and TakeSlot returns
 * nextSlot even past the last slot.
 */
#include "ledger/worker_slots.h"

#include <array>
#include <cassert>

#include "ledger/trace.h"

namespace ledger {

bool TakeSlotWaits(const WorkerSlots& slots) {
  // The position starts at 1, so with 3 slots passes 1 to 3 fill them and position 4 is the first
  // to wait.
  return slots.position > static_cast<std::int64_t>(slots.hThreads.size());
}

std::int64_t TakeSlot(WorkerSlots& slots) {
  if (!TakeSlotWaits(slots)) {
    return slots.nextSlot;
  }
  const std::int64_t ended = trace::WaitAny(slots.hThreads);
  if (!IsSlot(slots, ended)) {
    return ended;
  }
  auto& h = slots.hThreads[static_cast<std::size_t>(ended)];
  port::CloseThread(h);
  // Null satisfies StartWorker's assertion and keeps WaitForStarted off a closed handle if the
  // next start fails.
  h = nullptr;
  slots.nextSlot = ended;
  return ended;
}

bool IsSlot(const WorkerSlots& slots, std::int64_t slot) {
  return slot >= 0 && slot < static_cast<std::int64_t>(slots.hThreads.size());
}

bool StartWorker(WorkerSlots& slots, std::int64_t slot, port::WorkerProc proc,
                 port::WorkerArg arg) {
  assert(IsSlot(slots, slot) && slots.hThreads[static_cast<std::size_t>(slot)] == nullptr);
  const port::ThreadHandle h = trace::CreateSuspended(slot, proc, arg);
  if (h == nullptr) {
    return false;
  }
  slots.hThreads[static_cast<std::size_t>(slot)] = h;
  slots.nextSlot = slot + 1;
  return true;
}

void ReleaseWorker(WorkerSlots& slots, std::int64_t slot) {
  port::Resume(slots.hThreads[static_cast<std::size_t>(slot)]);
}

bool WaitForWorker(const WorkerSlots& slots, std::int64_t slot) {
  return trace::WaitOne(slots.hThreads[static_cast<std::size_t>(slot)]);
}

void CloseWorker(WorkerSlots& slots, std::int64_t slot) {
  auto& h = slots.hThreads[static_cast<std::size_t>(slot)];
  port::CloseThread(h);
  h = nullptr;
}

void EndPass(WorkerSlots& slots) {
  // Past the slot count the position only has to stay above it.
  if (slots.position <= static_cast<std::int64_t>(slots.hThreads.size())) {
    ++slots.position;
  }
}

bool WaitForStarted(const WorkerSlots& slots) {
  assert(slots.hThreads.size() <= trace::kMaxSlots);
  std::array<port::ThreadHandle, trace::kMaxSlots> started{};
  std::size_t n = 0;
  // Packs the held handles to the front: slots {A, null, C} become one wait on {A, C}.
  for (const port::ThreadHandle h : slots.hThreads) {
    if (h != nullptr) {
      started[n++] = h;
    }
  }
  if (n == 0) {
    return true;
  }
  return trace::WaitAll(std::span<const port::ThreadHandle>(started.data(), n));
}

void CloseSlots(WorkerSlots& slots) {
  for (auto& h : slots.hThreads) {
    port::CloseThread(h);
    h = nullptr;
  }
}

}  // namespace ledger
