/*
 * Links programs made of SPIR-V modules and turns each stage's module into NIR. The link comes
 * first: it makes one linked stage per shader, hands it the module and checks which stages may
 * stand together. The translation then reads the module from that linked stage and lowers the
 * result to a single entry point without calls. The three fit checks look at the NIR of the linked
 * stages and skip a stage that has none, so they mean something only once the translated NIR has
 * been stored there. Refusals go to the program as link errors, while the translator's own
 * messages go to the caller's string.
 */
#include "gl/state_tracker/shaders/spirv_link.h"

#include <cinttypes>
#include <optional>
#include <vector>

#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/stage_routines.h"
#include "compiler/glsl/link/varyings/generic_slots.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/initializers.h"
#include "compiler/nir/lower/variables/split_per_member.h"
#include "compiler/nir/lower/variables/sysvals_to_varyings.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/variables/deref_chains.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "compiler/types/glsl_type_layout.h"
#include "gl/state_tracker/shaders/spirv_capabilities.h"
#include "util/memory/tree_alloc.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The stages that a program that is not separable must pair, checked in this order: (stage, the stage it needs).
constexpr std::pair<gl_shader_stage, gl_shader_stage> required_pairs[] = {
    {VORL_SHADER_GEOMETRY, VORL_SHADER_VERTEX},
    {VORL_SHADER_TESS_EVAL, VORL_SHADER_VERTEX},
    {VORL_SHADER_TESS_CTRL, VORL_SHADER_VERTEX},
    {VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL},
};

}  // namespace

// The status starts as linked, and a broken rule is reported through linker_error_message rather
// than by a return value.
void link_spirv_shaders(shader_program& program) {
  program.data->validated = false;
  program.data->link_status = program_link_status::linked;
  program.data->spirv = true;

  for (const ref<shader_object>& shader : program.shaders) {
    const gl_shader_stage stage = shader->stage;
    // A filled slot means that an earlier shader had this stage. The return leaves the stages
    // taken so far in place and skips the choice of last_vert_program and the pairing checks.
    if (program.linked_shaders[stage]) {
      linker_error_message(program, "\nError trying to link more than one SPIR-V shader per stage.\n");
      return;
    }
    auto linked = std::make_unique<linked_shader>();
    linked->stage = stage;
    linked->program = make_ref<gl_program>(stage, program.name, false);
    // Ties the stage to the link's shared data. Code that holds just the gl_program reaches the
    // type scope through it, and a null here marks a program that was not linked.
    linked->program->linked.data = program.data;
    // spirv_to_nir_for_stage takes the module, entry point and specializations from here, not from
    // the shader object.
    linked->spirv_data = shader->spirv_data;
    program.linked_shaders[stage] = std::move(linked);
    program.data->linked_stages |= shader_stage_bit(stage);
  }

  program.last_vert_program = nullptr;
  // Walks down from geometry to stage 0 and stops at the first stage present, so vertex with
  // geometry gives geometry, and vertex with fragment gives vertex. The test comes before the
  // decrement because `stage` is unsigned. With none of these stages the pointer stays null.
  for (unsigned stage = VORL_SHADER_GEOMETRY + 1; stage-- > 0;)
    if (program.linked_shaders[stage]) {
      program.last_vert_program = program.linked_shaders[stage]->program.get();
      break;
    }

  const auto has = [&](gl_shader_stage stage) { return bool(program.linked_shaders[stage]); };
  // A separable program may lack stages, since another program in the pipeline can supply them.
  if (!program.separable)
    for (const auto& [stage, needed] : required_pairs)
      if (has(stage) && !has(needed)) {
        linker_error_message(program, "%s shader must be linked with %s shader\n", shader_stage_name(stage),
                             shader_stage_name(needed));
        // One missing partner is enough to report: geometry and tessellation control without
        // vertex give just the geometry message.
        break;
      }
  // The mask must be the compute bit alone. This is tested even after a pairing error, so both
  // messages can appear.
  if (has(VORL_SHADER_COMPUTE) && program.data->linked_stages != shader_stage_bit(VORL_SHADER_COMPUTE))
    linker_error_message(program, "Compute shaders may not be linked with any other type of shader\n");
}

namespace {

// The components that one location of a varying or a patch holds.
constexpr unsigned components_per_location = 4;

// How many locations an interface variable of this kind may reach, and what they are called in a refusal.
struct location_limit {
  unsigned count;
  // Ends the link error, after the count.
  const char* what;
};

// The order of the tests matters, from the special kinds to the general ones. Limits that are
// given in components are divided by four, so 128 output components make 32 locations.
location_limit interface_location_limit(const context_constants& constants, const nir_variable& var,
                                        gl_shader_stage stage) {
  const bool output = var.data.mode == nir_var_shader_out;
  // Comes first because a patch variable is also an input or output of its stage, and would
  // otherwise be measured against the per-vertex limit.
  if (var.data.patch) return {constants.max_tess_patch_components / components_per_location, "patch locations"};
  if (stage == VORL_SHADER_VERTEX && !output) return {constants.stage[stage].max_attribs, "attributes"};
  // A nonzero index marks the second source of dual-source blending, which has a limit of its own.
  if (stage == VORL_SHADER_FRAGMENT && output)
    return var.data.index ? location_limit{constants.max_dual_source_draw_buffers, "dual-source colour outputs"}
                          : location_limit{constants.max_draw_buffers, "colour outputs"};
  if (output) return {constants.stage[stage].max_output_components / components_per_location, "output locations"};
  return {constants.stage[stage].max_input_components / components_per_location, "input locations"};
}

}  // namespace

