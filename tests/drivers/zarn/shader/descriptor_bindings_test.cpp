// Descriptor sets and bindings by stage, class and GL index, and the binding tables that the program's layouts
// are built from.
#include <gtest/gtest.h>

#include <set>

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/shader/shader.h"

namespace brelind {
namespace {

// Each test fills an empty shader of one stage with add(), calls assign() once after the last
// variable, then reads the results from the variables and from zs. Members are constructed in
// declaration order: options comes before b because the builder is given its address, and types
// comes first so that it outlives the rest.
struct binding_fixture {
  explicit binding_fixture(gl_shader_stage stage, bool compact = false)
      : b(nir_builder_init_simple_shader(stage, &options)) {
    screen = std::make_unique<zarn_screen>();
    screen->compact_descriptors = compact;
    // The six values all differ, so a set number expected in a test points to one entry. The tests
    // below find 0 on the default uniform block, 1 on other uniform buffers, 3 on storage buffers
    // and 5 on the bindless arrays.
    const uint8_t sets[ZARN_DESCRIPTOR_ALL_TYPES] = {1, 2, 3, 4, 0, 5};
    std::copy(std::begin(sets), std::end(sets), screen->desc_set_id);
  }
  // The body runs before the members are destroyed, so the shader is freed while the types and
  // options it was built with still exist.
  ~binding_fixture() { tree_free(b.shader); }

  // The binding given here is the GL index, which assign() replaces with the Vulkan binding. For
  // buffers it is driver_location that tells the default block (0) from the others.
  nir_variable* add(nir_variable_mode mode, const glsl_type* type, unsigned binding, unsigned driver_location = 0) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, "v");
    var->data.binding = binding;
    var->data.driver_location = driver_location;
    return var;
  }
  void assign() { zarn_assign_descriptor_bindings(zs, *b.shader, *screen); }

  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  nir_builder b;
  std::unique_ptr<zarn_screen> screen;
  zarn_shader zs;
};

const glsl_type* sampler2d() { return glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT); }
const glsl_type* image2d() { return glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT); }
// Four uints at a stride of 4 bytes from offset 0, so 16 bytes in the std430 packing.
const glsl_type* block() {
  const glsl_field_record fields[] = {{.type = glsl_array_type_get(glsl_uint_type, 4, 4), .name = "w", .offset = 0}};
  return glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD430, false, "b");
}

