// The bound vertex buffers that a driver keeps, with their references.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/state_records.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// The count reaches the last slot that holds a buffer, resource or user memory; the slots after it hold no reference.
TEST(held_vertex_buffers, count_to_the_last_buffer_and_release_the_rest) {
  driver_rig rig(spanpipe_create_screen);
  const ref<pipe_resource> first = rig.buffer(64), second = rig.buffer(64), third = rig.buffer(64);
  const int32_t unbound = first->reference.count();
  constexpr float vertices[4] = {};
  const pipe_vertex_buffer none{}, user{.is_user_buffer = true, .buffer = {.user = vertices}};
  const auto resource = [](const ref<pipe_resource>& buffer) { return pipe_vertex_buffer{.buffer = {buffer}}; };

  held_vertex_buffers held;
  held.assign(std::vector{resource(first), resource(second), resource(third)});
  ASSERT_EQ((*held).size(), 3u);
  EXPECT_EQ(third->reference.count(), unbound + 1);

  const struct {
    const char* what;
    std::vector<pipe_vertex_buffer> buffers;
    size_t count;
  } cases[] = {
      {"one buffer", {resource(first)}, 1},
      {"one record without a buffer", {none}, 0},
      {"a buffer and an empty slot", {resource(first), none}, 1},
      {"an empty slot and a buffer", {none, resource(first)}, 2},
      {"user memory", {none, user}, 2},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    held.assign(std::vector{resource(first), resource(second), resource(third)});
    held.assign(c.buffers);
    EXPECT_EQ((*held).size(), c.count) << c.what;
    EXPECT_EQ(second->reference.count(), unbound) << c.what;
    EXPECT_EQ(third->reference.count(), unbound) << c.what;
  }
}

}  // namespace
}  // namespace brelind
