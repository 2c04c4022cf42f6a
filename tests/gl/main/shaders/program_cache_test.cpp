/*
 * Pins down how program_cache finds programs by the bytes of their keys, and when it grows,
 * empties itself and drops its references. The tests insert programs, look them up with search and
 * compare raw pointers, so a hit must be the very program inserted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gl/main/shaders/program_cache_commands.h"
#include "gl/records/shaders/program_cache.h"

namespace brelind {
namespace {

ref<gl_program> new_program() { return make_ref<gl_program>(VORL_SHADER_FRAGMENT, 0, true); }

std::array<std::byte, 8> key_of(uint32_t a, uint32_t b = 0) {
  std::array<std::byte, 8> key;
  std::memcpy(key.data(), &a, 4);
  std::memcpy(key.data() + 4, &b, 4);
  return key;
}

TEST(program_cache, short_keys_hash_alike_and_are_told_apart_by_their_bytes) {
  const std::array<std::byte, 3> a{std::byte{1}, std::byte{2}, std::byte{3}}, b{std::byte{1}, std::byte{2}};
  EXPECT_EQ(program_cache_hash(a), 0u);
  program_cache cache;
  ref<gl_program> first = new_program(), second = new_program();
  cache.insert(a, first);
  cache.insert(std::span(b).first(2), second);
  EXPECT_EQ(cache.search(a), first.get());
  EXPECT_EQ(cache.search(std::span(b).first(2)), second.get());
  EXPECT_EQ(cache.search(std::span(a).first(1)), nullptr);
}

TEST(program_cache, the_newest_entry_of_a_key_is_found_first) {
  program_cache cache;
  ref<gl_program> older = new_program(), newer = new_program();
  cache.insert(key_of(7), older);
  cache.insert(key_of(7), newer);
  EXPECT_EQ(cache.search(key_of(7)), newer.get());
  EXPECT_EQ(cache.size(), 2u);
}

TEST(program_cache, grows_threefold_above_its_load_and_empties_past_its_largest_size) {
  program_cache cache;
  for (uint32_t i = 0; i < 26; ++i) cache.insert(key_of(i), new_program());
  EXPECT_EQ(cache.bucket_count(), 17u);
  // The expected counts fit a load limit of 1.5 entries per bucket, tested before an entry is
  // added: 17 buckets allow 25.5, so the 27th insert finds 26 entries and triples the buckets to
  // 51.
  cache.insert(key_of(26), new_program());
  EXPECT_EQ(cache.bucket_count(), 51u);
  for (uint32_t i = 0; i <= 26; ++i) EXPECT_NE(cache.search(key_of(i)), nullptr) << i;

  // Tripling runs 17, 51, 153, 459, 1377. The last allows 2065.5 entries, so the loop stops at
  // 2066, where the next insert empties the cache instead of growing it.
  uint32_t next = 27;
  while (cache.bucket_count() < 1377 || cache.size() <= 2065) cache.insert(key_of(next++), new_program());
  EXPECT_EQ(cache.size(), 2066u);
  ref<gl_program> last = new_program();
  cache.insert(key_of(next), last);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bucket_count(), 1377u);
  EXPECT_EQ(cache.search(key_of(next)), last.get());
  EXPECT_EQ(cache.search(key_of(0)), nullptr);
}

TEST(program_cache, owns_a_reference_until_cleared) {
  program_cache cache;
  ref<gl_program> program = new_program();
  cache.insert(key_of(1), program);
  // One count is the test's own reference, the other the cache's.
  EXPECT_EQ(program->reference.count(), 2);
  cache.clear();
  EXPECT_EQ(program->reference.count(), 1);
  EXPECT_EQ(cache.search(key_of(1)), nullptr);
}

}  // namespace
}  // namespace brelind
