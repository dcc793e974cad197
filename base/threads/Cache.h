#pragma once
// TCache: a small list that owns its items, with a capacity that its users keep to.
#include <memory>
#include <vector>

namespace base {

template <class Item>
class TCache {
 public:
  // A capacity below 1 becomes 16.
  explicit TCache(int Capacity) : capacity_(Capacity < 1 ? 16 : Capacity) {}
  virtual ~TCache() {
    // Freed from the last item to the first.
    while (!Items.empty()) Items.pop_back();
  }
  TCache(const TCache&) = delete;
  TCache& operator=(const TCache&) = delete;

  int Capacity() const { return capacity_; }

  std::vector<std::unique_ptr<Item>> Items;

 private:
  int capacity_;
};

}  // namespace base
