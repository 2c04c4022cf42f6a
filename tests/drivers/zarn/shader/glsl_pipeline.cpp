/*
 * Takes GLSL text through the front end and zarn's own compiler to SPIR-V words, with no device
 * behind it. A compiler_screen supplies the device facts, linked_program compiles and links the
 * sources, and prepare_as_state_tracker then reworks each linked stage's NIR before a zarn_shader
 * is made from it. create_glsl_program stops at that point, while compile_glsl_program goes on to
 * link deserialised copies, lower them for a key and translate them. A failed compile or link ends
 * the path early with just the log, and the screen must outlive each created_program, whose
 * destructor uses it.
 */
#include "glsl_pipeline.h"

#include <cstdlib>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/float64/library.h"
#include "compiler/glsl/link/link_program.h"
#include "compiler/glsl/link/lower/atomic_counter_derefs.h"
#include "compiler/glsl/link/lower/buffer_derefs.h"
#include "compiler/glsl/link/lower/opaque_derefs.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/doubles.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu/int64.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/lower/io/restore_variables.h"
#include "compiler/nir/lower/memory/atomics_to_ssbo.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "compiler/program/gl_program.h"
#include "compiler/program/shader_object.h"
#include "compiler/types/glsl_type_layout.h"
#include "support/spirv/module_builder.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

constexpr unsigned subgroup_size = 4;

// Measures types both when driver locations are handed out and inside nir_lower_io, so the
// variable locations and the lowered offsets use the same unit.
unsigned vec4_slots(const glsl_type* type, bool bindless) {
  return glsl_type_count_location_slots(type, false, bindless);
}

// The 64-bit operations that the options expand, as the state tracker expands them: doubles through the software
// library where the device has none, 64-bit integers in 32-bit halves where it has none of those.
void lower_64bit_operations(const glsl_test_context& context, nir_shader* nir) {
  const nir_shader_compiler_options& options = *nir->options;
  constexpr unsigned wide = 64;
  // The size masks hold each width as its own bit, so a shader with 32-bit and 64-bit floats has
  // 96, and 96 & 64 is nonzero. They come from nir_shader_gather_info, which therefore has to run
  // before this function.
  if (!((nir->info.bit_sizes_float | nir->info.bit_sizes_int) & wide)) return;
  bool progress = false;
  if (options.fp64_expand_mask) {
    // Built once, on the first call that gets here, from that call's context, then shared by later
    // shaders.
    static const nir_shader* const library = glsl_float64_library_to_nir(context.ctx);
    const bool software =
        (options.fp64_expand_mask & lower_doubles_full_software) && (nir->info.bit_sizes_float & wide);
    progress |= nir_pass(nir, nir_scalarize_alu, nullptr);
    progress |= nir_pass(nir, nir_lower_frexp);
    progress |= nir_pass(nir, nir_lower_doubles, software ? library : nullptr, options.fp64_expand_mask);
  }
  // Follows the doubles pass so that 64-bit integer operations which that pass leaves behind are
  // expanded too.
  if (options.int64_expand_mask) progress |= nir_pass(nir, nir_lower_int64);
  if (progress) glsl_nir_optimize_loop(nir);
}

