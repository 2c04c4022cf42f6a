// Small NIR shaders of each stage translated to SPIR-V, checked by spirv-val and, where a rule is easy to get
// wrong, by the words emitted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// The shell's `command -v` exits with 0 only when it finds the program, and its output is thrown
// away. Each call starts a new shell, so each test that asks pays for one.
bool have_validator() { return std::system("command -v spirv-val >/dev/null 2>&1") == 0; }

// A macro and not a function, because GTEST_SKIP returns from the function it is expanded in:
// inside a helper it would leave only the helper, and the test would run on. Use it in the body of
// a test, before the first module is validated.
#define REQUIRE_VALIDATOR() \
  if (!have_validator()) GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)"

// Pairs the environment name handed to the validator with the SPIR-V version handed to the
// translator. The two must agree: a module of a newer version than the environment accepts would
// be refused whatever it holds.
struct target_case {
  const char* env;
  uint32_t version;
};
// The order matters. valid_words returns the module of the last entry, so the tests that inspect
// its words see SPIR-V 1.6, and every_alu_opcode_is_translated_or_refused picks entries 0 and 3 as
// the oldest and the newest. Each version is the highest that its Vulkan version takes without
// extensions.
constexpr target_case targets[] = {
    {"vulkan1.0", zarn_spirv_version(1, 0)},
    {"vulkan1.1", zarn_spirv_version(1, 3)},
    {"vulkan1.2", zarn_spirv_version(1, 5)},
    {"vulkan1.3", zarn_spirv_version(1, 6)},
};

// A shader built in a test, with a few common variables.
struct test_shader {
  // The shader keeps to the options of this same object, so they must be constructed before the
  // builder. A compute shader gets a fixed size of one invocation, since a size of zero asks for
  // specialisation constants, as compute_workgroup_size_from_specialisation_constants does on
  // purpose.
  explicit test_shader(gl_shader_stage stage) : b(nir_builder_init_simple_shader(stage, &options)) {
    if (stage == VORL_SHADER_COMPUTE) b.shader->info.workgroup_size = {1, 1, 1};
  }
  // A destructor's body runs before the members are destroyed, so the shader is freed while the
  // options and the type cache that it may refer to still exist.
  ~test_shader() { tree_free(b.shader); }

  // Adds a variable to the shader with both of its locations set. Generic varyings count their
  // driver location from zero, so VARYING_SLOT_VAR0 + 2 gives 2, while a lower location is passed
  // on unchanged. The mode plays no part in the comparison, so vertex attributes, fragment results
  // and bindings go through it too. A test that needs another driver location overwrites it
  // afterwards.
  nir_variable* variable(nir_variable_mode mode, const glsl_type* type, int location, const char* name) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, name);
    var->data.location = location;
    var->data.driver_location = location >= VARYING_SLOT_VAR0 ? location - VARYING_SLOT_VAR0 : location;
    return var;
  }

  // Gives null when the translator refuses the shader, so callers check before they read the
  // words. Tests call it several times on one shader, with different versions, and so rest on a
  // translation leaving the shader fit for the next.
  std::unique_ptr<spirv_shader> translate(uint32_t version, zarn_spirv_emit_info info = {}) {
    zarn_spirv_target target;
    target.spirv_version = version;
    // Without this feature in the target, the demotion and helper-invocation cases of
    // fragment_intrinsics could not expect the demotion capability.
    target.demote_to_helper = true;
    return nir_to_spirv(*b.shader, info, target);
  }

  // The module, valid for every Vulkan version.
  std::vector<uint32_t> valid_words(zarn_spirv_emit_info info = {}) {
    // Overwritten on each pass, so what comes back is the module of the last target. A test about
    // an older version has to call translate itself.
    std::vector<uint32_t> last;
    for (const target_case& t : targets) {
      const std::unique_ptr<spirv_shader> module = translate(t.version, info);
      // The fatal ASSERT macros need a function that returns void, so the failure is recorded here
      // and the function left by hand. The empty result is harmless to the helpers below: they
      // find no instructions in it and count zero.
      EXPECT_TRUE(module) << t.env;
      if (!module) return {};
      // A validation failure does not stop the loop, so one run reports each Vulkan version that
      // refuses the module.
      EXPECT_EQ(spirv_validation_errors(module->words, t.env), "") << t.env;
      last = module->words;
    }
    // The words are returned even when the validator complained; the failure is already recorded,
    // and the caller's own checks may help to explain it.
    return last;
  }

  // Members are built in the order of their declaration and destroyed in reverse. The reference to
  // the type cache therefore comes first and goes last, and the options exist before the builder
  // is given their address. Reordering these lines would break that.
  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  nir_builder b;
};

// The instructions of a module with their operands.
std::vector<std::vector<uint32_t>> instructions(const std::vector<uint32_t>& words) {
  // Splits the stream into one vector for each instruction. Element 0 keeps the word with the
  // count and the opcode, so operands start at index 1, as they do in the SPIR-V specification.
  std::vector<std::vector<uint32_t>> result;
  // The first five words are the module's header and hold no instruction.
  for (size_t at = 5; at < words.size();) {
    // The upper half of the first word is the length in words, that word included, and the lower
    // half the opcode: 0x0004003B is an instruction of four words with opcode 59, OpVariable.
    const size_t count = words[at] >> 16;
    // A length of zero would leave `at` where it is and the loop would never end.
    if (!count) break;
    result.emplace_back(words.begin() + at, words.begin() + at + count);
    at += count;
  }
  return result;
}

// Needs at least one word, which holds for whatever instructions() returns, since it stops at a
// length of zero.
spv_op opcode(const std::vector<uint32_t>& instruction) { return spv_op(instruction[0] & 0xffff); }

// Matches a prefix: the operands given are compared with those straight after the first word, and
// further ones are ignored. Asking for OpConstant with one type id thus finds a constant of that
// type with any id and value, because the result type comes first.
bool has(const std::vector<uint32_t>& words, spv_op op, std::initializer_list<uint32_t> operands) {
  for (const auto& instruction : instructions(words)) {
    // The size check, which counts the opcode's word as well, keeps the comparison from reading
    // past a shorter instruction.
    if (opcode(instruction) != op || instruction.size() < operands.size() + 1) continue;
    if (std::equal(operands.begin(), operands.end(), instruction.begin() + 1)) return true;
  }
  return false;
}
// OpCapability has the capability as its single operand, so the prefix match is an exact one.
bool has_capability(const std::vector<uint32_t>& words, spv_capability cap) {
  return has(words, spv_op::OpCapability, {uint32_t(cap)});
}
// SPIR-V packs a literal string into words from the lowest byte up and ends it with a zero byte.
// On a little-endian host the words can be read as a C string where they lie, from word 1 on.
bool has_extension(const std::vector<uint32_t>& words, std::string_view name) {
  for (const auto& instruction : instructions(words))
    if (opcode(instruction) == spv_op::OpExtension &&
        std::string_view(reinterpret_cast<const char*>(&instruction[1])) == name)
      return true;
  return false;
}
// Execution modes, without the entry point operand.
bool has_mode(const std::vector<uint32_t>& words, spv_execution_mode mode) {
  // Word 1 is the id of the entry point and word 2 the mode, so has() would need to know the id
  // first. Both opcodes are looked at because modes that take ids as operands, such as
  // LocalSizeId, are declared with OpExecutionModeId.
  for (const auto& instruction : instructions(words))
    if ((opcode(instruction) == spv_op::OpExecutionMode || opcode(instruction) == spv_op::OpExecutionModeId) &&
        instruction[2] == uint32_t(mode))
      return true;
  return false;
}
// Counts over the whole module, so instructions that the translator adds on its own account count
// as well. The exact numbers that tests expect include them.
unsigned count(const std::vector<uint32_t>& words, spv_op op) {
  unsigned n = 0;
  for (const auto& instruction : instructions(words)) n += opcode(instruction) == op;
  return n;
}

// The instance index as the lowering leaves it, less the base instance when `with_base` holds.
std::unique_ptr<spirv_shader> instance_shader(bool with_base, uint32_t version) {
  // The index is turned into a float, spread over four components and added to the input, so that
  // it reaches the position and is a value in use.
  test_shader s(VORL_SHADER_VERTEX);
  nir_variable* in = s.variable(nir_var_shader_in, glsl_vec4_type, VERT_ATTRIB_GENERIC0, "a");
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  // The test fills in the shader's info by hand beside the loads, here and below, as it builds the
  // shader without running a pass that would gather it.
  s.b.shader->info.system_values_read.set(SYSTEM_VALUE_INSTANCE_ID);
  nir_def* instance = s.b.load_instance_id();
  // Vulkan's instance index starts at the base instance, while GL's instance id starts at zero.
  // With a base of 100 the third instance has index 102, and the subtraction gives back 2. Reading
  // the base is what needs draw parameters.
  if (with_base) {
    s.b.shader->info.system_values_read.set(SYSTEM_VALUE_BASE_INSTANCE);
    instance = s.b.isub(instance, s.b.load_base_instance());
  }
  s.b.store(pos, s.b.fadd(s.b.load(in), s.b.replicate(s.b.u2f32(instance), 4)));
  // Called for its checks alone: it validates the shader for each target, whatever version the
  // caller asked for.
  s.valid_words();
  return s.translate(version);
}

