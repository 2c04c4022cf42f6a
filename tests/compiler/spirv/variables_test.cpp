/*
 * Translates whole shaders and checks the NIR variables they produce: mode, slot, interpolation,
 * alignment, initializer and node name. Ordinary interfaces are written in GLSL and compiled by
 * glslang_module, while single decorations and storage classes are assembled with variable_module,
 * which can also express what GLSL cannot. There the decorations come first, then declare_types,
 * then the variable, since each step uses ids that the builder handed out earlier. Refused modules
 * are recognised by their message, and one test also runs a vertex and a fragment shader in the
 * interpreter to follow values from slot to slot.
 */
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>

#include "body_fixture.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/core/sweep.h"
#include "compiler/nir/lower/variables/split_per_member.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/variables.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"
#include "util/byte_stream.h"

namespace brelind {
namespace {

// Finds the first variable of that name, or null when there is none. Variables can be nameless, so
// the name is tested before it is compared. The result still belongs to the shader.
nir_variable* named(nir_shader* shader, std::string_view name) {
  for (nir_variable& var : shader->variables)
    if (var.name && name == var.name) return &var;
  return nullptr;
}

// User variables get their location added to the first generic slot of their kind: color at 2
// becomes FRAG_RESULT_DATA0 + 2, and index at 1 becomes VARYING_SLOT_VAR0 + 1. Built-ins get a
// fixed place instead. The two sample masks show that direction matters: the one that is read is a
// system value and the one that is written is a fragment result.
TEST(spirv_variables, locations_interpolation_and_builtins_of_a_fragment_shader) {
  const std::vector<uint32_t> module = glslang_module("frag", R"(#version 450
layout(location = 2) out vec4 color;
layout(location = 1) flat in ivec2 index;
layout(location = 3) noperspective centroid in vec2 coord;
layout(location = 4) sample in float level;
void main() {
  color = gl_FragCoord + vec4(coord, level, float(index.x + gl_SampleMaskIn[0]));
  gl_SampleMask[0] = 1;
  gl_FragDepth = 0.5;
}
)");
  ASSERT_FALSE(module.empty());
  spirv_body_test t;
  ASSERT_TRUE(t.translate(module, VORL_SHADER_FRAGMENT)) << t.all_messages();
  nir_shader* shader = t.shader();
  struct expectation {
    const char* name;
    nir_variable_mode mode;
    int location;
  } const rows[] = {
      {"color", nir_var_shader_out, FRAG_RESULT_DATA0 + 2},
      {"index", nir_var_shader_in, VARYING_SLOT_VAR0 + 1},
      {"coord", nir_var_shader_in, VARYING_SLOT_VAR0 + 3},
      {"gl_FragCoord", nir_var_system_value, SYSTEM_VALUE_FRAG_COORD},
      {"gl_SampleMaskIn", nir_var_system_value, SYSTEM_VALUE_SAMPLE_MASK_IN},
      {"gl_SampleMask", nir_var_shader_out, FRAG_RESULT_SAMPLE_MASK},
      {"gl_FragDepth", nir_var_shader_out, FRAG_RESULT_DEPTH},
  };
  for (const expectation& row : rows) {
    nir_variable* var = named(shader, row.name);
    ASSERT_NE(var, nullptr) << row.name;
    EXPECT_EQ(var->data.mode, row.mode) << row.name;
    EXPECT_EQ(var->data.location, row.location) << row.name;
  }
  // The interpolation mode is one value, while centroid and sample are flags beside it, which is
  // why coord can be noperspective and centroid at once.
  EXPECT_EQ(named(shader, "index")->data.interpolation, INTERP_MODE_FLAT);
  EXPECT_EQ(named(shader, "coord")->data.interpolation, INTERP_MODE_NOPERSPECTIVE);
  EXPECT_TRUE(named(shader, "coord")->data.centroid);
  EXPECT_TRUE(named(shader, "level")->data.sample);
}

// Covers three ways to a location: attributes count from VERT_ATTRIB_GENERIC0, built-in inputs
// become system values, and blocks keep a location for each member instead of one for the whole
// variable.
TEST(spirv_variables, vertex_inputs_and_the_output_block) {
  const std::vector<uint32_t> module = glslang_module("vert", R"(#version 460
layout(location = 2) in vec4 position;
layout(location = 0) out block { vec4 a; mat4 m; vec2 b; } outputs;
void main() {
  gl_Position = position * float(gl_BaseVertex + gl_VertexID + gl_InstanceID);
  gl_PointSize = 1.0;
  outputs.a = position;
  outputs.m = mat4(1.0);
  outputs.b = position.xy;
}
)");
  ASSERT_FALSE(module.empty());
  spirv_body_test t;
  ASSERT_TRUE(t.translate(module, VORL_SHADER_VERTEX)) << t.all_messages();
  nir_shader* shader = t.shader();
  EXPECT_EQ(named(shader, "position")->data.location, VERT_ATTRIB_GENERIC0 + 2);
  EXPECT_EQ(named(shader, "gl_BaseVertex")->data.location, SYSTEM_VALUE_BASE_VERTEX);
  EXPECT_EQ(named(shader, "gl_BaseVertex")->data.mode, nir_var_system_value);
  EXPECT_EQ(named(shader, "gl_VertexID")->data.location, SYSTEM_VALUE_VERTEX_ID);

  // The built-in block's members take their slots; the user block's members follow its location by slot counts.
  nir_variable* per_vertex = nullptr;
  nir_variable* outputs = named(shader, "outputs");
  // The built-in block is found by elimination, as the output that is not the user's block. The
  // shader must therefore have no third output.
  for (nir_variable& var : shader->variables)
    if (var.data.mode == nir_var_shader_out && &var != outputs) per_vertex = &var;
  ASSERT_NE(per_vertex, nullptr);
  // The block may hold more built-ins than the shader writes, so only its first two members,
  // position and point size, are relied on.
  ASSERT_GE(per_vertex->members.size(), 2u);
  EXPECT_EQ(per_vertex->members[0].location, VARYING_SLOT_POS);
  EXPECT_EQ(per_vertex->members[1].location, VARYING_SLOT_PSIZ);
  ASSERT_NE(outputs, nullptr);
  ASSERT_EQ(outputs->members.size(), 3u);
  EXPECT_EQ(outputs->members[0].location, VARYING_SLOT_VAR0);
  EXPECT_EQ(outputs->members[1].location, VARYING_SLOT_VAR0 + 1);
  // The matrix before it takes a slot for each of its four columns, 1 to 4, so b lands on 5 and
  // not on 2.
  EXPECT_EQ(outputs->members[2].location, VARYING_SLOT_VAR0 + 5);
  EXPECT_EQ(outputs->interface_type, outputs->type);
}

// Patch inputs have a slot range of their own. Location 0 with the patch qualifier must end at
// VARYING_SLOT_PATCH0 and not at the generic slot that an ordinary input of location 0 would use.
TEST(spirv_variables, patch_inputs_of_tessellation_evaluation_move_to_the_patch_slots) {
  const std::vector<uint32_t> module = glslang_module("tese", R"(#version 450
layout(triangles) in;
layout(location = 0) patch in vec4 first;
layout(location = 1) patch in vec4 second;
void main() { gl_Position = first + second + vec4(gl_TessCoord, 1.0); }
)");
  ASSERT_FALSE(module.empty());
  spirv_body_test t;
  ASSERT_TRUE(t.translate(module, VORL_SHADER_TESS_EVAL)) << t.all_messages();
  EXPECT_EQ(named(t.shader(), "first")->data.location, VARYING_SLOT_PATCH0);
  EXPECT_EQ(named(t.shader(), "second")->data.location, VARYING_SLOT_PATCH0 + 1);
  EXPECT_EQ(named(t.shader(), "gl_TessCoord")->data.location, SYSTEM_VALUE_TESS_COORD);

  // Location 38 is slot 70, past the generic slots that patches move from.
  const std::vector<uint32_t> far = glslang_module("tese", R"(#version 450
layout(triangles) in;
layout(location = 38) in vec4 far[];
void main() { gl_Position = far[0]; }
)");
  ASSERT_FALSE(far.empty());
  spirv_body_test refused;
  // This input has no patch qualifier, so the range check holds for ordinary inputs of the stage
  // as well. Its slot would fall among those of the patches, and the translation fails instead of
  // letting the two overlap. The expected message is the text of the condition.
  EXPECT_FALSE(refused.translate(far, VORL_SHADER_TESS_EVAL));
  EXPECT_TRUE(refused.said("data[i].location < VARYING_SLOT_PATCH0")) << refused.all_messages();
}

// Inputs and outputs through the whole translation: the interpreter reads and writes them by slot.
TEST(spirv_variables, interface_values_through_the_translation) {
  const std::vector<uint32_t> vertex = glslang_module("vert", R"(#version 450
layout(location = 1) in vec4 position;
layout(location = 0) out block { vec4 a; flat int b; } outputs;
void main() {
  gl_Position = position.wzyx;
  outputs.a = position * 2.0;
  outputs.b = int(position.x) + 3;
}
)");
  const std::vector<uint32_t> fragment = glslang_module("frag", R"(#version 450
layout(location = 0) in block { vec4 a; flat int b; } inputs;
layout(location = 0) out vec4 color;
layout(location = 1) out ivec2 extra;
void main() {
  color = interpolateAtCentroid(inputs.a).yxwz;
  extra = ivec2(inputs.b, int(interpolateAtCentroid(inputs.a.z)));
}
)");
  ASSERT_FALSE(vertex.empty() || fragment.empty());
  const spirv_translated_module vs(vertex, VORL_SHADER_VERTEX), fs(fragment, VORL_SHADER_FRAGMENT);
  ASSERT_TRUE(vs.get() && fs.get());
  // As the link does, blocks whose members carry their own slots become a variable for each member.
  nir_split_per_member_variables(vs.get());
  nir_split_per_member_variables(fs.get());

  nir_run_inputs vertex_inputs;
  // All four values and their doubles are exact in binary, so the results can be compared for
  // equality. Inputs are keyed by slot and component and passed as raw bits, hence the bit_cast.
  const float position[] = {1.5f, 2.0f, 3.0f, 4.0f};
  for (unsigned i = 0; i < 4; ++i)
    vertex_inputs.inputs[{VERT_ATTRIB_GENERIC0 + 1, i}] =
        nir_const_value_for_int(std::bit_cast<uint32_t>(position[i]), 32);
  const nir_run_result v = nir_interpret(vs.get(), vertex_inputs);
  ASSERT_EQ(v.error, "") << vs.nir();
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(v.output_float(VARYING_SLOT_POS, i), position[3 - i]);
    EXPECT_EQ(v.output_float(VARYING_SLOT_VAR0, i), 2 * position[i]);
  }
  // The integer has a slot of its own, after the one that a fills.
  EXPECT_EQ(v.output_uint(VARYING_SLOT_VAR0 + 1), 4u);

