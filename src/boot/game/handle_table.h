// The small handle tables behind the links' 32-bit handles: a handle is an
// entry's position plus 1, so that 0 stays "none"; freed entries are taken
// again first. Unknown or freed handles find nothing. Main thread only.
#ifndef ZANVIL_BOOT_GAME_HANDLE_TABLE_H_
#define ZANVIL_BOOT_GAME_HANDLE_TABLE_H_

#include <cstdint>
#include <utility>
#include <vector>

template <class T>
class HandleTable {
 public:
  std::uint32_t Add(T value) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].used) {
        entries_[i] = Entry{std::move(value), true};
        return static_cast<std::uint32_t>(i + 1);
      }
    }
    entries_.push_back(Entry{std::move(value), true});
    return static_cast<std::uint32_t>(entries_.size());
  }
  T* Find(std::uint32_t handle) {
    if (handle == 0 || handle > entries_.size() || !entries_[handle - 1].used) return nullptr;
    return &entries_[handle - 1].value;
  }
  void Remove(std::uint32_t handle) {
    if (Find(handle) != nullptr) entries_[handle - 1] = Entry{};
  }
  // One past the highest handle given out so far.
  std::uint32_t End() const { return static_cast<std::uint32_t>(entries_.size()) + 1; }

 private:
  struct Entry {
    T value{};
    bool used = false;
  };
  std::vector<Entry> entries_;
};

#endif  // ZANVIL_BOOT_GAME_HANDLE_TABLE_H_