// Three modules separate the two conditions. With the base instance read, the capability appears
// in both versions but the extension's name only in 1.0; without it, 1.0 must show neither.
TEST(nir_to_spirv, vertex_shader_with_draw_parameters) {
  REQUIRE_VALIDATOR();
  // SPIR-V 1.3 made draw parameters core; before it the extension must be named.
  const auto old = instance_shader(true, zarn_spirv_version(1, 0));
  const auto core = instance_shader(true, zarn_spirv_version(1, 3));
  // Stops the test before a null module is dereferenced; an EXPECT would go on into the next line.
  ASSERT_TRUE(old && core);
  EXPECT_TRUE(has_capability(old->words, spv_capability::DrawParameters));
  EXPECT_TRUE(has_extension(old->words, "SPV_KHR_shader_draw_parameters"));
  EXPECT_TRUE(has_capability(core->words, spv_capability::DrawParameters));
  EXPECT_FALSE(has_extension(core->words, "SPV_KHR_shader_draw_parameters"));
  // The instance index alone is core, and devices without draw parameters take it.
  const auto plain = instance_shader(false, zarn_spirv_version(1, 0));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(has_capability(plain->words, spv_capability::DrawParameters));
  EXPECT_FALSE(has_extension(plain->words, "SPV_KHR_shader_draw_parameters"));
}

// DepthReplacing is expected for each layout, even for one that promises less, since Vulkan
// requires it of a shader that writes the depth. The layout may add one more mode to it but never
// takes its place.
TEST(nir_to_spirv, depth_writes_always_declare_replacing) {
  REQUIRE_VALIDATOR();
  for (gl_frag_depth_layout layout :
       {FRAG_DEPTH_LAYOUT_NONE, FRAG_DEPTH_LAYOUT_GREATER, FRAG_DEPTH_LAYOUT_LESS, FRAG_DEPTH_LAYOUT_UNCHANGED}) {
    test_shader s(VORL_SHADER_FRAGMENT);
    nir_variable* depth = s.variable(nir_var_shader_out, glsl_float_type, FRAG_RESULT_DEPTH, "gl_FragDepth");
    s.b.shader->info.outputs_written = slot_bit(FRAG_RESULT_DEPTH);
    s.b.shader->info.fs.depth_layout = layout;
    s.b.store(depth, s.b.imm_float(0.5));
    const std::vector<uint32_t> words = s.valid_words();
    EXPECT_TRUE(has_mode(words, spv_execution_mode::DepthReplacing)) << int(layout);
    // Comparing two Booleans checks presence and absence at once: for FRAG_DEPTH_LAYOUT_GREATER
    // this line wants the mode to be there and the next two want theirs to be missing. For
    // FRAG_DEPTH_LAYOUT_NONE all three must be missing.
    EXPECT_EQ(has_mode(words, spv_execution_mode::DepthGreater), layout == FRAG_DEPTH_LAYOUT_GREATER);
    EXPECT_EQ(has_mode(words, spv_execution_mode::DepthLess), layout == FRAG_DEPTH_LAYOUT_LESS);
    EXPECT_EQ(has_mode(words, spv_execution_mode::DepthUnchanged), layout == FRAG_DEPTH_LAYOUT_UNCHANGED);
  }
}

// Built-ins whose capability SPIR-V requires of the module that uses them.
TEST(nir_to_spirv, built_ins_request_their_capabilities) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_FRAGMENT);
  nir_variable* primitive = s.variable(nir_var_shader_in, glsl_int_type, VARYING_SLOT_PRIMITIVE_ID, "gl_PrimitiveID");
  // An integer input of a fragment shader cannot be interpolated, and the validator refuses one
  // that is not declared flat.
  primitive->data.interpolation = INTERP_MODE_FLAT;
  nir_variable* color = s.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0 + 1, "color");
  s.b.shader->info.inputs_read = slot_bit(VARYING_SLOT_PRIMITIVE_ID);
  nir_def* id = s.b.i2f32(s.b.load(primitive));
  nir_def* sample = s.b.u2f32(s.b.load_sample_id());
  nir_def* position = s.b.load_sample_pos();
  // All three built-ins feed the colour, so that none is left without a use.
  s.b.store(color, s.b.vec({id, sample, s.b.channel(position, 0), s.b.channel(position, 1)}));
  const std::vector<uint32_t> words = s.valid_words();
  // In a fragment shader the primitive id is tied to the geometry or tessellation capability,
  // although no such stage is present here. The sample id and the sample position both come under
  // SampleRateShading.
  EXPECT_TRUE(has_capability(words, spv_capability::Geometry));
  EXPECT_TRUE(has_capability(words, spv_capability::SampleRateShading));
  // The primitive id, the colour, the sample id and the sample position. The last two were read as
  // system values, so the translator makes variables for them itself.
  EXPECT_EQ(count(words, spv_op::OpVariable), 4u);
}

// Layer and viewport writes before the rasteriser: the extension's capability before SPIR-V 1.5, the core ones after.
TEST(nir_to_spirv, layer_and_viewport_outputs_before_the_rasteriser) {
  REQUIRE_VALIDATOR();
  for (const gl_varying_slot slot : {VARYING_SLOT_LAYER, VARYING_SLOT_VIEWPORT}) {
    SCOPED_TRACE(slot == VARYING_SLOT_LAYER ? "layer" : "viewport");
    test_shader s(VORL_SHADER_VERTEX);
    nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
    nir_variable* index = s.variable(nir_var_shader_out, glsl_int_type, slot, "index");
    // The written slots are named in the info as well as by the variables, so that the two sources
    // agree on which index is written.
    s.b.shader->info.outputs_written = slot_bit(VARYING_SLOT_POS) | slot_bit(slot);
    s.b.store(pos, s.b.imm_fvec({0, 0, 0, 1}));
    s.b.store(index, s.b.imm_int(1));
    s.valid_words();
    // valid_words gives back a module of version 1.6 only, so the older form has to be translated
    // on its own.
    const std::unique_ptr<spirv_shader> old = s.translate(zarn_spirv_version(1, 3));
    ASSERT_TRUE(old);
    EXPECT_TRUE(has_capability(old->words, spv_capability::ShaderViewportIndexLayerEXT));
    const std::unique_ptr<spirv_shader> core = s.translate(zarn_spirv_version(1, 5));
    ASSERT_TRUE(core);
    // SPIR-V 1.5 split the extension's one capability into two core ones. The module should name
    // the one for the slot that is written, which is why the expected capability follows the
    // loop's variable.
    EXPECT_TRUE(has_capability(
        core->words, slot == VARYING_SLOT_LAYER ? spv_capability::ShaderLayer : spv_capability::ShaderViewportIndex));
  }
}

TEST(nir_to_spirv, clip_distances_request_the_capability) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_VERTEX);
  nir_variable* clip =
      s.variable(nir_var_shader_out, glsl_array_type_get(glsl_float_type, 2), VARYING_SLOT_CLIP_DIST0, "clip");
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  // Only the second of the two distances is written, through an array access. The test sets no
  // bits in outputs_written, so the capability is expected on the strength of the variable and its
  // use.
  s.b.store(s.b.deref_array(s.b.deref_var(clip), s.b.imm_int(1)), s.b.imm_float(1.0));
  s.b.store(pos, s.b.imm_fvec({0, 0, 0, 1}));
  EXPECT_TRUE(has_capability(s.valid_words(), spv_capability::ClipDistance));
}

// A vertex shader's inputs are attributes: their bits must not be read as the layer or viewport varyings, whose
// capabilities the device may lack. Written, those outputs need them.
TEST(nir_to_spirv, vertex_attributes_are_not_varyings) {
  REQUIRE_VALIDATOR();
  // The first pass shows that attributes alone bring neither capability. The second adds a real
  // layer output, so the test cannot pass merely because the layer capability is never declared.
  for (const bool writes_layer : {false, true}) {
    test_shader s(VORL_SHADER_VERTEX);
    nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
    nir_def* sum = s.b.imm_fvec({0, 0, 0, 0});
    // Reads each generic attribute up to the end of the range, so that the bits of inputs_read
    // cover as many varying numbers as they can. Adding them all to the position keeps each load
    // in use.
    for (unsigned slot = VERT_ATTRIB_GENERIC0; slot < VERT_ATTRIB_MAX; ++slot) {
      sum = s.b.fadd(sum, s.b.load(s.variable(nir_var_shader_in, glsl_vec4_type, int(slot), "attribute")));
      // Attribute and varying slots are numbered separately but share one kind of mask, so the
      // same bit means a different thing in a vertex shader's inputs than in its outputs. Reading
      // it without regard to the stage is the mistake this test would catch.
      s.b.shader->info.inputs_read |= slot_bit(slot);
    }
    s.b.store(pos, sum);
    if (writes_layer) {
      nir_variable* layer = s.variable(nir_var_shader_out, glsl_int_type, VARYING_SLOT_LAYER, "gl_Layer");
      s.b.store(layer, s.b.imm_int(1));
      s.b.shader->info.outputs_written |= slot_bit(VARYING_SLOT_LAYER);
    }
    const std::unique_ptr<spirv_shader> module = s.translate(zarn_spirv_version(1, 6));
    ASSERT_TRUE(module);
    EXPECT_EQ(spirv_validation_errors(module->words, "vulkan1.3"), "");
    // The layer capability must follow the output exactly, present in the second pass and absent
    // in the first. The viewport one has no output in either pass and must stay away.
    EXPECT_EQ(has_capability(module->words, spv_capability::ShaderLayer), writes_layer);
    EXPECT_FALSE(has_capability(module->words, spv_capability::ShaderViewportIndex));
  }
}

