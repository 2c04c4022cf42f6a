/*
 * Builds SPIR-V modules instruction by instruction, or from GLSL, and checks how gl_spirv_validate
 * answers for an entry point and a list of specialization entries. A test puts words and entries
 * in a validate_case, calls run(), then compares the result. The validator writes found_in_module
 * into those same entries, so found() means something only after run(). The tests on open
 * functions call the validator directly, because they also compare the log it fills.
 */
#include <gtest/gtest.h>

#include "compiler/spirv/module/spirv_to_nir.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

struct validate_case {
  std::vector<uint32_t> words;
  std::vector<spirv_specialization> entries;

  gl_spirv_result run(const char* entry = "main", gl_shader_stage stage = VORL_SHADER_FRAGMENT) {
    return gl_spirv_validate(words, entries, stage, entry);
  }
  // Flags come back in entry order, not by id, so a test compares them with a list written in the
  // order of its own entries.
  std::vector<bool> found() const {
    std::vector<bool> flags;
    for (const spirv_specialization& e : entries) flags.push_back(e.found_in_module);
    return flags;
  }
};

// A fragment module whose spec constants are: SpecId 1 on an OpSpecConstant, SpecId 2 on an OpSpecConstantTrue,
// SpecId 3 on a plain OpConstant, and SpecId 4 through a decoration group on an OpSpecConstantOp. `before_constants`
// adds instructions between the types and the constants.
std::vector<uint32_t> spec_module(void (*preamble)(spirv_module_builder& m, uint32_t target) = nullptr,
                                  void (*before_constants)(spirv_module_builder& m) = nullptr) {
  spirv_module_builder m;
  m.shader_preamble(spv_execution_model::Fragment);
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OriginUpperLeft)});
  // Every id is reserved up front because the decorations name the constants and the group before
  // the instructions that define them.
  const uint32_t u32 = m.id(), boolean = m.id(), a = m.id(), b = m.id(), c = m.id(), d = m.id(), group = m.id();
  // The hook's instructions land ahead of all the SpecId decorations, so a walk that stopped at
  // one of them would read no SpecId at all.
  if (preamble) preamble(m, a);
  m.op(spv_op::OpDecorate, {a, word(spv_decoration::SpecId), 1});
  m.op(spv_op::OpDecorate, {b, word(spv_decoration::SpecId), 2});
  m.op(spv_op::OpDecorate, {c, word(spv_decoration::SpecId), 3});
  // The SpecId goes on the group, whose decorations must precede OpDecorationGroup;
  // OpGroupDecorate then hands it to d. Nothing decorates d directly, so id 4 is found only by
  // following the group.
  m.op(spv_op::OpDecorate, {group, word(spv_decoration::SpecId), 4});
  m.op(spv_op::OpDecorationGroup, {group});
  m.op(spv_op::OpGroupDecorate, {group, d});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeBool, {boolean});
  if (before_constants) before_constants(m);
  m.op(spv_op::OpSpecConstant, {u32, a, 5});
  m.op(spv_op::OpSpecConstantTrue, {boolean, b});
  m.op(spv_op::OpConstant, {u32, c, 6});
  // The opcode of the sum is a literal operand, followed by its two operands: with a at its
  // default of 5, d is 5 + 5 = 10.
  m.op(spv_op::OpSpecConstantOp, {u32, d, word(spv_op::OpIAdd), a, a});
  return m.finish();
}