// A uniform buffer at driver location 0 is the default block: it goes to set 0 and sets
// has_uniforms, but takes no entry in the table. The array of three blocks at location 1 takes a
// single entry, with resource index 1 and array size 3.
TEST(descriptor_bindings, uniform_buffers) {
  binding_fixture f(VORL_SHADER_VERTEX);
  nir_variable* defaults = f.add(nir_var_mem_ubo, block(), 0, 0);
  nir_variable* merged = f.add(nir_var_mem_ubo, glsl_array_type_get(block(), 3), 0, 1);
  f.assign();
  EXPECT_EQ(defaults->data.descriptor_set, 0u);
  EXPECT_EQ(defaults->data.binding, 0u);
  EXPECT_TRUE(f.zs.has_uniforms);
  EXPECT_EQ(merged->data.descriptor_set, 1u);
  EXPECT_EQ(merged->data.binding, 1u);
  ASSERT_EQ(f.zs.num_bindings[ZARN_DESCRIPTOR_TYPE_UBO], 1u);
  // The assertion above ends the test when there is no entry, so this reference is to a filled
  // one.
  const zarn_shader_binding& entry = f.zs.bindings[ZARN_DESCRIPTOR_TYPE_UBO][0];
  EXPECT_EQ(entry.resource_index, 1);
  EXPECT_EQ(entry.vk_binding, 1);
  EXPECT_EQ(entry.descriptor_type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  EXPECT_EQ(entry.array_size, 3);
}

// Both variables view the same buffer, so they must get the same binding and add one entry between
// them, not two. The binding is 4 in the fragment stage, after one for each of the four stages
// before it.
TEST(descriptor_bindings, storage_buffers_share_one_entry) {
  binding_fixture f(VORL_SHADER_FRAGMENT);
  nir_variable* first = f.add(nir_var_mem_ssbo, block(), 0, 0);
  nir_variable* second = f.add(nir_var_mem_ssbo, block(), 0, 0);
  f.assign();
  EXPECT_EQ(first->data.binding, 4u);
  EXPECT_EQ(second->data.binding, 4u);
  EXPECT_EQ(first->data.descriptor_set, 3u);
  EXPECT_EQ(f.zs.num_bindings[ZARN_DESCRIPTOR_TYPE_SSBO], 1u);
}

// One row of the table: the stage, screen mode and GL unit going in, and the Vulkan binding and
// descriptor type expected out.
struct sampler_case {
  gl_shader_stage stage;
  bool compact;
  bool image;
  unsigned unit;
  unsigned binding;
  VkDescriptorType type;
};

TEST(descriptor_bindings, samplers_and_images_by_stage_and_unit) {
  // Each stage has 32 bindings per class, and fragment is the fifth graphics stage, so unit 2
  // gives 4 * 32 + 2 = 130. Compute and kernel start from 0. With compact descriptors, images
  // follow the samplers of all five stages: 5 * 32 + 4 * 32 + 1 = 289. A kernel's sampled images
  // start at 32, hence 33 for unit 1.
  const sampler_case cases[] = {
      {VORL_SHADER_FRAGMENT, false, false, 2, 130, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
      {VORL_SHADER_COMPUTE, false, false, 2, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
      {VORL_SHADER_FRAGMENT, true, true, 1, 289, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {VORL_SHADER_FRAGMENT, false, true, 1, 129, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {VORL_SHADER_KERNEL, false, true, 1, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
      {VORL_SHADER_KERNEL, false, false, 1, 33, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
  };
  for (const sampler_case& c : cases) {
    binding_fixture f(c.stage, c.compact);
    nir_variable* var = f.add(c.image ? nir_var_image : nir_var_uniform, c.image ? image2d() : sampler2d(), c.unit);
    f.assign();
    const zarn_descriptor_class kind = c.image ? ZARN_DESCRIPTOR_TYPE_IMAGE : ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW;
    EXPECT_EQ(var->data.binding, c.binding) << int(c.stage) << " " << c.unit;
    EXPECT_EQ(var->data.descriptor_set, f.screen->desc_set_id[kind]);
    // add() left driver_location at 0, so this shows that the GL unit was moved there when the
    // binding was overwritten.
    EXPECT_EQ(var->data.driver_location, c.unit);
    ASSERT_EQ(f.zs.num_bindings[kind], 1u);
    EXPECT_EQ(f.zs.bindings[kind][0].descriptor_type, c.type);
    EXPECT_EQ(f.zs.bindings[kind][0].resource_index, int32_t(c.unit));
  }
}

// The bindings of one class in different stages never collide, so the stages share a set.
TEST(descriptor_bindings, stages_do_not_collide) {
  // Kept across the stages, while each stage has a fixture of its own. insert().second is false
  // when an earlier stage or unit already took the binding; 5 * 32 = 160 distinct values are
  // expected.
  std::set<unsigned> seen;
  for (gl_shader_stage stage :
       {VORL_SHADER_VERTEX, VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY, VORL_SHADER_FRAGMENT}) {
    binding_fixture f(stage);
    std::vector<nir_variable*> vars;
    for (unsigned unit = 0; unit < 32; unit++) vars.push_back(f.add(nir_var_uniform, sampler2d(), unit));
    f.assign();
    for (nir_variable* var : vars) EXPECT_TRUE(seen.insert(var->data.binding).second) << int(stage);
  }
}

// The two 2D samplers share one array and the buffer sampler gets the other. The arrays replace
// the handles, so the declared variables stop being uniforms and no sampler view entry is made.
TEST(descriptor_bindings, bindless_kinds_share_one_array_each) {
  binding_fixture f(VORL_SHADER_FRAGMENT);
  nir_variable* texture = f.add(nir_var_uniform, sampler2d(), 0);
  nir_variable* other = f.add(nir_var_uniform, sampler2d(), 1);
  nir_variable* buffer =
      f.add(nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_BUF, false, false, GLSL_TYPE_FLOAT), 2);
  // The flag has to be set before assign(), which chooses between a unit's binding and a bindless
  // array by it.
  for (nir_variable* var : {texture, other, buffer}) var->data.bindless = true;
  f.assign();
  EXPECT_TRUE(f.zs.uses_bindless);
  std::vector<nir_variable*> arrays;
  // Only variables still in uniform mode are visited, which after assign() are the new arrays; the
  // three declared ones have left that mode.
  for (nir_variable& var : f.b.shader->variables_of(nir_var_uniform)) arrays.push_back(&var);
  ASSERT_EQ(arrays.size(), 2u);
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_EQ(arrays[i]->data.binding, i);
    EXPECT_EQ(arrays[i]->data.descriptor_set, 5u);
    EXPECT_EQ(arrays[i]->type->length, 1024u);
    EXPECT_FALSE(arrays[i]->data.bindless);
  }
  EXPECT_EQ(texture->data.mode, nir_var_shader_temp);
  EXPECT_EQ(f.zs.num_bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW], 0u);
}

// A vec4 uniform is neither a sampler nor a block, so it gets no binding and its declaration is
// removed.
TEST(descriptor_bindings, plain_uniforms_leave_the_shader) {
  binding_fixture f(VORL_SHADER_VERTEX);
  f.add(nir_var_uniform, glsl_vec4_type, 0);
  f.assign();
  EXPECT_TRUE(f.b.shader->variables.empty());
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Kernels declare samplers and images without a sampled type: a read gives a sampler its type, and an image takes
// the type of its first access, or unsigned from a size query alone; an image that nothing reads or writes is
// dropped. Their bindings then follow the kernel's rows of the table.
TEST(descriptor_bindings, kernel_samplers_and_images_are_typed_by_their_uses) {
  binding_fixture f(VORL_SHADER_KERNEL);
  nir_builder& b = f.b;
  const auto untyped_image = [] { return glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_VOID); };
  nir_variable* sampled = f.add(nir_var_uniform, glsl_texture_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_VOID), 2);
  nir_variable* written = f.add(nir_var_image, glsl_array_type_get(untyped_image(), 2), 1);
  nir_variable* measured = f.add(nir_var_image, untyped_image(), 3);
  nir_variable* unused = f.add(nir_var_image, untyped_image(), 4);
  // The int32 result type is the only source for the sampler's type, as the variable itself was
  // declared with a void one.
  b.tex({.op = nir_texop_txl, .sampler_dim = GLSL_SAMPLER_DIM_2D, .dest_type = nir_type_int32},
        {{nir_tex_src_texture_deref, &b.deref_var(sampled)->def},
         {nir_tex_src_coord, b.imm_fvec({0.5, 0.5})},
         {nir_tex_src_lod, b.imm_float(0)}});
  // The dereference is kept so that its type can be checked later: retyping the variable must also
  // retype the dereferences already built on it.
  nir_deref_instr* element = b.deref_array(b.deref_var(written), b.imm_int(1));
  b.image_deref_store(&element->def, b.imm_ivec({1, 2, 0, 0}), b.undef(1, 32), b.imm_ivec({1, 2, 3, 4}), b.imm_int(0),
                      {.image_dim = GLSL_SAMPLER_DIM_2D, .src_type = nir_type_uint32});
  b.image_deref_size(&b.deref_var(measured)->def, b.imm_int(0),
                     {.components = 2, .bit_size = 32, .image_dim = GLSL_SAMPLER_DIM_2D});
  // A dereference with no load, store or query behind it does not count as a use, so this image is
  // still dropped.
  b.deref_var(unused);
  f.assign();

  const glsl_type* sampler_type = glsl_type_strip_arrays(sampled->type);
  EXPECT_EQ(sampler_type->sampled_type, GLSL_TYPE_INT);
  EXPECT_EQ(sampler_type->sampler_dim, GLSL_SAMPLER_DIM_2D);
  ASSERT_TRUE(written->type->is_array());
  EXPECT_EQ(written->type->length, 2u);
  EXPECT_EQ(written->type->array_element->sampled_type, GLSL_TYPE_UINT);
  EXPECT_EQ(element->type, written->type->array_element);
  EXPECT_EQ(measured->type->sampled_type, GLSL_TYPE_UINT);
  EXPECT_EQ(unused->data.mode, nir_var_shader_temp);
  // Sampled images after the bare samplers; images at their unit.
  EXPECT_EQ(sampled->data.binding, 2u + 32u);
  ASSERT_EQ(f.zs.num_bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW], 1u);
  EXPECT_EQ(f.zs.bindings[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][0].descriptor_type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
  EXPECT_EQ(written->data.binding, 1u);
  EXPECT_EQ(measured->data.binding, 3u);
  // Two entries, since the unused image has none. The array covers units 1 and 2 with one entry of
  // size 2, and the measured image follows at 3.
  ASSERT_EQ(f.zs.num_bindings[ZARN_DESCRIPTOR_TYPE_IMAGE], 2u);
  EXPECT_EQ(f.zs.bindings[ZARN_DESCRIPTOR_TYPE_IMAGE][0].array_size, 2);
}

}  // namespace
}  // namespace brelind