TEST(nir_to_spirv, tessellation_control_patch_word) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_TESS_CTRL);
  // The number of output control points, which the checks at the end look for in the module.
  s.b.shader->info.tess.tcs_vertices_out = 3;
  nir_variable* out = s.variable(nir_var_shader_out, glsl_array_type_get(glsl_vec4_type, 3), VARYING_SLOT_VAR0, "v");
  nir_def* invocation = s.b.load_invocation_id();
  s.b.store(s.b.deref_array(s.b.deref_var(out), invocation), s.b.imm_fvec({1, 2, 3, 4}));
  s.valid_words();
  const auto module = s.translate(zarn_spirv_version(1, 0));
  ASSERT_TRUE(module);
  // Index 0 holds the module's magic number and can never be the word looked for. The check also
  // keeps the subtraction below from wrapping around.
  ASSERT_GT(module->patch_word, 0u);
  // patch_word is an index into the words of the module. It must point at the literal vertex count
  // of the OutputVertices mode, and in OpExecutionMode the word before that literal is the mode
  // itself, which the next line confirms. An index off by one would fail both.
  EXPECT_EQ(module->words[module->patch_word], 3u);
  EXPECT_EQ(module->words[module->patch_word - 1], uint32_t(spv_execution_mode::OutputVertices));
}

TEST(nir_to_spirv, compute_workgroup_size_from_specialisation_constants) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  // Overwrites the size of one that test_shader sets: zero in all three dimensions leaves the size
  // to specialisation constants.
  s.b.shader->info.workgroup_size = {0, 0, 0};
  s.b.shader->info.shared_size = 64;
  nir_def* size = s.b.load_workgroup_size();
  nir_def* index = s.b.load_local_invocation_index();
  // Uses both the size and the index, one in the address and one as the value, so that the
  // built-ins and the shared memory all take part in the module that is validated.
  s.b.store_shared(s.b.iadd(s.b.channel(size, 0), index), index, {.write_mask = 1});
  s.b.barrier({.execution_scope = SCOPE_WORKGROUP,
               .memory_modes = nir_var_mem_shared,
               .memory_scope = SCOPE_WORKGROUP,
               .memory_semantics = NIR_MEMORY_ACQ_REL});
  s.valid_words();
  const auto old = s.translate(zarn_spirv_version(1, 0));
  const auto latest = s.translate(zarn_spirv_version(1, 6));
  ASSERT_TRUE(old && latest);
  // One constant for each dimension. The LocalSizeId mode, which refers to constants by id, must
  // be missing from the 1.0 module, as it came to SPIR-V only later, and is expected in the 1.6
  // one.
  EXPECT_EQ(count(old->words, spv_op::OpSpecConstant), 3u);
  EXPECT_FALSE(has_mode(old->words, spv_execution_mode::LocalSizeId));
  EXPECT_TRUE(has_mode(latest->words, spv_execution_mode::LocalSizeId));
}

TEST(nir_to_spirv, structured_control_flow) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_FRAGMENT);
  nir_variable* in = s.variable(nir_var_shader_in, glsl_float_type, VARYING_SLOT_VAR0, "x");
  nir_variable* out = s.variable(nir_var_shader_out, glsl_float_type, FRAG_RESULT_DATA0, "color");
  nir_def* x = s.b.load(in);
  // The value changes from one pass of the loop to the next, so it lives in a register of one
  // 32-bit component instead of a phi.
  nir_def* reg = s.b.declare_register(1, 32);
  s.b.store_reg(x, reg);
  // Adds one until the value is above ten: 8.5 becomes 9.5 and then 10.5, where the comparison 10
  // < 10.5 holds and the loop is left.
  nir_push_loop(s.b);
  {
    nir_push_if(s.b, s.b.flt(s.b.imm_float(10.0), s.b.load_reg(reg)));
    s.b.jump(nir_jump_break);
    nir_pop_if(s.b);
    s.b.store_reg(s.b.fadd(s.b.load_reg(reg), s.b.imm_float(1.0)), reg);
  }
  nir_pop_loop(s.b);
  // Comparing a value with itself fails only for NaN, so the store is skipped for a NaN input and
  // for no other.
  nir_push_if(s.b, s.b.feq(x, x));
  s.b.store(out, s.b.load_reg(reg));
  nir_pop_if(s.b);
  const std::vector<uint32_t> words = s.valid_words();
  // The loop has a merge instruction of its own, so the two selection merges are exactly the two
  // ifs: the one that breaks out and the one around the store.
  EXPECT_EQ(count(words, spv_op::OpLoopMerge), 1u);
  EXPECT_EQ(count(words, spv_op::OpSelectionMerge), 2u);
  // The same value on both sides of an equality is a NaN test.
  EXPECT_EQ(count(words, spv_op::OpIsNan), 1u);
}

// A loop whose increment lies in a continue construct: continue and the end of the body both reach it.
TEST(nir_to_spirv, loop_with_a_continue_construct) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_FRAGMENT);
  nir_variable* in = s.variable(nir_var_shader_in, glsl_float_type, VARYING_SLOT_VAR0, "x");
  nir_variable* out = s.variable(nir_var_shader_out, glsl_float_type, FRAG_RESULT_DATA0, "color");
  nir_def* reg = s.b.declare_register(1, 32);
  nir_def* sum = s.b.declare_register(1, 32);
  s.b.store_reg(s.b.imm_float(0.0), reg);
  s.b.store_reg(s.b.load(in), sum);
  // The loop is kept, unlike in the test above, because the continue construct has to be attached
  // to it before it is closed.
  nir_loop* loop = nir_push_loop(s.b);
  {
    // Eight passes at most. An input of 16 is halved to 8, 4, 2 and 1 in the first four; from then
    // on 1 < 2 takes the continue, which skips the halving, and the output is 1.
    nir_push_if(s.b, s.b.fge(s.b.load_reg(reg), s.b.imm_float(8.0)));
    s.b.jump(nir_jump_break);
    nir_pop_if(s.b);
    nir_push_if(s.b, s.b.flt(s.b.load_reg(sum), s.b.imm_float(2.0)));
    s.b.jump(nir_jump_continue);
    nir_pop_if(s.b);
    s.b.store_reg(s.b.fmul(s.b.load_reg(sum), s.b.imm_float(0.5)), sum);
  }
  // Must come after the body and before nir_pop_loop. Were the increment in the body, after the
  // continue, a sum below 2 would skip it on each pass and the loop would never reach eight.
  nir_push_continue(s.b, loop);
  s.b.store_reg(s.b.fadd(s.b.load_reg(reg), s.b.imm_float(1.0)), reg);
  nir_pop_loop(s.b, loop);
  s.b.store(out, s.b.load_reg(sum));
  const std::vector<uint32_t> words = s.valid_words();
  // The continue is a jump inside the same loop and must not turn into a second one.
  EXPECT_EQ(count(words, spv_op::OpLoopMerge), 1u);
}

// One texture operation and the instruction it should become. OpNop in `absent` means that no
// instruction has to be missing. `dest_bits` counts only for operations that return texels, since
// size queries always ask for 32-bit integers.
struct tex_case {
  const char* what;
  gl_shader_stage stage;
  nir_texop op;
  glsl_sampler_dim dim;
  std::function<std::vector<nir_tex_operand>(nir_builder&)> sources;  // besides the texture
  spv_op expected;
  spv_op absent = spv_op::OpNop;
  bool shadow = false;
  unsigned dest_bits = 32;
};

