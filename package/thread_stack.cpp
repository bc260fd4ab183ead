#include "package/checkpoints.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// In a file of its own, so that a build without threads (the page) never links it.
namespace demopack::package {

namespace {

// A body on a thread of its own, which takes turns with its caller: exactly one of
// them runs at a time.
class ThreadStack : public RunStack {
 public:
  explicit ThreadStack(std::function<void()> body) : turns_(std::make_shared<Turns>()) {
    turns_->body = std::move(body);
  }
  ~ThreadStack() override {
    if (!thread_.joinable()) return;
    if (turns_->done) {
      thread_.join();
    } else {
      // A body left waiting in the middle stays there; it shares what it waits on.
      thread_.detach();
    }
  }

  bool Resume() override {
    auto& t = *turns_;
    std::unique_lock lock(t.mutex);
    if (t.done) return false;
    t.body_turn = true;
    if (!thread_.joinable()) {
      thread_ = std::thread([turns = turns_] {
        {
          std::unique_lock body_lock(turns->mutex);
          turns->changed.wait(body_lock, [&] { return turns->body_turn; });
        }
        turns->body();
        std::lock_guard end(turns->mutex);
        turns->done = true;
        turns->body_turn = false;
        turns->changed.notify_all();
      });
    }
    t.changed.notify_all();
    t.changed.wait(lock, [&] { return !t.body_turn; });
    return !t.done;
  }

  void Yield() override {
    auto& t = *turns_;
    std::unique_lock lock(t.mutex);
    t.body_turn = false;
    t.changed.notify_all();
    t.changed.wait(lock, [&] { return t.body_turn; });
  }

 private:
  struct Turns {
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable changed;
    bool body_turn = false;
    bool done = false;
  };
  std::shared_ptr<Turns> turns_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<RunStack> MakeThreadStack(std::function<void()> body) {
  return std::make_unique<ThreadStack>(std::move(body));
}

}  // namespace demopack::package
