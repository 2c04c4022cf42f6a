/*
 * Exercises the bit helpers, bitsets, intrusive lists, reference counting, function_ref,
 * growable_array and the hash containers. Sequences are mostly read back through collect() and
 * compared with literal lists, while the hash table is also driven with random operations beside a
 * std::map as the model. Several hash tests fix exact slot counts, so they depend on the growth
 * rule as well as on the contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "util/containers/bitset.h"
#include "util/containers/growable_array.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/containers/intrusive_list.h"
#include "util/enum_flags.h"
#include "util/function_ref.h"
#include "util/memory/ref.h"

namespace brelind {
namespace {

using numbers = std::vector<int>;

numbers collect(const auto& range) {
  numbers values;
  for (const auto& element : range) values.push_back(int(element));
  return values;
}

enum class access : uint8_t { read = 1, write = 2 };
BRELIND_ENUM_FLAGS(access);
static_assert(has_all(access::read | access::write, access::write) && !(access::read & ~access::read));
// All 32 bits are the edge case of a mask, since 1u << 32 is undefined. A range of 2 bits from bit
// 6 is 0x40 | 0x80, or 0xC0.
static_assert(bit_mask(32) == UINT32_MAX && bit_range<uint8_t>(6, 2) == 0xC0 && sign_extend(0x80, 8) == -128);
// Adding 1 to UINT32_MAX before halving would wrap to 0, so the rounding must avoid that sum.
// minify stays at 1 even for a shift as large as 40.
static_assert(div_round_up(UINT32_MAX, 2) == bit(31) && log2_ceil(5) == 3 && minify(5, 40) == 1);

TEST(bits, runs_and_set_bits) {
  EXPECT_EQ(collect(set_bits(bit64(63) | 5)), (numbers{0, 2, 63}));
  uint32_t mask = UINT32_MAX;
  EXPECT_EQ(pop_lowest_run(mask).count, 32u);
  EXPECT_EQ(mask, 0u);
}

// Ranges are a start and a count: 30 to 99 are set, then 32 to 97 cleared. A query of 66 bits from
// 32 ends at 97 and finds nothing; one more bit reaches 98.
TEST(bitset, ranges_cross_words) {
  bitset<200> set;
  set.set_range(30, 70);
  set.reset_range(32, 66);
  EXPECT_EQ(collect(set), (numbers{30, 31, 98, 99}));
  EXPECT_FALSE(set.any_in_range(32, 66));
  EXPECT_TRUE(set.any_in_range(32, 67));
  EXPECT_EQ(set.bit_width(), 100u);

  bitset<200> other;
  EXPECT_TRUE(other.merge(set));
  EXPECT_FALSE(other.merge(set));
  EXPECT_TRUE(other == set);
}

// Bits 35 to 39 must not survive the cut to 35, or growing to 64 would show them again.
TEST(bitset, shrinking_forgets_the_bits_cut_off) {
  dynamic_bitset set(40);
  set.set_range(33, 7);
  set.resize(35);
  set.resize(64);
  EXPECT_EQ(collect(set), (numbers{33, 34}));
}

struct by_age;
// Two node bases with different tags let an item sit in two lists at once; by_age is only a tag
// and needs no definition.
struct item : list_node<>, list_node<by_age> {
  item(int value) : value(value) {}
  explicit operator int() const { return value; }
  int value;
};

TEST(intrusive_list, edits_in_place_and_keeps_tags_apart) {
  item items[] = {0, 1, 2, 3, 4};
  intrusive_list<item> list;
  intrusive_list<item, by_age> newest_first;
  for (item& each : items) {
    list.push_back(each);
    newest_first.push_front(each);
  }
  // removable() allows the current item to be unlinked during the walk; this leaves 0, 1, 3, and
  // the replacement then puts 2 where 1 was.
  for (item& each : removable(list))
    if (each.value % 2 == 0 && each.value > 0) list_remove<void>(each);
  list_replace<void>(items[1], items[2]);
  EXPECT_EQ(collect(list.reversed()), (numbers{3, 2, 0}));
  EXPECT_EQ(collect(newest_first), (numbers{4, 3, 2, 1, 0}));
  EXPECT_EQ(list_next(items[3]), nullptr);
  EXPECT_EQ(list_next<by_age>(items[3]), &items[2]);

  intrusive_list<item> tail;
  list.split_into(items[2], tail);
  intrusive_list<item> moved = std::move(tail);
  moved.move_before(items[0]);
  EXPECT_EQ(collect(list), (numbers{2, 3, 0}));
  EXPECT_TRUE(moved.empty());
}

TEST(intrusive_list, sort_is_stable) {
  item items[] = {31, 12, 30, 11, 25, 13, 32};
  intrusive_list<item> list;
  for (item& each : items) list.push_back(each);
  // Only the tens are compared, so the units reveal whether equal items kept their order: 31, 30,
  // 32.
  list.sort([](const item& a, const item& b) { return a.value / 10 < b.value / 10; });
  EXPECT_EQ(collect(list), (numbers{12, 11, 13, 25, 31, 30, 32}));
}

TEST(ref, releases_with_the_last_reference) {
  struct node : ref_counted<node> {
    std::shared_ptr<int> witness;
    ref<node> next;
  };
  const auto witness = std::make_shared<int>();
  ref<node> head = make_ref<node>();
  head->next = make_ref<node>();
  head->witness = head->next->witness = witness;
  // The new target must gain its reference before the old one is released. Of the three owners of
  // the witness, the dying node goes, leaving two.
  head = head->next;  // the source dies with the old target
  EXPECT_EQ(witness.use_count(), 2);
  EXPECT_EQ(head->reference.count(), 1);
  const ref<node>& same = head;
  head = same;  // a sole reference, assigned to itself
  EXPECT_EQ(witness.use_count(), 2);
  EXPECT_EQ(head->reference.count(), 1);
  head = nullptr;
  EXPECT_EQ(witness.use_count(), 1);
}

TEST(reference_count, try_acquire_refuses_a_count_that_reached_zero) {
  const reference_count count;
  EXPECT_TRUE(count.try_acquire());
  EXPECT_EQ(count.count(), 2);
  EXPECT_FALSE(count.release());
  EXPECT_TRUE(count.release());
  EXPECT_FALSE(count.try_acquire());  // being destroyed: it stays at zero
  EXPECT_EQ(count.count(), 0);
}

TEST(function_ref, calls_the_borrowed_callable) {
  int total = 0;
  const auto add = [&](int value) { return total += value; };
  // Only a reference to add is held, so add has to outlive call; its int result is dropped.
  const function_ref<void(int)> call = add;
  call(3);
  EXPECT_EQ(total, 3);
}

// back() refers into the storage that push_back() may replace, so the value must be read before
// the old storage goes.
TEST(growable_array, can_append_its_own_element_while_growing) {
  const tree_ptr<void> owner = make_tree_context();
  growable_array<int> array(owner.get());
  array.push_back(7);
  while (array.size() < 1000) array.push_back(array.back());
  EXPECT_EQ(collect(array), numbers(1000, 7));
  EXPECT_EQ(tree_parent(array.data()), owner.get());
}

struct colliding_traits {
  // Seven hash values for 300 keys force long runs of collisions.
  static uint32_t hash(int key) { return uint32_t(key % 7); }
  static bool equal(int a, int b) { return a == b; }
};

template <typename Table>
void compare_with_a_map() {
  std::mt19937 random(1);
  Table table;
  std::map<int, std::string> model;
  for (int step = 0; step < 20000; ++step) {
    const int key = int(random() % 300);
    switch (random() % 4) {
      case 0: table.insert(key, model[key] = std::to_string(step)); break;
      case 1: ASSERT_EQ(table[key], model[key]); break;
      case 2: ASSERT_EQ(table.remove_key(key), model.erase(key) == 1); break;
      case 3: ASSERT_EQ(table.contains(key), model.contains(key)); break;
    }
    if (step % 1000 != 999) continue;
    table = Table(table);
    std::map<int, std::string> visited;
    for (auto& [stored, data] : table) {
      // Removing the current entry must neither repeat nor skip others: a repeat fails here, a
      // skip fails the comparison with the model.
      ASSERT_TRUE(visited.emplace(stored, data).second);
      if (stored % 3 == 0) table.remove_key(stored);
    }
    ASSERT_EQ(visited, model);
    std::erase_if(model, [](const auto& entry) { return entry.first % 3 == 0; });
    ASSERT_EQ(table.size(), model.size());
  }
}

TEST(hash_table, agrees_with_a_map) {
  compare_with_a_map<hash_table<int, std::string>>();
  compare_with_a_map<hash_table<int, std::string, colliding_traits>>();
}

TEST(hash_table, grows_before_looking_for_the_key) {
  hash_table<const char*, int> table;
  table.insert("a", 1);
  table.insert("b", 2);
  EXPECT_EQ(table.slot_count(), 5u);
  // The key exists already, yet the table grows from 5 to 7, because the limit is checked before
  // the search.
  table.insert("a", 3);
  EXPECT_EQ(table.slot_count(), 7u);
  EXPECT_EQ(table.search_data(std::string("a")), 3);
  table.reserve(100);
  EXPECT_EQ(table.slot_count(), 151u);
  // Reaching the limit grows too, by one size at least.
  const struct {
    size_t first, second, slots;
  } reserves[] = {{2, 0, 7}, {4, 2, 7}, {3, 4, 13}};
  for (const auto& [first, second, slots] : reserves) {
    hash_table<int, int> fresh;
    fresh.reserve(first);
    fresh.reserve(second);
    EXPECT_EQ(fresh.slot_count(), slots) << first << ", " << second;
  }
}

// 64-bit keys hash as addresses: small multiples of 4 take the slots of their quarters, so they come out in order.
TEST(hash_table, numbers_hash_as_addresses) {
  hash_table_u64<int> table;
  table.reserve(4);
  for (uint64_t key : {16, 12, 8, 4}) table.insert(key, 0);
  std::vector<uint64_t> order;
  for (const auto& entry : table) order.push_back(entry.key);
  EXPECT_EQ(order, (std::vector<uint64_t>{4, 8, 12, 16}));
}

// Each insertion of a new key after a removal leaves one more deleted slot, which must be purged at the same size.
TEST(hash_table, removals_are_purged_without_growing) {
  hash_table<int, int> table;
  for (int key = 1; key <= 10000; ++key) {
    table.insert(key, key);
    ASSERT_TRUE(table.remove_key(key));
  }
  EXPECT_EQ(table.slot_count(), 5u);
  table.insert(1, 1);
  table.insert(2, 2);
  EXPECT_EQ(table.slot_count(), 5u);
  EXPECT_EQ(table.search_data(1) + table.search_data(2), 3);
}

TEST(hash_table, finds_an_owned_key_before_moving_from_it) {
  hash_table<std::string, int> table;
  table.insert("key", 1);
  // If the key were moved from before the lookup, this would search for an emptied string and add
  // a second entry.
  table.insert("key", 2);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.search_data("key"), 2);
}

TEST(hash_set, add_replaces_and_search_or_add_keeps) {
  // Equal text at two addresses: the set matches by content, while comparing the pointers shows
  // which of them it stores.
  const char first[] = "key", second[] = "key";
  hash_set<const char*> set;
  EXPECT_TRUE(set.add(first));
  EXPECT_EQ(set.search_or_add(second).at->key, first);
  EXPECT_FALSE(set.add(second));
  EXPECT_EQ(*set.begin(), second);

  hash_set<const char*> other;
  EXPECT_FALSE(set.intersects(other));
  other.reserve(30);
  for (const char* key : {"x", "y", "key"}) other.add(key);
  // Asking for 0 shrinks the set only as far as its three keys allow.
  other.resize(0);
  EXPECT_EQ(other.slot_count(), 7u);
  EXPECT_TRUE(other.intersects(set));
}

}  // namespace
}  // namespace brelind
