/*
 * Brings shaders into one token form and creates, binds and deletes them for each stage. Creation
 * translates NIR or copies the tokens, scans them and tries them on the interpreter; vertex,
 * geometry and fragment shaders then also get an object in the draw module. Binding a graphics
 * stage updates the context's stage table and the draw module together, and deletion clears the
 * table before the shader is freed.
 */
#include "drivers/spanpipe/shader.h"

#include "compiler/nir/core/print.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"
#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/debug.h"
#include "util/debug/log.h"
#include "util/memory/tree_alloc.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

void report_statistics(pipe_context& pipe, const tgsi_scan_result& info) {
  static uint32_t message_id = 0;
  // file_max holds the highest register index in use, so one is added to get a count: indices 0 to
  // 7 make 8.
  debug_callback_message(&pipe.debug, &message_id, debug_message_type::shader_info,
                         "%s shader: %d inst, %d loops, %d temps, %d const, %d imm",
                         shader_stage_abbrev(info.processor), info.instruction_count,
                         info.opcode_count[TGSI_OPCODE_BGNLOOP], info.file_max[TGSI_FILE_TEMP] + 1,
                         info.file_max[TGSI_FILE_CONST] + 1, info.immediate_count);
}

// The interpreter refuses a program that it cannot run (constructs or calls nested deeper than it keeps, a geometry
// shader with more outputs than it has room for); that must fail the link, not draw nothing.
bool interpreter_runs(const spanpipe_shader& shader) {
  // A throwaway machine is bound but never run; only its verdict counts. The shader must have been
  // scanned already, since info names the stage.
  tgsi_interpreter_state machine(shader.info.processor);
  return tgsi_exec_bind(&machine, shader.tokens.data(), nullptr, nullptr, nullptr);
}

// Null when the code cannot be translated or run, with the reason in `error` if there is one.
std::unique_ptr<spanpipe_shader> make_shader(pipe_context& pipe, tree_ptr<nir_shader> nir, const tgsi_token* tokens,
                                             spanpipe_debug_flag dump, std::string* error) {
  auto shader = std::make_unique<spanpipe_shader>();
  // No code at all is not an error: the result has empty tokens, which callers must tell apart
  // from the null of a failure.
  if (!nir && !tokens) return shader;
  // On standard error as it stands, whatever the log's sinks, as the token dump below.
  if (nir && spanpipe_debug(dump))
    print_message(message_stream::standard_error, "%s", nir_shader_to_string(nir.get()).c_str());
  // The NIR is given away here, so it has to be printed before. Tokens are copied, which leaves
  // the caller's own alone.
  shader->tokens = nir ? nir_to_tgsi(nir.release(), pipe.screen) : tgsi_tokens_duplicate(tokens);
  if (shader->tokens.empty() || !tgsi_scan_tokens(shader->tokens.data(), &shader->info)) return nullptr;
  if (spanpipe_debug(dump)) tgsi_dump_tokens(shader->tokens.data());
  if (!interpreter_runs(*shader)) {
    if (error)
      *error = string_printf(
          "the %s shader nests its control flow or its calls more than %u deep, or needs more "
          "registers than the interpreter has",
          shader_stage_name(shader->info.processor), TGSI_EXEC_MAX_NESTING);
    return nullptr;
  }
  report_statistics(pipe, shader->info);
  return shader;
}

// One body serves the three graphics stages. DrawObject is a pointer to the spanpipe_shader member
// that receives what CreateDrawObject makes.
template <gl_shader_stage Stage, auto DrawObject, auto CreateDrawObject, spanpipe_debug_flag Dump>
shader_stage_handle<Stage> create_shader(pipe_context* pipe, pipe_shader_state state) {
  using handle = shader_stage_handle<Stage>;
  const bool is_nir = state.type == PIPE_SHADER_IR_NIR;
  auto shader = make_shader(*pipe, is_nir ? std::move(state.ir) : nullptr, is_nir ? nullptr : state.tokens, Dump,
                            state.compile_error);
  if (!shader) return nullptr;
  shader->stream_output = state.stream_output;
  // A shader without code is done here: the capture layout stored above is all it has, and its
  // draw object stays null.
  if (shader->tokens.empty()) return handle::of(shader.release());
  (*shader).*DrawObject = CreateDrawObject(
      *spanpipe_context_of(pipe).draw_module,
      {.type = PIPE_SHADER_IR_TGSI, .tokens = shader->tokens.data(), .stream_output = state.stream_output});
  return (*shader).*DrawObject ? handle::of(shader.release()) : nullptr;
}

