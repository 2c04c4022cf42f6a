// Whole modules made with the builder, as the translator makes them, checked by the SPIR-V tools for Vulkan 1.0
// (SPIR-V 1.0) and Vulkan 1.3 (SPIR-V 1.6), and through a disassembly and reassembly that must give the same words.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "drivers/zarn/spirv/builder.h"
#include "drivers/zarn/spirv/declarations.h"
#include "drivers/zarn/spirv/instructions.h"
#include "section_words.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

// One environment to check a module in. The three values of an entry must name the same SPIR-V
// version, since the module is built with `version`, validated for `vulkan` and reassembled with
// `assembler`.
struct target {
  const char* vulkan;
  const char* assembler;
  // The major version is in bits 16 to 23 and the minor in bits 8 to 15, so 0x00010600 is 1.6.
  uint32_t version;
  // Before SPIR-V 1.4 the entry point lists only its inputs and outputs; from then on every global it uses.
  bool lists_all_globals;
};

// One entry on each side of SPIR-V 1.4, so both forms of the entry point's interface list get
// validated.
constexpr target targets[] = {
    {"vulkan1.0", "spv1.0", 0x00010000, false},
    {"vulkan1.3", "spv1.6", 0x00010600, true},
};

// A failed ASSERT leaves only this helper, so the calling test still goes on to its other modules
// and targets.
void expect_valid_and_stable(const std::vector<uint32_t>& words, const target& t) {
  // `finished_words` gives an empty vector when the builder returns no shader, and the header
  // words used below would not exist then.
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(spirv_validation_errors(words, t.vulkan), "") << t.vulkan;
  std::vector<uint32_t> again = spirv_reassembled(words, t.assembler);
  // The sizes are compared before `again[2]` is written, because a reassembly that came back
  // shorter might not have that word.
  ASSERT_EQ(again.size(), words.size()) << t.vulkan;
  again[2] = words[2];  // the assembler signs the module with its own generator number
  // This compares the header's version and id bound as well as every instruction, so the ids must
  // keep their numbers through the text form.
  EXPECT_EQ(again, words) << t.vulkan;
}

// The Shader capability is what allows the GLSL450 memory model and the vertex, fragment and
// compute entry points that the modules declare.
void begin_shader(spirv_builder& b) {
  spirv_builder_emit_cap(b, spv_capability::Shader);
  spirv_builder_emit_mem_model(b, spv_addressing_model::Logical, spv_memory_model::GLSL450);
}

// An input or output at a location.
uint32_t interface_variable(spirv_builder& b, spv_storage_class storage_class, uint32_t type, uint32_t location) {
  // The storage class is given twice, in the pointer type and on the variable itself, and SPIR-V
  // requires the two to agree.
  const uint32_t variable =
      spirv_builder_emit_var(b, spirv_builder_type_pointer(b, storage_class, type), storage_class);
  spirv_builder_emit_location(b, variable, location);
  return variable;
}

// Opens `void main()` and its first block.
void begin_main(spirv_builder& b, uint32_t main_id) {
  // An entry point must return void and take no parameters, hence the empty parameter list. The
  // caller takes `main_id` earlier, because the entry point instruction names the function before
  // it is opened.
  const uint32_t void_type = spirv_builder_type_void(b);
  spirv_builder_function(b, main_id, void_type, spv_function_control::None,
                         spirv_builder_type_function(b, void_type, {}));
  // The block stays open: what the caller emits next goes into it, and the return in `end_main`
  // closes it.
  spirv_builder_label(b, spirv_builder_new_id(b));
}

// Expects exactly one open block in an open function. The return terminates that block, which
// SPIR-V requires before the function may end.
std::vector<uint32_t> end_main(spirv_builder& b, const target& t) {
  spirv_builder_return(b);
  spirv_builder_function_end(b);
  return finished_words(b, t.version);
}

