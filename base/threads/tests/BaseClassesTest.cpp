/*
 * Checks object hooks, component ownership and the freeing order of a cache by writing what
 * happens into one shared list, events, and comparing it with the expected order. The fixture
 * empties the list before each test and unsets the hooks afterwards.
 */
#include "base/threads/BaseClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/threads/Cache.h"

namespace {

using namespace base;

std::vector<std::string> events;
void OnCreated(void*) { events.push_back("created"); }
void OnDestroyed(void*) { events.push_back("destroyed"); }

class BaseClassesTest : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
  // The hooks are global, so one left set would add entries to later tests.
  void TearDown() override {
    ObjectCreateHook.store(nullptr);
    ObjectDestroyHook.store(nullptr);
  }
};

TEST_F(BaseClassesTest, HooksObserveConstructionAndDestructionOnlyWhenSet) {
  { tCObject quiet; }
  EXPECT_TRUE(events.empty());
  ObjectCreateHook.store(&OnCreated);
  ObjectDestroyHook.store(&OnDestroyed);
  { tCObject watched; }
  EXPECT_EQ(events, (std::vector<std::string>{"created", "destroyed"}));
}

struct Named : tCComponent {
  Named(tCComponent* owner, std::string name) : tCComponent(owner) { SetName(std::move(name)); }
  // Runs before the tCComponent destructor frees the children, so a parent's entry precedes
  // theirs.
  ~Named() override { events.push_back("free " + Name()); }
};

TEST_F(BaseClassesTest, AComponentFreesWhatItOwnsAndLeavesItsOwnerWhenFreedFirst) {
  auto* root = new Named(nullptr, "root");
  auto* a = new Named(root, "a");
  new Named(root, "b");
  new Named(a, "a1");
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), root);

  delete a;  // takes a1 along and leaves root's list
  EXPECT_EQ(root->ComponentCount(), 1);
  EXPECT_EQ(root->Component(0)->Name(), "b");
  delete root;
  // Deleting a gives "free a", then "free a1"; root then has only b left to free.
  EXPECT_EQ(events, (std::vector<std::string>{"free a", "free a1", "free root", "free b"}));
}

struct Item {
  explicit Item(int n) : n(n) {}
  ~Item() { events.push_back("item " + std::to_string(n)); }
  int n;
};

TEST_F(BaseClassesTest, CacheCapacityDefaultsTo16AndItemsAreFreedLastFirst) {
  // Both 0 and -3 are below 1 and take the default.
  EXPECT_EQ(TCache<Item>(0).Capacity(), 16);
  EXPECT_EQ(TCache<Item>(-3).Capacity(), 16);
  {
    TCache<Item> cache(2);
    EXPECT_EQ(cache.Capacity(), 2);
    cache.Items.push_back(std::make_unique<Item>(1));
    cache.Items.push_back(std::make_unique<Item>(2));
  }
  // Items went in as 1, 2 and come out as 2, 1.
  EXPECT_EQ(events, (std::vector<std::string>{"item 2", "item 1"}));
}

}  // namespace