  // The fragment stage reads what the vertex stage wrote, slot by slot.
  nir_run_inputs fragment_inputs;
  // Slots below the generic ones, here gl_Position, are left out because the fragment shader does
  // not read them. The bits are copied without conversion, so the same loop serves the floats of a
  // and the integer b.
  for (const auto& [key, bits] : v.outputs)
    if (key.location >= VARYING_SLOT_VAR0) fragment_inputs.inputs[key] = nir_const_value_for_int(bits, 32);
  const nir_run_result f = nir_interpret(fs.get(), fragment_inputs);
  ASSERT_EQ(f.error, "") << fs.nir();
  // Interpolation at the centroid has to give back the input unchanged here, so the numbers are
  // just the vertex outputs in the order yxwz.
  EXPECT_EQ(f.output_float(FRAG_RESULT_DATA0, 0), 4.0f);
  EXPECT_EQ(f.output_float(FRAG_RESULT_DATA0, 1), 3.0f);
  EXPECT_EQ(f.output_float(FRAG_RESULT_DATA0, 2), 8.0f);
  EXPECT_EQ(f.output_float(FRAG_RESULT_DATA0, 3), 6.0f);
  EXPECT_EQ(f.output_uint(FRAG_RESULT_DATA0 + 1, 0), 4u);
  // Comes from a.z = 6: interpolating a single component of a block member must still pick the
  // right one.
  EXPECT_EQ(f.output_uint(FRAG_RESULT_DATA0 + 1, 1), 6u);
}

// A module of one variable of `type_words`' pointer type, decorated and created by the instructions given.
struct variable_module {
  spirv_module_builder m;
  // Ids taken by the constructor and defined later, so that a test can decorate the variable
  // before its type exists. Zero is never a valid id in SPIR-V.
  uint32_t f32 = 0, vec4 = 0, variable = 0;

