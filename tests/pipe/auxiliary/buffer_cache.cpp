/*
 * Tests a cache of released buffers and a slab allocator against drivers that are simple structs.
 * Each fixture passes an owner pointer and callbacks; a callback casts the owner back to the
 * fixture, or an entry's buffer pointer back to the struct that holds the entry. Tests steer
 * idleness through a busy flag and read the outcome from return values and from what the callbacks
 * record. The structs must stay alive at fixed addresses for as long as the cache or the slabs
 * point to them.
 */
#include "pipe/auxiliary/buffer_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace brelind {
namespace {

// Buffers of a pretend driver: a size, an alignment, and whether the GPU still uses them.
struct cached_buffer {
  buffer_cache_entry entry;
  uint64_t size;
  uint32_t alignment_log2 = 12;
  bool busy = false;
};

struct cache_fixture : testing::Test {
  // Held by pointer because the cache keeps addresses of the entries: when this vector grows, the
  // buffers themselves do not move.
  std::vector<std::unique_ptr<cached_buffer>> buffers;
  // The destroy callback only records the address. The memory stays in buffers, so a test can
  // still compare the pointer.
  std::set<cached_buffer*> destroyed;
  buffer_cache cache;  // goes first, destroying what it holds

  void SetUp() override { start(1000); }
  // SetUp has already run this with 1000, so a test that wants another limit calls it again before
  // it releases anything.
  void start(uint64_t max_cache_bytes) {
    cache.init(1, 1'000'000, 2.0f, 0, max_cache_bytes,
               {this,
                [](void* owner, buffer_cache_entry* entry) {
                  static_cast<cache_fixture*>(owner)->destroyed.insert(static_cast<cached_buffer*>(entry->buffer));
                },
                [](void*, buffer_cache_entry* entry) { return !static_cast<cached_buffer*>(entry->buffer)->busy; },
                [](const buffer_cache_entry* entry) {
                  const auto* buffer = static_cast<const cached_buffer*>(entry->buffer);
                  return buffer_cache_info{buffer->size, buffer->alignment_log2, 0};
                }});
  }
  cached_buffer* release(uint64_t size, bool busy = false) {
    buffers.push_back(std::make_unique<cached_buffer>(cached_buffer{{}, size, 12, busy}));
    cached_buffer* buffer = buffers.back().get();
    cache.entry_init(&buffer->entry, buffer, 0);
    cache.add(&buffer->entry);
    return buffer;
  }
  cached_buffer* reclaim(uint64_t size) {
    buffer_cache_entry* entry = cache.reclaim(size, 0, 0, 0);
    return entry ? static_cast<cached_buffer*>(entry->buffer) : nullptr;
  }
};

TEST_F(cache_fixture, a_buffer_beyond_the_byte_limit_is_destroyed_at_once) {
  release(600);
  // 600 + 600 = 1200 is over the limit of 1000, so the newcomer goes and the first buffer stays.
  cached_buffer* second = release(600);
  EXPECT_TRUE(destroyed.count(second));
  EXPECT_EQ(cache.cached_bytes(), 600u);
}

TEST_F(cache_fixture, a_cached_buffer_serves_requests_up_to_half_its_size) {
  cached_buffer* buffer = release(200);
  // Twice 99 is 198, short of 200, so the buffer is too large for this request. The refusals come
  // first because a reclaim that succeeds takes the buffer out of the cache.
  EXPECT_EQ(reclaim(99), nullptr);
  EXPECT_EQ(reclaim(201), nullptr);
  EXPECT_EQ(reclaim(100), buffer);  // exactly twice the request
  EXPECT_EQ(cache.buffer_count(), 0u);
}

TEST_F(cache_fixture, buffers_of_several_gigabytes_follow_the_same_size_rule) {
  constexpr uint64_t gib = uint64_t{1} << 30;
  start(64 * gib);
  cached_buffer* buffer = release(5 * gib);
  // 2 GiB doubled is 4, less than 5, while 3 GiB doubled is 6. Cut to 32 bits, 5 GiB would read as
  // 1 GiB and 8 GiB as 0.
  EXPECT_EQ(reclaim(2 * gib), nullptr);
  EXPECT_EQ(reclaim(6 * gib), nullptr);
  EXPECT_EQ(reclaim(3 * gib), buffer);
  cached_buffer* larger = release(8 * gib);
  EXPECT_EQ(reclaim(4 * gib), larger);  // exactly twice the request
}

TEST_F(cache_fixture, the_walk_stops_at_the_first_busy_buffer) {
  release(100, true);
  release(100);
  // The second buffer is idle and large enough, yet the older busy one ahead of it ends the
  // search.
  EXPECT_EQ(reclaim(100), nullptr);
  buffers[0]->busy = false;
  EXPECT_EQ(reclaim(100), buffers[0].get());
}

TEST_F(cache_fixture, an_alignment_above_the_buffers_is_not_served) {
  cached_buffer* buffer = release(100);
  // 8192 is 2^13, above the buffer's 2^12, while 4096 meets it exactly.
  EXPECT_EQ(cache.reclaim(100, 8192, 0, 0), nullptr);
  EXPECT_EQ(cache.reclaim(100, 4096, 0, 0), &buffer->entry);
}

TEST_F(cache_fixture, release_all_destroys_and_counts_every_buffer) {
  release(100);
  release(100);
  EXPECT_EQ(cache.release_all(), 2u);
  EXPECT_EQ(destroyed.size(), 2u);
}

// A pretend driver's slabs: entries that it marks idle or busy.
struct slab_fixture : testing::Test {
  struct entry_record {
    bo_slab_entry entry;
    bool busy = false;
  };
  struct slab_record : bo_slab {
    std::vector<entry_record> entries;
  };