TEST(nir_to_spirv, texture_instructions) {
  REQUIRE_VALIDATOR();
  // A coordinate in the middle of the texture, which also serves as the gradients of the
  // derivative case.
  const auto at = [](nir_builder& b) { return b.imm_fvec({0.5, 0.5}); };
  const tex_case cases[] = {
      // Gathers read through the sampler: the sampled image, never the image inside it.
      {"gather", VORL_SHADER_FRAGMENT, nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_coord, at(b)}}; }, spv_op::OpImageGather,
       spv_op::OpImage},
      {"vertex lookups take level 0", VORL_SHADER_VERTEX, nir_texop_tex, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_coord, at(b)}}; },
       spv_op::OpImageSampleExplicitLod, spv_op::OpImageSampleImplicitLod},
      {"projector joins the coordinate", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) {
         // SPIR-V has no separate operand for a projector: its projective lookups take it as the
         // last component of the coordinate, here (0.5, 0.5, 2), and divide by it.
         return std::vector<nir_tex_operand>{{nir_tex_src_coord, at(b)}, {nir_tex_src_projector, b.imm_float(2.0)}};
       },
       spv_op::OpImageSampleProjImplicitLod},
      {"shadow comparison", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) {
         // The reference value has an operand of its own in the Dref instructions, so it is not
         // joined to the coordinate.
         return std::vector<nir_tex_operand>{{nir_tex_src_coord, at(b)}, {nir_tex_src_comparator, b.imm_float(0.5)}};
       },
       spv_op::OpImageSampleDrefImplicitLod, spv_op::OpNop, true},
      {"fetch", VORL_SHADER_FRAGMENT, nir_texop_txf, GLSL_SAMPLER_DIM_2D,
       [](nir_builder& b) {
         // Fetches address texels by integers and go past the sampler's filtering, hence the
         // integer coordinate and the level given as an integer.
         return std::vector<nir_tex_operand>{{nir_tex_src_coord, b.imm_ivec({1, 2})}, {nir_tex_src_lod, b.imm_int(0)}};
       },
       spv_op::OpImageFetch},
      {"buffer fetches drop the level", VORL_SHADER_FRAGMENT, nir_texop_txf, GLSL_SAMPLER_DIM_BUF,
       [](nir_builder& b) {
         // A texel buffer has a single level, and SPIR-V allows no level operand on such a fetch.
         // Passing on the one given here would make the validator refuse the module.
         return std::vector<nir_tex_operand>{{nir_tex_src_coord, b.imm_int(3)}, {nir_tex_src_lod, b.imm_int(0)}};
       },
       spv_op::OpImageFetch},
      {"size at a level", VORL_SHADER_COMPUTE, nir_texop_txs, GLSL_SAMPLER_DIM_2D,
       [](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_lod, b.imm_int(1)}}; },
       spv_op::OpImageQuerySizeLod},
      {"a level past the view's reads as size 0", VORL_SHADER_COMPUTE, nir_texop_txs, GLSL_SAMPLER_DIM_2D,
       [](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_lod, b.imm_int(1)}}; }, spv_op::OpSelect},
      {"every view has level 0", VORL_SHADER_COMPUTE, nir_texop_txs, GLSL_SAMPLER_DIM_2D,
       [](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_lod, b.imm_int(0)}}; },
       spv_op::OpImageQuerySizeLod, spv_op::OpImageQueryLevels},
      {"explicit gradients", VORL_SHADER_COMPUTE, nir_texop_txd, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) {
         // A compute shader has no implicit derivatives in the plain case, so the gradients are
         // given as sources. SPIR-V puts them on the explicit-level instruction as image operands.
         return std::vector<nir_tex_operand>{
             {nir_tex_src_coord, at(b)}, {nir_tex_src_ddx, at(b)}, {nir_tex_src_ddy, at(b)}};
       },
       spv_op::OpImageSampleExplicitLod},
      {"16-bit results are converted", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D,
       [&](nir_builder& b) { return std::vector<nir_tex_operand>{{nir_tex_src_coord, at(b)}}; }, spv_op::OpFConvert,
       spv_op::OpNop, false, 16},
  };
  // Builds a fresh shader for each case, so the exact counts below belong to one texture operation
  // alone.
  for (const tex_case& c : cases) {
    test_shader s(c.stage);
    nir_variable* sampler =
        s.variable(nir_var_uniform, glsl_sampler_type_get(c.dim, c.shadow, false, GLSL_TYPE_FLOAT), 0, "s");
    nir_deref_instr* deref = s.b.deref_var(sampler);
    std::vector<nir_tex_operand> sources = c.sources(s.b);
    // The texture and the sampler are the same variable, as in GL's combined samplers. Both come
    // after the sources of the case, which know nothing of the variable.
    sources.push_back({nir_tex_src_texture_deref, &deref->def});
    sources.push_back({nir_tex_src_sampler_deref, &deref->def});
    const bool query = c.op == nir_texop_txs;
    // A 16-bit case has the type float16, made by joining the base type with the size. The gather
    // component has a meaning only for nir_texop_tg4 and is set for all cases alike.
    nir_tex_params params{.op = c.op,
                          .sampler_dim = c.dim,
                          .dest_type = query ? nir_type_int32 : nir_alu_type(nir_type_float | c.dest_bits),
                          .coord_components = uint8_t(c.dim == GLSL_SAMPLER_DIM_BUF ? 1 : 2),
                          .is_shadow = c.shadow,
                          .is_new_style_shadow = c.shadow,
                          .gather_component = 1};
    s.b.tex(params, sources);
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> words = s.valid_words();
    // Exactly one, so that a lookup translated twice fails as surely as a missing one. For the
    // query of level 1 this means one selection between the size and zero.
    EXPECT_EQ(count(words, c.expected), 1u);
    if (c.absent != spv_op::OpNop) EXPECT_EQ(count(words, c.absent), 0u);
  }
}

TEST(nir_to_spirv, storage_images_keep_coherent_and_volatile) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  nir_variable* image =
      s.variable(nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), 0, "image");
  image->data.access = gl_access_qualifier(ACCESS_COHERENT | ACCESS_VOLATILE);
  // A two-component format lies outside the small set that each device with storage images
  // supports, and therefore needs the capability checked at the end.
  image->data.image_format = PIPE_FORMAT_R32G32_FLOAT;
  nir_deref_instr* deref = s.b.deref_var(image);
  // The coordinate always has four components in NIR; a 2D image uses the first two and the rest
  // are zero.
  nir_def* coord = s.b.imm_ivec({1, 2, 0, 0});
  nir_def* texel = s.b.image_deref_load(
      &deref->def, coord, s.b.undef(1, 32), s.b.imm_int(0),
      {.components = 4, .bit_size = 32, .dest_type = nir_type_float32, .image_dim = GLSL_SAMPLER_DIM_2D});
  s.b.image_deref_store(&deref->def, coord, s.b.undef(1, 32), texel, s.b.imm_int(0),
                        {.image_dim = GLSL_SAMPLER_DIM_2D, .src_type = nir_type_float32});
  const std::vector<uint32_t> words = s.valid_words();
  bool coherent = false, is_volatile = false;
  // Word 2 of OpDecorate is the decoration. The target in word 1 is not compared, which is enough
  // here because the image is the only variable that asks for either qualifier.
  for (const auto& instruction : instructions(words)) {
    if (opcode(instruction) != spv_op::OpDecorate) continue;
    coherent |= instruction[2] == uint32_t(spv_decoration::Coherent);
    is_volatile |= instruction[2] == uint32_t(spv_decoration::Volatile);
  }
  EXPECT_TRUE(coherent);
  EXPECT_TRUE(is_volatile);
  EXPECT_TRUE(has_capability(words, spv_capability::StorageImageExtendedFormats));
}

// The residency code is a component of the destination, not of the texel that SPIR-V returns.
TEST(nir_to_spirv, sparse_image_load_sets_the_residency_component_aside) {
  REQUIRE_VALIDATOR();
  // One component and four: the destination then has two and five, and the wider of these is more
  // than a SPIR-V vector of an ordinary shader can hold. Translating the destination's width
  // directly would fail on it.
  for (unsigned texel_components : {1u, 4u}) {
    test_shader s(VORL_SHADER_COMPUTE);
    nir_variable* image =
        s.variable(nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), 0, "image");
    image->data.image_format = texel_components == 1 ? PIPE_FORMAT_R32_FLOAT : PIPE_FORMAT_R32G32B32A32_FLOAT;
    nir_deref_instr* deref = s.b.deref_var(image);
    nir_def* result =
        s.b.image_deref_sparse_load(&deref->def, s.b.imm_ivec({1, 2, 0, 0}), s.b.undef(1, 32), s.b.imm_int(0),
                                    {.components = texel_components + 1,
                                     .bit_size = 32,
                                     .dest_type = nir_type_float32,
                                     .image_dim = GLSL_SAMPLER_DIM_2D});
    // Uses the residency code, while the addition below uses the texel, so both halves of the
    // result that SPIR-V returns have to be taken apart correctly.
    s.b.is_sparse_resident_zarn(result);
    s.b.fadd(s.b.channel(result, 0), s.b.imm_float(1.0));
    zarn_spirv_emit_info info;
    // Sparse residency is announced through the emit info and not found from the instructions by
    // the test's own set-up.
    info.uses_sparse = true;
    const std::vector<uint32_t> words = s.valid_words(info);
    EXPECT_EQ(count(words, spv_op::OpImageSparseRead), 1u);
    EXPECT_EQ(count(words, spv_op::OpImageSparseTexelsResident), 1u);
  }
}

// Vulkan reads storage images as four components, whatever the destination keeps.
TEST(nir_to_spirv, narrow_image_loads_read_four_components) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  nir_variable* image =
      s.variable(nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_UINT), 0, "image");
  image->data.image_format = PIPE_FORMAT_R32_UINT;
  nir_deref_instr* deref = s.b.deref_var(image);
  nir_def* texel = s.b.image_deref_load(
      &deref->def, s.b.imm_ivec({1, 2, 0, 0}), s.b.undef(1, 32), s.b.imm_int(0),
      {.components = 1, .bit_size = 32, .dest_type = nir_type_uint32, .image_dim = GLSL_SAMPLER_DIM_2D});
  s.b.iadd(texel, s.b.imm_int(1));
  // The extract takes the first component out of the four that were read. Had the read been given
  // a scalar result, as the destination might suggest, there would be nothing to extract and the
  // count would be zero.
  EXPECT_EQ(count(s.valid_words(), spv_op::OpCompositeExtract), 1u);
}

TEST(nir_to_spirv, geometry_shader_streams_and_modes) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_GEOMETRY);
  geometry_shader_info& gs = s.b.shader->info.gs;
  gs.input_primitive = VORL_PRIM_TRIANGLES_ADJACENCY;
  gs.output_primitive = VORL_PRIM_TRIANGLE_STRIP;
  gs.vertices_out = 3;
  gs.invocations = 2;
  // Streams 0 and 1 are both in use, which is what calls for the GeometryStreams capability.
  gs.active_stream_mask = 0b11;
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  // The position is stored again for each vertex, because output values are undefined after a
  // vertex has been emitted.
  for (unsigned stream : {0u, 1u}) {
    s.b.store(pos, s.b.imm_fvec({0, 0, 0, 1}));
    s.b.emit_vertex({.stream_id = stream});
    s.b.end_primitive({.stream_id = stream});
  }
  const std::vector<uint32_t> words = s.valid_words();
  EXPECT_TRUE(has_capability(words, spv_capability::GeometryStreams));
  EXPECT_TRUE(has_mode(words, spv_execution_mode::InputTrianglesAdjacency));
  EXPECT_TRUE(has_mode(words, spv_execution_mode::OutputTriangleStrip));
  // Stream 0 counts here as well: once several streams are active, each emission and each end of a
  // primitive names its stream, and the plain forms are not used.
  EXPECT_EQ(count(words, spv_op::OpEmitStreamVertex), 2u);
  EXPECT_EQ(count(words, spv_op::OpEndStreamPrimitive), 2u);
}

