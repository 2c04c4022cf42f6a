// glLinkProgram behind its checks: the program cache, the GLSL linker, and the lowering that all variants share.
#include <algorithm>

#include "compiler/glsl/float64/library.h"
#include "compiler/glsl/link/cache/program_cache.h"
#include "compiler/glsl/link/link_program.h"
#include "compiler/glsl/link/lower/atomic_counter_derefs.h"
#include "compiler/glsl/link/lower/buffer_derefs.h"
#include "compiler/glsl/link/lower/opaque_derefs.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/glsl/link/resource_list.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/lower/alu/doubles.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/memory/atomics_to_ssbo.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/nir/opt/values/intrinsics.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "gl/records/context/context.h"
#include "gl/records/objects/labels.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "gl/state_tracker/shaders/passes.h"
#include "gl/state_tracker/shaders/program.h"
#include "gl/state_tracker/shaders/program_object_hooks.h"
#include "gl/state_tracker/shaders/spirv_link.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/interface/screen.h"
#include "util/cache/disk_cache.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The stages come in the order of `linked_shaders`, which is indexed by stage, and the empty
// places are left out. The pointers are borrowed from the program, which goes on owning them.
std::vector<gl_program*> linked_stages(const shader_program& program) {
  std::vector<gl_program*> stages;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked) stages.push_back(linked->program.get());
  return stages;
}

// The software double-precision library, once per context, for a driver that asks for it where desktop GLSL 4.00
// gives doubles; null otherwise.
const nir_shader* float64_library(st_context& st, const glsl_context& glsl,
                                  const nir_shader_compiler_options& options) {
  constexpr unsigned doubles_version = 400;
  const gl_context& ctx = *st.ctx;
  // Other bits of the expansion mask do not call for the library: a driver that wants only some
  // double operations expanded gets null here, and nir_lower_doubles runs on the mask alone.
  if (!(options.fp64_expand_mask & lower_doubles_full_software) || !ctx.is_desktop() ||
      ctx.consts.glsl_version < doubles_version)
    return nullptr;
  // The context keeps the pointer, so later links in it reuse the library. Callers only borrow it.
  if (!st.float64_library) st.float64_library = glsl_float64_library_to_nir(glsl);
  return st.float64_library;
}

// Expands the 64-bit operations that the driver's options name. It goes by the bit sizes in the
// shader's info, so these must have been gathered before, as lower_stage does on entry.
void lower_64bit_operations(st_context& st, const glsl_context& glsl, nir_shader* nir) {
  const nir_shader_compiler_options& options = *nir->options;
  constexpr unsigned wide = 64;
  // Each size is its own bit in these masks: 32 and 64 together make 96, and 96 & 64 is 64, so the
  // work goes on; 16 and 32 make 48, and 48 & 64 is 0, so the shader is left as it is.
  if (!((nir->info.bit_sizes_float | nir->info.bit_sizes_int) & wide)) return;
  bool progress = false;
  if (options.fp64_expand_mask) {
    // A shader whose only 64-bit values are integers gets no library, which spares the context
    // from building one that nothing would call.
    const nir_shader* library = nir->info.bit_sizes_float & wide ? float64_library(st, glsl, options) : nullptr;
    // Vector operations are split and frexp is broken up first, so that the lowering of doubles
    // meets single components and simpler operations.
    progress |= nir_pass(nir, nir_scalarize_alu, nullptr);
    progress |= nir_pass(nir, nir_lower_frexp);
    progress |= nir_pass(nir, nir_lower_doubles, library, options.fp64_expand_mask);
  }
  if (options.int64_expand_mask) progress |= nir_pass(nir, nir_lower_int64);
  // Expansion leaves much to fold and share, so the optimiser runs again, but only if one of the
  // passes changed something.
  if (progress) glsl_nir_optimize_loop(nir);
}

