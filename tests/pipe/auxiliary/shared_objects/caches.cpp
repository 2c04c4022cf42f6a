// The screen-wide caches of shaders and vertex states, from one thread and from several at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "pipe/auxiliary/live_shader_cache.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "support/pipe/mock_driver.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// File-wide because the callbacks are plain functions with no object to count in, and atomic
// because the threaded test runs them concurrently. Each shader test zeroes shaders_alive before
// it uses the cache.
std::atomic<int> shaders_alive = 0, shaders_created = 0;

struct counted_shader : live_shader {};

live_shader* create_shader(pipe_context*, pipe_shader_state) {
  ++shaders_alive, ++shaders_created;
  return new counted_shader{};
}

// The context that the last destroy was given, or null if the last reference went without a
// release through the cache.
std::atomic<pipe_context*> last_releaser = nullptr;

void destroy_shader(pipe_context* releaser, live_shader* shader) {
  last_releaser = releaser;
  // The decrement yields the old value in one atomic step, so two destroys cannot both claim the
  // last object. A failed ASSERT returns from the function, and the delete below is then not
  // reached.
  ASSERT_GT(shaders_alive--, 0) << "a shader destroyed twice";
  delete static_cast<counted_shader*>(shader);
}

constexpr std::string_view vertex_shader = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\nEND\n";
constexpr std::string_view fragment_shader =
    "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\nEND\n";

// The state only points at the tokens, so they must outlive every use of it. With stream outputs,
// only the first is filled in, with four components, which is enough for the callers here, since
// they ask for none or one.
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
  const tgsi_tokens vs = tgsi_assembled(vertex_shader);
  ASSERT_FALSE(vs.empty());

  // Starts as the opposite of the expected answer, so that a lookup that failed to write it would
  // be noticed. The later lookups rely on the value left by the one before in the same way.
  bool hit = true;
  ref<live_shader> first = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_FALSE(hit);
  ref<live_shader> second = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_TRUE(hit);
  EXPECT_EQ(first, second);
  // One reference for each of the two holders. The cache's table adds none, otherwise the last
  // release could never destroy the shader.
  EXPECT_EQ(first->reference.count(), 2);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(cache.misses, 1u);

  cache.release(driver.pipe, std::move(first));
  EXPECT_EQ(shaders_alive, 1);
  cache.release(driver.pipe, std::move(second));
  EXPECT_EQ(shaders_alive, 0);
  EXPECT_EQ(last_releaser, &driver.pipe);
  // Gone from the table too: the next request creates it anew.
  ref<live_shader> again = cache.get(driver.pipe, tgsi_state(vs), &hit);
  EXPECT_FALSE(hit);
  // A reference that simply goes out of scope destroys the object too, with no releasing context.
  again = nullptr;
  EXPECT_EQ(shaders_alive, 0);
  EXPECT_EQ(last_releaser, nullptr);
  // The shared object counts once, and the one made after it was destroyed counts as the second.
  EXPECT_EQ(shaders_created, 2);
}

TEST(live_shader_cache, stream_output_tells_shaders_apart_only_where_it_is_captured) {
  mock_driver driver;
  live_shader_cache cache(create_shader, destroy_shader);
  shaders_alive = 0;
  const tgsi_tokens vs = tgsi_assembled(vertex_shader), fs = tgsi_assembled(fragment_shader);
  ASSERT_FALSE(fs.empty());
  {
    // All four are held at the same time, so different pointers mean different objects and equal
    // ones cannot come from a reused address.
    const ref<live_shader> objects[] = {
        cache.get(driver.pipe, tgsi_state(vs)), cache.get(driver.pipe, tgsi_state(vs, 1)),
        cache.get(driver.pipe, tgsi_state(fs)), cache.get(driver.pipe, tgsi_state(fs, 1))};
    EXPECT_NE(objects[0], objects[1]);
    // The fragment shaders differ only in their stream output, which is ignored for them, so they
    // share one object.
    EXPECT_EQ(objects[2], objects[3]);
    EXPECT_NE(objects[0], objects[2]);
  }
  EXPECT_EQ(shaders_alive, 0);

  bool hit = true;
  // A state that is not TGSI yields no object and is not counted as a miss. The three misses are
  // the two vertex shaders and the one fragment shader.
  EXPECT_EQ(cache.get(driver.pipe, {.type = PIPE_SHADER_IR_NATIVE}, &hit), nullptr);
  EXPECT_EQ(cache.misses, 3u);
}