TEST(gl_spirv_validate, entry_points_and_spec_ids) {
  // Ids 1, 2 and 4 cover a numeric constant, a boolean one and one decorated through the group.
  validate_case v{spec_module(), {{.id = 1}, {.id = 2}, {.id = 4}}};
  EXPECT_EQ(v.run(), gl_spirv_result::accepted);
  EXPECT_EQ(v.found(), (std::vector<bool>{true, true, true}));

  // One unknown id fails the whole call, yet the known one is still marked: 1 gives true and 7
  // gives false, so a caller can tell which entry was wrong.
  validate_case missing{spec_module(), {{.id = 1}, {.id = 7}}};
  EXPECT_EQ(missing.run(), gl_spirv_result::unknown_specialization);
  EXPECT_EQ(missing.found(), (std::vector<bool>{true, false}));

  // A SpecId on a constant that is not a specialization constant names nothing.
  validate_case plain{spec_module(), {{.id = 3}}};
  EXPECT_EQ(plain.run(), gl_spirv_result::unknown_specialization);

  validate_case none{spec_module(), {}};
  EXPECT_EQ(none.run(), gl_spirv_result::accepted);
  // An entry point must match in both name and stage: "main" exists here, but only for the
  // fragment stage.
  EXPECT_EQ(none.run("other"), gl_spirv_result::entry_point_not_found);
  EXPECT_EQ(none.run("main", VORL_SHADER_VERTEX), gl_spirv_result::entry_point_not_found);

  validate_case bad_magic{spec_module(), {}};
  // Word 0 of a module is the SPIR-V magic number, so this is refused before any instruction
  // counts.
  bad_magic.words[0] = 0x12345678;
  EXPECT_EQ(bad_magic.run(), gl_spirv_result::parse_failure);
}

// Each row slips one instruction in ahead of the constants. SpecId 4 sits on the last constant and
// SpecId 1 on the first, so finding both shows that the walk stepped over the new instruction and
// went on through all of them.
TEST(gl_spirv_validate, newer_instructions_do_not_hide_the_constants) {
  struct row {
    const char* what;
    void (*preamble)(spirv_module_builder& m, uint32_t target);
    void (*before_constants)(spirv_module_builder& m);
  } const rows[] = {
      {"OpDecorateId",
       [](spirv_module_builder& m, uint32_t a) { m.op(spv_op::OpDecorateId, {a, word(spv_decoration::UniformId), a}); },
       nullptr},
      {"OpExecutionModeId",
       [](spirv_module_builder& m, uint32_t a) {
         // LocalSizeId takes ids where LocalSize takes literals; a fills all three sizes and is
         // defined only later in the module.
         m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::LocalSizeId), a, a, a});
       },
       nullptr},
      {"OpDecorateString",
       [](spirv_module_builder& m, uint32_t a) {
         m.op_string(spv_op::OpDecorateString, {a, word(spv_decoration::UserSemantic)}, "x");
       },
       nullptr},
      {"OpTypeForwardPointer", nullptr,
       [](spirv_module_builder& m) {
         // The forward pointer names a fresh id that never gets its OpTypePointer, and the module
         // is still accepted.
         m.op(spv_op::OpTypeForwardPointer, {m.id(), word(spv_storage_class::PhysicalStorageBuffer)});
       }},
  };
  for (const row& r : rows) {
    validate_case v{spec_module(r.preamble, r.before_constants), {{.id = 1}, {.id = 4}}};
    EXPECT_EQ(v.run(), gl_spirv_result::accepted) << r.what;
  }
}

TEST(gl_spirv_validate, refused_modules) {
  {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::Fragment);
    const uint32_t sampler = m.id();
    m.op(spv_op::OpTypeSampler, {sampler});
    // A literal sampler belongs to kernels: memory_test.cpp translates the same instruction under
    // the OpenCL environment, while here it makes the module a parse failure.
    m.op(spv_op::OpConstantSampler, {sampler, m.id(), 0, 0, 0});
    validate_case v{m.finish(), {}};
    EXPECT_EQ(v.run(), gl_spirv_result::parse_failure);
  }
  {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::Fragment);
    // A second entry point with the same stage and name but another id: a lookup by name and stage
    // could not choose between them.
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Fragment), m.id()}, "main");
    validate_case v{m.finish(), {}};
    EXPECT_EQ(v.run(), gl_spirv_result::parse_failure);
  }
  {
    // Truncated in the middle of an instruction.
    std::vector<uint32_t> words = spec_module();
    // The first word of the cut instruction still states its full length, which now runs past the
    // end of the words.
    words.resize(words.size() - 2);
    validate_case v{words, {{.id = 1}}};
    EXPECT_EQ(v.run(), gl_spirv_result::parse_failure);
  }
}