// Vulkan allows one input variable a built-in: a system value read beside an input variable of the same built-in
// (as the provoking-vertex emulation reads the primitive id in a geometry shader that copies it) reads that variable.
TEST(nir_to_spirv, a_system_value_reads_the_input_of_its_built_in) {
  REQUIRE_VALIDATOR();
  for (gl_shader_stage stage : {VORL_SHADER_GEOMETRY, VORL_SHADER_FRAGMENT}) {
    SCOPED_TRACE(shader_stage_name(stage));
    test_shader s(stage);
    const bool geometry = stage == VORL_SHADER_GEOMETRY;
    if (geometry) {
      s.b.shader->info.gs.input_primitive = VORL_PRIM_TRIANGLES;
      s.b.shader->info.gs.output_primitive = VORL_PRIM_POINTS;
      s.b.shader->info.gs.vertices_out = 1;
    }
    nir_variable* in = s.variable(nir_var_shader_in, glsl_int_type, VARYING_SLOT_PRIMITIVE_ID, "gl_PrimitiveIDIn");
    // Only the fragment stage interpolates its inputs, so only there must the integer be marked
    // flat.
    if (!geometry) in->data.interpolation = INTERP_MODE_FLAT;
    nir_variable* out =
        s.variable(nir_var_shader_out, glsl_int_type, geometry ? int(VARYING_SLOT_VAR0) : int(FRAG_RESULT_DATA0), "o");
    // Reads the primitive id both ways in one expression, first through the variable and then as a
    // system value, so that a translator that made a variable for each would show two.
    s.b.store(out, s.b.iadd(s.b.load(in), s.b.load_primitive_id()));
    if (geometry) s.b.emit_vertex({.stream_id = 0});
    const std::vector<uint32_t> words = s.valid_words();
    // Counts the variables decorated as the primitive id. The order of the conditions matters:
    // word 3 exists for a BuiltIn decoration but not for one without operands, such as Flat, so it
    // is read last.
    unsigned primitive_ids = 0;
    for (const auto& instruction : instructions(words))
      primitive_ids += opcode(instruction) == spv_op::OpDecorate &&
                       instruction[2] == uint32_t(spv_decoration::BuiltIn) &&
                       instruction[3] == uint32_t(spv_builtin::PrimitiveId);
    EXPECT_EQ(primitive_ids, 1u);
  }
}

TEST(nir_to_spirv, geometry_shader_without_output_vertices_emits_none) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_GEOMETRY);
  s.b.shader->info.gs.input_primitive = VORL_PRIM_POINTS;
  s.b.shader->info.gs.output_primitive = VORL_PRIM_POINTS;
  // The test never sets vertices_out, yet asks for a vertex. The emission has to be dropped, and
  // what remains must still be a valid module.
  s.b.emit_vertex({.stream_id = 0});
  EXPECT_EQ(count(s.valid_words(), spv_op::OpEmitVertex), 0u);
}

TEST(nir_to_spirv, tessellation_evaluation_modes) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_TESS_EVAL);
  tess_shader_info& tess = s.b.shader->info.tess;
  // Each of these four settings becomes an execution mode of its own, and the loop at the end
  // looks for all four.
  tess.primitive_mode = TESS_PRIMITIVE_QUADS;
  tess.spacing = TESS_SPACING_FRACTIONAL_ODD;
  tess.ccw = true;
  tess.point_mode = true;
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  nir_def* coord = s.b.load_tess_coord();
  s.b.store(pos, s.b.vec({s.b.channel(coord, 0), s.b.channel(coord, 1), s.b.imm_float(0), s.b.imm_float(1)}));
  const std::vector<uint32_t> words = s.valid_words();
  for (spv_execution_mode mode : {spv_execution_mode::Quads, spv_execution_mode::SpacingFractionalOdd,
                                  spv_execution_mode::VertexOrderCcw, spv_execution_mode::PointMode})
    EXPECT_TRUE(has_mode(words, mode)) << uint32_t(mode);
}

// GL's tessellation levels reach an evaluation shader as system values; Vulkan has them as per-patch built-in
// arrays of four and two floats, one variable each however often they are read.
TEST(nir_to_spirv, tessellation_levels_are_per_patch_built_in_arrays) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_TESS_EVAL);
  s.b.shader->info.tess.primitive_mode = TESS_PRIMITIVE_TRIANGLES;
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  // Reads the outer levels twice on purpose, to show that the second read finds the variable of
  // the first.
  nir_def* outer = s.b.fadd(s.b.load_tess_level_outer(), s.b.load_tess_level_outer());
  nir_def* inner = s.b.load_tess_level_inner();
  s.b.store(pos, s.b.fadd(outer,
                          s.b.vec({s.b.channel(inner, 1), s.b.channel(inner, 0), s.b.imm_float(0), s.b.imm_float(1)})));
  const std::vector<uint32_t> words = s.valid_words();
  ASSERT_FALSE(words.empty());
  // Maps a built-in to the id of the variable that carries it, while the map below counts Patch
  // decorations by variable. Both come from one walk, as the decorations may stand in any order.
  std::map<uint32_t, uint32_t> variable_of_builtin;
  std::map<uint32_t, unsigned> patch_decorations;
  for (const auto& instruction : instructions(words)) {
    if (opcode(instruction) != spv_op::OpDecorate) continue;
    if (instruction[2] == uint32_t(spv_decoration::BuiltIn)) variable_of_builtin[instruction[3]] = instruction[1];
    if (instruction[2] == uint32_t(spv_decoration::Patch)) patch_decorations[instruction[1]]++;
  }
  for (const auto [builtin, length] : {std::pair{spv_builtin::TessLevelOuter, 4u}, {spv_builtin::TessLevelInner, 2u}}) {
    SCOPED_TRACE(uint32_t(builtin));
    ASSERT_TRUE(variable_of_builtin.contains(uint32_t(builtin)));
    const uint32_t variable = variable_of_builtin[uint32_t(builtin)];
    // Exactly one: a second read of the outer levels must not decorate the variable again, and a
    // missing decoration would count as zero.
    EXPECT_EQ(patch_decorations[variable], 1u);
    // The variable's pointer type points to an array of `length` floats in Input storage.
    std::map<uint32_t, std::vector<uint32_t>> definitions;  // of the types and constants, by result id
    // The type is followed by ids, from the variable to its pointer type, to the array, and on to
    // the array's element type and length. All definitions are collected first, so the walk does
    // not depend on their order in the module.
    uint32_t pointer = 0;
    for (const auto& instruction : instructions(words)) {
      const spv_op op = opcode(instruction);
      if (op == spv_op::OpTypePointer || op == spv_op::OpTypeArray || op == spv_op::OpTypeFloat)
        definitions[instruction[1]] = instruction;
      // A constant has its type in word 1 and its own id in word 2, whereas the types above have
      // their id in word 1.
      if (op == spv_op::OpConstant) definitions[instruction[2]] = instruction;
      if (op == spv_op::OpVariable && instruction[2] == variable) pointer = instruction[1];
    }
    ASSERT_TRUE(definitions.contains(pointer));
    const std::vector<uint32_t>& pointer_type = definitions[pointer];
    EXPECT_EQ(pointer_type[2], uint32_t(spv_storage_class::Input));
    const std::vector<uint32_t>& array = definitions[pointer_type[3]];
    ASSERT_EQ(opcode(array), spv_op::OpTypeArray);
    EXPECT_EQ(opcode(definitions[array[2]]), spv_op::OpTypeFloat);
    // An array's length is the id of a constant and not a number. The last word of that 32-bit
    // constant is its value, four for the outer levels and two for the inner.
    EXPECT_EQ(definitions[array[3]].back(), length);
  }
  EXPECT_EQ(count(words, spv_op::OpVariable), 3u);  // the position and the two levels
}

TEST(nir_to_spirv, subpass_inputs_read_at_the_integer_origin) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_FRAGMENT);
  nir_variable* input =
      s.variable(nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_SUBPASS, false, GLSL_TYPE_FLOAT), 0, "input");
  nir_variable* out = s.variable(nir_var_shader_out, glsl_vec4_type, FRAG_RESULT_DATA0, "color");
  nir_deref_instr* deref = s.b.deref_var(input);
  // The coordinate that the lowering leaves is the fragment's position, which SPIR-V does not take here.
  nir_def* texel = s.b.image_deref_load(
      &deref->def, s.b.imm_fvec({3.5, 4.5, 0, 0}), s.b.undef(1, 32), s.b.imm_int(0),
      {.components = 4, .bit_size = 32, .dest_type = nir_type_float32, .image_dim = GLSL_SAMPLER_DIM_SUBPASS});
  s.b.store(out, texel);
  // Validation is the whole test here: an image read wants integer coordinates, so a translation
  // that passed on the position 3.5, 4.5 would be refused.
  s.valid_words();
}

TEST(nir_to_spirv, partial_stores_go_through_access_chains) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_VERTEX);
  nir_variable* out = s.variable(nir_var_shader_out, glsl_vec3_type, VARYING_SLOT_VAR0, "v");
  nir_variable* pos = s.variable(nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_POS, "gl_Position");
  // The mask leaves out the second component, so the vector cannot be stored whole without
  // overwriting it.
  s.b.store(s.b.deref_var(out), s.b.imm_fvec({1, 2, 3}), 0b101);
  s.b.store(pos, s.b.imm_fvec({0, 0, 0, 1}));
  const std::vector<uint32_t> words = s.valid_words();
  // One chain for each component written, the first and the third. The position is stored whole
  // and directly to its variable, so it adds none.
  EXPECT_EQ(count(words, spv_op::OpAccessChain), 2u);
}

