/*
 * Links a program's GLSL shaders into one NIR shader per stage, or completes a program whose
 * stages already hold NIR. The GLSL path runs three phases in a fixed order: merging the shaders
 * of each stage, checking the interfaces between stages, then placing varyings, uniforms and
 * blocks. The phases hand their results on through the program's linked shaders. The program's
 * link status is the shared failure flag: a check that returns nothing records its error there,
 * and the next test of the flag ends the link.
 */
#include "compiler/glsl/link/link_program.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compiler/glsl/link/atomic_buffers.h"
#include "compiler/glsl/link/declarations.h"
#include "compiler/glsl/link/filters.h"
#include "compiler/glsl/link/interface_blocks.h"
#include "compiler/glsl/link/limits.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/glsl/link/prepare_stages.h"
#include "compiler/glsl/link/stage_merge.h"
#include "compiler/glsl/link/stage_routines.h"
#include "compiler/glsl/link/static_checks.h"
#include "compiler/glsl/link/uniforms/uniform_blocks.h"
#include "compiler/glsl/link/uniforms/uniform_locations.h"
#include "compiler/glsl/link/uniforms/uniform_storage.h"
#include "compiler/glsl/link/varyings/attribute_locations.h"
#include "compiler/glsl/link/varyings/interface_validation.h"
#include "compiler/glsl/link/varyings/transform_feedback.h"
#include "compiler/glsl/link/varyings/varying_link.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/variables/const_arrays.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {
namespace {

// Counted per stage, and just for functions that are associated with a subroutine type.
constexpr unsigned max_subroutine_functions = 256;
// Candidates for removal once unused; the filter passed along with them can still keep a variable.
constexpr nir_variable_mode removable_uniform_modes =
    nir_var_system_value | nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;

// Serves a single run: the shader lists are appended to and not cleared, so a second run would
// merge each shader twice. It keeps references to the context and the program, which must outlive
// it.
class program_linker {
 public:
  program_linker(const glsl_context& ctx, shader_program& program)
      : ctx_(ctx), constants_(ctx.constants), program_(program) {}

  bool run();

 private:
  bool merge_stages();
  bool check_interfaces();
  bool place_resources();

  // Covers errors from any earlier step, not just the latest one, because the status stays failed
  // once it is set.
  bool failed() const { return !program_.data->is_linked(); }
  // The stage must be linked; the pointer is followed without a test.
  nir_shader* nir(unsigned stage) const { return program_.linked_shaders[stage]->program->nir.get(); }
  bool linked(unsigned stage) const { return bool(program_.linked_shaders[stage]); }
  // In ascending stage order, which the pairing of neighbouring stages relies on. The list is
  // built anew at each call, and its pointers are valid as long as the program keeps those stages.
  std::vector<linked_shader*> stages() const {
    std::vector<linked_shader*> result;
    for (const auto& each : program_.linked_shaders)
      if (each) result.push_back(each.get());
    return result;
  }
  // Takes the two language families' thresholds and uses the one that applies. With (300, 140), ES
  // 100 gives false and desktop 150 gives true.
  bool version_at_least(unsigned es, unsigned desktop) const {
    return program_.glsl_version >= (program_.is_es ? es : desktop);
  }

  bool sort_shaders();
  bool check_stage_presence();
  bool link_stages();
  bool validate_stage(linked_shader& linked);
  void validate_vertex_stage(linked_shader& linked);
  bool cross_validate_uniforms();
  void reserve_explicit_locations();
  bool reserve(uniform_location_table& table, const nir_variable& var, bool shared_by_stages,
               std::map<std::string, int>& names, unsigned& explicit_count);
  bool collect_subroutine_functions();
  bool check_subroutine_definitions();
  bool check_es100_invariance();
  void check_geometry_streams();
  void check_sampler_array_indexing();
  void remove_dead_uniforms(linked_shader& linked);
  void check_combined_image_limits();
  void check_required_stages();