// There are three outcomes. A driver that takes counters as derefs gets them untouched, one with
// hardware counters gets them with the derefs lowered, and for the rest they become storage buffer
// accesses. The last step works on what the deref lowering leaves, so the two cannot change
// places.
void lower_atomic_counters(const st_context& st, const shader_program& program, nir_shader* nir) {
  if (st.screen->caps.atomics_as_derefs) return;
  nir_pass(nir, glsl_nir_lower_atomic_counter_derefs, program, true);
  if (st.has_hw_atomics) return;
  // GL lets a counter buffer be bound at any multiple of 4 bytes. If storage buffers need a
  // multiple of 16, an offset of 20 is fine for counters but not for them, so the shader has to
  // take an offset from state. With an alignment of 4 no such state is needed.
  const bool have_offsets = st.ctx->consts.shader_storage_buffer_offset_alignment > ATOMIC_COUNTER_SIZE;
  nir_pass(nir, nir_lower_atomic_counters_to_ssbo, have_offsets ? STATE_VAR_ATOMIC_COUNTER_OFFSET : STATE_VAR_NONE);
}

// Brings one stage to the form that its variants start from. The order matters: later steps read
// the info gathered at the start, and st_adopt_linked_stage copies the info gathered at the end
// and counts the state variables made on the way.
void lower_stage(st_context& st, const glsl_context& glsl, const shader_program& program, gl_program& stage) {
  nir_shader* nir = stage.nir.get();
  // A translated module already carries its stage and program in its name.
  if (!program.data->spirv) nir->info.name = tree_strdup(nir, string_printf("GLSL%u", program.name));
  // Another context may be labelling the program meanwhile.
  if (const std::string label = copy_of_label(program.label); !label.empty()) nir->info.label = tree_strdup(nir, label);
  nir->info.separate_shader = program.separable;
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));

  const stage_compiler_options& options = st.ctx->consts.compiler_options[stage.stage()];
  // UINT32_MAX sets no limit on length, so long arrays lose their indirect access as well as short
  // ones.
  if (options.lower_indirect_temporaries) nir_pass(nir, nir_lower_indirect_derefs, nir_var_function_temp, UINT32_MAX);
  if (options.lower_indirect_uniforms)
    nir_pass(nir, nir_lower_indirect_derefs, nir_var_uniform | nir_var_mem_ubo | nir_var_mem_ssbo, UINT32_MAX);
  nir_pass(nir, glsl_nir_lower_buffer_derefs, program);
  nir_pass(nir, nir_lower_system_values);
  nir_pass(nir, nir_lower_compute_system_values, nullptr);
  // Lowering happens once, so a shader that arrives with lowered inputs and outputs is passed
  // over; compute shaders have none to lower.
  if (!nir->info.io_lowered && stage.stage() != VORL_SHADER_COMPUTE) nir_pass(nir, nir_lower_io_passes, true);
  st_nir_lower_y_transforms(st, nir);
  // Replaces "gl_" uniforms with state variables. This has to come before the stage is adopted,
  // because the parameter storage is sized by the slots of the variables that are left.
  nir_pass(nir, st_nir_lower_builtin_uniforms);
  nir_pass(nir, glsl_nir_bind_opaque_derefs, &program);
  lower_atomic_counters(st, program, nir);
  nir_pass(nir, nir_opt_intrinsics);
  lower_64bit_operations(st, glsl, nir);
  nir_pass(nir, nir_remove_dead_variables, nir_var_shader_in | nir_var_shader_out | nir_var_function_temp, nullptr);
  // The passes above have removed and added inputs, uniforms and operations, so the info is
  // gathered afresh before st_describe_program copies it.
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
}

// The control stage has to know how many levels there are to write.
void share_tessellation_mode(const shader_program& program) {
  // Only the evaluation shader declares the mode: triangles, for example, need three outer levels
  // and one inner, quads four and two. If either stage is absent there is nothing to pass on, and
  // the control stage keeps what it has.
  const auto& control = program.linked_shaders[VORL_SHADER_TESS_CTRL];
  const auto& evaluation = program.linked_shaders[VORL_SHADER_TESS_EVAL];
  if (!control || !evaluation) return;
  control->program->nir->info.tess.primitive_mode = evaluation->program->nir->info.tess.primitive_mode;
  control->program->nir->info.tess.spacing = evaluation->program->nir->info.tess.spacing;
}

void show_stages_to_driver(st_context& st, const shader_program& program) {
  if (!st.pipe->link_shader) return;
  std::array<shader_handle, VORL_SHADER_STAGES> shaders{};
  // Takes the head of each stage's variant list, so every stage must have been finalised first.
  // Stages that the program lacks keep an empty handle.
  for (const gl_program* stage : linked_stages(program)) shaders[stage->stage()] = stage->variants->driver_shader;
  st.pipe->link_shader(st.pipe, shaders);
}

