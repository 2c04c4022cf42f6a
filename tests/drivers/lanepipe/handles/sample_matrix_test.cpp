// The records, tables and run-time cache behind lanepipe's handles, as the context's operations leave them.
#include <gtest/gtest.h>

#include "compiler/nir/core/builder.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/lanepipe.h"
#include "pipe/brelvm/shader/handle_uses.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/interface/fence.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// The two states differ in wrapping and filtering, so the matrix has to keep them as separate
// samplers.
const pipe_sampler_state nearest = {.wrap_s = PIPE_TEX_WRAP_CLAMP_TO_EDGE, .wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE};
const pipe_sampler_state linear = {.wrap_s = PIPE_TEX_WRAP_REPEAT,
                                   .wrap_t = PIPE_TEX_WRAP_REPEAT,
                                   .min_img_filter = PIPE_TEX_FILTER_LINEAR,
                                   .mag_img_filter = PIPE_TEX_FILTER_LINEAR};

// Gives each test a fresh context, with its sample matrix open to inspection. A handle is the
// address of its lp_handle_rec as an integer, so the tests cast it back to read the descriptor
// and, through descriptor.functions, the lp_texture_fn_table that handles of like textures share.
class sample_matrix : public testing::Test {
 protected:
  lanepipe_context_state& context() const { return lanepipe_context_of(rig.pipe); }
  lp_sample_fn_matrix& matrix() const { return context().sample_matrix; }

  // The view spans every layer of the texture. The driver returns it with a reference already
  // counted, which adopt takes over without adding another.
  ref<pipe_sampler_view> view_of(pipe_resource& texture) const {
    const pipe_sampler_view templ = {.format = texture.format,
                                     .target = texture.target,
                                     .swizzle_r = FORMAT_SWIZZLE_X,
                                     .swizzle_g = FORMAT_SWIZZLE_Y,
                                     .swizzle_b = FORMAT_SWIZZLE_Z,
                                     .swizzle_a = FORMAT_SWIZZLE_W,
                                     .u = {.tex = {.last_layer = uint16_t(texture.array_size - 1)}}};
    return ref<pipe_sampler_view>::adopt(rig.pipe->create_sampler_view(rig.pipe, &texture, templ));
  }

  // The view is released as soon as the handle is made, so the handle cannot count on the caller
  // to keep it. The record returned stays valid until TearDown deletes the handle.
  const lp_handle_rec& texture_handle(pipe_resource& texture, const pipe_sampler_state& sampler) {
    const uint64_t handle = rig.pipe->create_texture_handle(rig.pipe, view_of(texture).get(), sampler);
    handles.push_back(handle);
    return *reinterpret_cast<const lp_handle_rec*>(uintptr_t(handle));
  }

  // Registers what a fragment shader that samples through a handle asks for.
  sample_key register_sampling(nir_texop op) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &brelvm_nir_options());
    nir_def* handle = b.imm_int(0, 64);
    // Texel fetches take integer coordinates and an explicit level; sampling takes floating-point
    // coordinates.
    nir_def* coord = op == nir_texop_txf ? b.imm_ivec({0, 0}) : b.imm_fvec({0.5, 0.5});
    std::vector<nir_tex_operand> srcs = {{nir_tex_src_coord, coord}, {nir_tex_src_texture_handle, handle}};
    if (op == nir_texop_txf) srcs.push_back({nir_tex_src_lod, b.imm_int(0)});
    nir_def* texel = b.tex({.op = op, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32}, srcs);
    b.store_output(texel, b.imm_int(0), {.io_semantics = {.location = 4}});
    const tree_ptr<nir_shader> shader(b.shader);
    lp_register_shader_sample_functions(matrix(), PIPE_SHADER_IR_NIR, shader.get());
    // There is just one texture instruction, so the loop returns on its first pass.
    for (const nir_tex_instr& tex : nir_entrypoint_impl(shader.get())->each<nir_tex_instr>())
      return brelvm_tex_sample_key(tex);
    return {};
  }

  // Runs before the members are destroyed, while the context that owns the handles still exists.
  void TearDown() override {
    for (const uint64_t handle : handles) rig.pipe->delete_texture_handle(rig.pipe, handle);
  }

  // Declared ahead of the rig so that the types are there before the screen is created and outlast
  // its destruction.
  const glsl_type_cache_reference types;
  driver_rig rig{lanepipe_create_screen};
  std::vector<uint64_t> handles;
};