compute_handle create_compute_shader(pipe_context* pipe, pipe_compute_state state) {
  auto shader = make_shader(*pipe, state.ir_type == PIPE_SHADER_IR_NIR ? std::move(state.ir) : nullptr, state.tokens,
                            SPANPIPE_DEBUG_CS, state.compile_error);
  if (shader) shader->shared_memory_size = state.static_shared_mem;
  return compute_handle::of(shader.release());
}

template <gl_shader_stage Stage, auto DrawObject, auto BindDrawObject>
void bind_shader(pipe_context* pipe, shader_stage_handle<Stage> handle) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  auto* shader = driver_cast<spanpipe_shader>(handle);
  if (shader == context.stages[Stage].shader) return;
  context.begin_state_change();
  context.stages[Stage].shader = shader;
  // Null reaches the draw module both when unbinding and for a shader without code.
  BindDrawObject(*context.draw_module, shader ? shader->*DrawObject : nullptr);
}

template <gl_shader_stage Stage>
void delete_shader(pipe_context* pipe, shader_stage_handle<Stage> handle) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  const std::unique_ptr<spanpipe_shader> shader(driver_cast<spanpipe_shader>(handle));
  if (!shader) return;
  // The quad stage and the table must let go of the shader while it still exists; the unique_ptr
  // frees it when the function ends.
  context.quads.forget_shader(*shader);
  for (spanpipe_stage& stage : context.stages)
    if (stage.shader == shader.get()) stage.shader = nullptr;
  // At most one of the three objects is set, by the stage that created it; a compute shader has
  // none.
  draw_delete_vertex_shader(*context.draw_module, shader->draw_vertex);
  draw_delete_geometry_shader(*context.draw_module, shader->draw_geometry);
  draw_fs_delete(*context.draw_module, shader->draw_fragment);
}

}  // namespace

void spanpipe_install_shader_operations(pipe_context& pipe) {
  using shader = spanpipe_shader;
  // Create and bind of a stage must name the same member, because bind hands over what create
  // stored there.
  pipe.create_vs_state =
      create_shader<VORL_SHADER_VERTEX, &shader::draw_vertex, draw_create_vertex_shader, SPANPIPE_DEBUG_VS>;
  pipe.create_gs_state =
      create_shader<VORL_SHADER_GEOMETRY, &shader::draw_geometry, draw_create_geometry_shader, SPANPIPE_DEBUG_GS>;
  pipe.create_fs_state = create_shader<VORL_SHADER_FRAGMENT, &shader::draw_fragment, draw_fs_create, SPANPIPE_DEBUG_FS>;
  pipe.create_compute_state = create_compute_shader;
  pipe.bind_vs_state = bind_shader<VORL_SHADER_VERTEX, &shader::draw_vertex, draw_bind_vertex_shader>;
  pipe.bind_gs_state = bind_shader<VORL_SHADER_GEOMETRY, &shader::draw_geometry, draw_bind_geometry_shader>;
  pipe.bind_fs_state = bind_shader<VORL_SHADER_FRAGMENT, &shader::draw_fragment, draw_fs_bind>;
  // The draw module takes no part in compute, so only the table changes.
  pipe.bind_compute_state = [](pipe_context* pipe, compute_handle handle) {
    spanpipe_context_of(pipe).stages[VORL_SHADER_COMPUTE].shader = driver_cast<shader>(handle);
  };
  pipe.delete_vs_state = delete_shader<VORL_SHADER_VERTEX>;
  pipe.delete_gs_state = delete_shader<VORL_SHADER_GEOMETRY>;
  pipe.delete_fs_state = delete_shader<VORL_SHADER_FRAGMENT>;
  pipe.delete_compute_state = delete_shader<VORL_SHADER_COMPUTE>;
}

}  // namespace brelind
