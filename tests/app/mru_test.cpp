/*
 * Checks the most-recently-used list kept under one registry key. Each entry lives in a one-letter
 * value, and an "index" value lists the letters newest first. Tests add entries, reopen the list
 * and read the registry directly, to see what the constructor tidies away and what adding an entry
 * keeps.
 */
#include <algorithm>

#include "core/mru.h"
#include "app_fixture.h"
#include "platform/registry.h"

namespace {

const std::string kKey = "Software\\Halvora\\USER";

// Walks GetItem from 0 to NumItems, so the result is newest first.
std::vector<std::string> Items(const MRU& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.NumItems(); ++i) items.push_back(list.GetItem(i));
  return items;
}

std::vector<std::string> SortedValueNames() {
  auto names = platform::Registry::ValueNames(kKey);
  std::sort(names.begin(), names.end());
  return names;
}

using MRUTest = AppTest;

TEST_F(MRUTest, RepeatedEntryMovesToTheFrontAndListPersists) {
  {
    MRU list(kKey, 16);
    EXPECT_EQ(list.NumItems(), 0);
    list.AddItem("alice");
    list.AddItem("bob");
    list.AddItem("carol");
    list.AddItem("alice");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"alice", "carol", "bob"}));
  }
  MRU reopened(kKey, 16);
  EXPECT_EQ(Items(reopened), (std::vector<std::string>{"alice", "carol", "bob"}));
  // alice, bob and carol took A, B and C in turn. Re-adding alice moved A to the front, which
  // gives ACB.
  EXPECT_EQ(platform::Registry::ReadString(kKey, "index").value_or(""), "ACB");
  // A position past the end or a negative one yields an empty string.
  EXPECT_EQ(reopened.GetItem(3), "");
  EXPECT_EQ(reopened.GetItem(-1), "");
}

TEST_F(MRUTest, SeventeenthDistinctEntryDropsTheOldest) {
  MRU list(kKey, 16);
  for (int i = 1; i <= 17; ++i) list.AddItem("host" + std::to_string(i));
  ASSERT_EQ(list.NumItems(), 16);
  EXPECT_EQ(list.GetItem(0), "host17");
  EXPECT_EQ(list.GetItem(15), "host2");
  // The dropped entry's value is gone and its letter is taken again by the next new entry.
  EXPECT_EQ(SortedValueNames().size(), 17u);  // 16 letters and the index
  list.AddItem("host18");
  EXPECT_EQ(list.GetItem(0), "host18");
  EXPECT_EQ(list.GetItem(15), "host3");
  for (const std::string& name : SortedValueNames())
    EXPECT_TRUE(name == "index" || (name.size() == 1 && name[0] >= 'A' && name[0] <= 'R')) << name;
}

TEST_F(MRUTest, OpeningTidiesJunkAway) {
  using platform::Registry;
  // Of "BBA!zQE" only B and A survive. The repeated B, "!", the lowercase z, Q with no value and E
  // with an over-long value are all dropped, and values the index does not list are deleted.
  ASSERT_TRUE(Registry::WriteString(kKey, "index", "BBA!zQE"));
  Registry::WriteString(kKey, "A", "alpha");
  Registry::WriteString(kKey, "B", "beta");
  Registry::WriteString(kKey, "C", "not listed");
  Registry::WriteString(kKey, "z", "lower case");
  Registry::WriteString(kKey, "junk", "x");
  Registry::WriteString(kKey, "E", std::string(300, 'e'));  // longer than an entry may be
  {
    MRU list(kKey, 16);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(Registry::ReadString(kKey, "index").value_or(""), "BA");
    list.AddItem("gamma");  // the first letter not in the index
    EXPECT_EQ(Registry::ReadString(kKey, "C").value_or(""), "gamma");
  }
  EXPECT_EQ(SortedValueNames(), (std::vector<std::string>{"A", "B", "C", "index"}));
}

TEST_F(MRUTest, IndexIsCutToTheMaximumAndTheRestDeleted) {
  using platform::Registry;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char c : letters) Registry::WriteString(kKey, std::string(1, c), std::string("v") + c);
  Registry::WriteString(kKey, "index", letters);
  // With a maximum of 4, only the first four letters of the index stay, and the values E to Z are
  // deleted.
  MRU list(kKey, 4);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"vA", "vB", "vC", "vD"}));
  EXPECT_EQ(SortedValueNames(), (std::vector<std::string>{"A", "B", "C", "D", "index"}));
}

}  // namespace