// Lookups and last releases race: a lookup either finds the object alive or makes a new one, never one that is
// being destroyed, and each object is destroyed once. Run under the thread sanitiser too.
TEST(live_shader_cache, a_lookup_that_races_the_last_release_gets_a_live_object) {
  mock_driver driver;
  live_shader_cache cache(create_shader, destroy_shader);
  shaders_alive = 0;
  const tgsi_tokens vs = tgsi_assembled(vertex_shader);
  std::vector<std::thread> threads;
  // The threads only set these flags, and the main thread checks them after the joins.
  std::atomic<bool> differed = false, found_dead = false;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ref<live_shader> held = cache.get(driver.pipe, tgsi_state(vs));
        // While the first reference is held the object cannot die, so this lookup has to return
        // the same one.
        ref<live_shader> other = cache.get(driver.pipe, tgsi_state(vs));
        if (other != held) differed = true;
        if (held->reference.count() <= 0) found_dead = true;
        cache.release(driver.pipe, std::move(other));
        // Often the last reference of all threads, which is what sets the destroy against another
        // thread's lookup.
        cache.release(driver.pipe, std::move(held));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(differed);
  EXPECT_FALSE(found_dead);
  EXPECT_EQ(shaders_alive, 0);
}

std::atomic<int> states_alive = 0;

pipe_vertex_state* create_state(pipe_screen* screen, const pipe_vertex_buffer& buffer,
                                std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                uint32_t full_velem_mask) {
  ++states_alive;
  // Takes its own reference on the index buffer and copies the vertex buffer binding, so the state
  // does not depend on the caller's arguments after the call.
  auto* state = new pipe_vertex_state{.screen = screen,
                                      .indexbuf = ref(indexbuf),
                                      .vbuffer = buffer,
                                      .num_elements = unsigned(elements.size()),
                                      .full_velem_mask = full_velem_mask};
  // The span covers the caller's memory, so the elements are copied into the state's own array,
  // which must be large enough for them.
  std::ranges::copy(elements, state->elements);
  return state;
}

void destroy_state(pipe_screen*, pipe_vertex_state* state) {
  ASSERT_GT(states_alive--, 0) << "a vertex state destroyed twice";
  delete state;
}

// The screen whose vertex_state_destroy the last reference reaches, as a driver's would be: through the cache.
struct vertex_state_screen {
  // The destroy callback captures nothing and reaches this object through installed, so only one
  // such screen may exist at a time. The constructor also restarts the count of live states.
  vertex_state_screen() {
    states_alive = 0;
    installed = this;
    driver.screen.vertex_state_destroy = [](pipe_screen* screen, pipe_vertex_state* state) {
      // Runs before forget, while the cache has not yet been told of the dying state. That is the
      // window in which another lookup could meet it.
      if (installed->before_destroy) installed->before_destroy(state);
      installed->cache.forget(*screen, state);
    };
  }
  ~vertex_state_screen() { installed = nullptr; }

  // The one element is passed as a span over the caller's object, and the mask of 1 marks that
  // element.
  ref<pipe_vertex_state> get(const pipe_vertex_buffer& buffer, const pipe_vertex_element& element,
                             pipe_resource* indexbuf = nullptr) {
    return cache.get(driver.screen, buffer, {&element, 1}, indexbuf, 1);
  }

  static inline vertex_state_screen* installed = nullptr;
  mock_driver driver;
  // Declared after the driver, so the cache is destroyed first, while the screen still exists.
  vertex_state_cache cache{create_state, destroy_state};
  std::function<void(pipe_vertex_state*)> before_destroy;  // runs once the count is zero
};

