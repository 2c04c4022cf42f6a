#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// glslang's blocks with their layouts; the types must carry exactly the offsets and strides it chose.
constexpr const char* source = R"(#version 450
layout(local_size_x = 4, local_size_y = 2) in;
layout(constant_id = 1) const uint count = 3u;
struct item { vec4 value; mat3 frame; uint flags[4]; };
layout(std430, binding = 0) buffer items { item data[]; };
layout(std140, binding = 1) uniform settings { vec2 offset; layout(row_major) mat2x3 warp; float weights[count]; } config;
void main() { data[gl_GlobalInvocationID.x].value = vec4(config.offset, config.weights[1], config.warp[1][2]); }
)";

TEST(spirv_glslang_module, blocks_carry_the_front_end_layout) {
  std::vector<uint32_t> module = glslang_module("comp", source);
  ASSERT_FALSE(module.empty());
  // The walk reads no extended instruction, so the import of GLSL.std.450 is left out.
  for (size_t at = spirv_header_words; at < module.size(); at += module[at] >> 16)
    if (spv_op(module[at] & 0xffff) == spv_op::OpExtInstImport) {
      module.erase(module.begin() + ptrdiff_t(at), module.begin() + ptrdiff_t(at + (module[at] >> 16)));
      break;
    }
  const spirv_specialization specializations[] = {{.id = 1, .value = 5}};
  spirv_test_state t;
  ASSERT_TRUE(t.create(module, VORL_SHADER_COMPUTE));
  spirv_translation_state& b = *t.state;
  // Global variables belong to the memory instructions, which this walk leaves out.
  const auto types_only = [](spirv_translation_state& s, spv_op opcode, vtn_words w) {
    if (opcode != spv_op::OpVariable) return vtn_handle_types_consts_vars(s, opcode, w);
    vtn_record_result_type(s, opcode, w);
    return true;
  };
  try {
    b.shader = nir_shader_create(&b, VORL_SHADER_COMPUTE, nullptr);
    b.nb.shader = b.shader;
    const uint32_t* end = module.data() + module.size();
    const uint32_t* at = vtn_walk_instructions(b, module.data() + spirv_header_words, end, vtn_handle_preamble);
    ASSERT_TRUE(b.entry_point);
    b.specializations = specializations;
    at = vtn_walk_instructions(b, at, end, types_only);
    EXPECT_EQ(spv_op(*at & 0xffff), spv_op::OpFunction);
  } catch (const vtn_translation_failure&) {
    FAIL() << t.all_messages();
  }

  const vtn_type* items = nullptr;
  const vtn_type* settings = nullptr;
  for (uint32_t id = 1; id < b.value_id_bound; ++id) {
    const vtn_value& value = b.values[id];
    if (value.value_type != vtn_value_type_type || value.type->base_type != vtn_base_type_struct || !value.name)
      continue;
    if (std::string_view(value.name) == "items") items = value.type;
    if (std::string_view(value.name) == "settings") settings = value.type;
  }
  ASSERT_TRUE(items && settings);
  EXPECT_TRUE(items->buffer_block);  // storage buffers are Uniform BufferBlock structs before SPIR-V 1.3
  EXPECT_STREQ(items->type->name, "items");
  EXPECT_STREQ(items->type->fields()[0].name, "data");

  const vtn_type* data = items->members[0];
  EXPECT_EQ(data->length, 0u);
  EXPECT_EQ(data->stride, 80u);
  const vtn_type* item = data->array_element;
  EXPECT_EQ(std::vector<uint32_t>(item->offsets.begin(), item->offsets.end()), (std::vector<uint32_t>{0, 16, 64}));
  EXPECT_EQ(item->members[1]->stride, 16u);  // the columns of the mat3
  EXPECT_EQ(item->members[2]->stride, 4u);

  EXPECT_EQ(std::vector<uint32_t>(settings->offsets.begin(), settings->offsets.end()),
            (std::vector<uint32_t>{0, 16, 64}));  // the row-major mat2x3 takes three rows of 16 bytes
  const vtn_type* warp = settings->members[1];
  EXPECT_TRUE(warp->row_major);
  EXPECT_TRUE(warp->type->row_major);
  EXPECT_EQ(warp->array_element->stride, 16u);
  EXPECT_EQ(settings->members[2]->length, 5u);  // the specialized count
  EXPECT_EQ(settings->members[2]->stride, 16u);
  EXPECT_EQ(b.shader->info.workgroup_size, (std::array<uint16_t, 3>{0, 0, 0}));  // modes are the entry's work
}

}  // namespace
}  // namespace brelind
