// FiberCarrier on POSIX: every strand on the calling thread, each on a stack
// of its own (with a guard page below it), handed the turn by swapcontext.
// AddressSanitizer is told of each switch, so that it checks every stack;
// under ThreadSanitizer there is no FiberCarrier (carrier.h).
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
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
#include <sanitizer/common_interface_defs.h>
#endif

namespace port::sim::internal {

struct Strand {
  ucontext_t context;
  void* mapping = nullptr;  // guard page and stack; null for the main strand
  std::size_t mapped = 0;
  const void* stackBottom = nullptr;  // for AddressSanitizer
  std::size_t stackSize = 0;
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  bool done = false;
  void* fakeStack = nullptr;  // AddressSanitizer's, while switched away
};

#if !defined(LEDGER_TSAN)
namespace {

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
    Strand* s = nullptr;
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
    if (!Prepare(*s)) {
      free_.push_back(s);
      return nullptr;
    }
    return s;
  }

  void Switch(Strand* from, Strand* to) override {
    leaving_ = from;
    current_ = to;
    BeginSwitch(&from->fakeStack, to);
    if (swapcontext(&from->context, &to->context) != 0) {
      Die("swapcontext failed");
    }
    EndSwitch(from->fakeStack);
  }

  void Finish(Strand* self, Strand* to) override {
    self->done = true;
    leaving_ = self;
    current_ = to;
    BeginSwitch(nullptr, to);  // this stack's frames are over for good
    setcontext(&to->context);
    Die("setcontext failed");
  }

  void Drop(Strand* s) override { s->done = true; }

  void Join(Strand* s) override {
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

  Strand* Made() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = page + kStackBytes;
    void* const at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
      return nullptr;
    }
    // An overflow faults on the guard page instead of writing over the heap.
    if (mprotect(at, page, PROT_NONE) != 0) {
      munmap(at, mapped);
      return nullptr;
    }
    auto* s = new (std::nothrow) Strand;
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

  // Kept out of Launch: getcontext returns twice, as setjmp does.
  [[gnu::noinline]] static bool Prepare(Strand& s) {
    if (getcontext(&s.context) != 0) {
      return false;
    }
    s.context.uc_stack.ss_sp = const_cast<void*>(s.stackBottom);
    s.context.uc_stack.ss_size = s.stackSize;
    s.context.uc_link = nullptr;
    makecontext(&s.context, &Fibers::Start, 0);
    return true;
  }

  void BeginSwitch(void** fakeStack, const Strand* to) {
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

  Strand main_;
  Strand* current_ = &main_;
  Strand* leaving_ = nullptr;
  std::vector<Strand*> free_;  // finished strands, their stacks kept for the next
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
  Strand* const self = f.current_;
  self->body(self->arg);
  Die("a strand's body returned without Finish");
}

}  // namespace

Carrier* FiberCarrier() { return &TheFibers(); }
#else
Carrier* FiberCarrier() { return nullptr; }
#endif

}  // namespace port::sim::internal