TEST(vertex_state_cache, equal_inputs_share_a_state_and_any_difference_makes_another) {
  vertex_state_screen screen;
  pipe_resource buffer{}, indices{};
  const pipe_vertex_buffer binding = {.buffer_offset = 16, .buffer = {ref(&buffer)}};
  const pipe_vertex_element element = {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
  ref<pipe_vertex_state> base = screen.get(binding, element, &indices);
  ref<pipe_vertex_state> same = screen.get(binding, element, &indices);
  EXPECT_EQ(same, base);
  EXPECT_EQ(base->reference.count(), 2);

  // Builds the base element anew and changes one field, so each variant differs from it in that
  // field alone.
  auto changed = [](auto change) {
    pipe_vertex_element other = {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 8};
    change(other);
    return other;
  };
  const pipe_vertex_element variants[] = {
      changed([](auto& e) { e.src_offset = 0; }), changed([](auto& e) { e.src_format = PIPE_FORMAT_R32G32B32_FLOAT; }),
      changed([](auto& e) { e.src_stride = 12; }), changed([](auto& e) { e.instance_divisor = 1; })};
  // The state found for a variant is a temporary that dies with the statement, and so do the two
  // below. That is why only the base is left alive afterwards.
  for (const pipe_vertex_element& variant : variants) EXPECT_NE(screen.get(binding, variant, &indices), base);
  // The same buffer at offset 0 instead of 16 is another binding, and on the next line so is the
  // absence of an index buffer.
  EXPECT_NE(screen.get({.buffer_offset = 0, .buffer = {ref(&buffer)}}, element, &indices), base);
  EXPECT_NE(screen.get(binding, element), base);
  EXPECT_EQ(states_alive, 1);

  same = nullptr;
  EXPECT_EQ(states_alive, 1);  // still counted once
  base = nullptr;
  EXPECT_EQ(states_alive, 0);
}

// A lookup comes between the last release and the screen's destroy: the dying state is not handed out again, and
// its destroy leaves the new one cached.
TEST(vertex_state_cache, a_state_whose_last_reference_went_is_not_found_again) {
  vertex_state_screen screen;
  pipe_resource buffer{};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  ref<pipe_vertex_state> fresh;
  bool looked_up = false;
  screen.before_destroy = [&](pipe_vertex_state* dying) {
    // The first call marks the lookup as done and goes on. Without this return, destroying the
    // fresh state would look up yet another one from inside its own destroy.
    if (std::exchange(looked_up, true)) return;  // the new state's own destroy
    fresh = screen.get({.buffer = {ref(&buffer)}}, element);
    EXPECT_NE(fresh, dying);
    EXPECT_EQ(fresh->reference.count(), 1);
  };
  // Clears the temporary reference, which is the only one, so the destroy and the lookup inside it
  // both run within this statement.
  screen.get({.buffer = {ref(&buffer)}}, element) = nullptr;
  ASSERT_TRUE(fresh);
  // The dying state is gone and the one made during its destroy remains.
  EXPECT_EQ(states_alive, 1);
  // Both states have the same key, so forgetting the old one by key alone would have removed the
  // new one's entry, and this lookup would make a third.
  EXPECT_EQ(screen.get({.buffer = {ref(&buffer)}}, element), fresh);
  fresh = nullptr;
  EXPECT_EQ(states_alive, 0);
}

// Releases and lookups on several threads: every state found is alive, and each is destroyed once.
TEST(vertex_state_cache, a_release_that_races_a_lookup_destroys_once) {
  vertex_state_screen screen;
  pipe_resource buffer{};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  std::vector<std::thread> threads;
  std::atomic<bool> found_dead = false;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // The reference goes out of scope at the end of each iteration, so the release runs
        // through vertex_state_destroy and forget while other threads look up the same key.
        const ref<pipe_vertex_state> state = screen.get({.buffer = {ref(&buffer)}}, element);
        if (state->reference.count() <= 0) found_dead = true;
      }
    });
  // The threads use the screen and the buffer by reference, so they must end before either goes
  // out of scope and before the counts are read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(found_dead);
  EXPECT_EQ(states_alive, 0);
}

// The buffers that a state names live as long as the state.
TEST(vertex_state_cache, a_state_holds_its_buffers) {
  mock_driver driver;
  const pipe_resource templat = {
      .target = PIPE_BUFFER, .format = PIPE_FORMAT_R8_UNORM, .width0 = 64, .height0 = 1, .depth0 = 1, .array_size = 1};
  const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(driver.screen.resource_create(&driver.screen, templat));
  const ref<pipe_resource> indices = ref<pipe_resource>::adopt(driver.screen.resource_create(&driver.screen, templat));
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  // Made without a cache, so that the counts below show only what vertex_state_init itself takes.
  auto state = std::make_unique<pipe_vertex_state>();
  vertex_state_init(driver.screen, {.buffer = {buffer}}, {&element, 1}, indices.get(), 1, *state);
  EXPECT_EQ(state->indexbuf, indices);
  EXPECT_EQ(state->vbuffer.buffer.resource, buffer);
  // One reference is the test's and one the state's. The binding passed to the call was a
  // temporary, and its reference went with it.
  EXPECT_EQ(buffer->reference.count(), 2);
  EXPECT_EQ(indices->reference.count(), 2);
  // Deleting the state gives back both references, and the buffers live on through the test's own.
  state.reset();
  EXPECT_EQ(buffer->reference.count(), 1);
  EXPECT_EQ(indices->reference.count(), 1);
}

}  // namespace
}  // namespace brelind
