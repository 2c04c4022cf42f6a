/*
 * Checks the constants of a SPIR-V module as they stand once its declarations have been processed,
 * without a function body. A case takes ids from a constant_module, adds any decorations, calls
 * types() and then adds its constants, an order that follows the layout of a SPIR-V module. The
 * finished words go to spirv_test_state::declare, in some cases with specialization entries, and
 * values are read back by id. Besides folding and specialization, the cases cover records shared
 * inside null constants, the refusal of huge composites, and the messages of other refused
 * modules.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/constant.h"
#include "compiler/nir/core/shader.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// A module with the common scalar types, to which a case adds its constants.
struct constant_module {
  spirv_module_builder m;
  uint32_t boolean, u16, u32, u64, f32, vec4, uvec3;

  // Only takes ids, so that a case can take its own and write its decorations before types()
  // declares anything.
  constant_module() {
    m.shader_preamble();
    boolean = m.id(), u16 = m.id(), u32 = m.id(), u64 = m.id(), f32 = m.id(), vec4 = m.id(), uvec3 = m.id();
  }
  // The types go after the decorations that a case adds first.
  void types() {
    m.op(spv_op::OpTypeBool, {boolean});
    m.op(spv_op::OpTypeInt, {u16, 16, 0});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u64, 64, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec4, f32, 4});
    m.op(spv_op::OpTypeVector, {uvec3, u32, 3});
  }
};

TEST(spirv_constants, specialization_replaces_the_module_values) {
  constant_module c;
  const uint32_t seven = c.m.id(), other = c.m.id(), flag = c.m.id(), plain = c.m.id();
  c.m.op(spv_op::OpDecorate, {seven, word(spv_decoration::SpecId), 7});
  c.m.op(spv_op::OpDecorate, {other, word(spv_decoration::SpecId), 8});
  c.m.op(spv_op::OpDecorate, {flag, word(spv_decoration::SpecId), 9});
  // Has the same SpecId as seven, so the entry with value 42 matches it too and the kind of
  // constant has to decide.
  c.m.op(spv_op::OpDecorate, {plain, word(spv_decoration::SpecId), 7});
  c.types();
  c.m.op(spv_op::OpSpecConstant, {c.u32, seven, 5});
  // A 64-bit literal takes two words, low word first, so 1, 2 is 2 * 2^32 + 1. No entry has id 8,
  // so this default has to survive.
  c.m.op(spv_op::OpSpecConstant, {c.u64, other, 1, 2});
  c.m.op(spv_op::OpSpecConstantTrue, {c.boolean, flag});
  c.m.op(spv_op::OpConstant, {c.u32, plain, 11});
  // Entry 9 turns a constant declared true into false: a boolean is replaced through the numeric
  // value 0.
  const spirv_specialization specializations[] = {{.id = 7, .value = 42}, {.id = 9, .value = 0}};
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish(), VORL_SHADER_COMPUTE, specializations)) << t.all_messages();
  EXPECT_EQ(vtn_constant_uint(*t.state, seven), 42u);
  EXPECT_EQ(vtn_constant_uint(*t.state, other), uint64_t(2) << 32 | 1);
  EXPECT_EQ(vtn_constant_uint(*t.state, flag), 0u);
  // A SpecId on a constant that is not a specialization constant changes nothing.
  EXPECT_EQ(vtn_constant_uint(*t.state, plain), 11u);
}

TEST(spirv_constants, a_spec_id_on_spec_constant_op_keeps_its_operation) {
  constant_module c;
  const uint32_t a = c.m.id(), b = c.m.id(), sum = c.m.id();
  c.m.op(spv_op::OpDecorate, {a, word(spv_decoration::SpecId), 1});
  c.m.op(spv_op::OpDecorate, {sum, word(spv_decoration::SpecId), 2});
  c.types();
  c.m.op(spv_op::OpSpecConstant, {c.u32, a, 3});
  c.m.op(spv_op::OpConstant, {c.u32, b, 4});
  c.m.op(spv_op::OpSpecConstantOp, {c.u32, sum, word(spv_op::OpIAdd), a, b});
  // Entry 2's value is the opcode of OpIMul: it must not turn the addition into a product.
  const spirv_specialization specializations[] = {{.id = 1, .value = 10}, {.id = 2, .value = word(spv_op::OpIMul)}};
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish(), VORL_SHADER_COMPUTE, specializations)) << t.all_messages();
  // Entry 1 replaces 3 by 10, so the sum is 10 + 4 = 14. Without that entry it would be 7, and as
  // a product 40.
  EXPECT_EQ(vtn_constant_uint(*t.state, sum), 14u);
}

TEST(spirv_constants, spec_constant_op_folds_at_the_operands_width) {
  constant_module c;
  const uint32_t big = c.m.id(), one = c.m.id(), sum16 = c.m.id(), shift_count = c.m.id(), shifted = c.m.id(),
                 less = c.m.id(), widened = c.m.id();
  c.types();
  c.m.op(spv_op::OpConstant, {c.u16, big, 0xfff0});
  c.m.op(spv_op::OpConstant, {c.u16, one, 0x20});
  // 0xfff0 + 0x20 is 0x10010, which wraps to 0x10 in 16 bits.
  c.m.op(spv_op::OpSpecConstantOp, {c.u16, sum16, word(spv_op::OpIAdd), big, one});
  // A 64-bit shift count of 2^32 + 4 is cut to 32 bits, so the shift is by 4.
  c.m.op(spv_op::OpConstant, {c.u64, shift_count, 4, 1});
  // The same constant is both value and count: 0x100000004 shifted by its low word, 4, gives
  // 0x1000000040.
  c.m.op(spv_op::OpSpecConstantOp, {c.u64, shifted, word(spv_op::OpShiftLeftLogical), shift_count, shift_count});
  // The comparison must be unsigned and 16 bits wide: read as signed, 0xfff0 is -16 and would not
  // be greater than 0x20. The width has to come from the operands, as the result is a boolean.
  c.m.op(spv_op::OpSpecConstantOp, {c.boolean, less, word(spv_op::OpUGreaterThan), big, one});
  // Zero extension keeps 0xfff0; sign extension would give 0xfffffff0.
  c.m.op(spv_op::OpSpecConstantOp, {c.u32, widened, word(spv_op::OpUConvert), big});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish())) << t.all_messages();
  EXPECT_EQ(vtn_constant_uint(*t.state, sum16), 0x10u);
  EXPECT_EQ(vtn_constant_uint(*t.state, shifted), ((uint64_t(1) << 32) + 4) << 4);
  EXPECT_EQ(vtn_constant_uint(*t.state, less), 1u);
  EXPECT_EQ(vtn_constant_uint(*t.state, widened), 0xfff0u);
}

TEST(spirv_constants, composites_shuffles_and_extracts) {
  constant_module c;
  const uint32_t one = c.m.id(), two = c.m.id(), three = c.m.id(), vector = c.m.id(), undef = c.m.id(),
                 undefined = c.m.id(), shuffled = c.m.id(), extracted = c.m.id(), inserted = c.m.id();
  c.types();
  c.m.op(spv_op::OpConstant, {c.u32, one, 1});
  c.m.op(spv_op::OpConstant, {c.u32, two, 2});
  c.m.op(spv_op::OpConstant, {c.u32, three, 3});
  c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, two, three});
  c.m.op(spv_op::OpUndef, {c.f32, undef});
  c.m.op(spv_op::OpConstantComposite, {c.vec4, undefined, undef, undef, undef, undef});
  // Literals count through both vectors in turn: 5 is component 2 of the second, which is 3;
  // 0xffffffff selects no component and leaves the filler checked below; 1 is component 1 of the
  // first, which is 2.
  c.m.op(spv_op::OpSpecConstantOp,
         {c.uvec3, shuffled, word(spv_op::OpVectorShuffle), vector, vector, 5, 0xffffffff, 1});
  c.m.op(spv_op::OpSpecConstantOp, {c.u32, extracted, word(spv_op::OpCompositeExtract), vector, 2});
  // The object comes before the composite, so this puts 1 at index 2 of a copy of (1, 2, 3),
  // giving (1, 2, 1).
  c.m.op(spv_op::OpSpecConstantOp, {c.uvec3, inserted, word(spv_op::OpCompositeInsert), one, vector, 2});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish())) << t.all_messages();

  // A composite made only of undefined constituents is marked undefined as a whole, yet it still
  // has a constant that can be read, with zero in its four components.
  EXPECT_TRUE(t.value(undefined).is_undef_constant);
  EXPECT_FALSE(t.value(vector).is_undef_constant);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(t.value(undefined).constant->values[i].as_uint64, 0u);
  const nir_const_value* s = t.value(shuffled).constant->values;
  EXPECT_EQ(s[0].as_uint32, 3u);
  EXPECT_EQ(s[1].as_uint64, 0xdeadbeefdeadbeefu);
  EXPECT_EQ(s[2].as_uint32, 2u);
  EXPECT_EQ(vtn_constant_uint(*t.state, extracted), 3u);
  const nir_const_value* n = t.value(inserted).constant->values;
  EXPECT_EQ(n[2].as_uint32, 1u);
  EXPECT_EQ(t.value(vector).constant->values[2].as_uint32, 3u);  // the composite itself is untouched
}

TEST(spirv_constants, null_composites_share_their_element) {
  constant_module c;
  const uint32_t four = c.m.id(), s = c.m.id(), array = c.m.id(), null = c.m.id();
  c.types();
  c.m.op(spv_op::OpConstant, {c.u32, four, 4});
  c.m.op(spv_op::OpTypeStruct, {s, c.f32, c.vec4});
  c.m.op(spv_op::OpTypeArray, {array, s, four});
  c.m.op(spv_op::OpConstantNull, {array, null});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish())) << t.all_messages();
  const nir_constant* constant = t.value(null).constant;
  EXPECT_TRUE(t.value(null).is_null_constant);
  ASSERT_EQ(constant->elements.size(), 4u);
  // The four entries are one pointer, so writing through one of them would change the whole array.
  for (const nir_constant* element : constant->elements) EXPECT_EQ(element, constant->elements[0]);
  EXPECT_EQ(constant->elements[0]->elements.size(), 2u);
}

// Structures whose two members are the structures of the level below, in two types of the same shape at each level,
// so that a module of a few hundred words describes 2^60 leaves. Their null constant is one record for each type;
// what would copy or build all of its leaves, an insert or a variable's initializer, is refused.
TEST(spirv_constants, a_null_constant_of_doubling_structures_is_built_once_for_each_type) {
  constexpr unsigned levels = 60;
  enum use { alone, insert, initializer };
  for (const use use : {alone, insert, initializer}) {
    constant_module c;
    c.types();
    uint32_t s = c.f32, t = c.f32;
    for (unsigned level = 0; level < levels; ++level) {
      const uint32_t next_s = c.m.id(), next_t = c.m.id();
      // Two types with the same members but different ids keep a record each. The null constant
      // thus needs 2 records for each of the lower 59 levels, 1 for the top and 1 for the float:
      // 120 in place of 2^60 leaves.
      c.m.op(spv_op::OpTypeStruct, {next_s, s, t});
      c.m.op(spv_op::OpTypeStruct, {next_t, s, t});
      s = next_s, t = next_t;
    }
    const uint32_t null = c.m.id(), one = c.m.id(), inserted = c.m.id(), pointer = c.m.id(), variable = c.m.id();
    c.m.op(spv_op::OpConstantNull, {s, null});
    if (use == initializer) {
      c.m.op(spv_op::OpTypePointer, {pointer, word(spv_storage_class::Private), s});
      c.m.op(spv_op::OpVariable, {pointer, variable, word(spv_storage_class::Private), null});
    }
    if (use == insert) {
      c.m.op(spv_op::OpConstant, {c.f32, one, std::bit_cast<uint32_t>(1.0f)});
      std::vector<uint32_t> operands = {s, inserted, word(spv_op::OpCompositeInsert), one, null};
      // One index for each level, so the path leads through all 60 structures to a float, which
      // matches the type of the object inserted.
      operands.insert(operands.end(), levels, 1);
      c.m.op(spv_op::OpSpecConstantOp, operands);
    }
    spirv_test_state state;
    EXPECT_EQ(state.declare(c.m.finish()), use == alone) << state.all_messages();
    if (use != alone) {
      EXPECT_TRUE(state.said("leaves, more than")) << state.all_messages();
      continue;
    }
    // Each level holds the records of the two types below, which share theirs.
    const nir_constant* constant = state.value(null).constant;
    // 59 steps go from the top structure down to a lowest one. Its two members are of the same
    // type, the float, so there the two elements are one record.
    for (unsigned level = 1; level < levels; ++level) {
      ASSERT_EQ(constant->elements.size(), 2u);
      EXPECT_NE(constant->elements[0], constant->elements[1]);
      EXPECT_EQ(constant->elements[0]->elements[0], constant->elements[1]->elements[0]);
      constant = constant->elements[0];
    }
    EXPECT_EQ(constant->elements[0], constant->elements[1]);
    EXPECT_TRUE(constant->elements[0]->elements.empty());
  }
}

TEST(spirv_constants, refused_constants) {
  // One module that has to be refused: build adds instructions after the common types, and message
  // is text the failure must contain. The lambdas capture nothing, which lets them convert to a
  // plain function pointer.
  struct row {
    const char* what;
    void (*build)(constant_module& c);
    const char* message;
  } const rows[] = {
      {"extract past the end",
       [](constant_module& c) {
         const uint32_t one = c.m.id(), vector = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, one, one});
         // The valid indices are 0 to 2. The message counts index operands from zero, so the only
         // one is the 0th.
         c.m.op(spv_op::OpSpecConstantOp, {c.u32, c.m.id(), word(spv_op::OpCompositeExtract), vector, 3});
       },
       "0th index of SpvOpCompositeExtract is 3 but the type has only 3 elements"},
      {"null ray query",
       [](constant_module& c) {
         const uint32_t query = c.m.id();
         c.m.op(spv_op::OpTypeRayQueryKHR, {query});
         c.m.op(spv_op::OpConstantNull, {query, c.m.id()});
       },
       "Invalid type for null constant"},
      {"constituent count",
       [](constant_module& c) {
         const uint32_t one = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, c.m.id(), one, one});
       },
       "SpvOpConstantComposite has 2 constituents, expected 3"},
      {"true of an integer", [](constant_module& c) { c.m.op(spv_op::OpConstantTrue, {c.u32, c.m.id()}); },
       "Result type of SpvOpConstantTrue must be OpTypeBool"},
      {"shuffle literal",
       [](constant_module& c) {
         const uint32_t one = c.m.id(), vector = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, one, one});
         // Two vectors of 3 components make N = 6, so 5 is the last valid literal and 6 the first
         // refused.
         c.m.op(spv_op::OpSpecConstantOp, {c.uvec3, c.m.id(), word(spv_op::OpVectorShuffle), vector, vector, 0, 1, 6});
       },
       "All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive)."},
      {"no NIR equivalent",
       [](constant_module& c) {
         const uint32_t one = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpSpecConstantOp, {c.u32, c.m.id(), word(spv_op::OpDot), one, one});
       },
       "No NIR equivalent: 148"},
      {"four operands",
       [](constant_module& c) {
         const uint32_t one = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         // With the leading word, type, result and opcode, four operands make 8 words, one more
         // than the 7 allowed; three operands would fit.
         c.m.op(spv_op::OpSpecConstantOp, {c.u32, c.m.id(), word(spv_op::OpIAdd), one, one, one, one});
       },
       "count <= 7"},
      {"shuffle of a type",
       [](constant_module& c) {
         const uint32_t one = c.m.id(), vector = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, one, one});
         // The second vector is given as the id of a type, which is neither a constant nor an
         // undefined value.
         c.m.op(spv_op::OpSpecConstantOp, {c.uvec3, c.m.id(), word(spv_op::OpVectorShuffle), vector, c.u32, 0, 1, 2});
       },
       "v1->value_type == vtn_value_type_constant || v1->value_type == vtn_value_type_undef"},
      {"shuffle across bit sizes",
       [](constant_module& c) {
         const uint32_t small = c.m.id(), half = c.m.id(), narrow = c.m.id(), one = c.m.id(), vector = c.m.id();
         c.m.op(spv_op::OpTypeVector, {narrow, c.u16, 2});
         c.m.op(spv_op::OpConstant, {c.u16, small, 1});
         c.m.op(spv_op::OpConstantComposite, {narrow, half, small, small});
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, one, one});
         // The literals are in range, as 3 and 4 are the two components of half; what is left to
         // refuse is 16-bit components next to 32-bit ones.
         c.m.op(spv_op::OpSpecConstantOp, {c.uvec3, c.m.id(), word(spv_op::OpVectorShuffle), vector, half, 0, 3, 4});
       },
       "bit_size == bit_size0 && bit_size == bit_size1"},
      {"insert of the wrong type",
       [](constant_module& c) {
         const uint32_t one = c.m.id(), vector = c.m.id();
         c.m.op(spv_op::OpConstant, {c.u32, one, 1});
         c.m.op(spv_op::OpConstantComposite, {c.uvec3, vector, one, one, one});
         // Index 0 leads to a single integer, while the object to insert is a whole uvec3.
         c.m.op(spv_op::OpSpecConstantOp, {c.uvec3, c.m.id(), word(spv_op::OpCompositeInsert), vector, vector, 0});
       },
       "insert->type == type"},
      {"null runtime array",
       [](constant_module& c) {
         const uint32_t runtime = c.m.id();
         c.m.op(spv_op::OpTypeRuntimeArray, {runtime, c.u32});
         c.m.op(spv_op::OpConstantNull, {runtime, c.m.id()});
       },
       "type->length > 0"},
  };
  for (const row& r : rows) {
    // Each row gets a fresh module and state, so a message from one row cannot satisfy the check
    // of the next.
    constant_module c;
    c.types();
    r.build(c);
    spirv_test_state t;
    EXPECT_FALSE(t.declare(c.m.finish())) << r.what;
    EXPECT_TRUE(t.said(r.message)) << r.what << ": " << t.all_messages();
  }
}

TEST(spirv_constants, workgroup_size_builtin) {
  constant_module c;
  const uint32_t x = c.m.id(), one = c.m.id(), size = c.m.id();
  // The decoration is on the constant itself, not on a variable, and the shader info takes its
  // workgroup size from the value: x twice and one give 8, 8, 1.
  c.m.op(spv_op::OpDecorate, {size, word(spv_decoration::BuiltIn), word(spv_builtin::WorkgroupSize)});
  c.types();
  c.m.op(spv_op::OpConstant, {c.u32, x, 8});
  c.m.op(spv_op::OpConstant, {c.u32, one, 1});
  c.m.op(spv_op::OpSpecConstantComposite, {c.uvec3, size, x, x, one});
  spirv_test_state t;
  ASSERT_TRUE(t.declare(c.m.finish())) << t.all_messages();
  EXPECT_EQ(t.state->shader->info.workgroup_size, (std::array<uint16_t, 3>{8, 8, 1}));
}

}  // namespace
}  // namespace brelind
