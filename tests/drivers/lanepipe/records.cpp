// The records through which generated code reaches what is bound, against the resources that they describe.

#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/lanepipe.h"
#include "drivers/lanepipe/resource/resource.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Constants are counted in whole 32-bit words, rounded up, and a range shorter than one word reads as zeros. Storage
// buffers are counted in bytes. Both are cut to the end of the buffer.
TEST(records, buffer_ranges_are_cut_to_the_buffer_and_counted_in_their_units) {
  const driver_rig rig(lanepipe_create_screen);
  const ref<pipe_resource> buffer = rig.buffer(100);
  const uint8_t* data = lanepipe_resource_of(buffer.get()).data;
  const uint8_t user[16] = {};
  const struct {
    const char* name;
    pipe_constant_buffer binding;
    const void* data;  // null: the zeros that stand in
    uint32_t words;
  } constant_cases[] = {
      {"6 user bytes", {.buffer_size = 6, .user_buffer = user}, user, 2},
      {"3 user bytes", {.buffer_size = 3, .user_buffer = user}, nullptr, 0},
      {"user bytes at an offset", {.buffer_offset = 4, .buffer_size = 8, .user_buffer = user}, user + 4, 2},
      {"inside the buffer", {.buffer = buffer, .buffer_offset = 16, .buffer_size = 40}, data + 16, 10},
      {"over the end of the buffer", {.buffer = buffer, .buffer_offset = 90, .buffer_size = 64}, data + 90, 3},
      {"past the end of the buffer", {.buffer = buffer, .buffer_offset = 100, .buffer_size = 16}, nullptr, 0},
      {"nothing bound", {}, nullptr, 0},
  };
  for (const auto& c : constant_cases) {
    SCOPED_TRACE(c.name);
    const brelvm_jit_buffer record = lp_jit_buffer_from_pipe_const(c.binding);
    EXPECT_EQ(record.num_elements, c.words);
    if (c.data) {
      EXPECT_EQ(record.data, c.data);
    } else {
      ASSERT_TRUE(record.data);  // generated code may always read one vector
      EXPECT_EQ(std::memcmp(record.data, std::array<uint8_t, 16>{}.data(), 16), 0);
    }
  }

  const brelvm_jit_buffer storage = lp_jit_buffer_from_pipe({buffer, 16, 1000});
  EXPECT_EQ(storage.data, data + 16);
  EXPECT_EQ(storage.num_elements, 84u);
  EXPECT_EQ(lp_jit_buffer_from_pipe({}).num_elements, 0u);
}

TEST(records, samplers_keep_the_order_of_levels_then_border) {
  const pipe_sampler_state state = {.lod_bias = 0.5f, .min_lod = 1, .max_lod = 7, .border_color = {.f = {1, 2, 3, 4}}};
  const brelvm_jit_sampler record = lp_jit_sampler_from_pipe(state);
  EXPECT_EQ(std::to_array({record.min_lod, record.max_lod, record.lod_bias}), std::to_array({1.0f, 7.0f, 0.5f}));
  EXPECT_EQ(std::to_array(record.border_color), std::to_array({1.0f, 2.0f, 3.0f, 4.0f}));
}

// A view of some layers and levels starts each of its levels at its first layer; an image view is one level of it.
TEST(records, views_start_at_their_first_layer_and_level) {
  const driver_rig rig(lanepipe_create_screen);
  const ref<pipe_resource> array = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16, 4, 3);
  const lanepipe_resource& stored = lanepipe_resource_of(array.get());

  pipe_sampler_view view = {};
  view.format = array->format;
  view.target = PIPE_TEXTURE_2D_ARRAY;
  view.texture = array;
  view.u.tex = {.first_layer = 2, .last_layer = 3, .first_level = 1, .last_level = 2};
  const brelvm_jit_texture texture = lp_jit_texture_from_view(&view);
  EXPECT_EQ(texture.base, stored.data);
  EXPECT_EQ(texture.width, 16u);
  EXPECT_EQ(texture.depth, 2u);
  EXPECT_EQ(texture.first_level, 1u);
  EXPECT_EQ(texture.last_level, 2u);
  for (unsigned level = 1; level <= 2; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(texture.row_stride[level], stored.row_stride[level]);
    EXPECT_EQ(texture.img_stride[level], stored.img_stride[level]);
    EXPECT_EQ(texture.mip_offsets[level], stored.mip_offsets[level] + 2 * stored.img_stride[level]);
  }

  pipe_image_view image = {.resource = array, .format = array->format};
  image.u.tex = {.first_layer = 1, .last_layer = 2, .level = 1};
  const brelvm_jit_image level = lp_jit_image_from_pipe(image);
  EXPECT_EQ(level.base, stored.data + stored.mip_offsets[1] + stored.img_stride[1]);
  EXPECT_EQ(std::to_array<unsigned>({level.width, level.height, level.depth}), std::to_array<unsigned>({8, 8, 2}));
  EXPECT_EQ(level.row_stride, stored.row_stride[1]);
  EXPECT_EQ(level.img_stride, stored.img_stride[1]);
  EXPECT_EQ(level.num_samples, 1u);

  // A level or layer that the texture lacks reads as nothing.
  for (const auto range : {decltype(image.u.tex){.first_layer = 0, .last_layer = 0, .level = 3},
                           decltype(image.u.tex){.first_layer = 4, .last_layer = 5, .level = 0}}) {
    image.u.tex = range;
    const brelvm_jit_image missing = lp_jit_image_from_pipe(image);
    EXPECT_TRUE(missing.base);
    EXPECT_EQ(missing.width, 0u);
  }
}

}  // namespace
}  // namespace brelind