// Lowers every linked stage and hands it to the driver; false, with the reason in the log, when a driver refuses one.
bool finish_linked_stages(gl_context& ctx, const glsl_context& glsl, shader_program& program) {
  // Must precede the loop, since the control stage is lowered and compiled before the evaluation
  // stage is reached.
  share_tessellation_mode(program);
  for (gl_program* stage : linked_stages(program)) {
    lower_stage(*ctx.st, glsl, program, *stage);
    // Adoption sets up parameters and describes the stage from its lowered NIR;
    // st_finalize_program relies on both when it marks state and compiles the first variant.
    st_adopt_linked_stage(ctx, program, *stage);
    if (glsl.debug_flags & GLSL_DEBUG_DUMP) {
      log_level(log_severity::info, log_default_tag, "\nNIR IR for linked %s program %u:\n",
                shader_stage_name(stage->stage()), program.name);
      log_level(log_severity::info, log_default_tag, "%s\n\n", nir_shader_to_string(stage->nir.get()).c_str());
    }
    // The first refusal ends the link: later stages are not lowered, and the driver is not shown
    // the program.
    if (std::string error; !st_finalize_program(*ctx.st, *stage, &error))
      return linker_error_message(program, "%s", error.c_str());
  }
  show_stages_to_driver(*ctx.st, program);
  return true;
}

bool link_from_source(gl_context& ctx, const glsl_context& glsl, shader_program& program) {
  if (!link_glsl_program(glsl, program)) return false;
  link_build_program_resource_list(ctx.consts, program, false);
  return finish_linked_stages(ctx, glsl, program);
}

// Resets the program and makes the checks that need no linker. Nothing is returned: errors go to
// the program's log, and callers ask is_linked() afterwards. It can run twice in one link, as
// restore_from_cache shows.
void start_link(const glsl_context& glsl, shader_program& program) {
  clear_shader_program_data(program);
  // Reads the current scope, so the guard in st_link_program must already be in place. The
  // reference keeps the types alive as long as the program's data.
  program.data->type_scope = ref<glsl_type_scope>(glsl_current_type_scope());
  link_no_shaders_error(glsl, program);
  for (const ref<shader_object>& shader : program.shaders) {
    if (shader->compile_status == shader_compile_status::failed)
      linker_error_message(program, "linking with uncompiled/unspecialized shader");
    // Comparing each shader with the first is enough to find any mixture, and front() exists
    // whenever the loop body runs. The loop does not stop at an error, so the log names all the
    // troubles.
    if (bool(shader->spirv_data) != bool(program.shaders.front()->spirv_data))
      linker_error_message(program, "not all attached shaders have the same SPIR_V_BINARY_ARB state");
  }
  program.samplers_validated = true;
}

void report_cache_use(const glsl_context& glsl, const shader_program& program, const char* before, const char* after) {
  if (!(glsl.debug_flags & GLSL_DEBUG_CACHE_INFO)) return;
  for (const gl_program* stage : linked_stages(program))
    print_message(message_stream::standard_error, "%s%s state tracker IR %s\n", before,
                  shader_stage_name(stage->stage()), after);
}

bool restore_from_cache(gl_context& ctx, const glsl_context& glsl, shader_program& program) {
  // A miss is not an error: false here sends st_link_program on to link from source.
  if (!glsl.cache || !program_cache_read(glsl, program)) return false;
  if (st_restore_program(ctx, program)) {
    report_cache_use(glsl, program, "", "retrieved from cache");
    return true;
  }
  // With the item gone, the second look-up misses, and compiles the shaders that were put off.
  if (glsl.debug_flags & GLSL_DEBUG_CACHE_INFO)
    print_message(message_stream::standard_error, "Error reading program from cache (invalid cache item)\n");
  // The key is read from the program's data before start_link clears that data. Clearing is needed
  // because some stages may have been adopted before another one failed.
  disk_cache_remove(*glsl.cache, program.data->cache_key);
  start_link(glsl, program);
  // Should the second look-up hit after all and its item fail too, the error makes is_linked()
  // false, and so keeps st_link_program from linking from source.
  return program_cache_read(glsl, program) &&
         (st_restore_program(ctx, program) || linker_error_message(program, "invalid item in the program cache"));
}