// A function left open at the end, or a second one begun inside the first, is refused and the log says which.
TEST(gl_spirv_validate, functions_must_be_closed) {
  const auto module = [](bool close_first, bool second) {
    spirv_module_builder m;
    m.shader_preamble(spv_execution_model::Fragment);
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OriginUpperLeft)});
    // This leaves main open, so close_first alone decides whether it gets its OpFunctionEnd. The
    // two type ids it returns let the second function reuse them.
    const auto [void_type, function_type] = m.begin_empty_main();
    if (close_first) m.op(spv_op::OpFunctionEnd, {});
    if (second) {
      // The second function is always complete in itself, so when main is still open the refusal
      // comes from this OpFunction and not from the end of the module.
      m.op(spv_op::OpFunction, {void_type, m.id(), 0, function_type});
      m.op(spv_op::OpLabel, {m.id()});
      m.op(spv_op::OpReturn, {});
      m.op(spv_op::OpFunctionEnd, {});
    }
    return m.finish();
  };
  struct row {
    const char* what;
    bool close_first, second;
    gl_spirv_result result;
    const char* message;
  } const rows[] = {
      {"closed", true, true, gl_spirv_result::accepted, ""},
      {"one function", true, false, gl_spirv_result::accepted, ""},
      {"no last OpFunctionEnd", false, false, gl_spirv_result::parse_failure, "without its OpFunctionEnd"},
      {"nested", false, true, gl_spirv_result::parse_failure, "before the previous one has its OpFunctionEnd"},
  };
  {
    std::vector<uint32_t> words = module(true, false);
    // Only the header is left: a module without a single instruction.
    words.resize(spirv_header_words);
    std::vector<spirv_specialization> none;
    std::string log;
    EXPECT_EQ(gl_spirv_validate(words, none, VORL_SHADER_FRAGMENT, "main", &log), gl_spirv_result::parse_failure);
    EXPECT_EQ(log, "");  // refused without a word
  }
  for (const row& r : rows) {
    std::vector<uint32_t> words = module(r.close_first, r.second);
    std::vector<spirv_specialization> none;
    std::string log;
    EXPECT_EQ(gl_spirv_validate(words, none, VORL_SHADER_FRAGMENT, "main", &log), r.result) << r.what;
    // An empty message is found in any log, so this line proves nothing for accepted rows; the
    // next one requires their log to be empty and that of refused rows not to be.
    EXPECT_NE(log.find(r.message), std::string::npos) << r.what << ": " << log;
    EXPECT_EQ(log.empty(), r.result == gl_spirv_result::accepted) << r.what << ": " << log;
  }
}

TEST(gl_spirv_validate, a_module_from_glslang) {
  validate_case v{glslang_module("frag", R"(#version 450
layout(constant_id = 3) const int count = 2;
layout(constant_id = 9) const bool fancy = false;
layout(location = 0) out vec4 color;
void main() { color = vec4(float(count), fancy ? 1.0 : 0.0, 0.0, 1.0); }
)"),
                  {{.id = 3}, {.id = 9}}};
  ASSERT_FALSE(v.words.empty());
  EXPECT_EQ(v.run(), gl_spirv_result::accepted);
  // The same case runs again with entries 3 and 9 already marked; the shader declares no constant
  // 4, so that entry alone changes the result.
  v.entries.push_back({.id = 4});
  EXPECT_EQ(v.run(), gl_spirv_result::unknown_specialization);
}

}  // namespace
}  // namespace brelind
