#pragma once
// Waits for a state another thread or process brings about (a frame counted, a file
// written, a line printed), polling it every few milliseconds. The deadline is only a
// safety net for a broken build, far beyond what a loaded machine needs: a test asks
// for the state, never for a span of time.

#include <chrono>
#include <thread>

namespace demopack::test {

inline constexpr std::chrono::seconds kStatePatience{60};

// True once `reached()` is; false if it still is not at the deadline.
template <typename Predicate>
bool WaitUntil(Predicate&& reached, std::chrono::steady_clock::duration patience = kStatePatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace demopack::test