// What the state tracker does to a linked stage before it becomes a driver shader: uniforms in the default block,
// which is uniform buffer 0, samplers and images bound, attributes at their driver locations, 64-bit operations
// expanded as the options ask.
void prepare_as_state_tracker(zarn_screen* screen, const glsl_test_context& context, const shader_program& program,
                              nir_shader* nir) {
  // Has to come first: later steps, lower_64bit_operations among them, read the options through
  // the shader and must see the screen's.
  nir->options = &screen->nir_options;
  nir_pass(nir, glsl_nir_lower_buffer_derefs, program);
  nir_pass(nir, nir_lower_system_values);
  nir_pass(nir, nir_lower_compute_system_values, nullptr);
  nir_pass(nir, glsl_nir_bind_opaque_derefs, &program);
  // zarn has no atomic counters of its own: they live in storage buffers.
  nir_pass(nir, glsl_nir_lower_atomic_counter_derefs, program, true);
  nir_pass(nir, nir_lower_atomic_counters_to_ssbo, int16_t(0));
  unsigned next_uniform = 0, next_sampler = 0, next_image = 0;
  // Samplers, images and plain uniforms are numbered separately, each from 0 in every stage. The
  // array-stripped type only picks the branch; the counter advances by the full type. A float
  // followed by a mat4 gets locations 0 and 1 and leaves num_uniforms at 5.
  for (nir_variable& var : nir->variables_of(nir_var_uniform | nir_var_image)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    // Bindless handles are 64-bit uniforms of the default block, as the state tracker places them.
    if ((bare->is_sampler() || bare->is_image()) && !var.data.bindless) {
      unsigned& next = bare->is_image() ? next_image : next_sampler;
      var.data.binding = next;
      var.data.driver_location = next;
      next += vec4_slots(var.type, true);
    } else {
      var.data.driver_location = next_uniform;
      next_uniform += vec4_slots(var.type, var.data.bindless);
    }
  }
  nir->num_uniforms = next_uniform;
  // Vertex inputs are renumbered from the first generic attribute, so VERT_ATTRIB_GENERIC0 + 2
  // becomes 2. Other stages keep their input locations.
  for (nir_variable& var : nir->variables_of(nir_var_shader_in))
    if (nir->info.stage == VORL_SHADER_VERTEX)
      var.data.driver_location = unsigned(var.data.location) - VERT_ATTRIB_GENERIC0;
  nir_pass(nir, nir_lower_io, nir_var_uniform, vec4_slots, nir_lower_io_default);
  // Works on the uniform loads that nir_lower_io has just produced, so the two cannot be swapped.
  nir_pass(nir, nir_lower_uniforms_to_ubo, false, false);
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  lower_64bit_operations(context, nir);
  // The screen's options decide whether I/O stays as intrinsics with recomputed bases or gets its
  // variables back. Vertex inputs are left out of the recomputation, so their bases stay as they
  // were.
  if (screen->nir_options.io_options & io_has_intrinsics)
    nir_recompute_io_bases(
        nir, nir->info.stage == VORL_SHADER_VERTEX ? nir_var_shader_out : nir_var_shader_in | nir_var_shader_out);
  else
    nir_pass(nir, nir_restore_io_variables);
  // Gathered again because the passes since the last gathering may have changed what the shader
  // uses.
  nir_shader_gather_info(nir, nir_entrypoint_impl(nir));
  zarn_finalize_nir(screen, nir);
}

struct linked_program {
  explicit linked_program(const glsl_test_context& context,
                          const std::vector<std::pair<gl_shader_stage, std::string>>& sources,
                          const program_options& options)
      : program(1) {
    program.separable = options.separable;
    program.xfb_varying_names = options.captured;
    program.xfb_buffer_mode = options.separate_buffers ? GL_SEPARATE_ATTRIBS : GL_INTERLEAVED_ATTRIBS;
    // A failed stage does not stop the loop, so the log collects the messages of all stages before
    // the constructor gives up with linked still false.
    bool compiled = true;
    for (const auto& [stage, text] : sources) {
      shader_object& shader = *program.shaders.emplace_back(make_ref<shader_object>());
      shader.stage = stage;
      shader.source = text;
      glsl_compile_shader(context.ctx, shader);
      compiled &= shader.compile_status == shader_compile_status::compiled;
      log += shader.info_log;
    }
    if (!compiled) return;
    // Set before linking and never unset, so it also holds for programs linked later in the same
    // process.
    setenv("VORL_GLSL_DISABLE_IO_OPT", "1", 1);
    clear_shader_program_data(program);
    link_no_shaders_error(context.ctx, program);
    // An error recorded by link_no_shaders_error short-circuits the real link, and the log is
    // still collected.
    linked = program.data->is_linked() && link_glsl_program(context.ctx, program);
    log += program.data->info_log;
  }

  // Declared first, so it is constructed before anything compiles and destroyed after the program.
  builtin_functions_reference builtins;
  shader_program program;
  bool linked = false;
  std::string log;
};

}  // namespace