  const glsl_context& ctx_;
  const context_constants& constants_;
  shader_program& program_;
  // Borrowed pointers grouped by stage, filled by sort_shaders and read by the presence check and
  // the merge.
  std::array<std::vector<shader_object*>, VORL_SHADER_STAGES> sources_;
};

// Needs at least one shader, which run() ensures, because the first one decides whether the
// program counts as ES.
bool program_linker::sort_shaders() {
  unsigned lowest = UINT32_MAX, highest = 0;
  const bool first_es = program_.shaders.front()->is_es;
  for (const ref<shader_object>& shader : program_.shaders) {
    lowest = std::min(lowest, shader->version);
    highest = std::max(highest, shader->version);
    // With the relaxed flag, ES and desktop shaders may be mixed, and the first shader's language
    // then holds for the whole program.
    if (!constants_.allow_glsl_relaxed_es && shader->is_es != first_es)
      return linker_error_message(program_, "all shaders must use same shading language version\n");
    sources_[shader->stage].push_back(shader.get());
  }
  // Desktop shaders may differ in version: 130 and 150 link as 150. ES shaders must match, so 100
  // with 300 is an error.
  if (!constants_.allow_glsl_relaxed_es && first_es && lowest != highest)
    return linker_error_message(program_, "all shaders must use same shading language version\n");
  program_.glsl_version = highest;
  program_.is_es = first_es;
  return true;
}

// Works on the attached shaders, before anything is merged. Separable programs skip the pairing
// rules, since their other stages can come from another program.
bool program_linker::check_stage_presence() {
  auto has = [&](gl_shader_stage stage) { return !sources_[stage].empty(); };
  if (!program_.separable) {
    if (has(VORL_SHADER_GEOMETRY) && !has(VORL_SHADER_VERTEX))
      return linker_error_message(program_, "Geometry shader must be linked with vertex shader\n");
    if (has(VORL_SHADER_TESS_EVAL) && !has(VORL_SHADER_VERTEX))
      return linker_error_message(program_, "Tessellation evaluation shader must be linked with vertex shader\n");
    if (has(VORL_SHADER_TESS_CTRL) && !has(VORL_SHADER_VERTEX))
      return linker_error_message(program_, "Tessellation control shader must be linked with vertex shader\n");
    if (has(VORL_SHADER_TESS_CTRL) && !has(VORL_SHADER_TESS_EVAL))
      return linker_error_message(program_,
                                  "Tessellation control shader must be linked with tessellation evaluation shader\n");
    // Desktop GLSL lets an evaluation shader go without a control shader, so this rule is limited
    // to ES.
    if (program_.is_es && has(VORL_SHADER_TESS_EVAL) && !has(VORL_SHADER_TESS_CTRL))
      return linker_error_message(program_,
                                  "GLSL ES requires non-separable programs containing a tessellation evaluation "
                                  "shader to also be linked with a tessellation control shader\n");
  }
  // The link goes on, and ends after the first stage.
  if (has(VORL_SHADER_COMPUTE) && program_.shaders.size() != sources_[VORL_SHADER_COMPUTE].size())
    linker_error_message(program_, "Compute shaders may not be linked with any other type of shader\n");
  return true;
}

// Merges all stages first and validates them in a second pass. Each stage is stored only after the
// status has been tested, so a stage whose merge failed does not enter the program.
bool program_linker::link_stages() {
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; stage++) {
    if (sources_[stage].empty()) continue;
    std::unique_ptr<linked_shader> linked = link_stage_shaders(ctx_, program_, sources_[stage]);
    // Without a message, only when the driver could not make the stage's program.
    if (!linked) program_.data->link_status = program_link_status::failed;
    if (failed()) return false;
    program_.linked_shaders[stage] = std::move(linked);
    // Bit n stands for stage n, so the mask has to change together with the array of linked
    // shaders.
    program_.data->linked_stages |= 1u << stage;
  }
  for (linked_shader* linked : stages()) {
    gl_program& stage = *linked->program;
    stage.parameters = parameter_list{};
    stage.shader_program = &program_;
    stage.glsl_version = program_.glsl_version;
    stage.nir->info.separate_shader = program_.separable;
    if (!validate_stage(*linked)) {
      // The stage number is copied first because the reset on the next line destroys the object
      // that `linked` points to.
      const gl_shader_stage failed_stage = linked->stage;
      program_.linked_shaders[failed_stage].reset();
      program_.data->linked_stages &= ~(1u << failed_stage);
      return false;
    }
  }
  return true;
}

