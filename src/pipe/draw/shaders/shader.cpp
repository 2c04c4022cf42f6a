/*
 * Turns a shader template into what the draw module can run, and answers questions about its
 * inputs and outputs. The constructor chooses between NIR for the compiler and tokens for the
 * interpreter, where some tokens are also compiled directly. Either way the code is scanned into
 * `info`, from which the slots of special outputs are found and later stages are linked to their
 * producers. For interpretation, shaders of one stage share a machine held by the draw module,
 * which is bound again when the tokens differ.
 */
#include <utility>

#include "pipe/draw/shaders/shader.h"

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/to_nir/tgsi_to_nir.h"
#include "pipe/brelvm/tgsi/translate.h"
#include "pipe/draw/module_state.h"

namespace brelind {
namespace {

void load_for_compiler(draw_shader& shader, pipe_shader_state& state) {
  if (state.type == PIPE_SHADER_IR_NIR)
    shader.nir = std::move(state.ir);
  else
    shader.nir.reset(tgsi_to_nir(state.tokens, shader.draw.pipe.screen, false));
  // A failed translation leaves `nir` null and ends here, before anything dereferences it.
  if (!shader.nir) return;
  if (!shader.nir->options->lower_uniforms_to_ubo) nir_lower_uniforms_to_ubo(shader.nir.get(), false, false);
  // The scan comes after the lowering so that it describes the code as it will be compiled.
  nir_scan_shader_info(shader.nir.get(), &shader.info, true);
}

// NIR is handed over to the translation, whereas tokens are copied because they stay the caller's.
void load_for_interpreter(draw_shader& shader, pipe_shader_state& state) {
  shader.tokens = state.type == PIPE_SHADER_IR_NIR ? nir_to_tgsi(state.ir.release(), shader.draw.pipe.screen)
                                                   : tgsi_tokens_duplicate(state.tokens);
  // Tokens that cannot be scanned are dropped, so that an empty list stands for either failure.
  if (!shader.tokens.empty() && !tgsi_scan_tokens(shader.tokens.data(), &shader.info)) shader.tokens.clear();
}

// Shaders of the vertex pipeline given as tokens are compiled as they stand, if every instruction has a translation.
bool compiles_as_tokens(const pipe_shader_state& state) {
  if (state.type != PIPE_SHADER_IR_TGSI) return false;
  switch (tgsi_tokens_processor(state.tokens)) {
    case VORL_SHADER_VERTEX:
    case VORL_SHADER_TESS_CTRL:
    case VORL_SHADER_TESS_EVAL:
    case VORL_SHADER_GEOMETRY: return tgsi_llvm_soa_supports(state.tokens);
    default: return false;
  }
}

}  // namespace

draw_shader::draw_shader(draw_module_state& draw, pipe_shader_state&& state)
    : draw(draw), stream_output(state.stream_output) {
  // The translation to NIR does not take geometry shaders.
  const bool geometry_tokens =
      state.type == PIPE_SHADER_IR_TGSI && tgsi_tokens_processor(state.tokens) == VORL_SHADER_GEOMETRY;
  // Supported tokens of these stages are kept and marked for compiling. Other geometry tokens go
  // to the interpreter even with generated code available, and what remains goes through NIR.
  // Without generated code, everything becomes tokens.
  if (draw.jit && compiles_as_tokens(state)) {
    load_for_interpreter(*this, state);
    compiles_tokens = !tokens.empty();
  } else {
    (draw.jit && !geometry_tokens ? load_for_compiler : load_for_interpreter)(*this, state);
  }
  find_slots();
}

draw_shader::draw_shader(draw_module_state& draw, const nir_shader& scanned) : draw(draw) {
  nir_scan_shader_info(&scanned, &info, true);
  if (scanned.info.stage == VORL_SHADER_MESH) output_prim = scanned.info.mesh.primitive_type;
  find_slots();
}

// Must follow the scan, since find_output reads `info`. Missing outputs are -1; a missing clip
// vertex falls back to the position, which may itself be -1.
void draw_shader::find_slots() {
  slots = {.position = find_output({TGSI_SEMANTIC_POSITION}),
           .clip_vertex = find_output({TGSI_SEMANTIC_CLIPVERTEX}),
           .viewport_index = find_output({TGSI_SEMANTIC_VIEWPORT_INDEX}),
           .edgeflag = find_output({TGSI_SEMANTIC_EDGEFLAG}),
           .distances = {find_output({TGSI_SEMANTIC_CLIPDIST, 0}), find_output({TGSI_SEMANTIC_CLIPDIST, 1})}};
  if (slots.clip_vertex < 0) slots.clip_vertex = slots.position;
}

// Clearing the pointer makes the next bind_interpreter bind afresh instead of taking an equal
// address for the same shader.
draw_shader::~draw_shader() {
  // Other tokens may come to lie at the same address.
  for (draw_interpreter& interpreter : draw.interpreters)
    if (interpreter.machine && interpreter.machine->tokens == tokens.data()) interpreter.machine->tokens = nullptr;
}

int draw_shader::find_output(tgsi_semantic_slot semantic) const {
  for (unsigned slot = 0; slot < info.output_count; ++slot)
    if (info.output_semantic[slot] == semantic.name && info.output_semantic_index[slot] == semantic.index) return slot;
  return -1;
}

// Matching goes by semantic name and index, not by position: if input 0 is generic 3 and the
// producer writes that to slot 5, the entry is 5. An input without a match gets -1.
draw_shader::input_map draw_shader::link_to(const draw_shader& producer) const {
  input_map sources;
  for (unsigned input = 0; input < info.input_count; ++input)
    sources[input] = producer.find_output({info.input_semantic[input], info.input_semantic_index[input]});
  return sources;
}

tgsi_interpreter_state& draw_shader::bind_interpreter() const {
  auto& [machine, sampler, image, buffer] = draw.interpreters[info.processor];
  if (!machine) machine = tgsi_exec_create(info.processor);
  if (machine->tokens != tokens.data()) tgsi_exec_bind(machine.get(), tokens.data(), sampler, image, buffer);
  // Set at each call, outside the check above, because constants can change while the tokens stay
  // the same.
  machine->constant_buffers = draw.constants[info.processor];
  return *machine;
}

}  // namespace brelind