// buffer.data[id] = min(id, 100) for the first 100 invocations, counted through a local variable.
std::vector<uint32_t> compute_module(const target& t) {
  spirv_builder b;
  begin_shader(b);
  // The StorageBuffer storage class is core only from SPIR-V 1.3, so the 1.0 module is not valid
  // without this extension. The 1.6 module declares it too.
  spirv_builder_emit_extension(b, "SPV_KHR_storage_buffer_storage_class");
  const uint32_t glsl = spirv_builder_import(b, "GLSL.std.450");
  const uint32_t main_id = spirv_builder_new_id(b);

  const uint32_t uint32 = spirv_builder_type_uint(b, 32);
  const uint32_t uvec3 = spirv_builder_type_vector(b, uint32, 3);
  const uint32_t id_var = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, spv_storage_class::Input, uvec3),
                                                 spv_storage_class::Input);
  spirv_builder_emit_builtin(b, id_var, uint32_t(spv_builtin::GlobalInvocationId));
  const uint32_t array = spirv_builder_type_runtime_array(b, uint32);
  // Vulkan wants an explicit layout for buffer blocks: the stride is the 4 bytes of a uint, so
  // element 7 lies at byte 28 of the array, which itself starts at offset 0 of the block.
  spirv_builder_emit_array_stride(b, array, 4);
  const uint32_t members[] = {array};
  const uint32_t block = spirv_builder_type_struct(b, members);
  spirv_builder_emit_decoration(b, block, spv_decoration::Block);
  spirv_builder_emit_member_offset(b, block, 0, 0);
  const uint32_t buffer = spirv_builder_emit_var(
      b, spirv_builder_type_pointer(b, spv_storage_class::StorageBuffer, block), spv_storage_class::StorageBuffer);
  spirv_builder_emit_descriptor_set(b, buffer, 0);
  spirv_builder_emit_binding(b, buffer, 3);
  spirv_builder_emit_name(b, buffer, "buffer");

  std::vector<uint32_t> interface{id_var};
  // `id_var` is an Input and is listed for both targets. The buffer is neither input nor output,
  // so it may be listed only from 1.4 on, and must be then.
  if (t.lists_all_globals) interface.push_back(buffer);
  spirv_builder_emit_entry_point(b, spv_execution_model::GLCompute, main_id, "main", interface);
  spirv_builder_emit_exec_mode_literal3(b, main_id, spv_execution_mode::LocalSize, {64, 1, 1});
  spirv_builder_emit_name(b, main_id, "main");

  const uint32_t void_type = spirv_builder_type_void(b);
  spirv_builder_function(b, main_id, void_type, spv_function_control::None,
                         spirv_builder_type_function(b, void_type, {}));
  // The merge and branch instructions name blocks whose labels come later, so all three ids are
  // taken before the first block opens.
  const uint32_t entry = spirv_builder_new_id(b), store = spirv_builder_new_id(b), done = spirv_builder_new_id(b);
  spirv_builder_label(b, entry);
  // SPIR-V wants Function variables at the head of a function's first block, but `local` is only
  // asked for inside the `store` block. This call, right after the first label, gives the builder
  // the place to put it.
  spirv_builder_begin_local_vars(b);
  const uint32_t id = spirv_builder_emit_load(b, uvec3, id_var);
  const uint32_t x_index[] = {0};
  const uint32_t x = spirv_builder_emit_composite_extract(b, uint32, id, x_index);
  const uint32_t hundred = spirv_builder_const_uint(b, 32, 100);
  // The comparison is strict: invocation 99 takes the `store` block and invocation 100 goes
  // straight to `done`.
  const uint32_t inside = spirv_builder_emit_op(b, spv_op::OpULessThan, spirv_builder_type_bool(b), x, hundred);
  // The merge instruction must come directly before the conditional branch, so nothing may be
  // emitted between these two calls. The false edge goes to the merge block itself, as there is no
  // else part.
  spirv_builder_emit_selection_merge(b, done, spv_selection_control::None);
  spirv_builder_emit_branch_conditional(b, inside, store, done);

  spirv_builder_label(b, store);
  const uint32_t local_type = spirv_builder_type_pointer(b, spv_storage_class::Function, uint32);
  const uint32_t local = spirv_builder_emit_var(b, local_type, spv_storage_class::Function);
  // `x` may be used here because the entry block dominates this one. It is already below 100, so
  // the minimum leaves it as it is: 99 stays 99.
  const uint32_t min_operands[] = {x, spirv_builder_const_uint(b, 32, 100)};
  spirv_builder_emit_store(b, local,
                           spirv_builder_emit_ext_inst(b, uint32, glsl, uint32_t(glsl_std450::UMin), min_operands));
  // Access chains take ids as indices, unlike the literal 0 of the composite extract above. The
  // first selects the struct's member and must be a constant; the second selects the array element
  // and may vary.
  const uint32_t indices[] = {spirv_builder_const_int(b, 32, 0), x};
  const uint32_t element = spirv_builder_emit_access_chain(
      b, spirv_builder_type_pointer(b, spv_storage_class::StorageBuffer, uint32), buffer, indices);
  // The nested load is evaluated as an argument, so its instruction lands before the store that
  // uses its result.
  spirv_builder_emit_store_aligned(b, element, spirv_builder_emit_load(b, uint32, local), 4, false);
  spirv_builder_emit_control_barrier(
      b, spv_scope::Workgroup, spv_scope::Workgroup,
      uint32_t(spv_memory_semantics::AcquireRelease) | uint32_t(spv_memory_semantics::UniformMemory));
  spirv_builder_emit_branch(b, done);

  spirv_builder_label(b, done);
  return end_main(b, t);
}