// Versions below ES 3.00 and GLSL 1.40 require a write to the position. Without one, ES gets a
// warning and desktop an error; in both cases the function returns before the clip and cull
// analysis.
void program_linker::validate_vertex_stage(linked_shader& linked) {
  nir_shader* shader = linked.program->nir.get();
  if (!version_at_least(300, 140)) {
    link_written_variables position{
        .vars = {nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_POS)}};
    link_nir_find_writes(shader, position);
    if (!position.written[0]) {
      if (program_.is_es)
        linker_warning_message(program_, "vertex shader does not write to `gl_Position'. Its value is undefined. \n");
      else
        linker_error_message(program_, "vertex shader does not write to `gl_Position'. \n");
      return;
    }
  }
  // The analysis receives the shader's info to record its results in, besides reporting errors on
  // the program.
  link_analyze_clip_cull_usage(program_, shader, constants_.do_dce_before_clip_cull_analysis, shader->info);
}

// Fills in stage info and runs the checks that concern one stage alone. The result comes from the
// link status, so the helpers need not return anything.
bool program_linker::validate_stage(linked_shader& linked) {
  nir_shader* shader = linked.program->nir.get();
  switch (linked.stage) {
    case VORL_SHADER_VERTEX: validate_vertex_stage(linked); break;
    case VORL_SHADER_TESS_EVAL:
      link_analyze_clip_cull_usage(program_, shader, constants_.do_dce_before_clip_cull_analysis, shader->info);
      break;
    case VORL_SHADER_GEOMETRY: {
      // The size of the input arrays follows from the input primitive. A vertex count of 0, or a
      // primitive from patches upward, falls back to 3.
      const unsigned vertices = vertices_per_prim(shader->info.gs.input_primitive);
      shader->info.gs.vertices_in =
          uint8_t(vertices && shader->info.gs.input_primitive < VORL_PRIM_PATCHES ? vertices : 3);
      link_analyze_clip_cull_usage(program_, shader, constants_.do_dce_before_clip_cull_analysis, shader->info);
      break;
    }
    case VORL_SHADER_FRAGMENT: {
      // The order of the variables is the order of the `written` flags: 0 is the single color, 1
      // the data array. Writing either one is allowed, writing both is not.
      link_written_variables colors{.vars = {
                                        nir_find_variable_with_location(shader, nir_var_shader_out, FRAG_RESULT_COLOR),
                                        nir_find_variable_with_location(shader, nir_var_shader_out, FRAG_RESULT_DATA0),
                                    }};
      link_nir_find_writes(shader, colors);
      if (colors.written[0] && colors.written[1])
        linker_error_message(program_, "fragment shader writes to both `gl_FragColor' and `gl_FragData'\n");
      break;
    }
    default: break;
  }
  return !failed();
}

// One table is carried through all stages, so each stage's uniforms are compared with those
// declared by the stages before it.
bool program_linker::cross_validate_uniforms() {
  declaration_table uniforms;
  for (linked_shader* linked : stages()) {
    check_global_declarations(constants_, program_, linked->program->nir.get(), uniforms, true);
    if (failed()) return false;
  }
  return true;
}

// Entries of explicitly placed uniforms are marked, so that the remaining uniforms go around them. The same uniform
// declared in several stages takes its locations once.
bool program_linker::reserve(uniform_location_table& table, const nir_variable& var, bool shared_by_stages,
                             std::map<std::string, int>& names, unsigned& explicit_count) {
  // The caller has skipped negative locations, so the conversion to unsigned keeps the value.
  const unsigned location = unsigned(var.data.location);
  // Each leaf takes one slot. A type with 3 leaves at location 5 takes slots 5 to 7, and the table
  // grows to 8 entries; new slots in between are null, which means free.
  const unsigned count = glsl_type_leaf_count(var.type);
  if (table.size() < location + count) table.resize(location + count, nullptr);
  auto known = names.find(var.name);
  // A marked slot is accepted when an earlier stage declared the same name at the same location.
  // Subroutine uniforms are not shared by stages, so for them any marked slot is an overlap.
  const bool same_uniform = shared_by_stages && known != names.end() && known->second == int(location);
  for (unsigned i = location; i < location + count; i++) {
    if (table[i] == inactive_explicit_location && !same_uniform)
      return linker_error_message(program_, "location qualifier for uniform %s overlaps previously used location\n",
                                  var.name);
    table[i] = inactive_explicit_location;
  }
  // Subroutine uniforms have their own locations, which the default uniforms' limit does not count.
  if (shared_by_stages && !same_uniform) explicit_count += count;
  // Remembered for the following stages, which would otherwise find their own uniform's slots
  // taken.
  if (shared_by_stages) names[var.name] = int(location);
  return true;
}