  // Writes everything up to the entry point, which already lists the variable in its interface.
  // The model given here must fit the stage that the test later passes to translate.
  explicit variable_module(spv_execution_model model = spv_execution_model::Fragment) {
    m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    // The order of these calls sets the ids, and the variable is the fourth. The initializer test
    // expects messages that name variable 4, so another id taken before it would break that test.
    m.main = m.id();
    f32 = m.id();
    vec4 = m.id();
    variable = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(model), m.main}, "main", {variable});
  }
  // Kept apart from the constructor because decorations have to be written between the entry point
  // and the first type.
  void declare_types() {
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec4, f32, 4});
  }
  // An OpVariable of a pointer to vec4 in the class, with an initializer when it is not zero.
  void variable_of(spv_storage_class storage_class, uint32_t initializer = 0) {
    const uint32_t pointer = m.id();
    m.op(spv_op::OpTypePointer, {pointer, word(storage_class), vec4});
    if (initializer)
      m.op(spv_op::OpVariable, {pointer, variable, word(storage_class), initializer});
    else
      m.op(spv_op::OpVariable, {pointer, variable, word(storage_class)});
  }
};

// Every row decorates the same private vec4 and differs only in the decoration. Some decorations
// are applied, some are ignored with or without a warning, and some fail the translation. The
// Component row has no operands, so its instruction ends where the component number belongs.
TEST(spirv_variables, decorations_of_a_private_variable) {
  struct row {
    spv_decoration decoration;
    std::vector<uint32_t> operands;
    bool accepted;
    const char* message;  // a warning or the failure; null for none
  } const rows[] = {
      // NonUniform marks the variable's pointer; it is no failure.
      {spv_decoration::NonUniform, {}, true, nullptr},
      {spv_decoration::Alignment, {12}, true, "Alignment of 12 specified, which not a power of two, using 4 instead"},
      {spv_decoration::Alignment, {0}, true, "Specified alignment is zero, ignoring"},
      {spv_decoration::Location, {1}, true, "Location must be on input, output, uniform, sampler or image variable"},
      {spv_decoration::Binding, {1}, true, nullptr},
      {spv_decoration::RelaxedPrecision, {}, true, nullptr},
      {spv_decoration::Component, {}, false, "SpvDecorationComponent is missing an operand"},
      {spv_decoration::PerViewNV, {}, false, "PerViewNV decoration only allowed in Mesh shaders"},
      {spv_decoration::BuiltIn, {word(spv_builtin::FragDepth)}, false, "*mode == nir_var_shader_out"},
  };
  for (const row& r : rows) {
    variable_module v;
    std::vector<uint32_t> operands = {v.variable, word(r.decoration)};
    operands.insert(operands.end(), r.operands.begin(), r.operands.end());
    v.m.op(spv_op::OpDecorate, operands);
    v.declare_types();
    v.variable_of(spv_storage_class::Private);
    spirv_body_test t;
    const bool accepted = t.translate(v.m.finish(), VORL_SHADER_FRAGMENT);
    const char* name = spirv_name_decoration(r.decoration);
    EXPECT_EQ(accepted, r.accepted) << name << ": " << t.all_messages();
    if (r.message) EXPECT_TRUE(t.said(r.message)) << name << ": " << t.all_messages();
    // A refused module leaves no shader to look at.
    if (!accepted) continue;
    // The module declares a single variable, so the first one in the list is the decorated one.
    nir_variable* var = &*t.shader()->variables.begin();
    if (r.decoration == spv_decoration::NonUniform)
      EXPECT_TRUE(t.value(v.variable).pointer->access & ACCESS_NON_UNIFORM);
    // An alignment of 12 becomes 4, the largest power of two that divides it, and not 8, the
    // nearest one below: an address that is a multiple of 12 need not be a multiple of 8. Zero is
    // ignored and leaves the field at 0.
    if (r.decoration == spv_decoration::Alignment) EXPECT_EQ(var->data.alignment, r.operands[0] ? 4u : 0u);
    if (r.decoration == spv_decoration::RelaxedPrecision) EXPECT_EQ(var->data.precision, GLSL_PRECISION_MEDIUM);
  }
}

