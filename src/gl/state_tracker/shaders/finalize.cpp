/*
 * Lowers the NIR of application programs and of the state tracker's own shaders to what a driver
 * or another consumer accepts. For a program, finalize_program_nir gives uniforms, samplers and
 * images their locations and then replaces the variables by loads at those locations. A built-in
 * shader starts in st_begin_builtin_shader, is filled in by its caller and ends in
 * st_nir_finish_builtin_shader, which uses the same lowering helpers but no parameter list.
 * st_adapt_nir_to_consumer does the final clean-up and settles the form of the inputs and outputs.
 */
#include "gl/state_tracker/shaders/finalize.h"

#include <cstdarg>

#include "compiler/glsl/link/lower/opaque_derefs.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/fixed_function/y_transform.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/lower/io/restore_variables.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/lower/texture/sampler_derefs.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/types/glsl_type_layout.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/passes.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/interface/screen.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr unsigned values_per_vec4 = 4;

// The parameter that holds the start of a GLSL uniform. A structure of samplers alone has none.
const program_parameter* first_parameter_of(const parameter_list& parameters, const nir_variable& var) {
  for (const program_parameter& entry : parameters.entries)
    if (entry.type == register_file::uniform && entry.main_uniform_storage_index == unsigned(var.data.location))
      return &entry;

  // Failing an entry with the variable's own storage index, the first one named as a part of it is
  // taken. For "light" that is "light.color" or "light[0].color", but not "lights", since the next
  // character has to be a dot or a bracket.
  const std::string_view name = var.name ? var.name : "";
  for (const program_parameter& entry : parameters.entries)
    if (entry.name.size() > name.size() && entry.name.starts_with(name) &&
        (entry.name[name.size()] == '.' || entry.name[name.size()] == '['))
      return &entry;
  return nullptr;
}

// The slots of a variable become consecutive parameters, unless an earlier variable has asked for one of them.
const program_parameter& add_state_parameters(parameter_list& parameters, const nir_variable& var) {
  // Needs at least one state slot. The first parameter is remembered by index, which stays good
  // while the list grows.
  const int first = add_state_reference(parameters, var.state_slots.front());
  for (const nir_state_token& tokens : var.state_slots.subspan(1)) add_state_reference(parameters, tokens);
  return parameters.entries[first];
}

// Sets the driver_location that lower_uniforms turns into load offsets, so both must be given the
// same `packed`. May append state parameters to the program.
void assign_uniform_locations(gl_program& program, nir_shader* nir, bool packed) {
  unsigned next_sampler = 0, next_image = 0;
  const auto location_of = [&](const program_parameter& entry) {
    // Packed storage is addressed by single values, otherwise by vec4s: a parameter at value 12
    // has location 12 or 3.
    return packed ? entry.value_offset : entry.value_offset / values_per_vec4;
  };
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image)) {
    const glsl_type* element = glsl_type_strip_arrays(var.type);
    if (element->is_handle() && !var.data.bindless) {
      // Samplers and images are numbered apart, each count moving on by the size of the variable.
      // Bindless ones hold a handle as their value and are placed like ordinary uniforms.
      unsigned& next = element->is_image() ? next_image : next_sampler;
      var.data.driver_location = std::exchange(next, next + nir_type_size_vec4(var.type));
    } else if (!var.state_slots.empty()) {
      var.data.driver_location = location_of(add_state_parameters(program.parameters, var));
    } else if (program.linked.data) {
      // In a program without linked data, a uniform without state slots keeps the location it came
      // with. The value ~0u marks one for which no parameter was found.
      const program_parameter* entry = first_parameter_of(program.parameters, var);
      var.data.driver_location = entry ? location_of(*entry) : ~0u;
    }
  }
  // Taken after the loop, which may have added state parameters. A partly filled vec4 counts as a
  // whole one: 10 values make 3.
  nir->num_uniforms = div_round_up(program.parameters.num_values, values_per_vec4);
}

