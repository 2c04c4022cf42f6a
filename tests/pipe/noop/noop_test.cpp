/*
 * Checks the screen that noop_screen_create puts in front of a driver's screen when BRELIND_NOOP
 * asks for it. The tests wrap either small_screen, which has hardly any operations, or a whole
 * spanpipe, and then use the result as a state tracker would: screen, context, objects, and
 * destruction in the opposite order. The outer screen owns the wrapped one, so destroying it must
 * set the flag that small_screen was given. References to fences and resources have to be dropped
 * before the screen goes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/fence.h"
#include "pipe/noop/noop.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// A screen with few operations, which notes its destruction.
struct small_screen : pipe_screen {
  // Points at a local of the test, so that local must outlive the screen: destroy writes through
  // it.
  bool* destroyed;

  explicit small_screen(bool* destroyed) : destroyed(destroyed) {
    destroy = [](pipe_screen* screen) {
      // Taking the screen into a unique_ptr deletes it when the lambda returns, after the flag has
      // been written through it.
      const std::unique_ptr<small_screen> owned(static_cast<small_screen*>(screen));
      *owned->destroyed = true;
    };
    // The forwarding test looks for this 7: the outer screen can only give it by asking this one.
    get_shader_param = [](pipe_screen*, gl_shader_stage, pipe_shader_cap) { return 7; };
    caps.max_texture_2d_size = 4096;
  }
};

// The switch is read from the process environment, so each test sets it before it creates a screen
// and removes it again for the tests that follow in the same process.
class noop_driver : public testing::Test {
 protected:
  void SetUp() override { setenv("BRELIND_NOOP", "1", 1); }
  void TearDown() override { unsetenv("BRELIND_NOOP"); }
};

// The rows change the variable within one process, so the switch has to be read at each
// noop_screen_create. An answer kept from the first row, which is unset, would fail the row with
// "1".
TEST(noop_switch, wraps_only_when_asked) {
  struct row {
    const char* value;
    bool wraps;
  };
  for (const row& row :
       {row{nullptr, false}, row{"0", false}, row{"false", false}, row{"1", true}, row{"true", true}}) {
    // A null value stands for an unset variable, which is a different case from one set to "0".
    if (row.value)
      setenv("BRELIND_NOOP", row.value, 1);
    else
      unsetenv("BRELIND_NOOP");
    bool destroyed = false;
    pipe_screen* wrapped = new small_screen(&destroyed);
    pipe_screen* screen = noop_screen_create(wrapped);
    // Without the switch the very pointer that went in comes back, so comparing the pointers tells
    // whether a wrapper was made.
    EXPECT_EQ(screen != wrapped, row.wraps) << (row.value ? row.value : "unset");
    if (row.wraps) EXPECT_STREQ(screen->get_name(screen), "NOOP");
    // Whichever screen came back, destroying it must end the small_screen: directly when it was
    // not wrapped, through the wrapper when it was.
    screen->destroy(screen);
    EXPECT_TRUE(destroyed);
  }
  unsetenv("BRELIND_NOOP");
}

TEST_F(noop_driver, forwards_only_what_the_wrapped_screen_has) {
  bool destroyed = false;
  pipe_screen* screen = noop_screen_create(new small_screen(&destroyed));
  EXPECT_EQ(screen->get_shader_param(screen, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_INPUTS), 7);
  // Operations that small_screen leaves null must stay null in the wrapper too, since callers test
  // the pointer to learn what a driver offers.
  EXPECT_EQ(screen->get_compute_param, nullptr);
  EXPECT_EQ(screen->is_format_supported, nullptr);
  EXPECT_EQ(screen->caps.max_texture_2d_size, 4096u);
  // small_screen has no get_vendor, so this answer is the wrapper's own.
  EXPECT_STREQ(screen->get_vendor(screen), "Vorl");
  screen->destroy(screen);
}

// Mapping writes the whole box through the strides that the map reports; under the address sanitizer an undersized
// block fails.
TEST_F(noop_driver, resources_hold_every_level_layer_and_sample) {
  bool destroyed = false;
  pipe_screen* screen = noop_screen_create(new small_screen(&destroyed));
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  struct row {
    pipe_texture_target target;
    uint16_t depth, layers;
    uint8_t levels, samples;
  };
  // The columns are target, depth, layers, levels and samples. Each row makes the storage grow in
  // another way, and the last combines six cube faces with five levels.
  const row rows[] = {
      {PIPE_TEXTURE_2D, 1, 1, 1, 0},  {PIPE_TEXTURE_2D_ARRAY, 1, 6, 1, 0}, {PIPE_TEXTURE_2D, 1, 1, 5, 0},
      {PIPE_TEXTURE_3D, 16, 1, 5, 0}, {PIPE_TEXTURE_2D, 1, 1, 1, 4},       {PIPE_TEXTURE_CUBE, 1, 6, 5, 0},
  };
  for (const row& row : rows) {
    pipe_resource templ{};
    templ.target = row.target;
    templ.format = PIPE_FORMAT_R8G8B8A8_UNORM;
    templ.width0 = templ.height0 = 16;
    templ.depth0 = row.depth;
    templ.array_size = row.layers;
    // last_level is an index, so five levels give 4, and the smallest level is 16 >> 4 = 1 texel
    // wide.
    templ.last_level = row.levels - 1;
    templ.nr_samples = row.samples;
    const ref<pipe_resource> resource = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
    ASSERT_NE(resource, nullptr);
    for (unsigned level = 0; level <= templ.last_level; ++level) {
      // Only a 3D texture gets thinner with each level: its 16 slices are 4 at level 2. Array
      // layers and cube faces keep their number at every level.
      const int size = 16 >> level, layers = row.target == PIPE_TEXTURE_3D ? size : row.layers;
      pipe_transfer* transfer = nullptr;
      auto* bytes = static_cast<std::byte*>(pipe->texture_map(pipe, resource.get(), level, PIPE_MAP_WRITE,
                                                              box_3d(0, 0, 0, size, size, layers), &transfer));
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(transfer->stride, 4u * size);
      // A layer may be padded beyond its rows but never be shorter than them, so only a lower
      // bound is checked.
      EXPECT_GE(transfer->layer_stride, uint64_t(transfer->stride) * size);
      for (int layer = 0; layer < layers; ++layer)
        for (int y = 0; y < size; ++y)
          std::memset(bytes + layer * transfer->layer_stride + y * transfer->stride, 1, 4 * size);
      pipe->texture_unmap(pipe, transfer);
    }
  }
  pipe->destroy(pipe);
  screen->destroy(screen);
}

TEST_F(noop_driver, fences_queries_and_threaded_contexts) {
  bool destroyed = false;
  pipe_screen* screen = noop_screen_create(new small_screen(&destroyed));
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  pipe_fence fence(screen);
  pipe->flush(pipe, fence.receive(), 0);
  ASSERT_TRUE(fence);
  // The copy keeps the first flush's fence referenced while the second flush writes a new one into
  // the same variable.
  pipe_fence kept = fence;
  pipe->flush(pipe, fence.receive(), 0);
  EXPECT_TRUE(fence);
  EXPECT_TRUE(screen->fence_finish(screen, pipe, fence.get(), 0));
  fence.reset();
  kept.reset();  // before the screen that counts them

  for (pipe_query_type type : {PIPE_QUERY_OCCLUSION_COUNTER, PIPE_QUERY_TIMESTAMP, PIPE_QUERY_PIPELINE_STATISTICS}) {
    query_object* query = pipe->create_query(pipe, type, 0);
    query_result result;
    // Filling the result with ones first means that the zero checked below must have been written
    // by get_query_result.
    std::memset(&result, 0xff, sizeof result);
    EXPECT_TRUE(pipe->begin_query(pipe, query));
    EXPECT_TRUE(pipe->end_query(pipe, query));
    EXPECT_TRUE(pipe->get_query_result(pipe, query, true, &result));
    EXPECT_EQ(result.u64, 0u);
    pipe->destroy_query(pipe, query);
  }
  pipe->destroy(pipe);
  EXPECT_EQ(screen->num_contexts, 0);

  // small_screen cannot create contexts at all, so the threaded wrapper here comes from the noop
  // screen alone.
  pipe_context* threaded = screen->context_create(screen, nullptr, PIPE_CONTEXT_PREFER_THREADED);
  EXPECT_TRUE(tc_is_wrapper(threaded));
  threaded->destroy(threaded);
  screen->destroy(screen);
  EXPECT_TRUE(destroyed);
}

// A vertex state holds its buffers until it is destroyed, and draws from it reach nothing.
TEST_F(noop_driver, vertex_states_hold_their_buffers) {
  bool destroyed = false;
  pipe_screen* screen = noop_screen_create(new small_screen(&destroyed));
  ASSERT_TRUE(screen->create_vertex_state && screen->vertex_state_destroy);
  const pipe_resource templ = {
      .target = PIPE_BUFFER, .format = PIPE_FORMAT_R8_UNORM, .width0 = 64, .height0 = 1, .depth0 = 1, .array_size = 1};
  auto vertices = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  auto indices = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  ASSERT_TRUE(vertices && indices);
  // Copying the ref into the binding takes a second reference to the vertex buffer.
  pipe_vertex_buffer buffer = {.buffer = {.resource = vertices}};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32G32B32A32_FLOAT, .src_stride = 16};
  ref<pipe_vertex_state> state = screen->create_vertex_state(screen, buffer, {&element, 1}, indices.get(), 1);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->num_elements, 1u);
  EXPECT_EQ(state->vbuffer.buffer.resource, vertices);
  EXPECT_EQ(state->indexbuf, indices);
  EXPECT_EQ(vertices->reference.count(), 3);  // ours, the binding's and the state's
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  pipe->draw_vertex_state(pipe, state.get(), 1, {}, {});
  pipe->destroy(pipe);
  state.reset();
  // Dropping the state gives back one reference to each buffer: vertices go from 3 to 2, indices
  // from 2 to 1.
  EXPECT_EQ(vertices->reference.count(), 2);
  EXPECT_EQ(indices->reference.count(), 1);
  buffer = {};  // the binding's reference, like ours, goes before the screen
  vertices.reset();
  indices.reset();
  screen->destroy(screen);
  EXPECT_TRUE(destroyed);
}

// Each state object and shader is one of its own until it is deleted; the stages that it does not take stay absent.
TEST_F(noop_driver, makes_an_object_of_its_own_for_each_state_and_shader) {
  bool destroyed = false;
  pipe_screen* screen = noop_screen_create(new small_screen(&destroyed));
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  // Both templates are equal, so different handles show that states are not shared by their
  // contents.
  const blend_handle first = pipe->create_blend_state(pipe, {}), second = pipe->create_blend_state(pipe, {});
  EXPECT_TRUE(first && second);
  EXPECT_NE(first, second);
  pipe->bind_blend_state(pipe, first);
  // Binding null takes the first state out of use before it is deleted.
  pipe->bind_blend_state(pipe, nullptr);
  pipe->delete_blend_state(pipe, first);
  pipe->delete_blend_state(pipe, second);

  const gs_handle geometry = pipe->create_gs_state(pipe, {.type = PIPE_SHADER_IR_TGSI});
  const compute_handle compute = pipe->create_compute_state(pipe, {.ir_type = PIPE_SHADER_IR_TGSI});
  EXPECT_TRUE(geometry && compute);
  pipe->delete_gs_state(pipe, geometry);
  pipe->delete_compute_state(pipe, compute);
  EXPECT_FALSE(pipe->create_ms_state || pipe->delete_ms_state || pipe->create_ts_state);
  pipe->destroy(pipe);
  screen->destroy(screen);
}

pipe_screen* noop_spanpipe(soft_winsys& winsys) { return noop_screen_create(spanpipe_create_screen(winsys)); }

// The whole of a draw's setup, with its references handed over and its shaders' NIR, must come back out; the leak
// sanitizer says whether it did.
TEST_F(noop_driver, draws_through_the_state_trackers_path) {
  driver_rig rig(noop_spanpipe);
  EXPECT_STREQ(rig.screen->get_name(rig.screen), "NOOP");
  const rig_vertex triangle[] = {
      {{0, 0, 0, 1}, {1, 0, 0, 1}}, {{16, 0, 0, 1}, {1, 0, 0, 1}}, {{0, 16, 0, 1}, {1, 0, 0, 1}}};
  rig.fill({0, 0, 1, 1});
  rig.draw(VORL_PRIM_TRIANGLES, triangle);
  const uint16_t indices[] = {0, 1, 2};
  rig.draw_indexed(VORL_PRIM_TRIANGLES, triangle, indices);
  ref<pipe_resource> mipmapped = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8, 3, 4);
  std::vector<uint32_t> texels(8 * 8 * 3, 0x01020304);
  rig.write(*mipmapped, texels.data());
  // Nothing is drawn, so only the amount read is checked, not the colours.
  EXPECT_EQ(rig.read(*rig.color).size(), 16u * 16u);
}

}  // namespace
}  // namespace brelind