// The same null vec4 is used as the initializer in each storage class, so the class alone decides
// between acceptance and refusal. The messages hold the variable's id, 4, which comes from the
// order of ids in variable_module.
TEST(spirv_variables, initializers_by_storage_class_in_opengl) {
  struct row {
    spv_storage_class storage_class;
    const char* message;  // null: accepted
  } const rows[] = {
      {spv_storage_class::Private, nullptr},
      {spv_storage_class::Output, nullptr},
      {spv_storage_class::Workgroup, "Only Vulkan supports variable initializer for Workgroup variable 4"},
      {spv_storage_class::Input,
       "In OpenGL, any OpVariable with an Initializer operand must have Private, Output, UniformConstant, or "
       "Function as its Storage Class operand.  Variable 4 has an Initializer but its Storage Class is "
       "SpvStorageClassInput."},
  };
  for (const row& r : rows) {
    // Workgroup memory exists in compute shaders, so that row changes the execution model here and
    // the stage below together.
    variable_module v(r.storage_class == spv_storage_class::Workgroup ? spv_execution_model::GLCompute
                                                                      : spv_execution_model::Fragment);
    v.declare_types();
    // Taken after the constructor's ids, so the variable keeps id 4. The constant is written after
    // its type and before the variable that uses it.
    const uint32_t zero = v.m.id();
    v.m.op(spv_op::OpConstantNull, {v.vec4, zero});
    v.variable_of(r.storage_class, zero);
    spirv_body_test t;
    const gl_shader_stage stage =
        r.storage_class == spv_storage_class::Workgroup ? VORL_SHADER_COMPUTE : VORL_SHADER_FRAGMENT;
    const bool accepted = t.translate(v.m.finish(), stage);
    EXPECT_EQ(accepted, r.message == nullptr) << t.all_messages();
    if (r.message) EXPECT_TRUE(t.said(r.message)) << t.all_messages();
    if (accepted) EXPECT_NE(t.shader()->variables.begin()->constant_initializer, nullptr);
  }
}