// The function table depends on the format but not on the size, which each handle's own descriptor
// carries. Three handles therefore make two records, and their equal sampler states make one
// sampler.
TEST_F(sample_matrix, textures_that_differ_only_in_their_sizes_share_a_record) {
  const ref<pipe_resource> square = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 4, 4);
  const ref<pipe_resource> odd = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 3, 5);
  const ref<pipe_resource> other = rig.texture(PIPE_FORMAT_R32_FLOAT, 4, 4);
  const lp_handle_rec& a = texture_handle(*square, nearest);
  const lp_handle_rec& b = texture_handle(*odd, nearest);
  const lp_handle_rec& c = texture_handle(*other, nearest);
  EXPECT_EQ(a.descriptor.functions, b.descriptor.functions);
  EXPECT_NE(a.descriptor.functions, c.descriptor.functions);
  EXPECT_EQ(matrix().records.size(), 2u);
  EXPECT_EQ(matrix().samplers.size(), 1u);
  EXPECT_EQ(a.descriptor.texture.width, 4u);
  EXPECT_EQ(b.descriptor.texture.width, 3u);
  // The count is kept per resource: only one of the three handles refers to this texture.
  EXPECT_EQ(lanepipe_resource_of(square.get()).handles, 1u);
}

TEST_F(sample_matrix, a_handle_without_a_view_has_no_record) {
  const uint64_t handle = rig.pipe->create_texture_handle(rig.pipe, nullptr, linear);
  handles.push_back(handle);
  const auto& record = *reinterpret_cast<const lp_handle_rec*>(uintptr_t(handle));
  EXPECT_EQ(record.descriptor.functions, nullptr);
  EXPECT_TRUE(matrix().records.empty());
  EXPECT_EQ(record.descriptor.texture.sampler_index, 0u);
}

TEST_F(sample_matrix, an_image_handle_of_one_layer_of_an_array_is_two_dimensional) {
  const ref<pipe_resource> array = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 4, 4, 3);
  // Layers 1 to 1 are a single layer and become a plain 2D target, while 0 to 2 stay an array.
  for (const auto [first, last, target] : {std::tuple{1, 1, PIPE_TEXTURE_2D}, {0, 2, PIPE_TEXTURE_2D_ARRAY}}) {
    const pipe_image_view view = {.resource = array,
                                  .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                  .access = PIPE_IMAGE_ACCESS_READ_WRITE,
                                  .u = {.tex = {.first_layer = uint16_t(first), .last_layer = uint16_t(last)}}};
    const uint64_t handle = rig.pipe->create_image_handle(rig.pipe, view);
    const auto& record = *reinterpret_cast<const lp_handle_rec*>(uintptr_t(handle));
    const auto* table = reinterpret_cast<const lp_texture_fn_table*>(record.descriptor.functions);
    EXPECT_EQ(table->state.target, target) << first << "-" << last;
    EXPECT_TRUE(table->storage);
    EXPECT_FALSE(table->sampled);
    // Image handles have a delete call of their own, so this one is not put in the list that
    // TearDown deletes as texture handles.
    rig.pipe->delete_image_handle(rig.pipe, handle);
  }
  // Each deletion gives back the handle's count on the resource.
  EXPECT_EQ(lanepipe_resource_of(array.get()).handles, 0u);
}

