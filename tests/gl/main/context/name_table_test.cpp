#include "gl/records/objects/name_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <deque>
#include <random>
#include <vector>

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

// Once the largest name leaves no room above it, a block comes from the lowest run of names that hold no object
// and end below 0xfffffffe.
TEST(names_without_reuse, a_block_is_the_lowest_free_run) {
  struct block_case {
    std::vector<GLuint> taken;
    std::vector<GLuint> removed;
    GLuint count;
    GLuint first;
  };
  const block_case cases[] = {
      {{0xfffffffd}, {}, 1, 1},
      {{1, 2, 3, 0xfffffffd}, {}, 2, 4},
      {{1, 3, 6, 0xfffffffd}, {}, 1, 2},
      {{1, 3, 6, 0xfffffffd}, {}, 2, 4},
      {{1, 3, 6, 0xfffffffd}, {}, 3, 7},
      {{1, 2, 3, 0xfffffffd}, {2}, 1, 2},
      {{1, 2, 3, 4, 0xfffffffd}, {2, 3}, 2, 2},
      {{0xfffffff0}, {}, 14, 1},
      {{0xfffffff0}, {}, 0xffffffef, 1},
      {{0xfffffff0}, {}, 0xfffffff0, 0},
      // The run above the last taken name ends at 0xfffffffd: the two names above it are never handed out.
      {{10, 0xffffffff}, {}, 0xfffffff3, 11},
      {{10, 0xffffffff}, {}, 0xfffffff4, 0},
      {{10, 0xfffffffe}, {}, 0xfffffff3, 11},
      {{10, 0xfffffffe}, {}, 0xfffffff4, 0},
  };
  for (const block_case& c : cases) {
    std::deque<GLuint> objects;
    name_table<GLuint> table;
    table.set_reuse_names(false);
    for (GLuint name : c.taken) table.insert(name, &objects.emplace_back(name));
    for (GLuint name : c.removed) table.remove(name);
    EXPECT_EQ(table.find_free_key_block(c.count), c.first)
        << testing::PrintToString(c.taken) << " less " << testing::PrintToString(c.removed) << ", " << c.count;
  }
}

// Against a plain scan from name 1 of what lookups see: the taken names lie below `window`, so the scan finds its
// run there.
TEST(names_without_reuse, a_block_is_what_a_scan_finds) {
  constexpr GLuint window = 200;
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::deque<GLuint> objects;
    name_table<GLuint> table;
    table.set_reuse_names(false);
    table.insert(0xfffffffd, &objects.emplace_back(0));
    std::uniform_int_distribution<GLuint> name(1, window - 10);
    for (int i = 0; i < 60; ++i) table.insert(name(random), &objects.emplace_back(0));
    for (int i = 0; i < 10; ++i) table.remove(name(random));
    const GLuint count = std::uniform_int_distribution<GLuint>(1, 6)(random);

    GLuint expected = 0;
    for (GLuint candidate = 1, run = 0; candidate < window && !expected; ++candidate) {
      run = table.lookup(candidate) ? 0 : run + 1;
      if (run == count) expected = candidate - count + 1;
    }
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(table.find_free_key_block(count), expected) << "round " << round;
  }
}

// A program may bind a name near the top itself; generating names after it must not walk the whole name space.
TEST_F(names, a_name_near_the_top_leaves_generation_fast) {
  const auto cpu_seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  };
  const double start = cpu_seconds();
  table.set_reuse_names(false);
  add(0xfffffff0);
  EXPECT_EQ(table.find_free_key_block(0xfffffff0), 0u);
  std::vector<GLuint> generated(64);
  for (GLuint first = 1; first < 64 * 16; first += 64) {
    ASSERT_TRUE(table.gen_names(generated));
    EXPECT_EQ(generated.front(), first);
    for (GLuint name : generated) add(name);
  }
  EXPECT_EQ(table.find_free_key_block(0xfffffff0 - 64 * 16), 0u);
  EXPECT_LT(cpu_seconds() - start, 1.0);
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

// An object whose release takes the table's lock goes in under a name reserved beforehand, where nothing can fail.
TEST(owning_names, inserting_under_a_reserved_name_allocates_nothing) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  int alive = 0;
  owning_name_table<counted> table;
  for (const GLuint name : {2u, 1500u, 1u << 30}) {
    SCOPED_TRACE(name);
    table.reserve_unlocked(name);
    auto object = std::make_unique<counted>(alive);
    const scoped_failing_allocations failing;
    EXPECT_NO_THROW(table.insert_unlocked(name, std::move(object)));
    EXPECT_NE(table.lookup(name), nullptr);
  }
  EXPECT_EQ(alive, 3);
}

}  // namespace
}  // namespace brelind