// The variable mode and NIR mode of each storage class, with the refusals and warnings of variable creation.
TEST(spirv_variables, storage_classes_choose_the_mode) {
  // The four kinds of memory that a generic pointer may refer to.
  constexpr nir_variable_mode generic_modes =
      nir_variable_mode(nir_var_shader_temp | nir_var_function_temp | nir_var_mem_shared | nir_var_mem_global);
  // A storage class alone does not always settle the mode. Uniform gives a plain uniform without a
  // block, a UBO with Block and an SSBO with BufferBlock, and Input or Output becomes the task
  // payload in mesh and task shaders. A storage buffer without a block gives the same message
  // twice: a failure by itself, and a warning once the module declares VariablePointers. The modes
  // are compared for accepted rows only.
  struct row {
    const char* name;
    spv_storage_class storage_class;
    spv_execution_model model;
    gl_shader_stage stage;
    std::optional<spv_decoration> block;  // of a struct of one vec4 that the variable points to; none: a vec4
    std::optional<spv_capability> extra;  // a capability the module also declares
    vtn_variable_mode mode;
    nir_variable_mode nir_mode;
    const char* message;  // the failure, or a warning of an accepted row; null for none
    bool accepted;
  } const rows[] = {
      {"private", spv_storage_class::Private, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, std::nullopt,
       std::nullopt, vtn_variable_mode_private, nir_var_shader_temp, nullptr, true},
      {"uniform value", spv_storage_class::Uniform, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, std::nullopt,
       std::nullopt, vtn_variable_mode_uniform, nir_var_uniform, nullptr, true},
      {"uniform block", spv_storage_class::Uniform, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT,
       spv_decoration::Block, std::nullopt, vtn_variable_mode_ubo, nir_var_mem_ubo, nullptr, true},
      {"uniform buffer block", spv_storage_class::Uniform, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT,
       spv_decoration::BufferBlock, std::nullopt, vtn_variable_mode_ssbo, nir_var_mem_ssbo, nullptr, true},
      {"storage buffer block", spv_storage_class::StorageBuffer, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT,
       spv_decoration::Block, std::nullopt, vtn_variable_mode_ssbo, nir_var_mem_ssbo, nullptr, true},
      {"storage buffer without a block", spv_storage_class::StorageBuffer, spv_execution_model::Fragment,
       VORL_SHADER_FRAGMENT, std::nullopt, std::nullopt, vtn_variable_mode_ssbo, nir_var_mem_ssbo,
       "Variables in the StorageBuffer storage class must have a struct type with the Block decoration", false},
      {"storage buffer without a block, variable pointers", spv_storage_class::StorageBuffer,
       spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, std::nullopt, spv_capability::VariablePointers,
       vtn_variable_mode_ssbo, nir_var_mem_ssbo,
       "Variables in the StorageBuffer storage class must have a struct type with the Block decoration", true},
      {"workgroup", spv_storage_class::Workgroup, spv_execution_model::GLCompute, VORL_SHADER_COMPUTE, std::nullopt,
       std::nullopt, vtn_variable_mode_workgroup, nir_var_mem_shared, nullptr, true},
      {"mesh input", spv_storage_class::Input, spv_execution_model::MeshEXT, VORL_SHADER_MESH, std::nullopt,
       spv_capability::MeshShadingEXT, vtn_variable_mode_task_payload, nir_var_mem_task_payload, nullptr, true},
      {"task output", spv_storage_class::Output, spv_execution_model::TaskEXT, VORL_SHADER_TASK, std::nullopt,
       spv_capability::MeshShadingEXT, vtn_variable_mode_task_payload, nir_var_mem_task_payload, nullptr, true},
      {"physical storage buffer", spv_storage_class::PhysicalStorageBuffer, spv_execution_model::Fragment,
       VORL_SHADER_FRAGMENT, std::nullopt, spv_capability::PhysicalStorageBufferAddresses, vtn_variable_mode_phys_ssbo,
       nir_var_mem_global, "Cannot create a variable with the PhysicalStorageBuffer storage class", false},
      {"generic", spv_storage_class::Generic, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, std::nullopt,
       std::nullopt, vtn_variable_mode_generic, generic_modes,
       "Cannot create a variable with the Generic storage class", false},
      {"tile image", spv_storage_class::TileImageEXT, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, std::nullopt,
       std::nullopt, vtn_variable_mode_private, nir_var_shader_temp,
       "Unhandled variable storage class: SpvStorageClassTileImageEXT (4172)", false},
  };
  for (const row& r : rows) {
    variable_module v(r.model);
    if (r.extra) v.m.op(spv_op::OpCapability, {word(*r.extra)});
    uint32_t pointed = v.vec4;
    // The id is taken even when the row has no block, so the ids that follow are the same in all
    // rows.
    const uint32_t block = v.m.id();
    if (r.block) {
      pointed = block;
      v.m.op(spv_op::OpDecorate, {block, word(*r.block)});
      // Gives the block's single member the explicit offset that a buffer layout is made of. Like
      // the decoration above, it has to come before the types.
      v.m.op(spv_op::OpMemberDecorate, {block, 0, word(spv_decoration::Offset), 0});
    }
    v.declare_types();
    if (r.block) v.m.op(spv_op::OpTypeStruct, {block, v.vec4});
    const uint32_t pointer = v.m.id();
    // Written out instead of calling variable_of, which always points to a vec4, while here the
    // target may be the block.
    v.m.op(spv_op::OpTypePointer, {pointer, word(r.storage_class), pointed});
    v.m.op(spv_op::OpVariable, {pointer, v.variable, word(r.storage_class)});
    spirv_body_test t;
    const bool accepted = t.translate(v.m.finish(), r.stage);
    EXPECT_EQ(accepted, r.accepted) << r.name << ": " << t.all_messages();
    if (r.message) EXPECT_TRUE(t.said(r.message)) << r.name << ": " << t.all_messages();
    if (!accepted) continue;
    const vtn_pointer* p = t.value(v.variable).pointer;
    // The translator's own mode and the NIR mode are checked separately, since several storage
    // classes differ in one and not in the other: the SSBO rows share both, but generic maps to
    // four NIR modes.
    EXPECT_EQ(p->mode, r.mode) << r.name;
    EXPECT_EQ(p->var->var->data.mode, r.nir_mode) << r.name;
  }
}

