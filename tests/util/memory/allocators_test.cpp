/*
 * Checks the tree, linear and garbage-collected allocators, the ID and range allocators, and two
 * small containers. Randomised tests drive an allocator alongside a simple model, such as a set of
 * used IDs or a bitmap, and compare the two as they go; their generators have fixed seeds, so a
 * failing sequence repeats. The other tests use short hand-built sequences whose exact addresses,
 * offsets or destruction order are known. No state is shared between tests: each one builds its
 * own contexts and heaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "util/containers/indexed_worklist.h"
#include "util/containers/ring_vector.h"
#include "util/memory/gc_alloc.h"
#include "util/memory/idalloc.h"
#include "util/memory/linear_alloc.h"
#include "util/memory/range_heap.h"

namespace brelind {
namespace {

// Writes its name to a log when it is destroyed.
struct witness {
  // Held by reference, so the string must outlive the tree that owns the witness. The tests
  // declare the log before the root for that reason.
  std::string& log;
  char name;
  ~witness() { log += name; }
};

TEST(tree_alloc, frees_children_newest_first_after_moves) {
  std::string log;
  const auto make = [&](const void* parent, char name) { return tree_new<witness>(parent, log, name); };
  witness* root = make(nullptr, 'r');
  witness* donor = make(nullptr, 'x');
  make(root, 'd');
  make(make(donor, '1'), 'g');
  make(donor, '2');
  witness* survivor = make(root, 's');

  // Adopting moves the donor's children, '1' with its child 'g' and then '2', to root, where they
  // count as newer than 'd'. Stealing then moves only 's' the other way. Freeing root therefore
  // logs 2, g, 1, d and finally r, since a block's children are destroyed before the block itself.
  tree_adopt(root, donor);
  tree_steal(donor, survivor);
  tree_free(root);
  EXPECT_EQ(log, "2g1dr");
  tree_free(donor);
  EXPECT_EQ(log, "2g1drsx");
}

TEST(tree_alloc, resizing_keeps_every_link) {
  std::string log;
  tree_ptr<void> root = make_tree_context();
  tree_new<witness>(root.get(), log, 'a');
  std::span middle = tree_new_array<int>(root.get(), 4);
  witness* child = tree_new<witness>(middle.data(), log, 'b');
  tree_new<witness>(root.get(), log, 'c');

  middle[3] = 7;
  // Growing from 4 to 262144 ints is likely to move the block, so the links from its parent,
  // siblings and child must all be mended. The null first argument does not detach the block: it
  // is still freed with root below.
  auto* grown = static_cast<int*>(tree_rezalloc_array_size(nullptr, middle.data(), sizeof(int), 4, 1 << 18));
  EXPECT_EQ(grown[3], 7);
  // Only the 7 is non-zero, so both the new tail and the first three elements, never written by
  // the test, must read as zero.
  EXPECT_EQ(std::count(grown, grown + (1 << 18), 0), (1 << 18) - 1);
  EXPECT_EQ(tree_parent(child), grown);
  // Both sizes are too large: 2^33 times 2^32 - 1 overflows 64 bits, and SIZE_MAX - 8 is almost
  // the whole address range. A failed resize must leave the old block and its child in place,
  // which the final log confirms.
  EXPECT_EQ(tree_alloc_array_size(root.get(), size_t{1} << 33, UINT32_MAX), nullptr);
  EXPECT_EQ(tree_resize(grown, SIZE_MAX - 8), nullptr);
  root.reset();
  // The resized block keeps its place between 'a' and 'c', so its child 'b' is logged second.
  EXPECT_EQ(log, "cba");
}

TEST(tree_alloc, frees_a_tree_deeper_than_the_stack) {
  std::string log;
  tree_ptr<void> root = make_tree_context();
  void* deepest = root.get();
  // A chain of single children: freeing it with one recursive call per level would need 500,000
  // stack frames.
  for (int depth = 0; depth < 500'000; ++depth) deepest = tree_alloc_context(deepest);
  tree_new<witness>(deepest, log, 'z');
  root.reset();
  EXPECT_EQ(log, "z");
}

TEST(tree_alloc, strings) {
  char* text = nullptr;
  ASSERT_TRUE(tree_asprintf_append(&text, "%s-%d", "abc", 12));
  size_t start = 3;
  // Cuts "abc-12" at offset 3, writes "+" there and moves start to the new end, 4. The later
  // tree_strcat knows nothing of start, so it stays 4.
  ASSERT_TRUE(tree_asprintf_rewrite_tail(&text, &start, "%c", '+'));
  ASSERT_TRUE(tree_strcat(&text, "end"));
  EXPECT_STREQ(text, "abc+end");
  EXPECT_EQ(start, 4u);
  // The copy is made a child of text itself, so freeing text releases both.
  EXPECT_STREQ(tree_strndup(text, text, 2), "ab");
  tree_free(text);
}

// A message formatter in the manner of a compiler's log: each call adds one line, or rewrites the last one.
[[gnu::format(printf, 3, 4)]] bool log_line(char** log, size_t* last_line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A null last_line selects appending. Otherwise it holds the offset at which the last line
  // begins, and the call advances it to the new end of the text.
  const bool added =
      last_line ? tree_vasprintf_rewrite_tail(log, last_line, format, args) : tree_vasprintf_append(log, format, args);
  va_end(args);
  return added;
}

TEST(tree_alloc, va_list_forms_append_and_rewrite) {
  char* log = nullptr;
  ASSERT_TRUE(log_line(&log, nullptr, "%s:%d\n", "error", 3));
  ASSERT_NE(log, nullptr);
  // The offset is 8, the length of "error:3\n". The rewrite drops everything from there, here the
  // note, and leaves last_line at 18, after "warning x\n".
  size_t last_line = std::strlen(log);
  ASSERT_TRUE(log_line(&log, nullptr, "note %u\n", 7u));
  EXPECT_STREQ(log, "error:3\nnote 7\n");
  ASSERT_TRUE(log_line(&log, &last_line, "warning %c\n", 'x'));
  EXPECT_STREQ(log, "error:3\nwarning x\n");
  EXPECT_EQ(last_line, std::strlen(log));
  tree_free(log);
}

// Every zeroing form clears memory that a freed block left dirty, and fails on an overflowing size.
TEST(tree_alloc, zeroing_forms_clear_reused_memory) {
  const tree_ptr<void> root = make_tree_context();
  constexpr size_t size = 200;
  for (int form = 0; form < 2; ++form) {
    // Fills a block with a non-zero pattern and frees it, so that a request of the same size is
    // likely to get the dirty memory back. Fresh memory might be zero anyway and prove nothing.
    std::memset(tree_alloc_size(root.get(), size), 0xa5, size);
    tree_free_children(root.get());
    const auto* block = static_cast<const uint8_t*>(form ? tree_zalloc_array_size(root.get(), 8, size / 8)
                                                         : tree_zalloc_size(root.get(), size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + size, 0), ptrdiff_t(size));
    EXPECT_EQ(tree_parent(block), root.get());
  }
  EXPECT_EQ(tree_zalloc_array_size(root.get(), size_t{1} << 40, size_t{1} << 40), nullptr);
}

TEST(linear_alloc, large_blocks_leave_the_buffer_usable) {
  const tree_ptr<void> root = make_tree_context();
  linear_context* ctx = linear_context_create(root.get());
  char* first = static_cast<char*>(linear_alloc(ctx, 3));
  std::memset(linear_alloc(ctx, 2048), 1, 2048);
  // The 3-byte request took 8 bytes, so the next small one lies at first + 8. The 2048-byte block
  // did not come out of the buffer, and these 255 requests fill the rest of its 2048 bytes, the
  // last at first + 2040.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(linear_alloc(ctx, 8), first + 8 * i);
  EXPECT_NE(linear_alloc(ctx, 8), first + 2048);
  EXPECT_EQ(linear_alloc(ctx, UINT32_MAX), nullptr);
  // The product is 2^32, one more than 32 bits can hold, so it must fail rather than wrap to 0.
  EXPECT_EQ(linear_alloc_array(ctx, 1 << 16, 1 << 16), nullptr);

  char* const original = linear_asprintf(ctx, "%d", 1);
  char* text = original;
  // Each append points text at the longer string, while the old characters stay as they were:
  // original still reads "1".
  ASSERT_TRUE(linear_strcat(ctx, &text, "2") && linear_asprintf_append(ctx, &text, "%d", 3));
  EXPECT_STREQ(text, "123");
  EXPECT_STREQ(original, "1");
}

TEST(linear_alloc, zeroing_forms_and_copies) {
  const tree_ptr<void> root = make_tree_context();
  linear_context* ctx = linear_context_create(root.get());
  // Within the current buffer and in a block of its own.
  for (const size_t size : {size_t{24}, size_t{5000}}) {
    const auto* single = static_cast<const uint8_t*>(linear_zalloc(ctx, size));
    const auto* array = static_cast<const uint8_t*>(linear_zalloc_array(ctx, 4, size / 4));
    ASSERT_TRUE(single && array);
    EXPECT_EQ(std::count(single, single + size, 0), ptrdiff_t(size));
    EXPECT_EQ(std::count(array, array + size, 0), ptrdiff_t(size));
  }
  EXPECT_EQ(linear_zalloc_array(ctx, size_t{1} << 40, size_t{1} << 40), nullptr);

  std::string source = "gl_Position";
  char* from_pointer = linear_strdup(ctx, source.c_str());
  // The view ends in the middle of source with no terminator after it, so the copy has to add its
  // own.
  char* from_view = linear_strdup(ctx, std::string_view(source).substr(3, 3));
  source[0] = 'x';
  EXPECT_STREQ(from_pointer, "gl_Position");
  EXPECT_STREQ(from_view, "Pos");
  // The cast picks the pointer overload, for which null gives null.
  EXPECT_EQ(linear_strdup(ctx, static_cast<const char*>(nullptr)), nullptr);
}

TEST(gc_alloc, marked_objects_survive_collections) {
  const tree_ptr<void> root = make_tree_context();
  gc_context* ctx = gc_context_create(root.get());
  std::mt19937 random(2);
  std::vector<std::span<uint8_t>> live;
  const auto allocate = [&] {
    // Sizes run from 1 to 600 and alignments over 1, 2, 4, 8 and 16.
    const size_t size = 1 + random() % 600, alignment = size_t{1} << random() % 5;
    const std::span object(static_cast<uint8_t*>(gc_alloc_size(ctx, size, alignment)), size);
    EXPECT_TRUE(is_aligned(object.data(), alignment));
    // The object is filled with the low byte of its own size, for example 88 for 600 bytes, so a
    // cell handed out twice or overwritten shows up in the final check.
    std::ranges::fill(live.emplace_back(object), uint8_t(size));
  };

  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 4000; ++i) allocate();
    std::erase_if(live, [&](std::span<uint8_t> object) {
      const bool freed = random() % 4 == 0;
      if (freed) gc_free(object.data());
      return freed;
    });
    gc_sweep_start(ctx);
    // Objects dropped here are neither freed nor marked, which leaves them for the sweep to
    // reclaim.
    std::erase_if(live, [&](auto) { return random() % 3 == 0; });
    for (std::span object : live) gc_mark_live(ctx, object.data());
    // These are allocated between the start and end of the sweep and never marked for it, yet they
    // must survive: they stay in live and are checked with the rest.
    for (int i = 0; i < 100; ++i) allocate();
    gc_sweep_end(ctx);
  }
  for (std::span object : live) {
    ASSERT_EQ(gc_get_context(object.data()), ctx);
    ASSERT_EQ(size_t(std::ranges::count(object, uint8_t(object.size()))), object.size());
  }
}

TEST(gc_alloc, an_unmarked_object_is_reused) {
  const tree_ptr<void> root = make_tree_context();
  gc_context* ctx = gc_context_create(root.get());
  int* kept = gc_new<int>(ctx);
  int* lost = gc_new<int>(ctx);
  gc_sweep_start(ctx);
  gc_mark_live(ctx, kept);
  gc_sweep_end(ctx);
  // The unmarked cell is the one handed out next, which shows that the sweep really reclaimed it.
  EXPECT_EQ(gc_new<int>(ctx), lost);
}

TEST(gc_alloc, a_zeroed_object_in_a_reused_cell_is_clear) {
  const tree_ptr<void> root = make_tree_context();
  gc_context* ctx = gc_context_create(root.get());
  constexpr size_t size = 48, alignment = 16;
  void* dirty = gc_alloc_size(ctx, size, alignment);
  std::memset(dirty, 0xff, size);
  gc_free(dirty);
  const auto* clean = static_cast<const uint8_t*>(gc_zalloc_size(ctx, size, alignment));
  // Getting the same address back proves that the cell is the dirty one; without this the zero
  // check could pass on untouched memory.
  EXPECT_EQ(clean, dirty);
  EXPECT_TRUE(is_aligned(clean, alignment));
  EXPECT_EQ(std::count(clean, clean + size, 0), ptrdiff_t(size));
  EXPECT_EQ(gc_get_context(clean), ctx);
}

// Slabs of one bucket filled in order: each group is the objects of one slab.
std::vector<std::vector<int*>> fill_slabs(gc_context* ctx, size_t slab_count) {
  std::vector<std::vector<int*>> slabs;
  // Runs until one group more than asked for has begun, because only the start of the next slab
  // shows that the previous one is full. That extra group holds a single object, which is freed
  // and dropped below.
  for (int* previous = nullptr; slabs.size() <= slab_count;) {
    int* object = gc_new<int>(ctx);
    // Neighbouring int objects in a slab lie 32 bytes apart, so any other distance means a new
    // slab has begun.
    if (!previous || reinterpret_cast<char*>(object) - reinterpret_cast<char*>(previous) != 32) slabs.emplace_back();
    slabs.back().push_back(previous = object);
  }
  for (int* object : slabs.back()) gc_free(object);
  slabs.pop_back();
  return slabs;
}

TEST(gc_alloc, freeing_across_many_slabs_moves_each_slab_a_bounded_number_of_times) {
  const tree_ptr<void> root = make_tree_context();
  gc_context* ctx = gc_context_create(root.get());
  constexpr size_t slab_count = 400;
  std::vector<std::vector<int*>> slabs = fill_slabs(ctx, slab_count);
  const size_t per_slab = slabs[0].size();
  ASSERT_GT(per_slab, 100u);

  // One object of each slab in turn, until one is left in each, but for a slab that keeps all but ten: each free
  // makes its slab the emptiest. The order alternates, so that the slab freed from is often the last one filled.
  const uint64_t before = gc_slab_moves(ctx);
  std::vector<int*>& fullest = slabs[slab_count / 2];
  constexpr size_t fullest_free = 10;
  for (size_t round = 0; round + 1 < per_slab; ++round)
    for (size_t i = 0; i < slab_count; ++i) {
      std::vector<int*>& slab = slabs[round % 2 ? slab_count - 1 - i : i];
      if (&slab != &fullest || round < fullest_free) gc_free(slab[round]);
    }
  // With more than 100 objects per slab there are at least 39,910 frees, against a limit of 4,000
  // moves. Moving a slab on every free would go far past it.
  EXPECT_LE(gc_slab_moves(ctx) - before, slab_count * 10);

  // The fullest slab is filled first.
  const std::set<int*> freed(fullest.begin(), fullest.begin() + fullest_free);
  std::set<int*> taken;
  for (size_t i = 0; i < fullest_free; ++i) taken.insert(gc_new<int>(ctx));
  // Compared as sets, since the order in which the ten cells come back does not matter.
  EXPECT_EQ(taken, freed);
  EXPECT_FALSE(freed.contains(gc_new<int>(ctx)));
}

TEST(idalloc, hands_out_the_lowest_free_id) {
  std::mt19937 random(3);
  util_idalloc ids;
  std::set<uint32_t> used;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t id = random() % 600, action = random() % 64;
    if (action == 0) {
      const uint32_t count = 2 + id % 70, first = ids.alloc_range(count);
      // A range starts on a multiple of 32 and need not be the lowest one that fits, so the model
      // takes the returned start and only checks that its IDs were unused.
      ASSERT_EQ(first % 32, 0u);
      for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(used.insert(first + i).second);
    } else if (action < 4) {
      // The insert yields the element whether or not it was already there, so reserving an ID that
      // is in use is covered too.
      ids.reserve(*used.insert(id).first);
    } else if (action < 20) {
      uint32_t lowest = 0;
      while (!used.insert(lowest).second) ++lowest;
      ASSERT_EQ(ids.alloc(), lowest);
    } else {
      // The ID is often not in use, so freeing a free ID must change nothing.
      ids.free(id);
      used.erase(id);
    }
  }
  // Iteration must visit each used ID exactly once: a repeated or wrong ID erases nothing, and a
  // skipped one is left in the set.
  for (uint32_t id : ids) ASSERT_EQ(used.erase(id), 1u);
  EXPECT_TRUE(used.empty());
}

TEST(idalloc, sparse_ranges_stay_within_a_segment) {
  constexpr uint32_t segment = 1 << 22;
  util_idalloc_sparse ids;
  ids.reserve(UINT32_MAX);
  EXPECT_TRUE(ids.exists(UINT32_MAX));
  // Leaves just ID segment - 1 free in the first segment. The range of 2 would have to cross the
  // boundary, so it starts at the next segment, and the single IDs then fill segment - 1 before
  // going on to segment + 2.
  EXPECT_EQ(ids.alloc_range(segment - 1), 0u);
  EXPECT_EQ(ids.alloc_range(2), segment);
  EXPECT_EQ(ids.alloc(), segment - 1);
  EXPECT_EQ(ids.alloc(), segment + 2);
  ids.free(77);
  EXPECT_EQ(ids.alloc(), 77u);

  testing::internal::CaptureStderr();
  // Failure returns 0, which is also a valid first ID, as the first range above shows. The message
  // is what tells the two apart.
  EXPECT_EQ(ids.alloc_range(segment + 1), 0u) << "longer than a segment";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorl: util_idalloc_sparse_alloc_range: can't find a free consecutive range of IDs\n");

  util_idalloc_mt shared;
  // Freeing 0 on a new allocator does not make it available: the first ID handed out is still 1.
  shared.free(0);
  EXPECT_EQ(shared.alloc(), 1u);
}

TEST(vma_heap, agrees_with_a_bitmap_at_the_top_of_the_space) {
  // The unsigned negation gives 2^64 - 500, so the end of the space wraps to 0. The model works
  // with offsets from start to keep its own sums from overflowing.
  constexpr uint64_t size = 500, start = -size;
  for (const auto order : {vma_heap::direction::lowest_first, vma_heap::direction::highest_first}) {
    std::mt19937 random(4);
    vma_heap heap(start, size, order);
    bitset<size> taken;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (int step = 0; step < 2000; ++step) {
      const uint64_t length = 1 + random() % 40, alignment = 1 + random() % 12;
      std::optional<uint64_t> expected;
      // Tries every offset. Lowest first keeps the first fit, while highest first lets each later
      // fit replace it. Alignments from 1 to 12 include values that are not powers of two, and
      // apply to the full address rather than the offset.
      for (uint64_t at = 0; at + length <= size; ++at)
        if ((start + at) % alignment == 0 && !taken.any_in_range(at, length) &&
            (!expected || order == vma_heap::direction::highest_first))
          expected = start + at;
      ASSERT_EQ(heap.alloc(length, alignment), expected);

      if (expected) {
        taken.set_range(*expected - start, length);
        ranges.emplace_back(*expected, length);
      } else {
        // Ranges are freed only when nothing fits, which keeps the heap nearly full. The list
        // cannot be empty here, as an empty heap of 500 has room for any request of at most 40
        // with alignment up to 12.
        std::swap(ranges[random() % ranges.size()], ranges.back());
        heap.free(ranges.back().first, ranges.back().second);
        taken.reset_range(ranges.back().first - start, ranges.back().second);
        ranges.pop_back();
      }
      ASSERT_EQ(heap.free_size(), size - taken.count());
    }
  }
}

TEST(range_heap, frees_by_offset_and_only_once) {
  range_heap heap(0, 1000);
  EXPECT_EQ(heap.alloc(100, 5), 0u);
  // The second argument is a power of two: 5 means 32, so the first free offset, 100, rounds up to
  // 128.
  EXPECT_EQ(heap.alloc(100, 5), 128u);
  EXPECT_EQ(heap.alloc(10, 0, 900), 900u);
  // 790 units are free in total, but the largest gap, from 228 to 900, is only 672.
  EXPECT_FALSE(heap.alloc(700, 0));
  for (uint32_t offset : {128, 0, 900}) EXPECT_TRUE(heap.free(offset));
  EXPECT_FALSE(heap.free(128));
  // Succeeds only if the freed ranges have merged with the gaps between them into one.
  EXPECT_EQ(heap.alloc(1000, 0), 0u);
}

TEST(ring_vector, keeps_its_order_when_it_grows_while_wrapped) {
  ring_vector<int> ring;
  int added = 0, removed = 0;
  while (added < 300) {
    // Three in and one out per pass: the ring gains two items while its head moves on, so it has
    // to grow when its contents do not start at the beginning of the storage.
    for (int i = 0; i < 3; ++i) ring.add(added++);
    ASSERT_EQ(ring.remove(), removed++);
  }
  while (!ring.empty()) ASSERT_EQ(ring.remove(), removed++);
  EXPECT_EQ(removed, added);
}

TEST(indexed_worklist, holds_an_item_once) {
  struct block {
    unsigned index;
  } blocks[] = {{0}, {1}, {2}};
  indexed_worklist<block> list(3);
  list.push_tail(blocks[1]);
  list.push_head(blocks[2]);
  // Item 1 is already queued, so this neither adds it again nor moves it, and the order stays 2,
  // 1.
  list.push_head(blocks[1]);
  list.push_tail(blocks[0]);
  // A popped item may be queued again: 2, 1, 0 becomes 1, 0, 2.
  list.push_tail(list.pop_head());
  for (unsigned index : {1, 0, 2}) EXPECT_EQ(list.pop_head().index, index);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace brelind