// position = in_position * 0.5 + (1, 1, 0, 1); color passes through.
std::vector<uint32_t> vertex_module(const target& t) {
  spirv_builder b;
  begin_shader(b);
  const uint32_t main_id = spirv_builder_new_id(b);
  const uint32_t float32 = spirv_builder_type_float(b, 32);
  const uint32_t vec4 = spirv_builder_type_vector(b, float32, 4);
  const uint32_t vec3 = spirv_builder_type_vector(b, float32, 3);
  const uint32_t position_in = interface_variable(b, spv_storage_class::Input, vec4, 0);
  const uint32_t color_in = interface_variable(b, spv_storage_class::Input, vec3, 1);
  const uint32_t position_out = spirv_builder_emit_var(
      b, spirv_builder_type_pointer(b, spv_storage_class::Output, vec4), spv_storage_class::Output);
  // Position is a builtin and takes no location, which leaves location 0 free for the color, where
  // `fragment_module` reads its vec3 input.
  spirv_builder_emit_builtin(b, position_out, uint32_t(spv_builtin::Position));
  const uint32_t color_out = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, spv_storage_class::Output, vec3),
                                                    spv_storage_class::Output);
  spirv_builder_emit_location(b, color_out, 0);
  spirv_builder_emit_component(b, color_out, 0);
  // These are all inputs and outputs, so one list suits both targets and `lists_all_globals` is
  // not consulted.
  const uint32_t interface[] = {position_in, color_in, position_out, color_out};
  spirv_builder_emit_entry_point(b, spv_execution_model::Vertex, main_id, "main", interface);

  begin_main(b, main_id);
  const uint32_t half = spirv_builder_const_float(b, 32, 0.5);
  const uint32_t halves[] = {half, half, half, half};
  const uint32_t one = spirv_builder_const_float(b, 32, 1.0), zero = spirv_builder_const_float(b, 32, 0.0);
  // With these parts an input of (2, 4, 0, 1) is halved to (1, 2, 0, 0.5) and moved to (2, 3, 0,
  // 1.5). The first part asks for 1.0 again instead of using `one`.
  const uint32_t offset_parts[] = {spirv_builder_const_float(b, 32, 1.0), one, zero, one};
  spirv_builder_const_composite(b, vec4, halves);
  // The same composite again is the first one: only the multiplication takes a new id.
  const uint32_t scaled = spirv_builder_emit_op(b, spv_op::OpFMul, vec4, spirv_builder_emit_load(b, vec4, position_in),
                                                spirv_builder_const_composite(b, vec4, halves));
  // Both operand calls run before the multiplication takes its id, in whichever order, so its id
  // is the newest one.
  EXPECT_EQ(scaled, b.last_id);
  const uint32_t moved =
      spirv_builder_emit_op(b, spv_op::OpFAdd, vec4, scaled, spirv_builder_const_composite(b, vec4, offset_parts));
  spirv_builder_emit_store(b, position_out, moved);
  spirv_builder_emit_store(b, color_out, spirv_builder_emit_load(b, vec3, color_in));
  return end_main(b, t);
}