// The location and mode that a BuiltIn gives an interface variable, by stage and declared mode, and the refusals.
TEST(spirv_variables, builtins_take_their_system_value_or_slot) {
  using B = spv_builtin;
  using S = spv_storage_class;
  using E = spv_execution_model;
  // Direction and stage both matter. SampleMask is a system value as an input and a fragment
  // result as an output. PrimitiveId and ViewportIndex stay shader inputs with a varying slot in a
  // fragment shader, while FragCoord changes to a system value. Refused rows carry a location of
  // 0, which is not compared.
  struct row {
    B builtin;
    S storage_class;
    E model;
    gl_shader_stage stage;
    std::optional<spv_capability> extra;
    int location;
    nir_variable_mode mode;
    const char* message = nullptr;    // the failure; null: accepted
    // Layer may be written by a geometry shader, but by a vertex shader only with this capability.
    // The false row takes it away and must fail on the stage, and the next row has it both
    // supported and declared by the module.
    bool layer_from_vertices = true;  // ShaderViewportIndexLayerEXT among the supported capabilities
  } const rows[] = {
      {B::FragCoord, S::Input, E::Fragment, VORL_SHADER_FRAGMENT, {}, SYSTEM_VALUE_FRAG_COORD, nir_var_system_value},
      {B::FragCoord,
       S::Output,
       E::Fragment,
       VORL_SHADER_FRAGMENT,
       {},
       0,
       nir_var_shader_out,
       "*mode == nir_var_shader_in"},
      {B::SampleMask, S::Output, E::Fragment, VORL_SHADER_FRAGMENT, {}, FRAG_RESULT_SAMPLE_MASK, nir_var_shader_out},
      {B::SampleMask,
       S::Input,
       E::Fragment,
       VORL_SHADER_FRAGMENT,
       {},
       SYSTEM_VALUE_SAMPLE_MASK_IN,
       nir_var_system_value},
      {B::PrimitiveId, S::Input, E::Fragment, VORL_SHADER_FRAGMENT, {}, VARYING_SLOT_PRIMITIVE_ID, nir_var_shader_in},
      {B::BaseVertex, S::Input, E::Vertex, VORL_SHADER_VERTEX, {}, SYSTEM_VALUE_BASE_VERTEX, nir_var_system_value},
      {B::Layer,
       S::Output,
       E::Vertex,
       VORL_SHADER_VERTEX,
       {},
       0,
       nir_var_shader_out,
       "invalid stage for SpvBuiltInLayer",
       false},
      {B::Layer, S::Output, E::Vertex, VORL_SHADER_VERTEX, spv_capability::ShaderViewportIndexLayerEXT,
       VARYING_SLOT_LAYER, nir_var_shader_out},
      {B::Layer, S::Output, E::Geometry, VORL_SHADER_GEOMETRY, spv_capability::Geometry, VARYING_SLOT_LAYER,
       nir_var_shader_out},
      {B::ViewportIndex, S::Input, E::Fragment, VORL_SHADER_FRAGMENT, {}, VARYING_SLOT_VIEWPORT, nir_var_shader_in},
      {B::HitTNV, S::Input, E::ClosestHitKHR, VORL_SHADER_CLOSEST_HIT, spv_capability::RayTracingKHR,
       SYSTEM_VALUE_RAY_T_MAX, nir_var_system_value},
      {B::HitTriangleVertexPositionsKHR, S::Input, E::ClosestHitKHR, VORL_SHADER_CLOSEST_HIT,
       spv_capability::RayTracingKHR, SYSTEM_VALUE_RAY_TRIANGLE_VERTEX_POSITIONS, nir_var_system_value},
      {B::ShaderIndexAMDX,
       S::Input,
       E::GLCompute,
       VORL_SHADER_COMPUTE,
       {},
       SYSTEM_VALUE_SHADER_INDEX,
       nir_var_system_value},
      {B::CurrentRayTimeNV, S::Input, E::ClosestHitKHR, VORL_SHADER_CLOSEST_HIT, spv_capability::RayTracingKHR, 0,
       nir_var_system_value, "Unsupported builtin: SpvBuiltInCurrentRayTimeNV (5334)"},
  };
  for (const row& r : rows) {
    variable_module v(r.model);
    if (r.extra) v.m.op(spv_op::OpCapability, {word(*r.extra)});
    v.m.op(spv_op::OpDecorate, {v.variable, word(spv_decoration::BuiltIn), word(r.builtin)});
    v.declare_types();
    v.variable_of(r.storage_class);
    spirv_body_test t;
    // A copy of the implemented set, changed for this row alone. The options hold only its
    // address, so it has to live until translate has returned.
    spirv_capability_flags supported = spirv_implemented_capabilities();
    // Set to true as well as to false, so that the rows do not depend on whether the implemented
    // set already holds the capability.
    supported.set(spv_capability::ShaderViewportIndexLayerEXT, r.layer_from_vertices);
    t.options.supported_capabilities = &supported;
    const bool accepted = t.translate(v.m.finish(), r.stage);
    const char* name = spirv_name_builtin(r.builtin);
    EXPECT_EQ(accepted, r.message == nullptr) << name << ": " << t.all_messages();
    if (r.message) EXPECT_TRUE(t.said(r.message)) << name << ": " << t.all_messages();
    if (!accepted) continue;
    // Reached through the value of the id, because the module gives the variable no name to search
    // for.
    const nir_variable* var = t.value(v.variable).pointer->var->var;
    EXPECT_EQ(var->data.location, r.location) << name;
    EXPECT_EQ(var->data.mode, r.mode) << name;
  }
}