unsigned size_in_vec4s(const glsl_type* type, bool bindless) {
  return glsl_type_count_location_slots(type, false, bindless);
}

void lower_uniforms(const st_context& st, nir_shader* nir, bool packed) {
  nir_pass(nir, nir_lower_io, nir_var_uniform, packed ? glsl_type_dword_count : size_in_vec4s, nir_lower_io_default);
  if (nir->options->lower_uniforms_to_ubo)
    nir_pass(nir, nir_lower_uniforms_to_ubo, packed, !st.ctx->consts.native_integers);
}

// Turns references to samplers and images into plain indices, except for a driver that asks to
// keep them. The binding pass goes first, as the indices come from the bindings.
void lower_samplers_and_images(const st_context& st, nir_shader* nir, nir_consumer consumer) {
  const screen_caps& caps = st.screen->caps;
  const bool for_driver = consumer == nir_consumer::driver;
  // A linked stage has had its bindings since the link.
  nir_pass(nir, glsl_nir_bind_opaque_derefs, nullptr);
  if (!for_driver || !caps.samplers_as_derefs) nir_pass(nir, nir_lower_sampler_derefs);
  if (!for_driver || !caps.images_as_derefs) nir_pass(nir, glsl_nir_lower_image_derefs, false);
}

void lower_texture_operations(const st_context& st, nir_shader* nir) {
  const nir_lower_tex_options options{.lower_rect = st.lower_rect_tex,
                                      .lower_tg4_offsets = !st.screen->caps.texture_gather_offsets};
  // Either option rewrites texture instructions: rectangle coordinates become normalized ones, and
  // a gather with four offsets becomes four gathers.
  if (options.lower_rect || options.lower_tg4_offsets) nir_pass(nir, nir_lower_tex, options);
}

}  // namespace

void finalize_program_nir(st_context& st, gl_program& program, nir_shader* nir, nir_consumer consumer) {
  const bool packed = st.ctx->consts.packed_driver_uniform_storage;
  if (consumer == nir_consumer::driver) lower_texture_operations(st, nir);
  // Locations come before the lowering, which reads them from the variables and leaves loads that
  // no longer refer to these.
  assign_uniform_locations(program, nir, packed);
  lower_uniforms(st, nir, packed);
  lower_samplers_and_images(st, nir, consumer);
}

// Meant for shaders whose uniforms, samplers and images are already lowered.
void st_adapt_nir_to_consumer(st_context& st, nir_shader* nir, nir_consumer consumer) {
  const bool for_driver = consumer == nir_consumer::driver;
  nir_pass(nir, nir_opt_constant_fold);
  nir_pass(nir, nir_opt_dce);
  // Vertex inputs keep their bases, which tie them to the bound vertex elements; the other inputs
  // and outputs are renumbered. Consumers that do not take I/O intrinsics get variables back.
  if (for_driver && nir->options->io_options & io_has_intrinsics)
    nir_recompute_io_bases(
        nir, nir->info.stage == VORL_SHADER_VERTEX ? nir_var_shader_out : nir_var_shader_in | nir_var_shader_out);
  else
    nir_pass(nir, nir_restore_io_variables);
  glsl_nir_optimize_loop(nir);
  // Gathered after the passes above, which can remove inputs, outputs and resources, and before
  // the driver's optional hook looks at the shader.
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  if (for_driver && st.screen->finalize_nir) st.screen->finalize_nir(st.screen, nir);
}

// The passes add uniforms with state slots, which get their parameters in
// assign_uniform_locations, so this has to run before finalize_program_nir. Other stages have no
// fragment or point coordinate to transform.
void st_nir_lower_y_transforms(const st_context& st, nir_shader* nir) {
  if (nir->info.stage != VORL_SHADER_FRAGMENT) return;
  const screen_caps& caps = st.screen->caps;
  nir_pass(nir, nir_lower_wpos_ytransform,
           wpos_ytransform_options{.transform_state = make_state_tokens(STATE_VAR_FB_WPOS_Y_TRANSFORM),
                                   .origin_upper_left_supported = caps.fs_coord_origin_upper_left,
                                   .origin_lower_left_supported = caps.fs_coord_origin_lower_left,
                                   .center_integer_supported = caps.fs_coord_pixel_center_integer,
                                   .center_half_integer_supported = caps.fs_coord_pixel_center_half_integer});
  nir_pass(nir, nir_lower_pntc_ytransform, make_state_tokens(STATE_VAR_FB_PNTC_Y_TRANSFORM));
}

