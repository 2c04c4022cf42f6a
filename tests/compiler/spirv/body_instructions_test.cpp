/*
 * Runs tables of small instruction bodies through the handlers and checks that each is accepted
 * with valid NIR or refused with the expected message. body_module supplies types, constants and
 * variables, and the rows refer to its ids through markers that are resolved once a module exists,
 * since ids are drawn anew for each row. run_body_rows assembles the module in the order SPIR-V
 * demands, so a decoration goes in between the constructor and the declarations. The last test
 * instead damages a compiled GLSL shader and requires that each variant ends in valid NIR or a
 * message.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "body_fixture.h"

namespace brelind {
namespace {

// A compute module with a few types and constants, and a body of one block made of the row's instructions.
struct body_module {
  spirv_module_builder m;
  // Ids stay 0, which is no valid id in SPIR-V, until the constructor draws them; a new one must
  // be added to the list there as well as to declarations.
  uint32_t glsl = 0, void_type = 0, function_type = 0, f32 = 0, u32 = 0, i32 = 0, vec2 = 0, vec3 = 0, vec4 = 0;
  uint32_t zero = 0, one = 0, three = 0, five = 0, f_one = 0, v2 = 0, v3 = 0, v4 = 0, array3 = 0, pair = 0;
  uint32_t pair_value = 0, pair_pointer = 0, pair_variable = 0, i_seven = 0, bool_type = 0, yes = 0, shared_pointer = 0,
           shared_variable = 0;
  uint32_t u8 = 0, u16 = 0, i8 = 0, i16 = 0, u64 = 0, uvec2 = 0, u8vec4 = 0, i8vec4 = 0, u16vec2 = 0, i16vec2 = 0;
  uint32_t c_uvec2 = 0, c_u8vec4 = 0, c_i8vec4 = 0, c_u16vec2 = 0, c_i16vec2 = 0, c_u16 = 0;
  uint32_t empty = 0, empty_pointer = 0;

  // Stops after the execution mode, because SPIR-V places decorations next. run_body_rows adds the
  // row's decoration at that point and then calls declarations, so the ids have to be known here
  // although the types and constants are not defined yet.
  body_module() {
    for (spv_capability capability :
         {spv_capability::Shader, spv_capability::Int8, spv_capability::Int16, spv_capability::Int64,
          spv_capability::DotProduct, spv_capability::DotProductInputAll, spv_capability::DotProductInput4x8Bit,
          spv_capability::DotProductInput4x8BitPacked})
      m.op(spv_op::OpCapability, {word(capability)});
    glsl = m.id();
    m.op_string(spv_op::OpExtInstImport, {glsl}, "GLSL.std.450");
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    for (uint32_t* id : {&void_type,
                         &function_type,
                         &f32,
                         &u32,
                         &i32,
                         &vec2,
                         &vec3,
                         &vec4,
                         &zero,
                         &one,
                         &three,
                         &five,
                         &f_one,
                         &v2,
                         &v3,
                         &v4,
                         &array3,
                         &pair,
                         &pair_value,
                         &pair_pointer,
                         &pair_variable,
                         &i_seven,
                         &bool_type,
                         &yes,
                         &shared_pointer,
                         &shared_variable,
                         &u8,
                         &u16,
                         &i8,
                         &i16,
                         &u64,
                         &uvec2,
                         &u8vec4,
                         &i8vec4,
                         &u16vec2,
                         &i16vec2,
                         &c_uvec2,
                         &c_u8vec4,
                         &c_i8vec4,
                         &c_u16vec2,
                         &c_i16vec2,
                         &c_u16,
                         &empty,
                         &empty_pointer})
      *id = m.id();
  }

  void decorate(std::initializer_list<uint32_t> operands) { m.op(spv_op::OpDecorate, operands); }

  // Emits the types and constants, then opens the function and its block, and leaves the block
  // open for the row's instructions; finish closes it. Each id is defined before another
  // declaration uses it, so the order of the lines matters: array3, for one, takes its length from
  // the constant three.
  void declarations() {
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {i32, 32, 1});
    m.op(spv_op::OpTypeVector, {vec2, f32, 2});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpTypeVector, {vec4, f32, 4});
    m.op(spv_op::OpConstant, {u32, zero, 0});
    m.op(spv_op::OpConstant, {u32, one, 1});
    m.op(spv_op::OpConstant, {u32, three, 3});
    m.op(spv_op::OpConstant, {u32, five, 5});
    m.op(spv_op::OpConstant, {i32, i_seven, 7});
    m.op(spv_op::OpConstant, {f32, f_one, std::bit_cast<uint32_t>(1.0f)});
    m.op(spv_op::OpConstantComposite, {vec2, v2, f_one, f_one});
    m.op(spv_op::OpConstantComposite, {vec3, v3, f_one, f_one, f_one});
    m.op(spv_op::OpConstantComposite, {vec4, v4, f_one, f_one, f_one, f_one});
    m.op(spv_op::OpTypeArray, {array3, f32, three});
    m.op(spv_op::OpTypeStruct, {pair, f32, vec4});
    // A struct constant, nested one level: member 0 is a float and member 1 a vec4, so an index
    // path such as 1, 2 reaches a single component.
    m.op(spv_op::OpConstantComposite, {pair, pair_value, f_one, v4});
    m.op(spv_op::OpTypePointer, {pair_pointer, word(spv_storage_class::Function), pair});
    m.op(spv_op::OpTypeBool, {bool_type});
    m.op(spv_op::OpConstantTrue, {bool_type, yes});
    m.op(spv_op::OpTypeInt, {u8, 8, 0});
    m.op(spv_op::OpTypeInt, {i8, 8, 1});
    m.op(spv_op::OpTypeInt, {u16, 16, 0});
    m.op(spv_op::OpTypeInt, {i16, 16, 1});
    m.op(spv_op::OpTypeInt, {u64, 64, 0});
    m.op(spv_op::OpTypeVector, {uvec2, u32, 2});
    m.op(spv_op::OpTypeVector, {u8vec4, u8, 4});
    m.op(spv_op::OpTypeVector, {i8vec4, i8, 4});
    m.op(spv_op::OpTypeVector, {u16vec2, u16, 2});
    m.op(spv_op::OpTypeVector, {i16vec2, i16, 2});
    // The values are null because the rows that use them look at which instructions come out and
    // not at the result.
    m.op(spv_op::OpConstantNull, {uvec2, c_uvec2});
    m.op(spv_op::OpConstantNull, {u8vec4, c_u8vec4});
    m.op(spv_op::OpConstantNull, {i8vec4, c_i8vec4});
    m.op(spv_op::OpConstantNull, {u16vec2, c_u16vec2});
    m.op(spv_op::OpConstantNull, {i16vec2, c_i16vec2});
    m.op(spv_op::OpConstantNull, {u16, c_u16});
    m.op(spv_op::OpTypePointer, {shared_pointer, word(spv_storage_class::Workgroup), vec4});
    m.op(spv_op::OpTypeStruct, {empty});
    m.op(spv_op::OpTypePointer, {empty_pointer, word(spv_storage_class::Function), empty});
    // A Workgroup variable belongs to the module, so it comes before OpFunction, unlike
    // pair_variable, which has Function storage.
    m.op(spv_op::OpVariable, {shared_pointer, shared_variable, word(spv_storage_class::Workgroup)});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    // Function variables must lead their block. This is the last line before the row's own
    // instructions, so a row that starts with an OpVariable for OTHER keeps to that rule.
    m.op(spv_op::OpVariable, {pair_pointer, pair_variable, word(spv_storage_class::Function)});
  }

  std::vector<uint32_t> finish() {
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

// The operands leave out the opcode word and mix markers with plain literals; result type and
// result id are included where the opcode has them.
struct instruction {
  spv_op opcode;
  std::vector<uint32_t> operands;
};

// Operands name the module's ids through these markers.
enum marker : uint32_t {
  // The markers start far above the ids and literals that the rows use and count up to OTHER at
  // 0xf0000023, so neither a small literal nor 0xffffffff is taken for one.
  F32 = 0xf0000000,
  U32,
  I32,
  VEC2,
  VEC3,
  VEC4,
  ZERO,
  ONE,
  FIVE,
  F_ONE,
  V2,
  V3,
  V4,
  ARRAY3,
  PAIR,
  PAIR_VALUE,
  PAIR_VARIABLE,
  GLSL,
  I_SEVEN,
  PAIR_POINTER,
  YES,
  SHARED,
  U16,
  U64,
  BOOL,
  UVEC2,
  U16VEC2,
  C_UVEC2,
  C_U8VEC4,
  C_I8VEC4,
  C_U16VEC2,
  C_I16VEC2,
  C_U16,
  EMPTY_POINTER,
  // The last two stand for ids that run_body_rows draws for each row and that body_module does not
  // hold: the result under test, and a helper value or variable.
  RESULT,
  OTHER,
};

// Turns a marker into the id it has in this module. A new marker needs a case here; without one it
// would reach the default and be written into the module as a literal number.
uint32_t resolve(const body_module& b, uint32_t result, uint32_t other, uint32_t operand) {
  switch (operand) {
    case F32: return b.f32;
    case U32: return b.u32;
    case I32: return b.i32;
    case VEC2: return b.vec2;
    case VEC3: return b.vec3;
    case VEC4: return b.vec4;
    case ZERO: return b.zero;
    case ONE: return b.one;
    case FIVE: return b.five;
    case F_ONE: return b.f_one;
    case V2: return b.v2;
    case V3: return b.v3;
    case V4: return b.v4;
    case ARRAY3: return b.array3;
    case PAIR: return b.pair;
    case PAIR_VALUE: return b.pair_value;
    case PAIR_VARIABLE: return b.pair_variable;
    case GLSL: return b.glsl;
    case I_SEVEN: return b.i_seven;
    case PAIR_POINTER: return b.pair_pointer;
    case YES: return b.yes;
    case SHARED: return b.shared_variable;
    case U16: return b.u16;
    case BOOL: return b.bool_type;
    case U64: return b.u64;
    case UVEC2: return b.uvec2;
    case U16VEC2: return b.u16vec2;
    case C_UVEC2: return b.c_uvec2;
    case C_U8VEC4: return b.c_u8vec4;
    case C_I8VEC4: return b.c_i8vec4;
    case C_U16VEC2: return b.c_u16vec2;
    case C_I16VEC2: return b.c_i16vec2;
    case C_U16: return b.c_u16;
    case EMPTY_POINTER: return b.empty_pointer;
    case RESULT: return result;
    case OTHER: return other;
    default: return operand;
  }
}

// One body and its verdict. Rows that set emits for an undecorated body write {} for the
// decoration, because the fields are filled by position.
struct body_row {
  const char* what;
  std::vector<instruction> body;
  const char* message;                    // null: accepted
  std::vector<uint32_t> decoration = {};  // on RESULT, after the decoration number
  const char* emits = nullptr;            // text that the NIR of an accepted body shows
  unsigned times = 1;                     // that many times
  bool relaxed = false;                   // with relaxed_precision_16bit
};

// The checks are non-fatal, so a failing row is reported with its name and the rows after it still
// run.
void run_body_rows(std::span<const body_row> rows) {
  for (const body_row& row : rows) {
    body_module b;
    // Drawn before the decoration, which refers to result ahead of the instruction that defines
    // it.
    const uint32_t result = b.m.id(), other = b.m.id();
    if (!row.decoration.empty()) {
      std::vector<uint32_t> operands = {result};
      for (uint32_t operand : row.decoration) operands.push_back(resolve(b, result, other, operand));
      b.m.op(spv_op::OpDecorate, operands);
    }
    b.declarations();
    for (const instruction& i : row.body) {
      std::vector<uint32_t> operands;
      for (uint32_t operand : i.operands) operands.push_back(resolve(b, result, other, operand));
      b.m.op(i.opcode, operands);
    }
    spirv_body_test t;
    t.options.relaxed_precision_16bit = row.relaxed;
    const bool accepted = t.translate(b.finish());
    // A mismatch either way counts: a row with a message must be refused, and one without must be
    // accepted. Validity and the printed text are looked at just for accepted bodies, as a refused
    // one may leave a half-built shader.
    EXPECT_EQ(accepted, row.message == nullptr) << row.what << ": " << t.all_messages();
    if (row.message) EXPECT_TRUE(t.said(row.message)) << row.what << ": " << t.all_messages();
    if (accepted) EXPECT_EQ(t.validation_errors(), "") << row.what << "\n" << t.nir();
    // Compared for equality, so a times of 0 states that the text must be absent.
    if (accepted && row.emits) EXPECT_EQ(t.count(row.emits), row.times) << row.what << "\n" << t.nir();
  }
}

constexpr uint32_t undefined_component = 0xffffffff;
constexpr uint32_t imix = 47;

TEST(spirv_body_instructions, composites) {
  // Shuffle literals count through both vectors in turn: V2 has 0 and 1 and V3 has 2 to 4, so 4 is
  // the last good one and 5 is past the end. Constructing a vec4 needs exactly four components: V3
  // with V2 gives 5, V2 with F_ONE gives 3. A constant index path must stay in bounds, whereas the
  // dynamic index FIVE on a vec4 is a valid module with an undefined value and must be accepted.
  const body_row rows[] = {
      {"shuffle", {{spv_op::OpVectorShuffle, {VEC3, RESULT, V2, V3, 4, 0, undefined_component}}}, nullptr},
      {"shuffle past both vectors",
       {{spv_op::OpVectorShuffle, {VEC3, RESULT, V2, V3, 5, 0, 0}}},
       "OpVectorShuffle: All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive)"},
      {"shuffle without its second vector",
       {{spv_op::OpVectorShuffle, {VEC3, RESULT, V2}}},
       "SpvOpVectorShuffle takes at least 5 words, not 4"},
      {"construct from too much",
       {{spv_op::OpCompositeConstruct, {VEC4, RESULT, V3, V2}}},
       "dest_idx + src->num_components <= num_components"},
      {"construct from one vector", {{spv_op::OpCompositeConstruct, {VEC4, RESULT, V4}}}, "num_srcs >= 2"},
      {"construct from too little",
       {{spv_op::OpCompositeConstruct, {VEC4, RESULT, V2, F_ONE}}},
       "dest_idx == num_components"},
      {"array from two",
       {{spv_op::OpCompositeConstruct, {ARRAY3, RESULT, F_ONE, F_ONE}}},
       "SpvOpCompositeConstruct has 2 constituents, expected 3"},
      {"array from three", {{spv_op::OpCompositeConstruct, {ARRAY3, RESULT, F_ONE, F_ONE, F_ONE}}}, nullptr},
      {"extract", {{spv_op::OpCompositeExtract, {F32, RESULT, PAIR_VALUE, 1, 2}}}, nullptr},
      {"extract below a scalar",
       {{spv_op::OpCompositeExtract, {F32, RESULT, PAIR_VALUE, 1, 2, 0}}},
       "i == num_indices - 1"},
      {"extract out of bounds",
       {{spv_op::OpCompositeExtract, {F32, RESULT, PAIR_VALUE, 2}}},
       "All indices in an OpCompositeExtract must be in-bounds"},
      {"insert", {{spv_op::OpCompositeInsert, {PAIR, RESULT, F_ONE, PAIR_VALUE, 1, 3}}}, nullptr},
      {"insert without an index",
       {{spv_op::OpCompositeInsert, {PAIR, RESULT, F_ONE, PAIR_VALUE}}},
       "OpCompositeInsert needs at least one index"},
      {"insert below a scalar",
       {{spv_op::OpCompositeInsert, {PAIR, RESULT, F_ONE, PAIR_VALUE, 0, 0, 0}}},
       "OpCompositeInsert has too many indices."},
      {"extract past the end", {{spv_op::OpVectorExtractDynamic, {F32, RESULT, V4, FIVE}}}, nullptr},
      {"insert past the end", {{spv_op::OpVectorInsertDynamic, {VEC4, RESULT, V4, F_ONE, FIVE}}}, nullptr},
      {"copy of another type", {{spv_op::OpCopyObject, {VEC3, RESULT, V4}}}, "Result Type must equal Operand type"},
  };
  run_body_rows(rows);
}

TEST(spirv_body_instructions, memory) {
  // Visibility belongs to reads and availability to writes, so each is refused on the opposite
  // instruction; a sized copy does both and gets two barriers. Each flag adds an operand for its
  // scope, here ONE, and Aligned adds a literal, as in the pair 2, 16; leaving it out must be
  // refused. The array-length index 0xffffffff plus one wraps to 0, the member count of the empty
  // struct, so a check by that sum alone would accept it.
  const body_row rows[] = {
      {"access chain by a float",
       {{spv_op::OpAccessChain, {F32, RESULT, PAIR_VARIABLE, F_ONE}}},
       "to be an integer constant"},
      {"load without a pointer", {{spv_op::OpLoad, {PAIR, RESULT}}}, "SpvOpLoad takes at least 4 words, not 3"},
      {"load of a value", {{spv_op::OpLoad, {PAIR, RESULT, PAIR_VALUE}}}, "expected 'pointer' OR null constant"},
      {"array length of a first member",
       {{spv_op::OpArrayLength, {U32, RESULT, PAIR_VARIABLE, 0}}},
       "OpArrayLength must reference the last member of the structure and that must be an array"},
      // The member before the first of a struct without members is not its last one.
      {"array length of a struct without members",
       {{spv_op::OpVariable, {EMPTY_POINTER, OTHER, word(spv_storage_class::Function)}},
        {spv_op::OpArrayLength, {U32, RESULT, OTHER, 0xffffffff}}},
       "OpArrayLength must reference the last member of the structure and that must be an array"},
      {"store of another type",
       {{spv_op::OpStore, {PAIR_VARIABLE, V4}}},
       "Source and destination types of SpvOpStore do not match"},
      {"store and load",
       {{spv_op::OpStore, {PAIR_VARIABLE, PAIR_VALUE}}, {spv_op::OpLoad, {PAIR, RESULT, PAIR_VARIABLE, 2, 16}}},
       nullptr},
      {"select between two variables",
       {{spv_op::OpVariable, {PAIR_POINTER, OTHER, word(spv_storage_class::Function)}},
        {spv_op::OpSelect, {PAIR_POINTER, RESULT, YES, PAIR_VARIABLE, OTHER}}},
       nullptr},
      {"visibility on a load",
       {{spv_op::OpLoad, {VEC4, RESULT, SHARED, word(spv_memory_access::MakePointerVisible), ONE}}},
       nullptr,
       {},
       "@barrier"},
      {"availability on a store",
       {{spv_op::OpStore, {SHARED, V4, word(spv_memory_access::MakePointerAvailable), ONE}}},
       nullptr,
       {},
       "@barrier"},
      {"subgroup block read",
       {{spv_op::OpSubgroupBlockReadINTEL, {VEC4, RESULT, SHARED}}},
       nullptr,
       {},
       "@load_deref_block_intel"},
      {"subgroup block write",
       {{spv_op::OpSubgroupBlockWriteINTEL, {SHARED, V4}}},
       nullptr,
       {},
       "@store_deref_block_intel"},
      {"subgroup block read of a struct",
       {{spv_op::OpSubgroupBlockReadINTEL, {PAIR, RESULT, PAIR_VARIABLE}}},
       "must be a scalar, vector or matrix"},
      {"availability on a sized copy",
       {{spv_op::OpCopyMemorySized, {SHARED, SHARED, ONE, word(spv_memory_access::MakePointerAvailable), ONE}}},
       nullptr,
       {},
       "@barrier"},
      {"visibility and availability on a sized copy",
       {{spv_op::OpCopyMemorySized,
         {SHARED, SHARED, ONE,
          word(spv_memory_access::MakePointerAvailable) | word(spv_memory_access::MakePointerVisible), ONE, ONE}}},
       nullptr,
       {},
       "@barrier",
       2},
      {"availability on a load",
       {{spv_op::OpLoad, {VEC4, RESULT, SHARED, word(spv_memory_access::MakePointerAvailable), ONE}}},
       "dest_scope"},
      {"visibility on a store",
       {{spv_op::OpStore, {SHARED, V4, word(spv_memory_access::MakePointerVisible), ONE}}},
       "src_scope"},
      {"visibility without its scope",
       {{spv_op::OpLoad, {VEC4, RESULT, SHARED, word(spv_memory_access::MakePointerVisible)}}},
       "*idx < count"},
      {"alignment without its value",
       {{spv_op::OpStore, {SHARED, V4, word(spv_memory_access::Aligned)}}},
       "*idx < count"},
  };
  run_body_rows(rows);
}

TEST(spirv_body_instructions, alu_bitcasts_dots_and_extended_instructions) {
  // The word counts include the opcode word: OpFDiv with a type, a result and one operand has 4 of
  // its 5. A packed dot has integer scalars for operands and needs a trailing format literal, so
  // two inputs make 6 words, which is num_inputs + 4; the accepted row uses format 0. Rounding and
  // saturation come in through the decoration on RESULT, so these rows also show that the
  // conversion handler reads it.
  const body_row rows[] = {
      {"division without its divisor",
       {{spv_op::OpFDiv, {F32, RESULT, F_ONE}}},
       "SpvOpFDiv takes exactly 5 words, not 4"},
      {"negation of two",
       {{spv_op::OpFNegate, {F32, RESULT, F_ONE, F_ONE}}},
       "SpvOpFNegate takes exactly 4 words, not 5"},
      {"dot product without its second vector",
       {{spv_op::OpDot, {F32, RESULT, V4}}},
       "SpvOpDot takes exactly 5 words, not 4"},
      {"bitcast of other bits",
       {{spv_op::OpBitcast, {U32, RESULT, V4}}},
       "of OpBitcast must have the same total number of bits"},
      {"bitcast", {{spv_op::OpBitcast, {U32, RESULT, F_ONE}}}, nullptr},
      {"packed dot without a format", {{spv_op::OpSDot, {I32, RESULT, I_SEVEN, I_SEVEN}}}, "count == (num_inputs + 4)"},
      {"packed dot of another format",
       {{spv_op::OpSDot, {I32, RESULT, I_SEVEN, I_SEVEN, 1}}},
       "Unsupported vector packing format 1 for opcode SpvOpSDot"},
      {"packed dot", {{spv_op::OpSDot, {I32, RESULT, I_SEVEN, I_SEVEN, 0}}}, nullptr},
      {"rounding up outside kernels",
       {{spv_op::OpFConvert, {F32, RESULT, F_ONE}}},
       "FPRoundingModeRTP is only supported in kernels",
       {word(spv_decoration::FPRoundingMode), word(spv_fp_rounding_mode::RTP)}},
      {"rounding a conversion to 32 bits",
       {{spv_op::OpFConvert, {F32, RESULT, F_ONE}}},
       "Rounding modes are only allowed on conversions to 16-bit float types",
       {word(spv_decoration::FPRoundingMode), word(spv_fp_rounding_mode::RTZ)}},
      {"saturation outside kernels",
       {{spv_op::OpConvertFToU, {U32, RESULT, F_ONE}}},
       "Saturated conversions are only allowed in kernels",
       {word(spv_decoration::SaturatedConversion)}},
      {"IMix", {{spv_op::OpExtInst, {F32, RESULT, GLSL, imix, F_ONE, F_ONE, F_ONE}}}, "No NIR equivalent"},
      {"an unknown instruction of the set", {{spv_op::OpExtInst, {F32, RESULT, GLSL, 99, F_ONE}}}, "No NIR equivalent"},
      {"Modf without a pointer", {{spv_op::OpExtInst, {F32, RESULT, GLSL, 35, F_ONE, F_ONE}}}, "expected 'pointer'"},
      {"FMin with one operand", {{spv_op::OpExtInst, {F32, RESULT, GLSL, 37, F_ONE}}}, "takes 2 operands"},
  };
  run_body_rows(rows);
}

// The NIR that the Parts' sequences come out as.
TEST(spirv_body_instructions, shapes_of_bit_casts_dot_products_and_selections) {
  using D = spv_decoration;
  // The endings of the texts matter: the space after sdot_4x8_iadd keeps sdot_4x8_iadd_sat from
  // matching, and the ! in fmul! marks an exact operation. A dynamic index into a vec4 picks among
  // four values, which takes 3 bcsel; the index is an OpUndef so that it is not a constant.
  // Relaxed addition narrows both operands, hence 2 f2fmp, and widens the one result with f2f32.
  // An unordered comparison has to be true on a NaN, so it is the inot of the opposite ordered
  // one.
  const body_row rows[] = {
      {"uvec2 as a 64-bit integer", {{spv_op::OpBitcast, {U64, RESULT, C_UVEC2}}}, nullptr, {}, "pack_64_2x32 "},
      {"a uint as two halves", {{spv_op::OpBitcast, {U16VEC2, RESULT, ONE}}}, nullptr, {}, "unpack_32_2x16 "},
      {"four bytes as a uint", {{spv_op::OpBitcast, {U32, RESULT, C_U8VEC4}}}, nullptr, {}, "pack_32_4x8 "},
      {"signed bytes", {{spv_op::OpSDot, {I32, RESULT, C_I8VEC4, C_I8VEC4}}}, nullptr, {}, "sdot_4x8_iadd "},
      {"unsigned halves into 16 bits",
       {{spv_op::OpUDotAccSat, {U16, RESULT, C_U16VEC2, C_U16VEC2, C_U16}}},
       nullptr,
       {},
       "uadd_sat "},
      {"mixed halves by components", {{spv_op::OpSUDot, {I32, RESULT, C_I16VEC2, C_U16VEC2}}}, nullptr, {}, "imul ", 2},
      {"a dynamic component",
       {{spv_op::OpUndef, {U32, OTHER}}, {spv_op::OpVectorExtractDynamic, {F32, RESULT, V4, OTHER}}},
       nullptr,
       {},
       "bcsel ",
       3},
      {"relaxed addition",
       {{spv_op::OpFAdd, {F32, RESULT, F_ONE, F_ONE}}},
       nullptr,
       {word(D::RelaxedPrecision)},
       "f2fmp ",
       2,
       true},
      {"relaxed result widened",
       {{spv_op::OpFAdd, {F32, RESULT, F_ONE, F_ONE}}},
       nullptr,
       {word(D::RelaxedPrecision)},
       "f2f32 ",
       1,
       true},
      {"unordered less than", {{spv_op::OpFUnordLessThan, {BOOL, RESULT, F_ONE, F_ONE}}}, nullptr, {}, "= inot!"},
      {"ordered less than", {{spv_op::OpFOrdLessThan, {BOOL, RESULT, F_ONE, F_ONE}}}, nullptr, {}, "= flt!"},
      {"relaxed only when asked",
       {{spv_op::OpFAdd, {F32, RESULT, F_ONE, F_ONE}}},
       nullptr,
       {word(D::RelaxedPrecision)},
       "f2fmp ",
       0},
      {"no contraction", {{spv_op::OpFMul, {F32, RESULT, F_ONE, F_ONE}}}, nullptr, {word(D::NoContraction)}, "fmul! "},
      {"greater than by swapped operands",
       {{spv_op::OpSGreaterThan, {BOOL, RESULT, I_SEVEN, I_SEVEN}}},
       nullptr,
       {},
       "ilt %"},
  };
  run_body_rows(rows);
}

// Every body handler, reached by a shader of one block, on truncated and mutated words: each translation either
// fails with a message or gives a valid shader, and none crashes.
TEST(spirv_body_instructions, truncated_and_mutated_bodies_fail_cleanly) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
struct item { vec4 value; mat3 frame; uint flags[4]; };
layout(std430, binding = 0) buffer data { item items[4]; float x; int n; float results[]; };
void main() {
  mat3 m = items[n].frame * transpose(items[1].frame);
  vec4 v = items[n & 3].value.wzyx * determinant(m) + vec4(m[1], x);
  uint bits = floatBitsToUint(v.x) >> items[0].flags[n & 3];
  results[0] = v[n] + refract(v.xyz, normalize(m[2]), x).y + float(bitCount(bits) + findMSB(n));
  results[1] = modf(x, v.y) + atan(x, v.y) + smoothstep(0.0, 1.0, x) + inverse(mat2(v))[1][0];
  items[n].value = vec4(lessThan(v, vec4(x))) * unpackHalf2x16(packUnorm2x16(v.xy)).x;
}
)");
  // Guards against a module too small to be worth damaging; the loops below would otherwise test
  // next to nothing, and the choice of a word divides by the size without the header.
  ASSERT_GT(module.size(), 100u);
  {
    // The undamaged module must translate first, since a module that fails from the start would
    // let the damaged ones pass for the wrong reason.
    spirv_body_test t;
    ASSERT_TRUE(t.translate(module)) << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "");
  }
  // Either outcome is allowed, but not a silent one: success must give valid NIR and failure must
  // leave a message. The full translation follows with must_translate false, which lets a refusal
  // pass while invalid NIR still fails the test.
  const auto run = [](const std::vector<uint32_t>& words) {
    spirv_body_test t;
    if (t.translate(words))
      EXPECT_EQ(t.validation_errors(), "") << t.nir();
    else
      EXPECT_FALSE(t.messages.empty()) << words.size() << " words";
    // And through the whole translation, whose passes must accept what the handlers built.
    spirv_translated_module whole(words, VORL_SHADER_COMPUTE, false);
  };
  // The header stays whole, so the cuts fall among the instructions. A cut can land inside an
  // instruction, whose word count then runs past the end, or between two, which leaves the
  // function unfinished.
  for (size_t length = spirv_header_words + 1; length < module.size(); length += 3)
    run(std::vector<uint32_t>(module.begin(), module.begin() + length));
  // A fixed seed and plain remainders of mt19937, whose sequence the C++ standard defines, give
  // the same mutations on every run, so a failure can be repeated.
  std::mt19937 random(11);
  for (unsigned round = 0; round < 2000; ++round) {
    std::vector<uint32_t> mutated = module;
    const size_t at = spirv_header_words + random() % (mutated.size() - spirv_header_words);
    // The three kinds of damage take turns. An instruction's first word has its word count in the
    // upper 16 bits and the opcode in the lower 16, so the second kind keeps the 0x0005 of
    // 0x0005003D and replaces the rest, and the instructions after it stay aligned. On an operand
    // word the same change gives another id or literal.
    switch (round % 3) {
      case 0: mutated[at] ^= 1u << (random() % 32); break;
      case 1: mutated[at] = (mutated[at] & 0xffff0000) | (random() % 400); break;  // another opcode, same count
      case 2: mutated[at] = random() % 64; break;                                  // a small id or literal
    }
    run(mutated);
  }
}

}  // namespace
}  // namespace brelind