// The work-graph decorations say nothing of a variable's data and belong to compute shaders.
TEST(spirv_variables, node_decorations_belong_to_compute_shaders) {
  // Each decoration is tried in both stages with the same private variable, so the stage alone
  // decides the outcome. In a fragment shader all three give one message, which names
  // NodeMaxPayloadsAMDX whichever decoration was used.
  for (const spv_decoration decoration :
       {spv_decoration::NodeSharesPayloadLimitsWithAMDX, spv_decoration::NodeMaxPayloadsAMDX,
        spv_decoration::TrackFinishWritingAMDX}) {
    for (const bool compute : {true, false}) {
      variable_module v(compute ? spv_execution_model::GLCompute : spv_execution_model::Fragment);
      v.m.op(spv_op::OpDecorate, {v.variable, word(decoration), 1});
      v.declare_types();
      v.variable_of(spv_storage_class::Private);
      spirv_body_test t;
      const bool accepted = t.translate(v.m.finish(), compute ? VORL_SHADER_COMPUTE : VORL_SHADER_FRAGMENT);
      EXPECT_EQ(accepted, compute) << spirv_name_decoration(decoration) << ": " << t.all_messages();
      if (!compute) EXPECT_TRUE(t.said("NodeMaxPayloadsAMDX decoration only allowed in compute shaders"));
    }
  }
}

