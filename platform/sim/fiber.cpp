#include "platform/sim/fiber.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KRL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRL_FIBER_ASAN 1
#endif
#endif
#ifdef KRL_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {
namespace {

namespace ctx = boost::context;

// As large as a host thread's default stack; pages are only committed as they are touched, and a
// guard page below catches an overflow.
constexpr std::size_t kStackSize = std::size_t{8} << 20;

// AddressSanitizer keeps its own idea of which stack the code runs on; every jump between stacks
// is announced to it, or it takes the other stack's frames for overflows.
void start_switch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] std::size_t size) {
#ifdef KRL_FIBER_ASAN
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** bottom,
                   [[maybe_unused]] std::size_t* size) {
#ifdef KRL_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#endif
}

// The protected stack, remembering where it lies for the sanitizer.
struct RecordedStack {
  ctx::protected_fixedsize_stack stacks{kStackSize};
  ctx::stack_context* record;
  ctx::stack_context allocate() { return *record = stacks.allocate(); }
  void deallocate(ctx::stack_context& stack) noexcept { stacks.deallocate(stack); }
};

}  // namespace

struct Fiber::Impl {
  std::function<void()> body;
  ctx::fiber self;  // where the fiber goes on; empty while it runs and once it ended
  ctx::fiber host;  // where it was resumed from, while it runs
  ctx::stack_context stack{};
  bool finished = false;
  // The sanitizer's view: the fiber's fake stack while it is away, and the stack that resumed it.
  void* fake_stack = nullptr;
  const void* host_bottom = nullptr;
  std::size_t host_size = 0;

  const void* bottom() const { return static_cast<const char*>(stack.sp) - stack.size; }
};

thread_local Fiber::Impl* Fiber::running_ = nullptr;

Fiber::Fiber(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->body = std::move(body);
  impl->self = ctx::fiber(std::allocator_arg, RecordedStack{.record = &impl->stack}, [impl](ctx::fiber&& host) {
    impl->host = std::move(host);
    finish_switch(nullptr, &impl->host_bottom, &impl->host_size);
    impl->body();
    impl->finished = true;
    start_switch(nullptr, impl->host_bottom, impl->host_size);  // this stack is gone for good
    return std::move(impl->host);
  });
}

Fiber::~Fiber() = default;

void Fiber::resume() {
  if (running_ != nullptr || impl_->finished) {
    std::fputs("sim: a fiber was resumed from inside a fiber, or after it ended\n", stderr);
    std::abort();
  }
  void* host_fake_stack = nullptr;
  start_switch(&host_fake_stack, impl_->bottom(), impl_->stack.size);
  running_ = impl_.get();
  impl_->self = std::move(impl_->self).resume();
  running_ = nullptr;
  finish_switch(host_fake_stack, nullptr, nullptr);
}

bool Fiber::finished() const { return impl_->finished; }

void Fiber::suspend() {
  Impl* impl = running_;
  if (impl == nullptr) {
    std::fputs("sim: suspend() called outside a fiber\n", stderr);
    std::abort();
  }
  start_switch(&impl->fake_stack, impl->host_bottom, impl->host_size);
  running_ = nullptr;
  impl->host = std::move(impl->host).resume();
  running_ = impl;
  finish_switch(impl->fake_stack, &impl->host_bottom, &impl->host_size);
}

}  // namespace sim