// Marks slots in the program's table for default uniforms and in the stage's own table for
// subroutine uniforms. After an overlap it returns with the count still 0; merge_stages notices
// the error through the status test in check_subroutine_definitions.
void program_linker::reserve_explicit_locations() {
  program_.num_explicit_uniform_locations = 0;
  // The driver's flag: OpenGL ES 3.1 has explicit uniform locations without exposing the extension.
  if (!ctx_.extensions[gl_extension::ARB_explicit_uniform_location]) return;
  std::map<std::string, int> names;
  unsigned explicit_count = 0;
  for (linked_shader* linked : stages()) {
    nir_shader* shader = linked->program->nir.get();
    for (const nir_variable& var : shader->variables_of(nir_var_uniform | nir_var_image | nir_var_mem_ubo)) {
      if (!var.data.explicit_location || var.data.location < 0 || !var.name) continue;
      // The array is stripped first, so that an array of subroutine uniforms also goes to the
      // stage's table.
      const bool subroutine = glsl_type_strip_arrays(var.type)->is_subroutine();
      uniform_location_table& table =
          subroutine ? linked->program->linked.subroutine_uniform_remap_table : program_.uniform_remap_table;
      if (!reserve(table, var, !subroutine, names, explicit_count)) return;
    }
  }
  // Has to wait until all stages have reserved their locations, as a gap seen earlier could still
  // be taken by a later stage.
  collect_free_uniform_locations(program_);
  program_.num_explicit_uniform_locations = explicit_count;
}

// Builds each stage's list of subroutine functions with their indices and compatible types. The
// types are copied into the list, so it does not depend on the function's own list of them.
bool program_linker::collect_subroutine_functions() {
  for (linked_shader* linked : stages()) {
    linked_stage_resources& stage = linked->program->linked;
    stage.max_subroutine_function_index = 0;
    int highest = 0;
    std::set<std::string_view> seen;
    for (const nir_function& function : linked->program->nir->functions) {
      // Several functions can share a name, and just the first is recorded. A second body under
      // the same name is left to check_subroutine_definitions.
      if (!seen.insert(function.name).second) continue;
      if (function.is_subroutine) stage.num_subroutine_types++;
      if (function.subroutine_types.empty()) continue;
      // Tested before the insertion, so the 256th function is accepted and the 257th fails.
      if (stage.subroutine_functions.size() == max_subroutine_functions)
        return linker_error_message(program_, "Too many subroutine functions declared.\n");
      // An index of -1 means that none was given, so any number of such functions may coexist.
      for (const subroutine_function& other : stage.subroutine_functions)
        if (function.subroutine_index != -1 && other.index == function.subroutine_index)
          return linker_error_message(program_, "each subroutine index qualifier in the shader must be unique\n");
      stage.subroutine_functions.push_back(
          {.name = resource_name(function.name),
           .index = function.subroutine_index,
           .compatible_types = {function.subroutine_types.begin(), function.subroutine_types.end()}});
      // Starts from 0, so functions without an index cannot make it negative: indices 2, -1 and 7
      // give 7, and a stage with no index at all gives 0.
      highest = std::max(highest, function.subroutine_index);
    }
    stage.max_subroutine_function_index = unsigned(highest);
  }
  return true;
}

// Searches the shader's functions again rather than the collected list, which holds each name
// once. Functions without a body are not counted, so a prototype beside its definition passes.
bool program_linker::check_subroutine_definitions() {
  for (linked_shader* linked : stages())
    for (const subroutine_function& function : linked->program->linked.subroutine_functions) {
      unsigned bodies = 0;
      for (const nir_function& each : linked->program->nir->functions)
        if (each.impl && function.name.string == each.name && ++bodies > 1)
          return linker_error_message(program_,
                                      "%s shader contains two or more function definitions with name `%s', which is "
                                      "associated with a subroutine type.\n",
                                      shader_stage_name(linked->stage), each.name);
    }
  return !failed();
}