// The payload's node name is kept on the variable, through a clone and a serialisation of the shader.
TEST(spirv_variables, payloads_name_their_node) {
  // The compute pass follows the name through the copies of the shader, and the fragment pass
  // expects the decoration to be refused.
  for (const bool compute : {true, false}) {
    variable_module v(compute ? spv_execution_model::GLCompute : spv_execution_model::Fragment);
    v.m.op_string(spv_op::OpDecorateString, {v.variable, word(spv_decoration::PayloadNodeNameAMDX)}, "shade_hits");
    v.declare_types();
    v.variable_of(spv_storage_class::Private);
    spirv_body_test t;
    const bool accepted = t.translate(v.m.finish(), compute ? VORL_SHADER_COMPUTE : VORL_SHADER_FRAGMENT);
    // Stops the test on a wrong outcome, because what follows reads the shader that an accepted
    // module leaves behind.
    ASSERT_EQ(accepted, compute) << t.all_messages();
    if (!compute) {
      EXPECT_TRUE(t.said("NodeMaxPayloadsAMDX decoration only allowed in compute shaders")) << t.all_messages();
      continue;
    }
    const nir_variable& var = *t.shader()->variables.begin();
    // A missing name is reported here, before the string comparison.
    ASSERT_TRUE(var.node_name);
    EXPECT_STREQ(var.node_name, "shade_hits");

    const tree_ptr<nir_shader> clone(nir_shader_clone(nullptr, t.shader()));
    ASSERT_TRUE(clone->variables.begin()->node_name);
    EXPECT_STREQ(clone->variables.begin()->node_name, "shade_hits");
    // The text is equal but the address must not be: the clone needs a string of its own, since it
    // may outlive the shader it was made from.
    EXPECT_NE(clone->variables.begin()->node_name, var.node_name);

    // The sweep releases memory that the shader no longer refers to. Doing it before serialising
    // shows that the name is counted as in use, because a name the sweep missed would be gone when
    // nir_serialize reads it.
    nir_shader_sweep_memory(t.shader());
    byte_writer writer;
    ASSERT_TRUE(nir_serialize(writer, t.shader()));
    const std::vector<uint8_t> bytes = writer.finish();
    byte_reader reader(bytes);
    // The shader read back is built from the bytes alone, so the name can be there only if it was
    // written to them.
    const tree_ptr<nir_shader> read(nir_deserialize(nullptr, nullptr, reader));
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->variables.begin()->node_name);
    EXPECT_STREQ(read->variables.begin()->node_name, "shade_hits");
  }
}

}  // namespace
}  // namespace brelind
