// The screen-wide caches of shaders and vertex states, from one thread and from several at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compiler/tgsi/text.h"
#include "pipe/auxiliary/live_shader_cache.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

std::atomic<int> shaders_alive = 0, shaders_created = 0;

struct counted_shader : live_shader {};

live_shader* create_shader(pipe_context*, const pipe_shader_state&) {
  ++shaders_alive, ++shaders_created;
  return new counted_shader{};
}

void destroy_shader(pipe_context*, live_shader* shader) {
  ASSERT_GT(shaders_alive--, 0) << "a shader destroyed twice";
  delete static_cast<counted_shader*>(shader);
}

constexpr std::string_view vertex_shader = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\nEND\n";
constexpr std::string_view fragment_shader =
    "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\nEND\n";

pipe_shader_state tgsi_state(const tgsi_tokens& tokens, uint32_t stream_outputs = 0) {
  pipe_shader_state state{.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data()};
  state.stream_output.num_outputs = stream_outputs;
  if (stream_outputs) state.stream_output.output[0] = {.num_components = 4};
  return state;
}

TEST(live_shader_cache, equal_shaders_share_one_object_until_the_last_reference) {
  mock_driver driver;
  live_shader_cache cache(create_shader, destroy_shader);
  shaders_alive = shaders_created = 0;
  const tgsi_tokens vs = tgsi_text_assemble(vertex_shader);
  ASSERT_FALSE(vs.empty());

  bool hit = true;
  live_shader* first = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_FALSE(hit);
  live_shader* second = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_TRUE(hit);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->reference.count(), 2);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(cache.misses, 1u);

  cache.reference(driver.pipe, first, nullptr);
  EXPECT_EQ(shaders_alive, 1);
  cache.reference(driver.pipe, second, nullptr);
  EXPECT_EQ(shaders_alive, 0);
  // Gone from the table too: the next request creates it anew.
  live_shader* again = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_FALSE(hit);
  cache.reference(driver.pipe, again, nullptr);
  EXPECT_EQ(shaders_created, 2);
}

TEST(live_shader_cache, stream_output_tells_shaders_apart_only_where_it_is_captured) {
  mock_driver driver;
  live_shader_cache cache(create_shader, destroy_shader);
  const tgsi_tokens vs = tgsi_text_assemble(vertex_shader), fs = tgsi_text_assemble(fragment_shader);
  ASSERT_FALSE(fs.empty());
  live_shader* objects[] = {cache.get(driver.pipe, tgsi_state(vs)), cache.get(driver.pipe, tgsi_state(vs, 1)),
                            cache.get(driver.pipe, tgsi_state(fs)), cache.get(driver.pipe, tgsi_state(fs, 1))};
  EXPECT_NE(objects[0], objects[1]);
  EXPECT_EQ(objects[2], objects[3]);
  EXPECT_NE(objects[0], objects[2]);
  for (live_shader*& object : objects) cache.reference(driver.pipe, object, nullptr);
  EXPECT_EQ(shaders_alive, 0);

  bool hit = true;
  EXPECT_EQ(cache.get(driver.pipe, {.type = PIPE_SHADER_IR_NATIVE}, &hit), nullptr);
  EXPECT_EQ(cache.misses, 3u);
}

TEST(live_shader_cache, threads_that_race_get_one_object_destroyed_once) {
  mock_driver driver;
  live_shader_cache cache(create_shader, destroy_shader);
  shaders_alive = 0;
  const tgsi_tokens vs = tgsi_text_assemble(vertex_shader);
  std::vector<std::thread> threads;
  std::atomic<bool> differed = false;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        live_shader* held = cache.get(driver.pipe, tgsi_state(vs));
        live_shader* other = cache.get(driver.pipe, tgsi_state(vs));
        if (other != held) differed = true;
        cache.reference(driver.pipe, other, nullptr);
        cache.reference(driver.pipe, held, nullptr);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(differed);
  EXPECT_EQ(shaders_alive, 0);
}

std::atomic<int> states_alive = 0;