// Applies to ES 1.00 programs with both a vertex and a fragment stage: an invariant fragment
// built-in needs its vertex counterpart to be invariant too.
bool program_linker::check_es100_invariance() {
  if (!program_.is_es || program_.glsl_version != 100 || !linked(VORL_SHADER_VERTEX) || !linked(VORL_SHADER_FRAGMENT))
    return true;
  const nir_shader* vertex = nir(VORL_SHADER_VERTEX);
  const nir_shader* fragment = nir(VORL_SHADER_FRAGMENT);
  // Drivers differ in whether these built-ins are system values or inputs, and the variable is
  // found only under the mode that the driver's constant selects.
  auto fragment_builtin = [&](bool is_sysval, gl_system_value value, int slot) {
    return is_sysval ? nir_find_variable_with_location(fragment, nir_var_system_value, value)
                     : nir_find_variable_with_location(fragment, nir_var_shader_in, slot);
  };
  struct pair_rule {
    const nir_variable* input;
    int output_slot;
  };
  // The fragment coordinate depends on the position, and the point coordinate on the point size.
  const pair_rule pairs[] = {
      {fragment_builtin(constants_.frag_coord_is_sysval, SYSTEM_VALUE_FRAG_COORD, VARYING_SLOT_POS), VARYING_SLOT_POS},
      {fragment_builtin(constants_.point_coord_is_sysval, SYSTEM_VALUE_POINT_COORD, VARYING_SLOT_PNTC),
       VARYING_SLOT_PSIZ},
  };
  for (const pair_rule& rule : pairs) {
    const nir_variable* output = nir_find_variable_with_location(vertex, nir_var_shader_out, rule.output_slot);
    // A built-in that is absent on either side satisfies the rule.
    if (rule.input && rule.input->data.invariant && output && !output->data.invariant)
      return linker_error_message(program_,
                                  "fragment shader built-in `%s' has invariant qualifier, but vertex shader built-in "
                                  "`%s' lacks invariant qualifier\n",
                                  rule.input->name, output->name);
  }
  // The facing built-in has no vertex counterpart that could be invariant, so the qualifier alone
  // is an error.
  const nir_variable* facing =
      fragment_builtin(constants_.front_facing_is_sysval, SYSTEM_VALUE_FRONT_FACE, VARYING_SLOT_FACE);
  if (facing && facing->data.invariant)
    return linker_error_message(program_, "fragment shader built-in `%s' can not be declared as invariant\n",
                                facing->name);
  return true;
}

// Collects the vertex streams that the entry point uses and stores them in the shader's info. It
// runs after inlining, so calls made from helper functions are seen in the entry point.
void program_linker::check_geometry_streams() {
  if (!linked(VORL_SHADER_GEOMETRY)) return;
  nir_shader* shader = nir(VORL_SHADER_GEOMETRY);
  const int max_stream = int(constants_.max_vertex_streams) - 1;
  uint8_t streams = 0;
  bool end_primitive = false;
  if (nir_function_impl* entry = nir_entrypoint_impl(shader)) {
    for (nir_intrinsic_instr& instr : entry->each<nir_intrinsic_instr>()) {
      const bool emit = instr.intrinsic == nir_intrinsic_emit_vertex;
      if (!emit && instr.intrinsic != nir_intrinsic_end_primitive) continue;
      const int stream = int(instr.stream_id());
      // Must come before the shift below, which is undefined for a negative stream. With 4 streams
      // supported, 0 to 3 are valid; the first invalid call ends the scan.
      if (stream < 0 || stream > max_stream) {
        linker_error_message(program_,
                             "Invalid call %s(%d). Accepted values for the stream parameter are in the range [0, "
                             "%d].\n",
                             emit ? "EmitStreamVertex" : "EndStreamPrimitive", stream, max_stream);
        break;
      }
      // Ending a primitive on a stream marks that stream as used, just as emitting a vertex does.
      // Streams 0 and 2 give the mask 5.
      streams |= uint8_t(1u << stream);
      end_primitive |= !emit;
    }
  }
  shader->info.gs.active_stream_mask = streams & 0xf;
  shader->info.gs.uses_end_primitive = end_primitive;
  // Masking out bit 0 leaves the streams above 0. Mask 5 leaves 4, so the output must be points;
  // mask 1 leaves nothing, and any output primitive will do.
  if ((streams & ~1u) && shader->info.gs.output_primitive != VORL_PRIM_POINTS)
    linker_error_message(program_, "EmitStreamVertex(n) and EndStreamPrimitive(n) with n>0 requires point output\n");
}

