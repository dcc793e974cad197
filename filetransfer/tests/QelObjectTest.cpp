#include "filetransfer/QelObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filetransfer {
namespace {

// A registered subclass, so that streams carry a class index other than 255.
class TNamedItem : public tQelObject {
 public:
  using tQelObject::tQelObject;
};

const bool kRegistered = [] {
  RegisterQelObjectClass(typeid(TNamedItem), 7, [](tQelObject* owner) { return new TNamedItem(owner); });
  return true;
}();

std::vector<std::string> Names(const tQelObject& o) {
  std::vector<std::string> out;
  for (int i = 0; i < o.ChildCount(); ++i) out.push_back(o.Child(i)->GetName());
  return out;
}

TEST(QelObject, TreeKeepsParentsDepthsAndSortedOrder) {
  tQelObject root;
  root.Flags = tQelObject::FLAG_SORTED;
  auto* b = new TNamedItem(&root);
  b->SetName("beta");
  root.RemoveChild(b);  // re-added by name below
  root.AddChild(b);
  auto* a = new TNamedItem;
  a->SetName("Alpha");
  root.AddChild(a);
  auto* a2 = new tQelObject;
  a2->SetName("ALPHA");  // equal names go after the ones present
  root.AddChild(a2);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Alpha", "ALPHA", "beta"}));

  auto* leaf = new tQelObject(a);
  EXPECT_EQ(leaf->Depth(), 2);
  // Moving a subtree renews its depths and takes it from its former parent.
  b->AddChild(a);
  EXPECT_EQ(root.ChildCount(), 2);
  EXPECT_EQ(a->Parent(), b);
  EXPECT_EQ(leaf->Depth(), 3);

  // Into itself or under its own descendant: refused, tree unchanged.
  try {
    leaf->AddChild(b);
    FAIL() << "no error";
  } catch (const EQelObjectError& e) {
    EXPECT_EQ(e.Message(), "Tried to insert an object into itself!");
  }
  EXPECT_THROW(b->AddChild(b), EQelObjectError);
  EXPECT_EQ(b->Parent(), &root);
  EXPECT_THROW(root.Child(2), EQelObjectError);
  EXPECT_THROW(root.Child(-1), EQelObjectError);

  // A child freed on its own leaves its parent's list.
  delete a;
  EXPECT_EQ(b->ChildCount(), 0);
}

TEST(QelObject, StreamRoundTripKeepsTreeAndClasses) {
  tQelObject root;
  root.Id = 0x01020304;
  root.SetName("root");
  auto* item = new TNamedItem(&root);
  item->Id = 9;
  item->SetName("item");
  auto* plain = new tQelObject(item);
  plain->SetName("");  // a node without a name
  auto* hidden = new tQelObject(&root);
  hidden->SetName("hidden");
  hidden->Flags |= tQelObject::FLAG_NOT_STREAMED;
  new tQelObject(hidden);  // not written

  base::TMemoryStream stream;
  root.SaveToStream(stream);
  // The documented bytes of the root's head: name length 4, "root", Id, flags (modified), 2 children, index 7.
  const std::string head = std::string("\x04\x00root\x04\x03\x02\x01\x04\x02\x00\x00\x00\x07", 16);
  ASSERT_GE(stream.Size(), 16);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), stream.Size());
  EXPECT_EQ(bytes.substr(0, 16), head);

  tQelObject copy;
  new tQelObject(&copy);  // replaced by the load
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_FALSE(copy.IsModified());
  EXPECT_EQ(copy.Id, 0x01020304u);
  EXPECT_EQ(copy.GetName(), "root");
  ASSERT_EQ(Names(copy), (std::vector<std::string>{"item", "hidden"}));
  EXPECT_NE(dynamic_cast<TNamedItem*>(copy.Child(0)), nullptr);
  EXPECT_EQ(copy.Child(0)->Id, 9u);
  ASSERT_EQ(copy.Child(0)->ChildCount(), 1);
  EXPECT_EQ(copy.Child(0)->Child(0)->GetName(), "");
  EXPECT_EQ(copy.Child(0)->Child(0)->Depth(), 2);
  EXPECT_EQ(copy.Child(1)->ChildCount(), 0);

  // A change below marks the whole tree; clearing the mark clears the subtree.
  copy.Child(0)->Child(0)->SetName("x");
  EXPECT_TRUE(copy.IsModified());
  copy.SetModified(false);
  EXPECT_FALSE(copy.IsModified());

  // Assign copies the tree with each child's class.
  tQelObject assigned;
  assigned.Assign(root);
  EXPECT_EQ(Names(assigned), (std::vector<std::string>{"item", "hidden"}));
  EXPECT_NE(dynamic_cast<TNamedItem*>(assigned.Child(0)), nullptr);
  EXPECT_EQ(assigned.Child(1)->ChildCount(), 1);
  EXPECT_TRUE(assigned.IsModified());
}

// Streams that end early, claim more children than they hold, or nest without end fail with an error and
// leave no partial children behind.
TEST(QelObject, HostileStreamsFailCleanly) {
  auto fails = [](const std::string& bytes) {
    base::TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    tQelObject o;
    bool threw = false;
    try {
      o.LoadFromStream(s);
    } catch (const base::Exception&) {
      threw = true;
    }
    return threw && o.ChildCount() == 0;
  };
  const std::string node = std::string("\x00\x00", 2) + std::string(4, '\0') + '\0';  // no name, Id 0, flags 0
  EXPECT_TRUE(fails(std::string("\x05\x00" "ab", 4)));                              // name cut short
  EXPECT_TRUE(fails(node + std::string("\xFF\xFF\xFF\xFF", 4)));                 // 4 billion children
  EXPECT_TRUE(fails(node + std::string("\x01\x00\x00\x00", 4) + '\x07' + node));  // child's count missing
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += node + std::string("\x01\x00\x00\x00", 4) + '\xFF';
  EXPECT_TRUE(fails(deep));
}

}  // namespace
}  // namespace filetransfer