// A value of each source's operand type for the opcode, as an undefined value of its class.
nir_def* alu_of_undefs(nir_builder& b, nir_op op) {
  // The table gives the number of sources, their types and their widths, so opcodes added to NIR
  // are covered without a change here.
  const nir_op_info& info = nir_op_infos[op];
  std::vector<nir_def*> sources;
  for (unsigned i = 0; i < info.num_inputs; i++) {
    const nir_alu_type type = info.input_types[i];
    // A size of zero means that the opcode takes several sizes. Booleans then get 1 bit and other
    // types 32. For a conversion with a 32-bit result the source is widened to 64, while one with
    // a 16-bit result keeps 32.
    unsigned bits = nir_alu_type_size(type);
    if (!bits) bits = nir_alu_type_base(type) == nir_type_bool ? 1 : 32;
    // A conversion always changes the size; one to the same size is a move.
    if (info.is_conversion() && !nir_alu_type_size(type) && nir_alu_type_size(info.output_type) == bits)
      bits = bits == 32 ? 64 : 32;
    // A width of zero stands for an opcode that works on each component alone, for which one
    // component is enough.
    sources.push_back(b.undef(info.input_sizes[i] ? info.input_sizes[i] : 1, bits));
  }
  return nir_build_alu_src_arr(b, op, sources);
}

// Every opcode is either translated into a module that the validator accepts, or refused with a message, so that
// the compiler options must lower it first; none is translated into something wrong in silence.
TEST(nir_to_spirv, every_alu_opcode_is_translated_or_refused) {
  REQUIRE_VALIDATOR();
  unsigned translated = 0;
  for (unsigned op = 0; op < nir_num_opcodes; op++) {
    test_shader s(VORL_SHADER_COMPUTE);
    alu_of_undefs(s.b, nir_op(op));
    const char* name = nir_op_infos[op].name;
    // The predicate and the translator have to agree. An opcode that the predicate denies must
    // give no module and a message with its name; one that it claims must give a module.
    if (!nir_to_spirv_translates(nir_op(op))) {
      // Capture has to begin before the translation and be read once after it, so the expected
      // messages also stay out of the test's output.
      testing::internal::CaptureStderr();
      EXPECT_FALSE(s.translate(zarn_spirv_version(1, 0))) << name;
      EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string("not implemented (") + name + ")"),
                std::string::npos)
          << name;
      continue;
    }
    translated++;
    // The lowest and the highest version, between which the rules of the validator differ the
    // most. Both modules are built from the same shader.
    for (const target_case& t : {targets[0], targets[3]}) {
      const std::unique_ptr<spirv_shader> module = s.translate(t.version);
      ASSERT_TRUE(module) << name;
      // SPIR-V takes a rounding mode only on a conversion whose value is stored to 16-bit memory, which brings the
      // capability with it; alone it cannot be valid.
      if (op == nir_op_f2f16_rtz) continue;
      EXPECT_EQ(spirv_validation_errors(module->words, t.env), "") << name << " " << t.env;
    }
  }
  // Without a lower bound the test would also pass if the predicate denied each opcode, since the
  // loop would then check nothing but refusals.
  EXPECT_GT(translated, 100u);
}

// Like tex_case, with OpNop in `absent` for a case that rules nothing out.
struct alu_words_case {
  const char* what;
  std::function<void(nir_builder&)> build;
  spv_op expected;
  spv_op absent = spv_op::OpNop;
};

TEST(nir_to_spirv, alu_forms) {
  REQUIRE_VALIDATOR();
  const alu_words_case cases[] = {
      {"Boolean and is logical", [](nir_builder& b) { b.iand(b.undef(1, 1), b.undef(1, 1)); }, spv_op::OpLogicalAnd,
       spv_op::OpBitwiseAnd},
      {"Boolean not is logical", [](nir_builder& b) { b.inot(b.undef(1, 1)); }, spv_op::OpLogicalNot, spv_op::OpNot},
      {"shift counts are masked", [](nir_builder& b) { b.ishl(b.undef(1, 32), b.undef(1, 32)); }, spv_op::OpBitwiseAnd},
      {"not-equal of one value is a NaN test",
       [](nir_builder& b) {
         // The same value has to be given twice. Two undefined values would be two definitions,
         // and the comparison would not count as one of a value with itself.
         nir_def* x = b.undef(1, 32);
         b.fneu(x, x);
       },
       spv_op::OpIsNan, spv_op::OpFUnordNotEqual},
      {"16-bit reciprocal", [](nir_builder& b) { b.frcp(b.undef(1, 16)); }, spv_op::OpFDiv},
      {"swizzled move extracts", [](nir_builder& b) { b.mov(b.channel(b.undef(4, 32), 2)); },
       spv_op::OpCompositeExtract},
      {"split pack builds a pair", [](nir_builder& b) { b.pack_64_2x32_split(b.undef(1, 32), b.undef(1, 32)); },
       spv_op::OpCompositeConstruct},
  };
  for (const alu_words_case& c : cases) {
    test_shader s(VORL_SHADER_COMPUTE);
    c.build(s.b);
    const std::vector<uint32_t> words = s.valid_words();
    // Asks for at least one instead of an exact number, unlike the texture cases, because these
    // check the form chosen and not how many instructions it takes.
    EXPECT_GT(count(words, c.expected), 0u) << c.what;
    if (c.absent != spv_op::OpNop) EXPECT_EQ(count(words, c.absent), 0u) << c.what;
  }
}

// With one unsigned and one float data source, the unsigned class wins and the float is cast.
TEST(nir_to_spirv, selection_tie_goes_to_unsigned) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  // A shift to the right without sign gives an unsigned result and an addition of floats a float,
  // so the two sources of the selection differ in class while having the same size.
  nir_def* uint_value = s.b.ushr(s.b.undef(1, 32), s.b.undef(1, 32));
  nir_def* float_value = s.b.fadd(s.b.undef(1, 32), s.b.undef(1, 32));
  s.b.bcsel(s.b.undef(1, 1), uint_value, float_value);
  const std::vector<uint32_t> words = s.valid_words();
  // Two for the float addition's operands, one for the selection's float source.
  EXPECT_EQ(count(words, spv_op::OpBitcast), 3u);
  for (const auto& instruction : instructions(words))
    if (opcode(instruction) == spv_op::OpSelect) {
      // Looks up the selection's result type. Word 3 of OpTypeInt is its signedness, with 0 for
      // unsigned; if the result type is not an integer at all, nothing matches and the flag stays
      // false.
      bool unsigned_result = false;
      for (const auto& type : instructions(words))
        if (opcode(type) == spv_op::OpTypeInt && type[1] == instruction[1]) unsigned_result = type[3] == 0;
      EXPECT_TRUE(unsigned_result);
    }
}

// A storage block of 32-bit words: a fixed array and an unsized one.
const glsl_type* ssbo_block() {
  // Four words with a stride of four bytes fill bytes 0 to 15, so the tail starts at 16. A length
  // of zero marks it as unsized, which is allowed only for the last member of a block.
  const glsl_field_record fields[] = {
      {.type = glsl_array_type_get(glsl_uint_type, 4, 4), .name = "head", .offset = 0},
      {.type = glsl_array_type_get(glsl_uint_type, 0, 4), .name = "data", .offset = 16},
  };
  return glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD430, false, "block");
}

TEST(nir_to_spirv, storage_buffer_size_counts_from_the_arrays_first_buffer) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  s.b.shader->info.num_ssbos = 3;
  nir_variable* ssbo = s.variable(nir_var_mem_ssbo, glsl_array_type_get(ssbo_block(), 2), 0, "ssbo");
  // The block type is given separately, as the variable's own type is an array of such blocks.
  ssbo->interface_type = ssbo_block();
  ssbo->data.driver_location = 1;  // the array holds buffers 1 and 2
  nir_deref_instr* element = s.b.deref_array(s.b.deref_var(ssbo), s.b.imm_int(0));
  // The buffer rewrite reaches every buffer as arrays of words.
  s.b.store(s.b.deref_array(s.b.deref_struct(element, 0), s.b.imm_int(0)), s.b.get_ssbo_size(s.b.imm_int(2)));
  const std::vector<uint32_t> words = s.valid_words();
  // OpArrayLength gives only the number of elements in the unsized tail, while NIR asks for the
  // size of the buffer in bytes. A tail of ten words makes 40 bytes, and with the 16 before it the
  // answer is 56.
  EXPECT_EQ(count(words, spv_op::OpArrayLength), 1u);
  // Turns the buffer's number into an index into the array: buffer 2 less the array's first
  // buffer, 1, is element 1.
  EXPECT_EQ(count(words, spv_op::OpISub), 1u);
  // The unsized tail follows the four words of the fixed member, so its length counts from byte 16.
  EXPECT_EQ(count(words, spv_op::OpIAdd), 1u);
}