  std::map<bo_slab*, std::unique_ptr<slab_record>> live;  // entries still handed out keep their slab
  bo_slabs slabs;
  int made = 0, dropped = 0;

  // The drop callback erases from live, so fini runs while the map is intact; clearing then frees
  // whatever slabs remain.
  void TearDown() override {
    slabs.fini();
    live.clear();
  }

  void SetUp() override {
    // 8 and 12 are exponents, for 256 and 4096. The tests also see classes at three quarters of
    // these, 192 and 3072.
    ASSERT_TRUE(
        slabs.init(8, 12, 1, true,
                   {this, [](void*, bo_slab_entry* entry) { return !static_cast<entry_record*>(entry->buffer)->busy; },
                    [](void* owner, unsigned, unsigned entry_size, unsigned group) -> bo_slab* {
                      static_cast<slab_fixture*>(owner)->made++;
                      auto made = std::make_unique<slab_record>();
                      slab_record* slab = made.get();
                      static_cast<slab_fixture*>(owner)->live.emplace(slab, std::move(made));
                      // Sized before an address is taken: the entries and the free list point into
                      // this vector, which must not grow afterwards.
                      slab->entries.resize(4);
                      slab->entry_count = 4;
                      slab->entry_size = entry_size;
                      slab->group_index = group;
                      for (entry_record& record : slab->entries) {
                        record.entry = {slab, &record};
                        slab->free.push_back(&record.entry);
                      }
                      return slab;
                    },
                    [](void* owner, bo_slab* slab) {
                      static_cast<slab_fixture*>(owner)->dropped++;
                      static_cast<slab_fixture*>(owner)->live.erase(slab);
                    }}));
  }
  static entry_record& record(bo_slab_entry* entry) { return *static_cast<entry_record*>(entry->buffer); }
};

TEST_F(slab_fixture, requests_take_the_smallest_class_that_holds_them) {
  struct size_case {
    uint64_t size;
    unsigned entry_size;
  };
  for (const size_case& c : {size_case{100, 192}, {200, 256}, {1, 192}, {3000, 3072}, {3100, 4096}}) {
    bo_slab_entry* entry = slabs.alloc(c.size, 0, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->slab->entry_size, c.entry_size) << c.size;
    slabs.free(entry);
  }
}

TEST_F(slab_fixture, a_busy_entry_is_not_handed_out_again) {
  bo_slab_entry* first = slabs.alloc(256, 0, false);
  record(first).busy = true;
  slabs.free(first);
  // A slab has four entries, so these three use up the first slab and the next request needs a
  // second one.
  for (int i = 0; i < 3; i++) EXPECT_NE(slabs.alloc(256, 0, false), first);
  EXPECT_NE(slabs.alloc(256, 0, false), first);  // a new slab rather than the busy entry
  EXPECT_EQ(made, 2);
  record(first).busy = false;
  EXPECT_EQ(slabs.reclaim(), 1u);
}

TEST_F(slab_fixture, fini_frees_slabs_whose_entries_are_still_busy) {
  bo_slab_entry* entries[4];
  for (bo_slab_entry*& entry : entries) entry = slabs.alloc(256, 0, false);
  for (bo_slab_entry* entry : entries) {
    record(entry).busy = true;
    slabs.free(entry);
  }
  // All entries are given back but busy, and fini must drop their slab regardless. TearDown calls
  // fini once more, with nothing left to drop.
  slabs.fini();
  EXPECT_EQ(dropped, made);
}

}  // namespace
}  // namespace brelind