// color = texture(tex, in_color.xy) * vec4(in_color, 1), discarding helper invocations' results.
std::vector<uint32_t> fragment_module(const target& t) {
  spirv_builder b;
  begin_shader(b);
  const uint32_t main_id = spirv_builder_new_id(b);
  const uint32_t float32 = spirv_builder_type_float(b, 32);
  const uint32_t vec2 = spirv_builder_type_vector(b, float32, 2);
  const uint32_t vec3 = spirv_builder_type_vector(b, float32, 3);
  const uint32_t vec4 = spirv_builder_type_vector(b, float32, 4);
  const uint32_t color_in = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, spv_storage_class::Input, vec3),
                                                   spv_storage_class::Input);
  spirv_builder_emit_location(b, color_in, 0);
  const uint32_t color_out = spirv_builder_emit_var(b, spirv_builder_type_pointer(b, spv_storage_class::Output, vec4),
                                                    spv_storage_class::Output);
  spirv_builder_emit_location(b, color_out, 0);
  spirv_builder_emit_index(b, color_out, 0);
  // The 1 is the image type's Sampled operand, for an image that is read through a sampler, as the
  // sampled image type made from it needs.
  const uint32_t image =
      spirv_builder_type_image(b, float32, spv_dim::Dim2D, false, false, false, 1, spv_image_format::Unknown);
  const uint32_t sampled = spirv_builder_type_sampled_image(b, image);
  const uint32_t texture =
      spirv_builder_emit_var(b, spirv_builder_type_pointer(b, spv_storage_class::UniformConstant, sampled),
                             spv_storage_class::UniformConstant);
  spirv_builder_emit_descriptor_set(b, texture, 0);
  spirv_builder_emit_binding(b, texture, 1);

  std::vector<uint32_t> interface{color_in, color_out};
  // The texture is a UniformConstant, not an input or output, so like the compute module's buffer
  // it is listed only from 1.4 on.
  if (t.lists_all_globals) interface.push_back(texture);
  spirv_builder_emit_entry_point(b, spv_execution_model::Fragment, main_id, "main", interface);
  // Vulkan accepts only an upper left origin, and a fragment entry point must state it.
  spirv_builder_emit_exec_mode(b, main_id, spv_execution_mode::OriginUpperLeft);

  begin_main(b, main_id);
  const uint32_t color = spirv_builder_emit_load(b, vec3, color_in);
  const uint32_t xy[] = {0, 1};
  spirv_image_operands operands;
  // A shuffle takes two vectors and numbers their components in one row, here 0 to 2 and 3 to 5.
  // Indices 0 and 1 pick x and y of the first, so the second is given only to fill the operand.
  operands.coord = spirv_builder_emit_vector_shuffle(b, vec2, color, color, xy);
  const uint32_t texel =
      spirv_builder_emit_image_sample(b, vec4, spirv_builder_emit_load(b, sampled, texture), operands);
  // A vector may be constructed from smaller vectors and scalars as long as the components add up,
  // here 3 + 1 for the vec4.
  const uint32_t rgb1[] = {color, spirv_builder_const_float(b, 32, 1.0)};
  const uint32_t tint = spirv_builder_emit_composite_construct(b, vec4, rgb1);
  spirv_builder_emit_store(b, color_out, spirv_builder_emit_op(b, spv_op::OpFMul, vec4, texel, tint));
  return end_main(b, t);
}

TEST(spirv_builder_modules, compute_shader_writing_a_storage_buffer) {
  // The module is built anew for each target, because its interface list and header version depend
  // on the target.
  for (const target& t : targets) expect_valid_and_stable(compute_module(t), t);
}

TEST(spirv_builder_modules, vertex_and_fragment_pair) {
  for (const target& t : targets) {
    expect_valid_and_stable(vertex_module(t), t);
    expect_valid_and_stable(fragment_module(t), t);
  }
}

}  // namespace
}  // namespace brelind