// Follows each texture instruction's sampler from the innermost dereference out to the variable,
// so a variable index at any level of nested arrays is found. Instructions without a sampler
// dereference are passed over.
bool has_dynamic_sampler_index(nir_shader* shader) {
  for (nir_function_impl& impl : shader->impls())
    for (nir_tex_instr& tex : impl.each<nir_tex_instr>()) {
      nir_def* sampler = tex.find(nir_tex_src_sampler_deref);
      for (auto* deref = sampler ? sampler->as<nir_deref_instr>() : nullptr; deref; deref = deref->parent_deref())
        if (deref->deref_type == nir_deref_type_array && !deref->array_index.ssa->is_const()) return true;
    }
  return false;
}

// Limited to versions before ES 3.00 and GLSL 1.30. The driver's option for the stage decides
// between an error and a warning, so the same program can link on one driver and fail on another.
void program_linker::check_sampler_array_indexing() {
  if (version_at_least(300, 130)) return;
  for (linked_shader* linked : stages()) {
    if (!has_dynamic_sampler_index(linked->program->nir.get())) continue;
    const char* language = program_.is_es ? "ES" : "";
    if (constants_.compiler_options[linked->stage].forbid_indirect_sampler_indexing)
      linker_error_message(program_, "sampler arrays indexed with non-constant expressions is forbidden in GLSL %s %u",
                           language, program_.glsl_version);
    else
      linker_warning_message(program_,
                             "sampler arrays indexed with non-constant expressions is forbidden in GLSL %s %u",
                             language, program_.glsl_version);
  }
}

// Turning constant arrays into uniforms comes first, so that the removal and the later uniform
// layout work on the final set of variables.
void program_linker::remove_dead_uniforms(linked_shader& linked) {
  nir_shader* shader = linked.program->nir.get();
  if (constants_.lower_const_arrays_to_uniforms)
    nir_pass(shader, nir_lower_const_arrays_to_uniforms, constants_.stage[linked.stage].max_uniform_components);
  nir_pass(shader, nir_remove_dead_variables, removable_uniform_modes,
           [](const nir_variable& var) { return link_removable_uniform_filter(var); });
  if (linked.stage != VORL_SHADER_FRAGMENT) return;
  // Worked out after the removal, so a system value that was removed as unused no longer forces
  // shading per sample.
  bool sample_shading = false;
  for (const nir_variable& var : shader->variables) {
    if (var.data.mode == nir_var_system_value)
      sample_shading |= var.data.location == SYSTEM_VALUE_SAMPLE_ID || var.data.location == SYSTEM_VALUE_SAMPLE_POS;
    if (var.data.mode == nir_var_shader_in) sample_shading |= bool(var.data.sample);
    if (var.data.mode == nir_var_shader_out) sample_shading |= bool(var.data.fb_fetch_output);
  }
  // Set but not cleared here, so a value established earlier is kept.
  if (sample_shading) shader->info.fs.uses_sample_shading = true;
}