bool spirv_interface_locations_fit(const context_constants& constants, shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked || !linked->program->nir) continue;
    const gl_shader_stage stage = linked->stage;
    for (const nir_variable& var : linked->program->nir->variables_of(nir_var_shader_in | nir_var_shader_out)) {
      // Built-ins lie before the first location that the API counts.
      const int location = varying_generic_slot_index(var, stage);
      if (location < 0) continue;
      const bool vertex_input = stage == VORL_SHADER_VERTEX && var.data.mode == nir_var_shader_in;
      // The outer array of per-vertex inputs and outputs counts vertices and takes no locations: a
      // geometry input vec4[3] needs one location, not three.
      const glsl_type* type =
          nir_is_arrayed_io(&var, stage) && var.type->is_array() ? var.type->array_element : var.type;
      const unsigned slots = glsl_type_count_location_slots(type, vertex_input, false);
      const location_limit limit = interface_location_limit(constants, var, stage);
      // The sum is one past the last location used, so it may equal the limit. With 16 locations,
      // two slots at 14 fit and two at 15 do not.
      if (unsigned(location) + slots > limit.count) {
        linker_error_message(program, "%s shader %s `%s' at location %d takes %u locations, past the %u %s\n",
                             shader_stage_name(stage), var.data.mode == nir_var_shader_in ? "input" : "output",
                             var.name ? var.name : "", location, slots, limit.count, limit.what);
        return false;
      }
    }
  }
  return true;
}

namespace {

// The binding points that a resource variable of a translated stage takes, and how many of them the context has; a
// variable of no kind that binding points number has none.
struct binding_range {
  const char* what;
  // The highest binding reached, not one past it. It has 64 bits because a module may give a
  // binding near the top of the 32-bit range, where adding an array's length would wrap to a small
  // number.
  uint64_t last;
  unsigned limit;
};

// For a sampler array [2][3] at binding 4 the flat length is 6, so `last` is 4 + 6 - 1 = 9. A
// length of 0 counts as one element, which also keeps the subtraction from going below the
// binding.
std::optional<binding_range> binding_range_of(const context_constants& constants, const nir_variable& var) {
  const glsl_type* type = glsl_type_strip_arrays(var.type);
  const uint64_t last = uint64_t(var.data.binding) + std::max(glsl_type_flat_array_length(var.type), 1u) - 1;
  // Blocks are known by their mode, the opaque kinds below by their type without its arrays.
  if (var.data.mode == nir_var_mem_ubo)
    return binding_range{"uniform block", last, constants.max_uniform_buffer_bindings};
  if (var.data.mode == nir_var_mem_ssbo)
    return binding_range{"shader storage block", last, constants.max_shader_storage_buffer_bindings};
  if (type->is_sampler() || type->is_texture())
    return binding_range{"sampler", last, constants.max_combined_texture_image_units};
  if (type->is_image()) return binding_range{"image", last, constants.max_image_units};
  if (type->is_atomic_uint()) return binding_range{"atomic counter", last, constants.max_atomic_buffer_bindings};
  return std::nullopt;
}

}  // namespace

bool spirv_uniform_locations_fit(const context_constants& constants, shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked || !linked->program->nir) continue;
    for (const nir_variable& var : linked->program->nir->variables_of(nir_var_uniform | nir_var_image)) {
      // A negative location means that the uniform has not been placed, so there is nothing to
      // measure.
      if (var.data.location < 0) continue;
      // One past the last location, in 64 bits so that a huge Location cannot wrap. With 1024
      // locations, an array of four at 1020 ends at 1024 and fits; at 1021 it does not.
      const uint64_t end = uint64_t(var.data.location) + std::max(glsl_type_flat_array_length(var.type), 1u);
      if (end <= constants.max_uniform_locations) continue;
      linker_error_message(program, "%s shader uniform `%s' at location %d is past the %u uniform locations\n",
                           shader_stage_name(linked->stage), var.name ? var.name : "", var.data.location,
                           constants.max_uniform_locations);
      return false;
    }
  }
  return true;
}

