// FiberCarrier on POSIX: every strand on the calling thread, each on a stack
// of its own (with a guard page below it). On x86-64 a hand-over swaps the
// stack pointer and the registers a call must keep, and nothing more (a
// function of a dozen instructions below); elsewhere it is swapcontext,
// which also saves the signal mask, at the cost of a system call each time.
// AddressSanitizer is told of each switch, so that it checks every stack;
// under ThreadSanitizer there is no FiberCarrier (carrier.h).
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/sim/carrier.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEDGER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define LEDGER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LEDGER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define LEDGER_TSAN 1
#endif

#if defined(LEDGER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace port::sim::internal {
#if !defined(LEDGER_TSAN)
namespace {

#if defined(__x86_64__)
// ledger_sim_switch(save, load): pushes the callee-saved registers and the
// floating-point control words, stores the stack pointer in *save, takes
// load as the stack pointer and pops what a switch away from it pushed.
extern "C" void ledger_sim_switch(void** save, void* load);
asm(R"(
  .text
  .p2align 4
  .globl ledger_sim_switch
  .hidden ledger_sim_switch
  .type ledger_sim_switch, @function
ledger_sim_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size ledger_sim_switch, .-ledger_sim_switch
)");

struct Context {
  void* sp = nullptr;
};

// A stack that a first switch to enters `entry`, aligned as a call leaves it.
bool Prime(Context& c, void* bottom, std::size_t size, void (*entry)()) {
  auto top = reinterpret_cast<std::uintptr_t>(bottom) + size;
  top &= ~std::uintptr_t{15};
  auto* slot = reinterpret_cast<std::uint64_t*>(top) - 2;  // entry's return address: none
  slot[0] = reinterpret_cast<std::uint64_t>(entry);  // at a multiple of 16, as a call leaves it
  slot[1] = 0;
  slot -= 7;  // rbp, rbx, r12 to r15, and the control words
  for (int i = 1; i < 7; ++i) {
    slot[i] = 0;
  }
  constexpr std::uint32_t kMxcsr = 0x1f80;  // the defaults: all exceptions masked
  constexpr std::uint16_t kFpuControl = 0x037f;
  std::memcpy(&slot[0], &kMxcsr, 4);
  std::memcpy(reinterpret_cast<char*>(&slot[0]) + 4, &kFpuControl, 2);
  c.sp = slot;
  return true;
}

void Jump(Context& from, Context& to) { ledger_sim_switch(&from.sp, to.sp); }
#else
struct Context {
  ucontext_t uc;
};

// Kept out of Launch: getcontext returns twice, as setjmp does.
[[gnu::noinline]] bool Prime(Context& c, void* bottom, std::size_t size, void (*entry)()) {
  if (getcontext(&c.uc) != 0) {
    return false;
  }
  c.uc.uc_stack.ss_sp = bottom;
  c.uc.uc_stack.ss_size = size;
  c.uc.uc_link = nullptr;
  makecontext(&c.uc, entry, 0);
  return true;
}

void Jump(Context& from, Context& to) {
  if (swapcontext(&from.uc, &to.uc) != 0) {
    std::fprintf(stderr, "thread_sim: swapcontext failed\n");
    std::abort();
  }
}
#endif

struct StackStrand final : Strand {
  Context context;
  void* mapping = nullptr;  // guard page and stack; null for the main strand
  std::size_t mapped = 0;
  const void* stackBottom = nullptr;  // for AddressSanitizer
  std::size_t stackSize = 0;
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  bool done = false;
  void* fakeStack = nullptr;  // AddressSanitizer's, while switched away
};

// The programs' workers call a few frames deep; the layer's search runs on
// the stack of whichever strand hands over. AddressSanitizer's frames are
// several times larger.
#if defined(LEDGER_ASAN)
constexpr std::size_t kStackBytes = 4u << 20;
#else
constexpr std::size_t kStackBytes = 512u << 10;
#endif

class Fibers final : public Carrier {
 public:
  Strand* Main() override { return &main_; }