compiler_screen::compiler_screen(uint32_t spirv_version, bool int64, bool float64)
    : screen(std::make_unique<zarn_screen>()) {
  screen->spirv_version = spirv_version;
  VkPhysicalDeviceFeatures& features = screen->info.feats.features;
  features.shaderInt64 = int64;
  features.shaderFloat64 = float64;
  features.shaderImageGatherExtended = true;
  features.shaderStorageImageMultisample = true;
  screen->info.subgroup.subgroupSize = subgroup_size;
  screen->info.subgroup.supportedStages = VK_SHADER_STAGE_ALL;
  // Indexed by descriptor type: the first type uses set 1, the fifth set 0.
  const uint8_t sets[ZARN_DESCRIPTOR_ALL_TYPES] = {1, 2, 3, 4, 0, 5};
  std::copy(std::begin(sets), std::end(sets), screen->desc_set_id);
  // Runs last so that the options are derived from the facts filled in above.
  zarn_screen_init_compiler_options(screen.get());
}

// The target must not be null, since it is turned into a string; compile_glsl_program checks that
// before calling.
std::string zarn_validation_errors(const std::vector<uint32_t>& words, const char* target_env) {
  // zarn requires scalar block layout of every device.
  return spirv_validation_errors(words, std::string(target_env) + " --scalar-block-layout");
}

bool have_spirv_validator() { return std::system("command -v spirv-val >/dev/null 2>&1") == 0; }

created_program::~created_program() {
  for (zarn_shader* zs : shaders) zarn_shader_destroy(screen, zs);
}

void create_glsl_program(compiler_screen& screen, const glsl_test_context& context,
                         const std::vector<std::pair<gl_shader_stage, std::string>>& sources, created_program& out,
                         const program_options& options) {
  linked_program program(context, sources, options);
  out.linked = program.linked;
  out.log = program.log;
  out.screen = screen.get();
  if (!program.linked) return;
  // The order of this array becomes the order of out.shaders, which compile_glsl_program relies on
  // to pair neighbouring stages. Empty slots are skipped.
  for (auto& linked : program.program.linked_shaders) {
    if (!linked) continue;
    // Released because the linked program is destroyed on return and would otherwise take the NIR
    // with it.
    nir_shader* nir = linked->program->nir.release();
    prepare_as_state_tracker(screen.get(), context, program.program, nir);
    zarn_shader* zs = zarn_shader_init(screen.get(), nir);
    zarn_shader_create(screen.get(), zs);
    out.shaders.push_back(zs);
  }
}

program_result compile_glsl_program(compiler_screen& screen, const glsl_test_context& context,
                                    const std::vector<std::pair<gl_shader_stage, std::string>>& sources,
                                    const char* target_env, const zarn_shader_key* key,
                                    const program_options& options) {
  created_program created;
  create_glsl_program(screen, context, sources, created, options);
  program_result result{.linked = created.linked, .log = created.log};
  if (!created.linked) return result;
  // Each stage starts from its serialised NIR, and consecutive stages are linked, as a program does.
  std::vector<nir_shader*> copies;
  for (zarn_shader* zs : created.shaders) {
    copies.push_back(zarn_shader_deserialize_cached(screen.get(), zs));
    // The copy is stored before this test, so size() - 1 is the failing stage: a failure on the
    // third gives index 2. The result then holds that stage alone.
    if (!copies.back()) {
      result.stages.push_back(
          {created.shaders[copies.size() - 1]->info.stage, {}, "the serialised shader does not read back"});
      for (nir_shader* copy : copies) tree_free(copy);
      return result;
    }
  }
  // Three stages give the pairs 0-1 and 1-2. Writing i + 1 < size() keeps an empty list from
  // wrapping around. All pairs are linked before any stage is lowered, since each link works on
  // both neighbours.
  for (size_t i = 0; i + 1 < copies.size() && !options.separable; i++)
    if (copies[i]->info.stage != VORL_SHADER_COMPUTE) zarn_link_shader_io(screen.get(), copies[i], copies[i + 1]);
  for (size_t i = 0; i < copies.size(); i++) {
    zarn_shader* zs = created.shaders[i];
    zarn_shader_lower_variant(screen.get(), zs, copies[i], key, nullptr);
    std::unique_ptr<spirv_shader> spirv = zarn_compile_nir_to_spirv(screen.get(), zs, copies[i]);
    stage_module module{copies[i]->info.stage};
    // A refused translation leaves both words and error empty, so callers recognise it by the
    // empty words.
    if (spirv) {
      module.words = spirv->words;
      if (target_env) module.error = zarn_validation_errors(module.words, target_env);
    }
    result.stages.push_back(std::move(module));
    tree_free(copies[i]);
  }
  return result;
}

}  // namespace brelind