// Adds up the image uniforms and storage blocks of all stages; one used by two stages counts
// twice.
void program_linker::check_combined_image_limits() {
  // The driver's flag: OpenGL ES 3.1 has image load/store in its core without exposing the extension.
  if (!ctx_.extensions[gl_extension::ARB_shader_image_load_store]) return;
  unsigned images = 0, storage_blocks = 0;
  for (linked_shader* linked : stages()) {
    for (const nir_variable& var : linked->program->nir->variables_of(nir_var_image | nir_var_uniform))
      images += glsl_type_count_images(var.type);
    storage_blocks += unsigned(linked->program->linked.storage_blocks.size());
  }
  // Each written output slot of the fragment stage is one bit. With 4 images, 2 storage blocks and
  // 1 output, 7 is compared with the combined limit.
  const unsigned outputs =
      linked(VORL_SHADER_FRAGMENT) ? unsigned(std::popcount(nir(VORL_SHADER_FRAGMENT)->info.outputs_written)) : 0;
  if (images > constants_.max_combined_image_uniforms)
    linker_error_message(program_, "Too many combined image uniforms\n");
  if (images + storage_blocks + outputs > constants_.max_combined_shader_output_resources)
    linker_error_message(program_, "Too many combined image uniforms, shader storage  buffers and fragment outputs\n");
}

// Applies to non-separable programs without compute under the ES 2 API. A program that lacks both
// stages gets just the message about the vertex shader.
void program_linker::check_required_stages() {
  if (program_.separable || ctx_.extensions.api != gl_api::es2 || linked(VORL_SHADER_COMPUTE)) return;
  if (!linked(VORL_SHADER_VERTEX))
    linker_error_message(program_, "program lacks a vertex shader\n");
  else if (!linked(VORL_SHADER_FRAGMENT))
    linker_error_message(program_, "program lacks a fragment shader\n");
}

// Steps up to a NIR shader for each stage, merged, checked and inlined.
bool program_linker::merge_stages() {
  // Each step relies on the one before: the presence check and the merge read the lists that
  // sorting fills, and the uniforms can be compared only once each stage has its merged shader.
  if (!sort_shaders() || !check_stage_presence() || !link_stages() || !cross_validate_uniforms()) return false;
  reserve_explicit_locations();
  if (!collect_subroutine_functions() || !check_subroutine_definitions()) return false;
  for (linked_shader* linked : stages()) {
    // The calls must pass this test before the inliner runs on the same shader.
    if (!link_nir_calls_can_be_inlined(program_, *linked->program->nir, linked->stage)) return false;
    link_nir_inline_functions(linked->program->nir.get());
  }
  link_resize_tess_eval_inputs(constants_, program_);
  link_resize_geometry_inputs(program_);
  return true;
}

// The interfaces between the stages, up to the removal of what no stage reads.
bool program_linker::check_interfaces() {
  // Neighbours in this list are the stages that feed each other, even when stages between them are
  // absent: with vertex and fragment alone, they form one pair. Compute has no such neighbour and
  // is left out.
  std::vector<linked_shader*> pipeline;
  for (linked_shader* linked : stages())
    if (linked->stage != VORL_SHADER_COMPUTE) pipeline.push_back(linked);
  for (size_t i = 1; i < pipeline.size(); i++) {
    check_interstage_interface_blocks(program_, *pipeline[i - 1], *pipeline[i]);
    if (failed()) return false;
  }
  check_program_buffer_blocks(program_);
  if (failed() || !check_es100_invariance()) return false;
  // An error here does not end the phase at once; a later test of the status picks it up.
  check_geometry_streams();

  program_.last_vert_program = nullptr;
  // Walks down from geometry to vertex and stops at the first linked stage, the last one before
  // rasterization. The test precedes the decrement, so stage 0 is visited and the unsigned counter
  // does not wrap inside the body. Without any of these stages the pointer stays null.
  for (unsigned stage = VORL_SHADER_GEOMETRY + 1; stage-- > 0;)
    if (linked(stage)) {
      program_.last_vert_program = program_.linked_shaders[stage]->program.get();
      break;
    }
  if (version_at_least(300, 130) && linked(VORL_SHADER_FRAGMENT)) lower_discard_flow(nir(VORL_SHADER_FRAGMENT));
  // Comes after the block checks, which compare whole blocks, and before the stage interfaces are
  // validated, where the members count as separate variables.
  lower_named_interface_blocks(program_);
  for (size_t i = 1; i < pipeline.size(); i++) {
    link_validate_stage_interface(constants_, program_, *pipeline[i - 1], *pipeline[i]);
    if (failed()) return false;
  }
  // At least one stage exists here, because run() returns early for a program without shaders and
  // a failed merge ends the link.
  link_validate_outer_explicit_locations(constants_, program_, stages().front()->stage, stages().back()->stage);
  // The outer inputs and outputs of a separable program may connect to another program. They are
  // marked active before the dead varyings are removed, as nothing in this program shows their
  // use. Vertex inputs and fragment outputs are not varyings between programs and stay unmarked.
  if (program_.separable && !pipeline.empty()) {
    const linked_shader& front = *pipeline.front();
    const linked_shader& back = *pipeline.back();
    if (front.stage != VORL_SHADER_VERTEX) link_nir_set_always_active_io(front.program->nir.get(), nir_var_shader_in);
    if (back.stage != VORL_SHADER_FRAGMENT) link_nir_set_always_active_io(back.program->nir.get(), nir_var_shader_out);
  }
  // The vertex stage of GLSL ES 3.00 and later loses its unused varyings when the stages are prepared.
  for (linked_shader* linked : stages())
    if (!(program_.is_es && program_.glsl_version >= 300 && linked->stage == VORL_SHADER_VERTEX))
      link_remove_dead_varyings(linked->program->nir.get());
  return true;
}

