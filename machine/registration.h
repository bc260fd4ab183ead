#pragma once
// Registrations: what a device, driver or host output puts on the machine or the card
// (a gate routine, a port range, a timed device, a frame observer, a sink, a voice
// source) lasts exactly as long as the Registration handle it got back. The handle
// is move-only; destroying it, assigning over it or calling Reset() undoes the
// registration once. Owners keep their handles as members, so whatever they put on
// the machine ends with them and nothing is ever called on an owner that is gone.
//
// A handle may outlive what it registered on (a recorder destroyed after its machine):
// its undo then does nothing.
//
// RegistrationList<T> is the list a registry keeps its entries in. Entries may be
// added and removed while the list is being walked (an observer that removes itself
// from inside its own call): a removed entry is skipped from then on and freed once
// the outermost walk ends; an entry added during a walk is first visited by the next
// one. The list has no lock of its own: its owner says which lock guards it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace demopack {

class [[nodiscard]] Registration {
 public:
  Registration() = default;
  explicit Registration(std::function<void()> undo) : undo_(std::move(undo)) {}
  Registration(Registration&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      Reset();
      undo_ = std::exchange(other.undo_, nullptr);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }

  // Undoes the registration now (nothing when it was already undone or moved from).
  void Reset() noexcept {
    if (auto undo = std::exchange(undo_, nullptr)) undo();
  }
  bool active() const { return static_cast<bool>(undo_); }

 private:
  std::function<void()> undo_;
};

template <typename T>
class RegistrationList {
 public:
  // `lock`, when given, is taken around every removal (the one guarding the list).
  explicit RegistrationList(std::recursive_mutex* lock = nullptr) : lock_(lock) {}
  RegistrationList(const RegistrationList&) = delete;
  RegistrationList& operator=(const RegistrationList&) = delete;

  // Adds `item`; the returned handle removes it.
  Registration Add(T item) {
    const std::uint64_t id = next_id_++;
    entries_.push_back(std::make_unique<Entry>(Entry{id, std::move(item), false}));
    ++live_;
    return Registration([this, alive = std::weak_ptr<const int>(alive_), id] {
      if (alive.expired()) return;
      if (lock_ == nullptr) return Remove(id);
      std::lock_guard hold(*lock_);
      Remove(id);
    });
  }

  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }

  // Calls `visit(item)` for every entry that was there when the walk began and has not
  // been removed since.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    const std::size_t count = entries_.size();
    if (count == 0) return;
    Walk walk(*this);
    for (std::size_t i = 0; i < count; ++i) {
      Entry& entry = *entries_[i];
      if (!entry.removed) visit(entry.item);
    }
  }

  // The first entry that `match` accepts (null: none); valid until the list changes.
  template <typename Match>
  T* Find(Match&& match) {
    for (auto& entry : entries_) {
      if (!entry->removed && match(entry->item)) return &entry->item;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::uint64_t id;
    T item;
    bool removed;
  };
  // Entries removed during a walk are freed when the outermost walk ends.
  struct Walk {
    explicit Walk(RegistrationList& list) : list_(list) { ++list_.walking_; }
    ~Walk() {
      if (--list_.walking_ == 0 && list_.dead_ > 0) list_.FreeRemoved();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    RegistrationList& list_;
  };

  void Remove(std::uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      Entry& entry = **it;
      if (entry.id != id || entry.removed) continue;
      entry.removed = true;
      --live_;
      if (walking_ > 0) {
        ++dead_;
        return;
      }
      // Freed after the list is consistent again: an item's destructor may end
      // registrations of its own.
      const std::unique_ptr<Entry> gone = std::move(*it);
      entries_.erase(it);
      return;
    }
  }

  void FreeRemoved() {
    std::vector<std::unique_ptr<Entry>> gone;
    std::vector<std::unique_ptr<Entry>> kept;
    kept.reserve(entries_.size() - dead_);
    for (auto& entry : entries_) (entry->removed ? gone : kept).push_back(std::move(entry));
    entries_ = std::move(kept);
    dead_ = 0;
  }

  std::recursive_mutex* lock_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint64_t next_id_ = 1;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;
  int walking_ = 0;
  // Handles check it before touching the list: once the list is gone they do nothing.
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace demopack