// Only a computed index into an array of blocks declares the dynamic indexing of uniform buffers, a capability of
// descriptor arrays that a device may lack; a computed index of a word within a block is an ordinary array access.
TEST(nir_to_spirv, only_a_computed_block_index_declares_dynamic_indexing) {
  for (const bool computed_block : {false, true}) {
    SCOPED_TRACE(computed_block ? "computed block" : "computed word");
    test_shader s(VORL_SHADER_COMPUTE);
    const glsl_field_record fields[] = {
        {.type = glsl_array_type_get(glsl_uint_type, 16, 4), .name = "words", .offset = 0}};
    const glsl_type* block = glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD430, false, "constants");
    s.b.shader->info.num_ubos = 2;
    s.b.shader->info.num_ssbos = 1;
    nir_variable* ubo = s.variable(nir_var_mem_ubo, glsl_array_type_get(block, 2), 0, "ubo");
    ubo->interface_type = block;
    nir_variable* ssbo = s.variable(nir_var_mem_ssbo, glsl_array_type_get(ssbo_block(), 1), 0, "ssbo");
    ssbo->interface_type = ssbo_block();
    // Limited to 0 or 1, which is in range in each place where it is used: the two blocks, the
    // sixteen words of a block and the four words of the output's fixed member.
    nir_def* computed = s.b.umin(s.b.load_local_invocation_index(), s.b.imm_int(1));
    // The two passes differ only in where the computed index goes. One picks the block with it and
    // word 0 by a constant; the other picks block 0 by a constant and the word with it.
    nir_deref_instr* element = s.b.deref_array(s.b.deref_var(ubo), computed_block ? computed : s.b.imm_int(0));
    nir_def* word = s.b.load(s.b.deref_array(s.b.deref_struct(element, 0), computed_block ? s.b.imm_int(0) : computed));
    // The storage buffer is always picked by the constant 0, and only the word within it is
    // computed. Its dynamic-indexing capability must therefore be missing in both passes.
    nir_deref_instr* output = s.b.deref_struct(s.b.deref_array(s.b.deref_var(ssbo), s.b.imm_int(0)), 0);
    s.b.store(s.b.deref_array(output, computed), word);
    // Uniform buffers of words want the scalar layout, which spirv-val checks only when told of the device.
    const std::unique_ptr<spirv_shader> module = s.translate(zarn_spirv_version(1, 0));
    ASSERT_TRUE(module);
    EXPECT_EQ(has_capability(module->words, spv_capability::UniformBufferArrayDynamicIndexing), computed_block);
    EXPECT_FALSE(has_capability(module->words, spv_capability::StorageBufferArrayDynamicIndexing));
  }
}

TEST(nir_to_spirv, global_memory_through_physical_addresses) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  // Addresses are 64 bits wide, as are the undefined address below and the physical pointers that
  // SPIR-V makes of it.
  s.b.shader->info.cs.ptr_size = 64;
  nir_def* address = s.b.undef(1, 64);
  // Two components of 32 bits take eight bytes, which the alignment covers. SPIR-V requires an
  // alignment on accesses through physical pointers.
  nir_def* value = s.b.load_global(address, {.components = 2, .bit_size = 32, .align_mul = 8});
  s.b.store_global(value, address, {.align_mul = 8, .write_mask = 0x3});
  // The operand has 64 bits, and this alone brings the Int64Atomics capability; the load and the
  // store above work on 32-bit components.
  s.b.global_atomic(address, s.b.undef(1, 64), {.atomic_op = nir_atomic_op_iadd});
  const std::vector<uint32_t> words = s.valid_words();
  EXPECT_TRUE(has_capability(words, spv_capability::PhysicalStorageBufferAddresses));
  EXPECT_TRUE(has_capability(words, spv_capability::Int64Atomics));
}

TEST(nir_to_spirv, barrier_semantics) {
  REQUIRE_VALIDATOR();
  // A barrier in NIR's terms and the instruction, memory scope and semantics expected of it. The
  // semantics are compared as a whole, so a bit too many fails like a bit too few.
  struct barrier_case {
    shader_scope execution, memory;
    nir_variable_mode modes;
    spv_op op;
    uint32_t semantics;
    spv_scope memory_scope;
    gl_shader_stage stage = VORL_SHADER_COMPUTE;
  };
  const barrier_case cases[] = {
      {SCOPE_WORKGROUP, SCOPE_WORKGROUP, nir_var_mem_shared, spv_op::OpControlBarrier, 0x108, spv_scope::Workgroup},
      {SCOPE_NONE, SCOPE_DEVICE, nir_var_none, spv_op::OpMemoryBarrier, 0xb48, spv_scope::Device},
      {SCOPE_WORKGROUP, SCOPE_NONE, nir_var_mem_shared, spv_op::OpControlBarrier, 0, spv_scope::Invocation},
      {SCOPE_NONE, SCOPE_WORKGROUP, nir_var_mem_ssbo | nir_var_image, spv_op::OpMemoryBarrier, 0x848,
       spv_scope::Workgroup},
      // Output memory belongs to the Vulkan memory model; without it only acquire-release is left.
      {SCOPE_NONE, SCOPE_WORKGROUP, nir_var_shader_out, spv_op::OpMemoryBarrier, 0xb48, spv_scope::Workgroup},
      // GLSL's barrier() in a control shader: the GLSL450 memory model refuses the workgroup memory scope there.
      {SCOPE_WORKGROUP, SCOPE_WORKGROUP, nir_var_shader_out, spv_op::OpControlBarrier, 0, spv_scope::Invocation,
       VORL_SHADER_TESS_CTRL},
  };
  for (const barrier_case& c : cases) {
    test_shader s(c.stage);
    // A control shader needs an output vertex count to give a valid module, although the barrier
    // itself has nothing to do with it.
    if (c.stage == VORL_SHADER_TESS_CTRL) s.b.shader->info.tess.tcs_vertices_out = 3;
    s.b.barrier({.execution_scope = c.execution, .memory_modes = c.modes, .memory_scope = c.memory});
    const std::vector<uint32_t> words = s.valid_words();
    // The scope and semantics operands are constants: find their values.
    std::map<uint32_t, uint32_t> constants;
    // A control barrier has an execution scope before its memory scope and semantics, while a
    // memory barrier has only those two. Counting from the end finds both operands in either
    // instruction.
    uint32_t semantics_id = 0, scope_id = 0;
    for (const auto& instruction : instructions(words)) {
      if (opcode(instruction) == spv_op::OpConstant) constants[instruction[2]] = instruction[3];
      if (opcode(instruction) == c.op) {
        semantics_id = instruction.back();
        scope_id = instruction[instruction.size() - 2];
      }
    }
    SCOPED_TRACE(testing::Message() << int(c.execution) << " " << int(c.memory) << " stage " << int(c.stage));
    // Zero is never a valid id in SPIR-V, so it still being here means that the expected kind of
    // barrier was not found.
    ASSERT_NE(semantics_id, 0u);
    EXPECT_EQ(constants[semantics_id], c.semantics);
    EXPECT_EQ(constants[scope_id], uint32_t(c.memory_scope));
  }
}

TEST(nir_to_spirv, shared_memory_atomics) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_COMPUTE);
  s.b.shader->info.shared_size = 64;
  // The address 8 suits a 64-bit value, and the size of that value is what asks for the
  // Int64Atomics capability.
  s.b.shared_atomic(s.b.imm_int(8), s.b.undef(1, 64), {.atomic_op = nir_atomic_op_umax});
  // The mask picks the first and the third component, which become two separate stores at bytes 0
  // and 8. Storing the vector whole would overwrite the word between them.
  s.b.store_shared(s.b.imm_ivec({1, 2, 3}), s.b.imm_int(0), {.write_mask = 0b101});
  const std::vector<uint32_t> words = s.valid_words();
  EXPECT_TRUE(has_capability(words, spv_capability::Int64Atomics));
  EXPECT_EQ(count(words, spv_op::OpAtomicUMax), 1u);
  EXPECT_EQ(count(words, spv_op::OpStore), 2u);
}

// The capability defaults to Shader, which the other graphics capabilities rest on and each module
// here declares, so the check holds for a case that needs nothing more.
struct intrinsic_case {
  const char* what;
  std::function<void(nir_builder&, nir_variable* input)> build;
  spv_op expected;
  spv_capability capability = spv_capability::Shader;
};

// Fragment intrinsics with the instruction and the capability that each must bring.
TEST(nir_to_spirv, fragment_intrinsics) {
  REQUIRE_VALIDATOR();
  const intrinsic_case cases[] = {
      {"coarse derivative", [](nir_builder& b, nir_variable* in) { b.ddx_coarse(b.load(in)); }, spv_op::OpDPdxCoarse,
       spv_capability::DerivativeControl},
      {"derivative", [](nir_builder& b, nir_variable* in) { b.ddy(b.load(in)); }, spv_op::OpDPdy},
      {"interpolation at the centroid",
       [](nir_builder& b, nir_variable* in) {
         // Interpolation functions come from the GLSL extended instruction set, so the opcode to
         // look for is OpExtInst. The capability is the sharper check of the two.
         b.interp_deref_at_centroid(&b.deref_var(in)->def, {.components = 4, .bit_size = 32});
       },
       spv_op::OpExtInst, spv_capability::InterpolationFunction},
      {"interpolation at an offset",
       [](nir_builder& b, nir_variable* in) {
         b.interp_deref_at_offset(&b.deref_var(in)->def, b.imm_fvec({0.25, 0.25}), {.components = 4, .bit_size = 32});
       },
       spv_op::OpExtInst, spv_capability::InterpolationFunction},
      {"demotion", [](nir_builder& b, nir_variable*) { b.demote(); }, spv_op::OpDemoteToHelperInvocation,
       spv_capability::DemoteToHelperInvocation},
      {"helper-invocation query", [](nir_builder& b, nir_variable*) { b.is_helper_invocation({.bit_size = 1}); },
       spv_op::OpIsHelperInvocationEXT, spv_capability::DemoteToHelperInvocation},
      {"vote", [](nir_builder& b, nir_variable* in) { b.vote_all(b.flt(b.channel(b.load(in), 0), b.imm_float(0))); },
       spv_op::OpGroupNonUniformAll, spv_capability::GroupNonUniformVote},
      {"ballot",
       [](nir_builder& b, nir_variable* in) {
         // A ballot takes a Boolean, made here by comparing a component with zero, and returns a
         // mask of four 32-bit words.
         b.ballot(b.flt(b.channel(b.load(in), 0), b.imm_float(0)), {.components = 4, .bit_size = 32});
       },
       spv_op::OpSubgroupBallotKHR, spv_capability::SubgroupBallotKHR},
      {"first invocation", [](nir_builder& b, nir_variable* in) { b.read_first_invocation(b.load(in)); },
       spv_op::OpSubgroupFirstInvocationKHR, spv_capability::SubgroupBallotKHR},
  };
  for (const intrinsic_case& c : cases) {
    test_shader s(VORL_SHADER_FRAGMENT);
    // Each case is handed an input, and those that need none ignore it.
    nir_variable* in = s.variable(nir_var_shader_in, glsl_vec4_type, VARYING_SLOT_VAR0, "v");
    c.build(s.b, in);
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> words = s.valid_words();
    EXPECT_GT(count(words, c.expected), 0u);
    EXPECT_TRUE(has_capability(words, c.capability));
  }
}

