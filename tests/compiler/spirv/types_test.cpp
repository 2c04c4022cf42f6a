/*
 * Assembles small SPIR-V modules one instruction at a time, passes them to
 * spirv_test_state::declare, and then checks either the vtn_type kept for a result id or the
 * message of the refusal. Ids are taken from the builder before the instructions that define them,
 * because SPIR-V puts decorations ahead of the types they decorate. Calls to op() append in order,
 * so a type has to be written before the types that use it, with forward pointers as the
 * exception. Every module gets its own builder and state, so nothing carries over from one case to
 * the next.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// Each row is one type instruction in a module of its own. A row gives either the name of the GLSL
// type it must become or the message it must be refused with, and the null one of the two tells
// which outcome is expected.
TEST(spirv_types, scalars_and_vectors) {
  // Stands in for the id of the float type, which is not known until the row's module is built. No
  // literal operand in the table has this value, so the replacement below cannot hit a width or a
  // count.
  constexpr uint32_t f32_type = ~0u;
  struct row {
    spv_op opcode;
    std::vector<uint32_t> operands;  // after the result id; `f32` stands for the 32-bit float
    const char* glsl_name;           // null: refused with `message`
    const char* message;
  } const rows[] = {
      {spv_op::OpTypeInt, {24, 1}, nullptr, "Invalid int bit size: 24"},
      {spv_op::OpTypeInt, {16, 0}, "uint16_t", nullptr},
      {spv_op::OpTypeInt, {64, 1}, "int64_t", nullptr},
      {spv_op::OpTypeFloat, {16}, "float16_t", nullptr},
      {spv_op::OpTypeFloat, {80}, nullptr, "Invalid float bit size: 80"},
      {spv_op::OpTypeVector, {f32_type, 8}, "vec8", nullptr},
      {spv_op::OpTypeVector, {f32_type, 16}, "vec16", nullptr},
      {spv_op::OpTypeVector, {f32_type, 5}, nullptr, "Invalid component count for OpTypeVector"},
      {spv_op::OpTypeMatrix, {f32_type, 3}, nullptr, "Base type for OpTypeMatrix must be a vector"},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    // The float is declared in rows that do not use it too, so result has the same id in every
    // row.
    const uint32_t f32 = m.id(), result = m.id();
    m.op(spv_op::OpTypeFloat, {f32, 32});
    std::vector<uint32_t> operands = {result};
    for (uint32_t operand : r.operands) operands.push_back(operand == f32_type ? f32 : operand);
    m.op(r.opcode, operands);
    spirv_test_state t;
    const bool accepted = t.declare(m.finish());
    EXPECT_EQ(accepted, r.glsl_name != nullptr) << spirv_name_op(r.opcode) << ": " << t.all_messages();
    // A wrong outcome above does not end the test, so the type is looked up only when the
    // declarations were accepted.
    if (r.glsl_name && accepted) EXPECT_STREQ(t.type(result).type->name, r.glsl_name);
    if (r.message) EXPECT_TRUE(t.said(r.message)) << t.all_messages();
  }
}

// The array's length is a specialization constant with the default 4, and the specialization with
// id 3 sets it to 7. Reading 7 back shows that the override is applied before the array type is
// sized. The stride of 16 is wider than the 4-byte element, so it can only come from the
// decoration. Both values must reach the vtn_type and the GLSL type.
TEST(spirv_types, arrays_take_specialized_lengths_and_strides) {
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t u32 = m.id(), length = m.id(), f32 = m.id(), array = m.id();
  m.op(spv_op::OpDecorate, {length, word(spv_decoration::SpecId), 3});
  m.op(spv_op::OpDecorate, {array, word(spv_decoration::ArrayStride), 16});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpSpecConstant, {u32, length, 4});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeArray, {array, f32, length});
  const spirv_specialization specializations[] = {{.id = 3, .value = 7}};
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish(), VORL_SHADER_COMPUTE, specializations)) << t.all_messages();
  EXPECT_EQ(t.type(array).length, 7u);
  EXPECT_EQ(t.type(array).stride, 16u);
  EXPECT_EQ(t.type(array).type->length, 7u);
  EXPECT_EQ(t.type(array).type->explicit_stride, 16u);
}

// The block holds a matrix of four vec3 columns, an array of two such matrices, and a vec3 marked
// as a built-in. Member 0 is row-major, with three rows of 16 bytes, and ends at 48, before member
// 1 at offset 64. Member 1 is column-major, and its four columns of 32 bytes give the array stride
// of 128.
TEST(spirv_types, member_layout_decorations) {
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t f32 = m.id(), vec3 = m.id(), mat = m.id(), u32 = m.id(), two = m.id(), mats = m.id(), block = m.id();
  m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::Offset), 0});
  m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::RowMajor)});
  m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::MatrixStride), 16});
  m.op(spv_op::OpMemberDecorate, {block, 1, word(spv_decoration::Offset), 64});
  m.op(spv_op::OpMemberDecorate, {block, 1, word(spv_decoration::MatrixStride), 32});
  m.op(spv_op::OpMemberDecorate, {block, 2, word(spv_decoration::BuiltIn), word(spv_builtin::Position)});
  m.op(spv_op::OpDecorate, {mats, word(spv_decoration::ArrayStride), 128});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeVector, {vec3, f32, 3});
  m.op(spv_op::OpTypeMatrix, {mat, vec3, 4});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpConstant, {u32, two, 2});
  m.op(spv_op::OpTypeArray, {mats, mat, two});
  m.op(spv_op::OpTypeStruct, {block, mat, mats, vec3});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish())) << t.all_messages();

  const vtn_type& s = t.type(block);
  const vtn_type& row_major = *s.members[0];
  EXPECT_TRUE(row_major.row_major);
  EXPECT_EQ(row_major.stride, 4u);  // the component size, and the column the matrix stride
  // In row-major order a step to the next column is one float and a step down a column is a whole
  // row: column 2, row 1 lies at 2 * 4 + 1 * 16 = 24 bytes.
  EXPECT_EQ(row_major.array_element->stride, 16u);
  EXPECT_TRUE(row_major.type->row_major);
  EXPECT_EQ(row_major.type->explicit_stride, 16u);
  EXPECT_EQ(s.offsets[1], 64u);

  // The array member's matrices are a private copy: the shared matrix type keeps no stride and column-major order.
  const vtn_type& array = *s.members[1];
  // MatrixStride on an array member belongs to the matrices inside it, while the array keeps the
  // 128 of its own ArrayStride.
  EXPECT_EQ(array.array_element->stride, 32u);
  EXPECT_EQ(array.type->array_element->explicit_stride, 32u);
  EXPECT_EQ(array.type->explicit_stride, 128u);
  // Compares pointers: the structure's GLSL type must be built from the decorated copy of the
  // member, or its layout would lack the strides.
  EXPECT_EQ(s.type->fields()[1].type, array.type);
  EXPECT_EQ(t.type(mat).stride, 0u);
  EXPECT_FALSE(t.type(mat).row_major);
  EXPECT_EQ(t.type(mat).type->explicit_stride, 0u);

  EXPECT_TRUE(s.members[2]->is_builtin);
  EXPECT_EQ(s.members[2]->builtin, spv_builtin::Position);
  // One member with a BuiltIn makes the whole structure a built-in block. The mark goes on the
  // member's own copy of the type, so other uses of the same vec3 stay ordinary.
  EXPECT_TRUE(s.builtin_block);
  EXPECT_FALSE(t.type(vec3).is_builtin);
}

// A row's build function adds types after the 32-bit float, and the declaration must then fail
// with the row's message. The ids that build takes follow f32 in the order of its m.id() calls,
// and the decorations written by the loop depend on that order.
TEST(spirv_types, refused_shapes) {
  // In the image rows the operands after the sampled type are Dim, Depth, Arrayed, MS, Sampled and
  // Format. The unknown use is a Sampled of 0, and the multisampled 3D image is Dim 2 with MS 1.
  struct row {
    const char* what;
    void (*build)(spirv_module_builder& m, uint32_t f32);
    const char* message;
  } const rows[] = {
      {"matrix stride zero",
       [](spirv_module_builder& m, uint32_t f) {
         // The structure takes the third id, f32 + 3, which is where the loop puts the zero
         // MatrixStride.
         const uint32_t v = m.id(), mat = m.id(), s = m.id();
         m.op(spv_op::OpTypeVector, {v, f, 2});
         m.op(spv_op::OpTypeMatrix, {mat, v, 2});
         m.op(spv_op::OpTypeStruct, {s, mat});
       },
       "MatrixStride must be non-zero"},
      {"row-major scalar member", [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeStruct, {m.id(), f}); },
       "glsl_type_is_matrix(type->type)"},
      {"nested block",
       [](spirv_module_builder& m, uint32_t f) {
         const uint32_t inner = m.id(), outer = m.id();
         m.op(spv_op::OpTypeStruct, {inner, f});
         m.op(spv_op::OpTypeStruct, {outer, inner});
       },
       "Block and BufferBlock decorations cannot decorate a structure type that is nested"},
      {"sampled image of a sampler",
       [](spirv_module_builder& m, uint32_t) {
         const uint32_t sampler = m.id();
         m.op(spv_op::OpTypeSampler, {sampler});
         m.op(spv_op::OpTypeSampledImage, {m.id(), sampler});
       },
       "Image Type operand of OpTypeSampledImage must be an OpTypeImage"},
      {"image of unknown use",
       [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeImage, {m.id(), f, 1, 0, 0, 0, 0, 0}); },
       "We need to know if the image will be sampled"},
      {"multisampled 3D image",
       [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeImage, {m.id(), f, 2, 0, 0, 1, 1, 0}); },
       "Unsupported multisampled image type"},
      {"image format",
       [](spirv_module_builder& m, uint32_t f) { m.op(spv_op::OpTypeImage, {m.id(), f, 1, 0, 0, 0, 2, 42}); },
       "Invalid image format: unknown (42)"},
      {"pipe", [](spirv_module_builder& m, uint32_t) { m.op(spv_op::OpTypePipe, {m.id(), 0}); },
       "Unhandled opcode: SpvOpTypePipe"},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    const uint32_t f32 = m.id();
    // Decorations that the cases use, on the ids that they will take.
    if (std::string_view(r.what) == "matrix stride zero")
      m.op(spv_op::OpMemberDecorate, {f32 + 3, 0, word(spv_decoration::MatrixStride), 0});
    if (std::string_view(r.what) == "row-major scalar member")
      m.op(spv_op::OpMemberDecorate, {f32 + 1, 0, word(spv_decoration::RowMajor)});
    // Decorations have to precede the types, so they are written before build runs and must
    // predict its ids: inner is f32 + 1 and outer is f32 + 2. A new m.id() call ahead of these in
    // build would move the decorations to other types.
    if (std::string_view(r.what) == "nested block") {
      m.op(spv_op::OpDecorate, {f32 + 1, word(spv_decoration::Block)});
      m.op(spv_op::OpDecorate, {f32 + 2, word(spv_decoration::Block)});
    }
    m.op(spv_op::OpTypeFloat, {f32, 32});
    r.build(m, f32);
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << r.what;
    EXPECT_TRUE(t.said(r.message)) << r.what << ": " << t.all_messages();
  }
}

// The layout decorations of a whole type are checked against what the type is; each check names its condition.
TEST(spirv_types, type_decorations_are_checked_against_the_type) {
  struct row {
    spv_decoration decoration;
    std::vector<uint32_t> operands;
    const char* condition;
  } const rows[] = {
      {spv_decoration::Block, {}, "type->base_type == vtn_base_type_struct"},
      {spv_decoration::BufferBlock, {}, "type->base_type == vtn_base_type_struct"},
      {spv_decoration::Stream, {0}, "type->base_type == vtn_base_type_struct"},
      {spv_decoration::ArrayStride,
       {4},
       "type->base_type == vtn_base_type_array || type->base_type == vtn_base_type_pointer"},
  };
  // The decorated type is a plain float, which is neither a structure, an array nor a pointer, so
  // every row breaks its condition. The expected text is the source of the condition itself, so
  // rewording a check in the translator means changing its row here.
  for (const row& r : rows) {
    spirv_module_builder m;
    m.shader_preamble();
    const uint32_t f32 = m.id();
    std::vector<uint32_t> operands = {f32, word(r.decoration)};
    operands.insert(operands.end(), r.operands.begin(), r.operands.end());
    m.op(spv_op::OpDecorate, operands);
    m.op(spv_op::OpTypeFloat, {f32, 32});
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << spirv_name_decoration(r.decoration);
    EXPECT_TRUE(t.said(r.condition)) << spirv_name_decoration(r.decoration) << ": " << t.all_messages();
  }
}

// Each structure refers just to the one declared before it, so the ids are in order and depth is
// the one thing wrong with the module. A walk that recursed through all 100,000 levels could
// exhaust the stack, hence a limit that reports a failure.
TEST(spirv_types, deep_nesting_fails_instead_of_overflowing_the_stack) {
  spirv_module_builder m;
  m.shader_preamble();
  uint32_t inner = m.id();
  m.op(spv_op::OpTypeFloat, {inner, 32});
  for (unsigned i = 0; i < 100'000; ++i) {
    const uint32_t outer = m.id();
    m.op(spv_op::OpTypeStruct, {outer, inner});
    inner = outer;
  }
  spirv_test_state t;
  EXPECT_FALSE(t.declare(m.finish()));
  EXPECT_TRUE(t.said("Types nest more than 256 levels deep")) << t.all_messages();
}

TEST(spirv_types, forward_pointers) {
  // Physical storage buffers, so that forward pointers are allowed; the pointee is a struct holding the pointer.
  const auto build = [](spirv_module_builder& m, bool complete, bool twice, bool to_struct) {
    // The header is written out by hand because the module must declare the physical storage
    // buffer capability and its 64-bit addressing model.
    m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
    m.op(spv_op::OpCapability, {word(spv_capability::PhysicalStorageBufferAddresses)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::PhysicalStorageBuffer64), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
    const uint32_t pointer = m.id(), node = m.id(), f32 = m.id();
    const uint32_t storage = word(spv_storage_class::PhysicalStorageBuffer);
    // Breaks the cycle: node can name the pointer as a member before OpTypePointer says what it
    // points to.
    m.op(spv_op::OpTypeForwardPointer, {pointer, storage});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeStruct, {node, f32, pointer});
    // The flags choose how the promise is kept: complete writes the pointer's definition,
    // to_struct decides between node and the float as its target, and twice adds a second
    // definition of the same id.
    if (complete) m.op(spv_op::OpTypePointer, {pointer, storage, to_struct ? node : f32});
    if (twice) m.op(spv_op::OpTypePointer, {pointer, storage, node});
    return std::array{pointer, node};
  };
  {
    spirv_module_builder m;
    const auto [pointer, node] = build(m, true, false, true);
    spirv_test_state t;
    ASSERT_TRUE(t.declare(m.finish())) << t.all_messages();
    // Address comparisons show that the cycle closes on the same two objects. OpTypePointer fills
    // in the type that node already refers to instead of making a new one.
    EXPECT_EQ(t.type(pointer).pointed, &t.type(node));
    EXPECT_EQ(t.type(node).members[1], &t.type(pointer));
    // Following the members of node leads back to node, so this comparison also has to end on a
    // cyclic type.
    EXPECT_TRUE(vtn_types_compatible(*t.state, &t.type(node), &t.type(node)));
  }
  struct row {
    bool complete, twice, to_struct;
    const char* message;
  } const rows[] = {
      {false, false, true, "The forward-declared pointer"},
      {true, true, true, "OpTypePointer can only be used once for a given id."},
      {true, false, false, "must declare Pointer Type to be a pointer to an OpTypeStruct."},
  };
  for (const row& r : rows) {
    spirv_module_builder m;
    build(m, r.complete, r.twice, r.to_struct);
    spirv_test_state t;
    EXPECT_FALSE(t.declare(m.finish())) << r.message;
    EXPECT_TRUE(t.said(r.message)) << t.all_messages();
  }
}

// Structures are compared by their members, so a and b match under different ids, while c has one
// member fewer. Function types match only themselves here: f1 and f2 have the same signature and
// are still incompatible.
TEST(spirv_types, compatibility_follows_structure) {
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t f32 = m.id(), a = m.id(), b = m.id(), c = m.id(), void_type = m.id(), f1 = m.id(), f2 = m.id();
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeStruct, {a, f32, f32});
  m.op(spv_op::OpTypeStruct, {b, f32, f32});
  m.op(spv_op::OpTypeStruct, {c, f32});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {f1, void_type});
  m.op(spv_op::OpTypeFunction, {f2, void_type});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish())) << t.all_messages();
  EXPECT_TRUE(vtn_types_compatible(*t.state, &t.type(a), &t.type(b)));
  EXPECT_FALSE(vtn_types_compatible(*t.state, &t.type(a), &t.type(c)));
  EXPECT_FALSE(vtn_types_compatible(*t.state, &t.type(f1), &t.type(f2)));
  EXPECT_TRUE(vtn_types_compatible(*t.state, &t.type(f1), &t.type(f1)));
  EXPECT_EQ(t.type(c).access, ACCESS_NONE);
}

// Structures whose two members are the two structures of the level below describe 2^60 leaves in a few hundred words;
// what reads a type looks at each type once, not at each path to it.
TEST(spirv_types, doubling_structures_are_read_once_for_each_type) {
  // Well below the nesting limit of 256, so the module is accepted, yet far too deep for a walk
  // along every path to finish.
  constexpr unsigned levels = 60;
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t f32 = m.id(), i32 = m.id(), block = m.id();
  m.op(spv_op::OpDecorate, {block, word(spv_decoration::Block)});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeInt, {i32, 32, 1});
  // Three families of the same shape, the last with integers at the bottom.
  const auto family = [&](uint32_t leaf) {
    uint32_t s = leaf, t = leaf;
    for (unsigned level = 0; level < levels; ++level) {
      // Two structures of equal content for each level, 120 for a family. Both are members of each
      // structure above, which doubles the number of paths at each level.
      const uint32_t next_s = m.id(), next_t = m.id();
      m.op(spv_op::OpTypeStruct, {next_s, s, t});
      m.op(spv_op::OpTypeStruct, {next_t, s, t});
      s = next_s, t = next_t;
    }
    return s;
  };
  // The first two families share no type above the leaf, so equal addresses cannot settle the
  // comparison before the bottom. The integer family differs from the first only there, so the
  // mismatch has to travel up through all 60 levels.
  const uint32_t first = family(f32), second = family(f32), integers = family(i32);
  m.op(spv_op::OpTypeStruct, {block, first});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish())) << t.all_messages();
  EXPECT_TRUE(vtn_types_compatible(*t.state, &t.type(first), &t.type(second)));
  EXPECT_FALSE(vtn_types_compatible(*t.state, &t.type(first), &t.type(integers)));
  // Nothing in the structure needs another form in NIR, so the conversion must return the very
  // same type.
  EXPECT_EQ(vtn_type_to_nir_type(*t.state, &t.type(first), vtn_variable_mode_uniform), t.type(first).type);
}

// Both types have an access that no decoration in the module asked for. The model of the entry
// point and the stage given to declare have to agree, so both say fragment.
TEST(spirv_types, empty_struct_and_ray_query_access) {
  spirv_module_builder m;
  m.shader_preamble(spv_execution_model::Fragment);
  const uint32_t empty = m.id(), query = m.id();
  m.op(spv_op::OpTypeStruct, {empty});
  m.op(spv_op::OpTypeRayQueryKHR, {query});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish(), VORL_SHADER_FRAGMENT)) << t.all_messages();
  // Bits 0, 2, 3 and 4. A structure with an undecorated member, such as c in the compatibility
  // test, has ACCESS_NONE instead.
  EXPECT_EQ(uint32_t(t.type(empty).access), 0x1du);
  EXPECT_EQ(t.type(query).access, ACCESS_INCLUDE_HELPERS);
}

}  // namespace
}  // namespace brelind