bool spirv_bindings_fit(const context_constants& constants, shader_program& program) {
  constexpr nir_variable_mode bound_modes = nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked || !linked->program->nir) continue;
    for (const nir_variable& var : linked->program->nir->variables_of(bound_modes)) {
      // Bindless handles and the uniforms of the default block take no binding point.
      if (var.data.bindless) continue;
      const std::optional<binding_range> range = binding_range_of(constants, var);
      // `last` is itself a binding in use, so it must be strictly below the limit: with 16 units,
      // 15 passes and 16 is refused.
      if (!range || range->last < range->limit) continue;
      // A block without an instance name goes by its block's.
      const char* name = var.name && *var.name ? var.name : var.interface_type ? var.interface_type->name : "";
      linker_error_message(
          program, "%s shader %s `%s' at binding %u reaches binding %" PRIu64 ", past the %u that the context has\n",
          shader_stage_name(linked->stage), range->what, name, var.data.binding, range->last, range->limit);
      return false;
    }
  }
  return true;
}

namespace {

// Keeps the translator's errors; its warnings and notes are not the reason a module is refused.
void append_error(void* data, spirv_message_level level, size_t, const char* message) {
  if (level != spirv_message_level::error) return;
  std::string& errors = *static_cast<std::string*>(data);
  errors += message;
  // Ends each message with a newline, so that several errors do not run together in the one
  // string.
  if (!errors.ends_with('\n')) errors += '\n';
}

}  // namespace

// The stage must already be linked and hold its SPIR-V data, since both are dereferenced without a
// test. On success the caller owns the returned shader.
nir_shader* spirv_to_nir_for_stage(const context_constants& constants, const context_extensions& extensions,
                                   shader_program& program, gl_shader_stage stage,
                                   const nir_shader_compiler_options* options, std::string* errors) {
  const linked_shader& linked = *program.linked_shaders[stage];
  const spirv_shader_data& data = *linked.spirv_data;
  std::vector<spirv_specialization> specializations;
  for (const spirv_shader_data::specialization& constant : data.spec_constants)
    specializations.push_back({.id = constant.id, .value = constant.value});

  spirv_capability_flags capabilities;
  fill_spirv_capabilities(capabilities, constants, extensions);
  // Holds pointers to `capabilities` and `errors`, so both must outlive the translation call
  // below.
  const spirv_translation_options translation{
      .environment = spirv_environment::opengl,
      .subgroup_size = SUBGROUP_SIZE_UNIFORM,
      .supported_capabilities = &capabilities,
      .ubo_address_format = nir_address_format_32bit_index_offset,
      .ssbo_address_format = nir_address_format_32bit_index_offset,
      .shared_address_format = nir_address_format_32bit_offset,
      .message_callback = errors ? append_error : nullptr,
      .message_data = errors,
  };
  nir_shader* nir = spirv_module_to_nir(data.module->words, specializations, stage,
                                        data.entry_point ? data.entry_point->c_str() : "", translation, options);
  if (!nir) return nullptr;

  // The name is allocated on the shader's own tree and is freed with it.
  nir->info.name = tree_strdup(nir, string_printf("SPIRV:%s:%u", shader_stage_abbrev(stage), program.name));
  nir->info.separate_shader = program.separable;

  // Where the context does not treat one of these built-ins as a system value, its reads become
  // reads of a varying.
  if (stage == VORL_SHADER_FRAGMENT)
    nir_pass(nir, nir_lower_sysvals_to_varyings,
             sysvals_to_varyings_options{.frag_coord = !constants.frag_coord_is_sysval,
                                         .front_face = !constants.front_facing_is_sysval,
                                         .point_coord = !constants.point_coord_is_sysval});
  // Must pass before the inlining below. The reason goes to the program's link errors, not to
  // `errors`, and the shader is freed here because nobody else holds it yet.
  if (!link_nir_calls_can_be_inlined(program, *nir, stage)) {
    tree_free(nir);
    return nullptr;
  }
  // Local initializers become stores at the top of their own function. After inlining, the
  // variables would belong to the caller, and a function called in a loop would be initialised
  // once instead of at each call.
  nir_pass(nir, nir_lower_variable_initializers, nir_var_function_temp);
  // Must come before inlining: a return left in an inlined body would leave the caller instead of
  // the callee.
  nir_pass(nir, nir_lower_returns);
  nir_pass(nir, nir_inline_function_calls);
  // Inlined parameters leave copies and indirect variable references behind. These two passes
  // resolve them to the variables themselves, which the later variable passes need to see.
  nir_pass(nir, nir_opt_copy_prop);
  nir_pass(nir, nir_opt_deref_chains);
  // The other functions can go now that their bodies have been inlined.
  nir_shader_remove_non_entrypoint_functions(nir);
  // The remaining initializers become stores in the entry point, the one function left, and before
  // the splitting below so that those stores are split too.
  nir_pass(nir, nir_lower_variable_initializers, nir_var_all);
  // Copies of whole structures are broken into copies of their parts before the variables
  // themselves are split by member.
  nir_pass(nir, nir_split_var_copies);
  nir_pass(nir, nir_split_per_member_variables);
  nir_pass(nir, nir_lower_frexp);
  return nir;
}

}  // namespace brelind
