#include "gl/records/objects/name_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>

#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

struct names : testing::Test {
  void add(GLuint name) { table.insert(name, &objects.emplace_back(name)); }
  GLuint generate() {
    GLuint name = 0;
    EXPECT_TRUE(table.gen_names({&name, 1}));
    add(name);
    return name;
  }

  std::deque<GLuint> objects;
  name_table<GLuint> table;
};

TEST_F(names, with_reuse_the_lowest_free_one_comes_back) {
  for (GLuint name = 1; name <= 10; ++name) ASSERT_EQ(generate(), name);
  table.remove(0);
  table.remove(5);
  EXPECT_EQ(table.lookup(5), nullptr);
  EXPECT_EQ(generate(), 5u);
  EXPECT_EQ(table.find_free_key_block(40), 32u);
}

TEST_F(names, without_reuse_they_grow_until_they_run_out) {
  table.set_reuse_names(false);
  add(1);
  add(3);
  table.remove(3);
  EXPECT_EQ(generate(), 4u);
  add(0xfffffffd);
  EXPECT_EQ(table.find_free_key_block(2), 2u);
  EXPECT_EQ(table.find_free_key_block(3), 5u);
}

TEST_F(names, a_walk_ascends_and_survives_removals) {
  for (GLuint name : {1u << 22, 0xffffffffu, 2u, 3u, 70u}) add(name);
  std::vector<GLuint> seen;
  table.walk([&](GLuint* name) {
    seen.push_back(*name);
    for (GLuint removed : {*name, 3u, 70u}) table.remove_unlocked(removed);
  });
  EXPECT_EQ(seen, (std::vector{2u, 1u << 22, 0xffffffffu}));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// glIs* calls look names up, and must not make the table grow.
TEST_F(names, looking_up_an_absent_name_allocates_nothing) {
  add(3);
  const scoped_failing_allocations failing;
  for (const GLuint name : {1u, 4000u, 1u << 20, UINT_MAX}) EXPECT_EQ(table.lookup(name), nullptr) << name;
  EXPECT_NE(table.lookup(3), nullptr);
}

struct counted {
  explicit counted(int& alive) : alive(alive) { ++alive; }
  ~counted() { --alive; }
  int& alive;
};

// Every object is freed exactly once: when it is taken or replaced, when its insertion cannot grow the table, or
// with the table.
TEST(owning_names, hold_each_object_until_it_leaves) {
  int alive = 0;
  {
    owning_name_table<counted> table;
    table.insert_unlocked(1, std::make_unique<counted>(alive));
    EXPECT_EQ(table.insert_unlocked(2, std::make_unique<counted>(alive)), nullptr);
    EXPECT_NE(table.insert_unlocked(2, std::make_unique<counted>(alive)), nullptr);
    EXPECT_EQ(alive, 2);
    EXPECT_NE(table.take_unlocked(1), nullptr);
    EXPECT_EQ(table.take_unlocked(1), nullptr);
    EXPECT_EQ(alive, 1);
    {
      auto far = std::make_unique<counted>(alive);
      const scoped_failing_allocations failing;
      EXPECT_THROW(table.insert_unlocked(1u << 30, std::move(far)), std::bad_alloc);
    }
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(table.lookup(1u << 30), nullptr);
    table.insert_unlocked(3, std::make_unique<counted>(alive));
    table.clear_unlocked();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(table.lookup(3), nullptr);
    table.insert_unlocked(4, std::make_unique<counted>(alive));
  }
  EXPECT_EQ(alive, 0);
}

// A reserved name is known but has no object: lookups and walks pass over it, an object may take it, and taking it
// frees the name.
TEST(owning_names, reserved_names_have_no_object) {
  int alive = 0;
  owning_name_table<counted> table;
  table.reserve_unlocked(1);
  table.reserve_unlocked(2);
  table.insert_unlocked(3, std::make_unique<counted>(alive));
  EXPECT_TRUE(table.contains(1));
  EXPECT_FALSE(table.contains(4));
  EXPECT_EQ(table.lookup(1), nullptr);
  int walked = 0;
  table.walk([&](counted*) { ++walked; });
  EXPECT_EQ(walked, 1);

  EXPECT_EQ(table.take_unlocked(1), nullptr);
  EXPECT_FALSE(table.contains(1));
  EXPECT_EQ(table.insert_unlocked(2, std::make_unique<counted>(alive)), nullptr);
  EXPECT_NE(table.lookup(2), nullptr);
  EXPECT_EQ(alive, 2);
  table.reserve_unlocked(5);
  table.clear_unlocked();
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(table.contains(5));
}

}  // namespace
}  // namespace brelind