// A discard calls a function that kills the invocation, with the instruction of the target's version.
TEST(nir_to_spirv, discard_ends_the_invocation) {
  REQUIRE_VALIDATOR();
  test_shader s(VORL_SHADER_FRAGMENT);
  // Announces the discard in the shader's info, as a pass that gathers it would.
  s.b.shader->info.fs.uses_discard = true;
  s.b.terminate();
  s.valid_words();
  const auto old = s.translate(zarn_spirv_version(1, 0));
  const auto latest = s.translate(zarn_spirv_version(1, 6));
  ASSERT_TRUE(old && latest);
  // SPIR-V 1.6 deprecates OpKill in favour of OpTerminateInvocation, so the version decides which
  // one ends the invocation.
  EXPECT_EQ(count(old->words, spv_op::OpKill), 1u);
  EXPECT_EQ(count(latest->words, spv_op::OpTerminateInvocation), 1u);
  // Both end a block, so in the middle of a shader they would leave the code behind them without
  // one. In a function of its own the instruction sits alone, and the caller only makes a call.
  EXPECT_EQ(count(old->words, spv_op::OpFunctionCall), 1u);
}

TEST(nir_to_spirv, float_controls_follow_what_the_device_supports) {
  REQUIRE_VALIDATOR();
  // What the device supports, what the shader requests, and which of the two modes checked here
  // should come out.
  struct float_case {
    uint8_t support;
    uint32_t requested;
    bool flush32, preserve16;
  };
  // The second and third rows make the same request with the same modes supported and differ only
  // in the independence of the widths. That difference alone turns both modes on or off.
  const float_case cases[] = {
      // No width can flush: no modes at all, not even the preservation that is supported.
      {ZARN_FLOAT_PRESERVE_FP16, FLOAT_MODE_DENORM_PRESERVE_FP16, false, false},
      // Independent widths take each request alone.
      {ZARN_FLOAT_FLUSH_FP32 | ZARN_FLOAT_PRESERVE_FP16 | ZARN_FLOAT_INDEPENDENT_ALL,
       FLOAT_MODE_FLUSH_DENORMS_FP32 | FLOAT_MODE_DENORM_PRESERVE_FP16, true, true},
      // Tied widths hold a request only when every width makes it.
      {ZARN_FLOAT_FLUSH_FP32 | ZARN_FLOAT_PRESERVE_FP16,
       FLOAT_MODE_FLUSH_DENORMS_FP32 | FLOAT_MODE_DENORM_PRESERVE_FP16, false, false},
      {ZARN_FLOAT_FLUSH_FP32 | ZARN_FLOAT_INDEPENDENT_FP32, FLOAT_MODE_FLUSH_DENORMS_FP32, true, false},
  };
  for (const float_case& c : cases) {
    test_shader s(VORL_SHADER_COMPUTE);
    s.b.shader->info.float_controls_execution_mode = c.requested;
    zarn_spirv_emit_info info;
    info.float_control_support = c.support;
    const std::vector<uint32_t> words = s.valid_words(info);
    bool flush32 = false, preserve16 = false;
    for (const auto& instruction : instructions(words)) {
      if (opcode(instruction) != spv_op::OpExecutionMode) continue;
      // Word 3 is the width that the mode applies to. It is compared as well, because the same
      // mode may be declared once for each width.
      flush32 |= instruction[2] == uint32_t(spv_execution_mode::DenormFlushToZero) && instruction[3] == 32;
      preserve16 |= instruction[2] == uint32_t(spv_execution_mode::DenormPreserve) && instruction[3] == 16;
    }
    EXPECT_EQ(flush32, c.flush32) << int(c.support);
    EXPECT_EQ(preserve16, c.preserve16) << int(c.support);
  }
}

// A constant takes the class that its first deciding use asks for, unless the options say otherwise.
TEST(nir_to_spirv, constants_take_the_class_of_their_uses) {
  REQUIRE_VALIDATOR();
  for (bool skip : {false, true}) {
    test_shader s(VORL_SHADER_COMPUTE);
    // The addition is the constant's only use and wants a float. With inference the constant is
    // declared as one; without it, it keeps another type and has to be cast.
    s.b.fadd(s.b.undef(1, 32), s.b.imm_float(2.0));
    zarn_spirv_emit_info info;
    info.skip_const_type_inference = skip;
    const std::vector<uint32_t> words = s.valid_words(info);
    uint32_t float_type = 0;
    for (const auto& instruction : instructions(words))
      if (opcode(instruction) == spv_op::OpTypeFloat) float_type = instruction[1];
    // OpConstant starts with its result type, so this asks whether any constant of the float type
    // exists, and the 2.0 is the only one the shader has.
    EXPECT_EQ(has(words, spv_op::OpConstant, {float_type}), !skip);
  }
}

// Storage that SPIR-V gives only with a capability or an extension of its own.
TEST(nir_to_spirv, storage_capabilities) {
  REQUIRE_VALIDATOR();
  {
    test_shader s(VORL_SHADER_COMPUTE);
    s.b.shader->info.num_ssbos = 1;
    // Elements of two bytes, two bytes apart. Storing such a value straight into a buffer needs
    // the 16-bit storage capability.
    const glsl_field_record fields[] = {
        {.type = glsl_array_type_get(glsl_uint16_type, 0, 2), .name = "halves", .offset = 0}};
    const glsl_type* block = glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD430, false, "halves");
    nir_variable* ssbo = s.variable(nir_var_mem_ssbo, glsl_array_type_get(block, 1), 0, "ssbo");
    ssbo->interface_type = block;
    nir_deref_instr* element = s.b.deref_array(s.b.deref_var(ssbo), s.b.imm_int(0));
    // Element 3 lies at byte 6, which is not a multiple of four, so the access cannot be taken for
    // one of a whole word.
    s.b.store(s.b.deref_array(s.b.deref_struct(element, 0), s.b.imm_int(3)), s.b.imm_int(7, 16));
    const std::vector<uint32_t> words = s.valid_words();
    EXPECT_TRUE(has_capability(words, spv_capability::StorageBuffer16BitAccess));
  }
  {
    // Before SPIR-V 1.4 a private variable is no part of the entry point's interface.
    test_shader s(VORL_SHADER_COMPUTE);
    nir_variable* temp = s.variable(nir_var_shader_temp, glsl_float_type, 0, "t");
    s.b.store(temp, s.b.fadd(s.b.load(temp), s.b.imm_float(1.0)));
    // The check is the validation itself: up to SPIR-V 1.3 the entry point lists only inputs and
    // outputs, and from 1.4 on all global variables it uses, so one fixed list would fail on some
    // target.
    s.valid_words();
  }
  // A coherent image is expressed differently under the two memory models. Both forms must be
  // valid for each target, and the capability must appear only when the model was asked for.
  for (bool memory_model : {false, true}) {
    test_shader s(VORL_SHADER_COMPUTE);
    nir_variable* image =
        s.variable(nir_var_image, glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), 0, "image");
    image->data.access = ACCESS_COHERENT;
    image->data.image_format = PIPE_FORMAT_R32_FLOAT;
    nir_deref_instr* deref = s.b.deref_var(image);
    s.b.image_deref_load(
        &deref->def, s.b.imm_ivec({1, 2, 0, 0}), s.b.undef(1, 32), s.b.imm_int(0),
        {.components = 4, .bit_size = 32, .dest_type = nir_type_float32, .image_dim = GLSL_SAMPLER_DIM_2D});
    zarn_spirv_emit_info info;
    info.vulkan_memory_model = memory_model;
    const std::vector<uint32_t> words = s.valid_words(info);
    EXPECT_EQ(has_capability(words, spv_capability::VulkanMemoryModel), memory_model);
  }
}

// An instruction that the translator does not handle is told on standard error as the text stands, not through the
// tagged log, and the translation gives no module.
TEST(nir_to_spirv, unsupported_instructions_give_no_module) {
  // Whole messages with their line ends, one from arithmetic and one from the intrinsics. No
  // validator is required, since no module comes out.
  const std::pair<std::function<void(nir_builder&)>, const char*> cases[] = {
      {[](nir_builder& b) { b.ffma(b.undef(1, 32), b.undef(1, 32), b.undef(1, 32)); },
       "emit_alu: not implemented (ffma)\n"},
      {[](nir_builder& b) { b.load_subgroup_gt_mask({.components = 1, .bit_size = 32}); },
       "emit_intrinsic: not implemented (load_subgroup_gt_mask)\n"},
  };
  for (const auto& [build, message] : cases) {
    test_shader s(VORL_SHADER_COMPUTE);
    build(s.b);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.translate(zarn_spirv_version(1, 0))) << message;
    // Compares everything that was written, so a prefix from the log or a second message would
    // fail the test as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
  }
}

}  // namespace
}  // namespace brelind
