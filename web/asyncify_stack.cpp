#include "web/asyncify_stack.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace demopack::web {
namespace {

// A parked run's own C stack (the package's runs use about 10 kB of it, a tune loaded
// on the way more), and room for Asyncify's record of its stopped calls (as much as
// the page's main run has, -sASYNCIFY_STACK_SIZE).
constexpr std::size_t kCStackBytes = 1 << 18;
constexpr std::size_t kUnwoundBytes = 1 << 18;
constexpr std::size_t kUnwoundHeader = 16;  // Asyncify's position and limit, then the record

std::uint32_t Address(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace
}  // namespace demopack::web

// Switching stacks, with Asyncify's own four calls (and nothing of the page's Asyncify
// bookkeeping, which belongs to the main run's waits: it stays as it was). ParkSwitch
// goes onto the parked run's stack and into dp_stack_body, starting it or winding it
// back to where it stopped; ParkYield, on that stack, stops it: its calls unwind up to
// dp_stack_body, which returns to ParkSwitch, and the page's stack is restored. The
// "__asyncjs__" name makes ParkYield a call Asyncify may stop at.
EM_JS(int, ParkSwitch, (void* self, void* unwound, std::uint32_t* stack_pointer, int rewind), {
  var outer = stackSave();
  stackRestore(HEAPU32[stack_pointer >> 2]);
  Module.dpParkYielded = false;
  Module.dpParkRewinding = rewind !== 0;
  if (rewind) Module['_asyncify_start_rewind'](unwound);
  try {
    Module['_dp_stack_body'](self);
  } catch (error) {
    stackRestore(outer);
    throw error;
  }
  var yielded = Module.dpParkYielded;
  Module.dpParkYielded = false;
  if (yielded) {
    Module['_asyncify_stop_unwind']();
    HEAPU32[stack_pointer >> 2] = stackSave();
  }
  stackRestore(outer);
  return yielded ? 1 : 0;
});
_EM_JS(void, ParkYield, __asyncjs__ParkYield, (void* unwound), "{"
  "if (Module.dpParkRewinding) {"
  "  Module.dpParkRewinding = false;"
  "  Module['_asyncify_stop_rewind']();"
  "  return;"
  "}"
  "Module.dpParkYielded = true;"
  "Module['_asyncify_start_unwind'](unwound);"
"}");

namespace demopack::web {
namespace {

// A body on a C stack of its own, switched to and from with Asyncify.
class AsyncifyStack : public package::RunStack {
 public:
  explicit AsyncifyStack(std::function<void()> body)
      : body_(std::move(body)), c_stack_(kCStackBytes), unwound_(kUnwoundBytes) {
    stack_pointer_ = (Address(c_stack_.data()) + kCStackBytes) & ~std::uint32_t{15};
    const std::uint32_t header[2] = {Address(unwound_.data()) + kUnwoundHeader,
                                     Address(unwound_.data()) + kUnwoundBytes};
    std::memcpy(unwound_.data(), header, sizeof header);
  }

  bool Resume() override {
    if (done_) return false;
    const bool rewind = started_;
    started_ = true;
    const bool yielded = ParkSwitch(this, unwound_.data(), &stack_pointer_, rewind ? 1 : 0) != 0;
    if (!yielded) done_ = true;
    return yielded;
  }
  void Yield() override { ParkYield(unwound_.data()); }
  std::size_t bytes() const override { return AsyncifyStackBytes(); }
  // How deep its C stack has been used so far (its untouched bytes are still zero).
  std::size_t used() const override {
    const auto used = std::find_if(c_stack_.begin(), c_stack_.end(), [](std::uint8_t b) { return b != 0; });
    return static_cast<std::size_t>(c_stack_.end() - used);
  }
  void Body() { body_(); }

 private:
  std::function<void()> body_;
  std::vector<std::uint8_t> c_stack_;
  std::vector<std::uint8_t> unwound_;  // Asyncify's record of the stopped calls
  std::uint32_t stack_pointer_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

std::size_t AsyncifyStackBytes() { return kCStackBytes + kUnwoundBytes; }

package::RunStackMaker AsyncifyStacks() {
  return [](std::function<void()> body) -> std::unique_ptr<package::RunStack> {
    return std::make_unique<AsyncifyStack>(std::move(body));
  };
}

}  // namespace demopack::web

extern "C" EMSCRIPTEN_KEEPALIVE void dp_stack_body(void* self) {
  static_cast<demopack::web::AsyncifyStack*>(self)->Body();
}