pipe_vertex_state* create_state(pipe_screen* screen, const pipe_vertex_buffer& buffer,
                                std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                uint32_t full_velem_mask) {
  ++states_alive;
  auto* state = new pipe_vertex_state{.screen = screen,
                                      .indexbuf = indexbuf,
                                      .vbuffer = buffer,
                                      .num_elements = unsigned(elements.size()),
                                      .full_velem_mask = full_velem_mask};
  std::ranges::copy(elements, state->elements);
  return state;
}

void destroy_state(pipe_screen*, pipe_vertex_state* state) {
  ASSERT_GT(states_alive--, 0) << "a vertex state destroyed twice";
  delete state;
}

TEST(vertex_state_cache, equal_inputs_share_a_state_and_any_difference_makes_another) {
  mock_driver driver;
  vertex_state_cache cache(create_state, destroy_state);
  states_alive = 0;
  pipe_resource buffer{}, indices{};
  const pipe_vertex_buffer binding = {.buffer_offset = 16, .buffer = {&buffer}};
  const pipe_vertex_element element = {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
  pipe_vertex_state* base = cache.get(driver.screen, binding, {&element, 1}, &indices, 1);
  EXPECT_EQ(cache.get(driver.screen, binding, {&element, 1}, &indices, 1), base);
  EXPECT_EQ(base->reference.count(), 2);

  auto changed = [](auto change) {
    pipe_vertex_element other = {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
    change(other);
    return other;
  };
  const pipe_vertex_element variants[] = {
      changed([](auto& e) { e.src_offset = 0; }), changed([](auto& e) { e.src_format = PIPE_FORMAT_R32G32B32_FLOAT; }),
      changed([](auto& e) { e.src_stride = 12; }), changed([](auto& e) { e.instance_divisor = 1; })};
  for (const pipe_vertex_element& variant : variants) {
    pipe_vertex_state* other = cache.get(driver.screen, binding, {&variant, 1}, &indices, 1);
    EXPECT_NE(other, base);
    cache.release(driver.screen, other);
  }
  pipe_vertex_state* moved =
      cache.get(driver.screen, {.buffer_offset = 0, .buffer = {&buffer}}, {&element, 1}, &indices, 1);
  EXPECT_NE(moved, base);
  cache.release(driver.screen, moved);

  cache.release(driver.screen, base);
  EXPECT_EQ(states_alive, 1);  // still counted once
  cache.release(driver.screen, base);
  EXPECT_EQ(states_alive, 0);
}

// A holder drops the last reference without the lock, as ref_release does, and a lookup comes before the screen's
// destroy: the dying state is not handed out again, and its destroy leaves the new one cached.
TEST(vertex_state_cache, a_state_whose_last_reference_went_is_not_found_again) {
  mock_driver driver;
  vertex_state_cache cache(create_state, destroy_state);
  states_alive = 0;
  pipe_resource buffer{};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  pipe_vertex_state* dying = cache.get(driver.screen, {.buffer = {&buffer}}, {&element, 1}, nullptr, 1);
  ASSERT_TRUE(dying->reference.release());
  pipe_vertex_state* fresh = cache.get(driver.screen, {.buffer = {&buffer}}, {&element, 1}, nullptr, 1);
  EXPECT_NE(fresh, dying);
  EXPECT_EQ(fresh->reference.count(), 1);
  cache.forget(driver.screen, dying);
  EXPECT_EQ(states_alive, 1);
  EXPECT_EQ(cache.get(driver.screen, {.buffer = {&buffer}}, {&element, 1}, nullptr, 1), fresh);
  cache.release(driver.screen, fresh);
  cache.release(driver.screen, fresh);
  EXPECT_EQ(states_alive, 0);
}

// Releases and lookups on several threads: every state found is alive, and each is destroyed once.
TEST(vertex_state_cache, a_release_that_races_a_lookup_destroys_once) {
  mock_driver driver;
  vertex_state_cache cache(create_state, destroy_state);
  states_alive = 0;
  pipe_resource buffer{};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        pipe_vertex_state* state = cache.get(driver.screen, {.buffer = {&buffer}}, {&element, 1}, nullptr, 1);
        ASSERT_GT(state->reference.count(), 0);
        cache.release(driver.screen, state);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(states_alive, 0);
}

}  // namespace
}  // namespace brelind