void store_in_cache(const glsl_context& glsl, shader_program& program) {
  // Serialising a large program costs as much as linking it; a cache that keeps nothing is not worth it.
  if (!glsl.cache || !disk_cache_takes_writes(*glsl.cache)) return;
  // The blobs must be filled before program_cache_write, which stores them with the program, and
  // are needed no longer than that. Each is a copy, so dropping it leaves the stage's own
  // serialised NIR in place.
  for (gl_program* stage : linked_stages(program)) st_serialize_program(*stage);
  report_cache_use(glsl, program, "putting ", "in cache");
  program_cache_write(glsl, program);
  for (gl_program* stage : linked_stages(program)) stage->cache_blob = {};
}

void dump_outcome(const shader_program& program) {
  // The two reports are independent, as a link that succeeds may still leave warnings in the log.
  if (!program.data->is_linked())
    print_message(message_stream::standard_error, "GLSL shader program %u failed to link\n", program.name);
  if (!program.data->info_log.empty())
    print_message(message_stream::standard_error, "GLSL shader program %u info log:\n%s\n", program.name,
                  program.data->info_log.c_str());
}

// SPIR-V programs never use the program cache: each stage's module is translated and specialised at every link.
void link_spirv_program(gl_context& ctx, const glsl_context& glsl, shader_program& program) {
  link_spirv_shaders(program);
  if (!program.data->is_linked()) return;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    const gl_shader_stage stage = linked->stage;
    std::string errors;
    nir_shader* nir = spirv_to_nir_for_stage(ctx.consts, ctx.extensions, program, stage,
                                             ctx.consts.compiler_options[stage].nir_options, &errors);
    if (!nir) {
      // The translator may already have logged an error of its own, in which case a second one is
      // not added.
      if (program.data->is_linked())
        linker_error_message(program, "The SPIR-V module of the %s shader cannot be translated\n%s",
                             shader_stage_name(stage), errors.c_str());
      return;
    }
    // From here the stage owns the NIR, and any shader it held before is freed.
    linked->program->nir.reset(nir);
  }
  if (!spirv_interface_locations_fit(ctx.consts, program) || !spirv_uniform_locations_fit(ctx.consts, program)) return;
  // After the blocks are counted, whose refusal says more of a block too big than of the bindings it would take.
  if (!link_spirv_program_nir(ctx.consts, ctx.extensions, program) || !spirv_bindings_fit(ctx.consts, program)) return;
  link_build_program_resource_list(ctx.consts, program, program.data->spirv);
  // The result can be dropped: a refusal is in the program's log, and st_link_program asks
  // is_linked() for the outcome.
  finish_linked_stages(ctx, glsl, program);
}

}  // namespace

// Links by one of three ways: SPIR-V modules are translated, a cached program is restored, or the
// GLSL linker runs. All of them report through is_linked(), and what follows applies only to the
// outcomes it fits: the resource hash to a linked program, the dump to one not from the cache, the
// store to one linked from source.
void st_link_program(gl_context& ctx, shader_program& program) {
  const glsl_context glsl = make_glsl_context(ctx);
  // The link's results, and the stages made from them, hold what it makes and finds.
  const ref<glsl_type_scope> types = glsl_type_scope_create();
  const glsl_type_scope_guard current_types(types.get());
  start_link(glsl, program);
  // Asked anew each time, because every step between may add an error.
  const auto is_linked = [&] { return program.data->is_linked(); };
  bool from_cache = false, from_source = false;
  // A program without shaders has no front() to look at; if start_link lets it pass, it takes the
  // GLSL way.
  if (is_linked() && !program.shaders.empty() && program.shaders.front()->spirv_data) {
    link_spirv_program(ctx, glsl, program);
  } else if (is_linked()) {
    from_cache = restore_from_cache(ctx, glsl, program);
    from_source = !from_cache && is_linked() && link_from_source(ctx, glsl, program);
  }
  if (is_linked()) installed_program_object_hooks.create_program_resource_hash(program);
  // A program from the cache was reported when it was first linked; a link refused before the linker ran is not.
  if (!from_cache && glsl.debug_flags & GLSL_DEBUG_DUMP) dump_outcome(program);
  // After the dump, so that what the cache says of the program follows the program's own log.
  if (from_source) store_in_cache(glsl, program);
}

}  // namespace brelind