// Locations, varyings, uniforms and blocks, and the limits on them.
bool program_linker::place_resources() {
  if (!link_assign_vertex_and_fragment_locations(constants_, program_) ||
      !link_nir_prepare_stages(constants_, ctx_.extensions, program_) ||
      !link_program_varyings(constants_, ctx_.extensions, ctx_.extensions.api, program_))
    return false;
  check_sampler_array_indexing();
  if (failed()) return false;
  const std::vector<linked_shader*> linked_stages = stages();
  if (linked_stages.size() == 1) glsl_nir_optimize_loop(linked_stages.front()->program->nir.get());
  // Must precede the block and uniform linking, so that what is removed takes up no storage or
  // location and does not count against the limits.
  for (linked_shader* linked : linked_stages) remove_dead_uniforms(*linked);
  if (!link_nir_uniform_blocks(constants_, program_) || !link_nir_uniforms(constants_, program_, true)) return false;
  // From here on the checks just record errors, so all of them run and the status is read once at
  // the end.
  count_compatible_subroutines(program_);
  check_uniform_limits(constants_, program_);
  check_subroutine_uniform_limits(program_);
  check_combined_image_limits();
  link_assign_atomic_buffers(constants_, program_);
  check_atomic_counter_limits(constants_, program_);
  check_required_stages();
  // The program keeps its own copy of the info, taken after the steps above have updated the
  // shader's. A later change to the shader's info does not reach this copy.
  for (linked_shader* linked : linked_stages) linked->program->info = linked->program->nir->info;
  return !failed();
}

bool program_linker::run() {
  // A program without shaders succeeds with nothing done. The later phases depend on this, as they
  // take the first shader and the first stage without a test.
  if (program_.shaders.empty()) return true;
  return merge_stages() && check_interfaces() && place_resources();
}

}  // namespace

bool link_glsl_program(const glsl_context& ctx, shader_program& program) { return program_linker(ctx, program).run(); }

// Expects the linked shaders to be in place with their NIR, so there is no merging and none of the
// GLSL declaration checks. The result is false only when preparing the stages, the blocks or the
// uniforms fails.
bool link_spirv_program_nir(const context_constants& constants, const context_extensions& extensions,
                            shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked) link_remove_dead_varyings(linked->program->nir.get());
  if (!link_nir_prepare_stages(constants, extensions, program)) return false;
  // The transform feedback resources are assigned while the varyings are still as declared, ahead
  // of the optimization that may change them.
  link_assign_xfb_resources_from_nir(constants, program);
  link_nir_optimize_varyings(constants, program, true);
  // Removes fewer kinds of variables than the GLSL path: blocks and system values are left alone.
  // As there, it has to come before the uniforms are laid out.
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked)
      nir_pass(linked->program->nir.get(), nir_remove_dead_variables, nir_var_uniform | nir_var_image,
               [](const nir_variable& var) { return link_removable_uniform_filter(var); });
  if (!link_nir_uniform_blocks(constants, program) || !link_nir_uniforms(constants, program, true)) return false;
  link_assign_atomic_buffers(constants, program);
  return true;
}

}  // namespace brelind
