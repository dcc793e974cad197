// Owner/name model: unique names ignoring case, lookups in creation order, freeing in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/core/Component.h"

namespace {

using ui::Component;
using ui::EComponentError;

// Records the order in which components are freed.
struct Tracked : Component {
  Tracked(Component* owner, const std::string& name, std::vector<std::string>* log)
      : Component(owner), log_(log) {
    SetName(name);
  }
  ~Tracked() override {
    if (log_) log_->push_back(Name());
  }
  std::vector<std::string>* log_;
};

TEST(Component, NamesAreUniquePerOwnerIgnoringCaseAndMustBeIdentifiers) {
  Component owner(nullptr);
  auto* a = new Component(&owner);
  a->SetName("B_Call");
  auto* b = new Component(&owner);
  EXPECT_THROW(b->SetName("b_CALL"), EComponentError);
  EXPECT_EQ(b->Name(), "");
  b->SetName("B_Hangup");
  a->SetName("b_call");  // renaming itself in another case is fine
  for (const char* bad : {"1st", "has space", "dot.ted", "-x"}) EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  EXPECT_EQ(b->Name(), "B_Hangup");
  b->SetName("");  // unnamed components may be many
  auto* c = new Component(&owner);
  c->SetName("");
  // The same name under another owner is fine.
  Component other(nullptr);
  auto* d = new Component(&other);
  d->SetName("B_Call");
  EXPECT_THROW(d->SetOwner(&owner), EComponentError);
  EXPECT_EQ(d->Owner(), &other);
}

TEST(Component, FindFollowsTheOwnerTreeDepthFirstInCreationOrder) {
  Component form(nullptr);
  auto* panel = new Component(&form);
  panel->SetName("P_Top");
  auto* inner = new Component(panel);
  inner->SetName("L_Name");
  auto* deeper = new Component(inner);
  deeper->SetName("Twin");
  auto* later = new Component(&form);
  later->SetName("twin");

  EXPECT_EQ(form.FindComponent("p_top"), panel);
  EXPECT_EQ(form.FindComponent("L_NAME"), nullptr);  // only direct components
  EXPECT_EQ(form.FindComponentDeep("l_name"), inner);
  // Depth first: the owned tree of an earlier component is searched before later siblings.
  EXPECT_EQ(form.FindComponentDeep("TWIN"), deeper);
  EXPECT_EQ(form.FindComponentDeep(""), nullptr);
  EXPECT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.Components(1), later);
  EXPECT_EQ(later->ComponentIndex(), 1);
  EXPECT_THROW(form.Components(2), EComponentError);
}

TEST(Component, OwnerFreesWhatItOwnsLastFirstAndAFreedComponentLeavesItsOwner) {
  std::vector<std::string> log;
  {
    Component owner(nullptr);
    new Tracked(&owner, "A", &log);
    auto* b = new Tracked(&owner, "B", &log);
    new Tracked(b, "B1", &log);
    auto* c = new Tracked(&owner, "C", &log);
    delete c;  // freed on its own: unregisters
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.FindComponent("C"), nullptr);
  }
  // Each logs as its destruction starts: B before the B1 it frees.
  EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "B1", "A"}));
}

TEST(Component, MovingOwnersAndReferencesThatExpire) {
  Component first(nullptr), second(nullptr);
  auto* c = new Component(&first);
  c->SetName("X");
  ui::ComponentRef<Component> ref(c);
  c->SetOwner(&second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.FindComponent("x"), c);
  EXPECT_THROW(second.SetOwner(c), EComponentError);  // no owner cycles
  EXPECT_EQ(ref.Get(), c);
  second.DestroyComponents();
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(ref);
}

}  // namespace