nir_builder st_begin_builtin_shader(st_context& st, gl_shader_stage stage, const char* name_format, ...) {
  va_list arguments;
  va_start(arguments, name_format);
  const std::string name = string_vprintf(name_format, arguments);
  va_end(arguments);

  // The finished name goes through "%s", so that a percent sign in it is not read as a format
  // again.
  nir_builder b = nir_builder_init_simple_shader(stage, st_get_nir_options(st, stage), "%s", name.c_str());
  // The builders emit load and store intrinsics rather than variables, and the later passes have
  // to know it. Compute shaders have no such inputs or outputs.
  b.shader->info.io_lowered = stage != VORL_SHADER_COMPUTE;
  b.shader->info.separate_shader = true;
  b.shader->info.fs.untyped_color_outputs = stage == VORL_SHADER_FRAGMENT;
  return b;
}

nir_builder st_begin_triangle_geometry_shader(st_context& st, const char* name) {
  nir_builder b = st_begin_builtin_shader(st, VORL_SHADER_GEOMETRY, "%s", name);
  // One triangle in and at most one out, on stream 0, which is bit 0 of the mask.
  b.shader->info.gs = {.output_primitive = VORL_PRIM_TRIANGLE_STRIP,
                       .input_primitive = VORL_PRIM_TRIANGLES,
                       .vertices_out = st_triangle_vertices,
                       .invocations = 1,
                       .vertices_in = st_triangle_vertices,
                       .active_stream_mask = 1};
  return b;
}

// Takes ownership of `nir`, which the caller must not use afterwards.
shader_handle st_nir_finish_builtin_shader(st_context& st, nir_shader* nir) {
  nir_pass(nir, nir_lower_system_values);
  nir_pass(nir, nir_lower_compute_system_values, nullptr);
  lower_texture_operations(st, nir);
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  // assign_uniform_locations does not run for built-in shaders, so the binding chosen by the
  // builder serves as the image's location.
  for (nir_variable& image : nir->variables_of(nir_var_image)) image.data.driver_location = image.data.binding;
  // Offsets in built-in shaders count vec4s, even when the driver has packed uniform storage for
  // programs.
  lower_uniforms(st, nir, false);
  lower_samplers_and_images(st, nir, nir_consumer::driver);
  st_adapt_nir_to_consumer(st, nir, nir_consumer::driver);
  return st_create_driver_shader(st, tree_ptr<nir_shader>(nir));
}

shader_handle st_make_simple_shader(st_context& st, const char* name, std::span<const passthrough_attribute> attributes,
                                    bool instance_layer) {
  nir_builder b = st_begin_builtin_shader(st, VORL_SHADER_VERTEX, "%s", name);
  // Attribute n of the list reads vertex element n, so the elements must be bound in the same
  // order. Four components are loaded whatever the element holds; a position of three floats
  // arrives with w = 1.
  for (int base = 0; const auto [input, output] : attributes)
    b.store_output(b.load_input(0, {.components = 4, .base = base++, .io_semantics = {.location = input}}), 0,
                   {.io_semantics = {.location = output}});
  // Instance n goes to layer n, so an instanced quad fills one layer per instance.
  if (instance_layer)
    b.store_output(b.load_instance_id(), 0,
                   {.io_semantics = {.location = VARYING_SLOT_LAYER}, .src_type = nir_type_int32});
  return st_nir_finish_builtin_shader(st, b.shader);
}

}  // namespace brelind
