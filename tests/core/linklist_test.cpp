/*
 * Drives InstanceList through a small type that links itself when made and unlinks itself when
 * deleted, so new and delete alone change the list. Both tests use the same global list and
 * compare its whole contents, so each must leave it empty.
 */
#include "velmora/linklist.h"

#include <gtest/gtest.h>

namespace {

// Declared ahead because the list must exist before Item's inline constructor and destructor can
// name it.
struct Item;
InstanceList<Item> items;

struct Item : InstanceLinks<Item> {
    explicit Item(int v) : value(v) { items.Link(this); }
    ~Item() { items.Unlink(this); }
    int value;
};

std::vector<int> Values() {
    std::vector<int> out;
    for (Item* i : items.Snapshot()) out.push_back(i->value);
    return out;
}

TEST(InstanceList, SnapshotIsNewestFirstAndSurvivesReleaseDuringTheWalk) {
    new Item(1);
    new Item(2);
    new Item(3);
    EXPECT_EQ(Values(), (std::vector<int>{3, 2, 1}));
    std::vector<int> seen;
    for (Item* i : items.Snapshot()) {
        seen.push_back(i->value);
        // The value is read before the delete, and the walk goes on over the snapshot, not through
        // the links of the freed item.
        if (i->value == 2) delete i;  // an instance releases itself during the walk
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(Values(), (std::vector<int>{3, 1}));
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items.Find([](const Item& i) { return i.value == 1; })->value, 1);
    EXPECT_EQ(items.Find([](const Item& i) { return i.value == 9; }), nullptr);
    items.ReleaseAll();
    EXPECT_EQ(items.Count(), 0);
    EXPECT_EQ(items.Head(), nullptr);
}

TEST(InstanceList, UnlinkingHeadTailAndMiddleKeepsTheChain) {
    Item* a = new Item(1);
    Item* b = new Item(2);
    Item* c = new Item(3);
    Item* d = new Item(4);
    delete d;  // head
    delete a;  // tail
    EXPECT_EQ(Values(), (std::vector<int>{3, 2}));
    delete b;
    EXPECT_EQ(Values(), (std::vector<int>{3}));
    delete c;
    EXPECT_EQ(items.Count(), 0);
}

}  // namespace