  Strand* Launch(void (*body)(void*), void* arg) override {
    StackStrand* s = nullptr;
    if (!free_.empty()) {
      s = free_.back();
      free_.pop_back();
    } else {
      s = Made();
      if (s == nullptr) {
        return nullptr;
      }
    }
    s->body = body;
    s->arg = arg;
    s->done = false;
#if defined(LEDGER_ASAN)
    // The frames of the stack's last strand left their red zones behind.
    __asan_unpoison_memory_region(s->stackBottom, s->stackSize);
#endif
    if (!Prime(s->context, const_cast<void*>(s->stackBottom), s->stackSize, &Fibers::Start)) {
      free_.push_back(s);
      return nullptr;
    }
    return s;
  }

  void Switch(Strand* leaving, Strand* entering) override {
    StackStrand* const from = Of(leaving);
    StackStrand* const to = Of(entering);
    leaving_ = from;
    current_ = to;
    BeginSwitch(&from->fakeStack, to);
    Jump(from->context, to->context);
    EndSwitch(from->fakeStack);
  }

  void Finish(Strand* finished, Strand* entering) override {
    StackStrand* const self = Of(finished);
    StackStrand* const to = Of(entering);
    self->done = true;
    leaving_ = self;
    current_ = to;
    BeginSwitch(nullptr, to);  // this stack's frames are over for good
    Jump(self->context, to->context);
    Die("a finished strand ran again");
  }

  void Drop(Strand* dropped) override { Of(dropped)->done = true; }

  void Join(Strand* joined) override {
    StackStrand* const s = Of(joined);
    if (!s->done) {
      Die("a strand joined before it finished");
    }
    free_.push_back(s);
  }

 private:
  [[noreturn]] static void Die(const char* what) {
    std::fprintf(stderr, "thread_sim: %s\n", what);
    std::abort();
  }

  static StackStrand* Of(Strand* s) { return static_cast<StackStrand*>(s); }

  StackStrand* Made() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = page + kStackBytes;
    void* const at =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      return nullptr;
    }
    // An overflow faults on the guard page instead of writing over the heap.
    if (mprotect(at, page, PROT_NONE) != 0) {
      munmap(at, mapped);
      return nullptr;
    }
    auto* s = new (std::nothrow) StackStrand;
    if (s == nullptr) {
      munmap(at, mapped);
      return nullptr;
    }
    s->mapping = at;
    s->mapped = mapped;
    s->stackBottom = static_cast<char*>(at) + page;
    s->stackSize = kStackBytes;
    return s;
  }

  static void Start();

  void BeginSwitch(void** fakeStack, const StackStrand* to) {
#if defined(LEDGER_ASAN)
    __sanitizer_start_switch_fiber(fakeStack, to->stackBottom, to->stackSize);
#else
    (void)fakeStack;
    (void)to;
#endif
  }

  // Back on a strand after a switch. The first switch of all leaves the
  // main strand, whose stack AddressSanitizer then tells.
  void EndSwitch(void* fakeStack) {
#if defined(LEDGER_ASAN)
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack, &bottom, &size);
    if (leaving_ == &main_ && main_.stackBottom == nullptr) {
      main_.stackBottom = bottom;
      main_.stackSize = size;
    }
#else
    (void)fakeStack;
#endif
  }

  StackStrand main_;
  StackStrand* current_ = &main_;
  StackStrand* leaving_ = nullptr;
  std::vector<StackStrand*> free_;  // finished strands, their stacks kept for the next
};

Fibers& TheFibers() {
  // Never destroyed, as the thread carrier: a strand may outlive main's
  // statics in a test that ends without ending its run.
  static Fibers* const fibers = new Fibers;
  return *fibers;
}

void Fibers::Start() {
  Fibers& f = TheFibers();
  f.EndSwitch(nullptr);
  StackStrand* const self = f.current_;
  self->body(self->arg);
  Die("a strand's body returned without Finish");
}

}  // namespace

Carrier* FiberCarrier() { return &TheFibers(); }
#else
Carrier* FiberCarrier() { return nullptr; }
#endif

}  // namespace port::sim::internal