TEST_F(sample_matrix, keys_and_samplers_that_come_later_reach_every_record) {
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 4, 4);
  const lp_handle_rec& first = texture_handle(*texture, nearest);
  const auto& record = *reinterpret_cast<const lp_texture_fn_table*>(first.descriptor.functions);
  // The record already exists here, so registering has to add the new keys to it as well as to the
  // matrix.
  const unsigned sample = register_sampling(nir_texop_tex).word(), fetch = register_sampling(nir_texop_txf).word();
  ASSERT_EQ(record.rows.size(), 1u);
  EXPECT_NE(matrix().trampolines[sample], nullptr);
  // Nothing has been compiled for this key yet, so the sampler's row points to the key's shared
  // trampoline.
  EXPECT_EQ((*record.rows[0])[sample], matrix().trampolines[sample]);
  // Fetches have a table per record instead of one per sampler state, and it is filled at
  // registration.
  EXPECT_NE(record.fetch[fetch], nullptr);
  EXPECT_EQ((*record.rows[0])[fetch], nullptr) << "fetches need no sampler";

  // A new sampler state gives every record a table of its own for it, with the trampolines of every key known.
  const lp_handle_rec& second = texture_handle(*texture, linear);
  EXPECT_EQ(second.descriptor.texture.sampler_index, 1u);
  ASSERT_EQ(record.rows.size(), 2u);
  EXPECT_NE(record.rows[0], record.rows[1]);
  EXPECT_EQ((*record.rows[1])[sample], matrix().trampolines[sample]);
  EXPECT_EQ(record.functions.sampler_count, 2u);
  // The descriptor side reads the rows through this address, so it has to follow the rows when a
  // sampler is added.
  EXPECT_EQ(reinterpret_cast<lp_sample_fn_array* const*>(record.functions.sample_functions)[1], record.rows[1]);
  EXPECT_EQ(texture_handle(*texture, nearest).descriptor.texture.sampler_index, 0u) << "an equal state is found";
}

TEST_F(sample_matrix, functions_compiled_at_run_time_are_published_only_at_a_flush_with_a_fence) {
  const ref<pipe_resource> texture = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 4, 4);
  // Here the key comes before the handle, the reverse of the test above: a new record starts with
  // trampolines for the keys already known.
  const unsigned key = register_sampling(nir_texop_tex).word();
  const lp_handle_rec& handle = texture_handle(*texture, linear);
  // The handle gives a read-only view of the record, but lookup takes one it may change.
  auto* record =
      const_cast<lp_texture_fn_table*>(reinterpret_cast<const lp_texture_fn_table*>(handle.descriptor.functions));
  const uint32_t row = handle.descriptor.texture.sampler_index;

  // As a trampoline asks, twice: the second finds the first's function.
  void* function = matrix().lookup(&matrix(), record, &handle.descriptor, key);
  // The function goes into the run-time cache, not into the record's row, so the second lookup
  // returns the same pointer and the cache holds one entry.
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(matrix().lookup(&matrix(), record, &handle.descriptor, key), function);
  EXPECT_EQ(matrix().cache.load()->size(), 1u);

  // Without a fence the flush publishes nothing: the cache keeps its entry and the row still leads
  // to the trampoline.
  rig.pipe->flush(rig.pipe, nullptr, 0);
  EXPECT_EQ(matrix().cache.load()->size(), 1u);
  EXPECT_EQ((*record->rows[row])[key], matrix().trampolines[key]);

  // With a fence the cached function replaces the trampoline in its row, and an empty cache takes
  // the old one's place.
  pipe_fence fence(rig.screen);
  rig.pipe->flush(rig.pipe, fence.receive(), 0);
  EXPECT_TRUE(matrix().cache.load()->empty());
  EXPECT_EQ((*record->rows[row])[key], function);
  // The list counts the table in use too, so one entry means that the replaced table is gone.
  EXPECT_EQ(matrix().retired.size(), 1u) << "only the current, empty table";
}

TEST_F(sample_matrix, shaders_that_name_no_handle_register_nothing) {
  // The shader pointer is null, so this kind of shader has to be turned away before it is read.
  lp_register_shader_sample_functions(matrix(), PIPE_SHADER_IR_TGSI, nullptr);
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_FRAGMENT, &brelvm_nir_options());
  // This instruction has a coordinate but no handle source, unlike those register_sampling builds,
  // so it must leave no key behind.
  b.tex({.op = nir_texop_tex, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_float32},
        {{nir_tex_src_coord, b.imm_fvec({0.5, 0.5})}});
  const tree_ptr<nir_shader> bound(b.shader);
  lp_register_shader_sample_functions(matrix(), PIPE_SHADER_IR_NIR, bound.get());
  // Registered sampling keys would leave a nonzero word here, and image operations would do so in
  // image_ops.
  for (const std::atomic<uint64_t>& word : matrix().sample_keys) EXPECT_EQ(word.load(), 0u);
  EXPECT_EQ(matrix().image_ops.load(), 0u);
}

}  // namespace
}  // namespace brelind
