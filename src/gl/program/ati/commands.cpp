// The entry points of GL_ATI_fragment_shader. A shader is recorded between Begin and End, with the extension's
// structural rules checked as it goes; End makes the fragment program that the state tracker draws with.

#include <algorithm>
#include <mutex>

#include "gl/glapi/commands.h"
#include "gl/program/ati/translate.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/program.h"

namespace brelind {
namespace {

// Turns a stream of GL calls into a recorded fragment shader and then into a program that can be
// drawn with. glBeginFragmentShaderATI empties the bound shader and sets ati_compiling; routing
// calls then go through setup_instruction and arithmetic calls through record_arith_op. Both check
// a call completely before storing it, so a refused call leaves the recording as it was, and both
// move the stage forward from setup to arithmetic of pass one and then pass two.
// glEndFragmentShaderATI closes the recording and translates it. Names and shader objects live in
// a table shared between contexts, while the binding belongs to one context.
constexpr unsigned MAX_ATI_TEXTURE_UNITS = 8;

bool is_register(GLenum value) { return value >= GL_REG_0_ATI && value < GL_REG_0_ATI + ATI_REGISTERS; }
bool is_constant(GLenum value) { return value >= GL_CON_0_ATI && value < GL_CON_0_ATI + ATI_NUM_CONSTANTS; }
// The STQ swizzles have odd enum values (0x8977 and 0x8979) and the STR ones even values (0x8976
// and 0x8978), so the low bit tells which coordinate comes third.
bool is_stq_swizzle(GLenum swizzle) { return swizzle & 1; }

// Relies on the order setup 1, arithmetic 1, setup 2, arithmetic 2: stages 0 and 1 give pass 0,
// stages 2 and 3 give pass 1. The stage comparisons in this file need the same order.
unsigned pass_of(ati_compile_stage stage) { return unsigned(stage) / 2; }

// Queued vertices belong to the old program, so they are flushed before the state is marked. Bind,
// delete and begin call this before they touch the binding or the shader for that reason.
void program_changed(gl_context& ctx) {
  flush_vertices(ctx);
  ctx.new_state |= STATE_PROGRAM;
}

// Unbinding installs the shared default shader rather than null, so the pointer is dereferenced
// without a check.
ati_fragment_shader& current_shader(gl_context& ctx) { return *ctx.program.current_ati_shader; }

// Empties the shader for a new definition.
void reset_shader(ati_fragment_shader& shader) {
  shader.program = nullptr;
  shader.instructions = {};
  shader.setup = {};
  shader.local_constants_defined = 0;
  shader.num_arith_instructions = {};
  shader.registers_assigned = {};
  shader.num_passes = 0;
  shader.stage = ati_compile_stage::setup_pass1;
  // Pretending that a colour operation came last lets a shader open with an alpha operation:
  // record_arith_op then picks slot max(0, 1) = 1.
  shader.last_op_type = ATI_COLOR_OP;
  shader.interpolator_in_first_pass = false;
  shader.valid = false;
  shader.swizzle_kinds = 0;
}

// Records the routing of one register for both setup entry points. The new stage is kept in a
// local and stored only after the last check, because an erroneous call must not open the second
// pass.
void setup_instruction(GLenum dst, GLenum source, GLenum swizzle, ati_setup_op opcode, const char* entry,
                       const char* source_name) {
  gl_context& ctx = current_context();
  if (!ctx.program.ati_compiling) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(outsideShader)", entry);
  ati_fragment_shader& shader = current_shader(ctx);
  // The message names these as the extension's first entry points did.
  const char* pass_message = opcode == ati_setup_op::pass_texcoord ? "glPassTexCoord(pass)" : "glSampleMapATI(pass)";

  ati_compile_stage stage = shader.stage;
  // Routing after first-pass arithmetic opens the second pass. After second-pass arithmetic there
  // is no further pass to open, so the call is refused.
  if (stage == ati_compile_stage::arith_pass1) stage = ati_compile_stage::setup_pass2;
  if (stage == ati_compile_stage::arith_pass2) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", pass_message);
  const unsigned pass = pass_of(stage);

  // The register is checked against its range before it is used as a bit of the mask.
  const unsigned reg = dst - GL_REG_0_ATI;
  // The register number doubles as the texture unit that a sample reads, hence the second limit by
  // max_texture_units.
  if (dst < GL_REG_0_ATI || reg >= ATI_REGISTERS || reg >= ctx.consts.max_texture_units)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(dst)", entry);
  // A register is routed at most once in a pass. Each pass has its own mask, so pass two may route
  // the same register again.
  if (shader.registers_assigned[pass] & (1u << reg))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", pass_message);

  if (is_register(source)) {
    // Registers have no earlier results to route until a first pass has been recorded.
    if (stage == ati_compile_stage::setup_pass1)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(%s)", entry, source_name);
    if (swizzle < GL_SWIZZLE_STR_ATI) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(swizzle)", entry);
    if (is_stq_swizzle(swizzle)) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(swizzle)", entry);
  } else if (source >= GL_TEXTURE0 &&
             source - GL_TEXTURE0 < std::min(MAX_ATI_TEXTURE_UNITS, ctx.consts.max_texture_units)) {
    if (swizzle < GL_SWIZZLE_STR_ATI) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(swizzle)", entry);
    const unsigned unit = source - GL_TEXTURE0, shift = ATI_SWIZZLE_KIND_BITS * unit;
    const uint32_t kind = is_stq_swizzle(swizzle) ? ATI_SWIZZLE_STQ : ATI_SWIZZLE_STR;
    // Zero means that the unit has not been used yet. The kinds are cleared only by reset_shader,
    // so a unit first read as STR must stay STR in both passes; the plain and the divided form of
    // one kind can be mixed.
    const uint32_t recorded = shader.swizzle_kinds >> shift & 3;
    if (recorded && recorded != kind) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(swizzle)", entry);
    shader.swizzle_kinds |= kind << shift;
  } else {
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(%s)", entry, source_name);
  }

  // Closes a first pass that ended on a lone colour operation, so that an alpha operation in the
  // second pass is not taken as its partner.
  if (shader.stage == ati_compile_stage::arith_pass1 && shader.last_op_type == ATI_COLOR_OP)
    shader.last_op_type = ATI_ALPHA_OP;
  shader.stage = stage;
  shader.registers_assigned[pass] |= uint8_t(1u << reg);
  shader.setup[pass][reg] = {.opcode = opcode, .source = GLenum16(source), .swizzle = GLenum16(swizzle)};
}

// Accepts one scale or none. A combination such as 2X with 4X matches no case and is refused; the
// caller removes the saturate bit first.
bool is_scale(GLbitfield modifier) {
  switch (modifier) {
    case GL_NONE:
    case GL_2X_BIT_ATI:
    case GL_4X_BIT_ATI:
    case GL_8X_BIT_ATI:
    case GL_HALF_BIT_ATI:
    case GL_QUARTER_BIT_ATI:
    case GL_EIGHTH_BIT_ATI: return true;
    default: return false;
  }
}

// Zero is not among the operations, which lets the translator read opcode 0 as an empty half.
bool is_operation(GLenum op) {
  switch (op) {
    case GL_MOV_ATI:
    case GL_ADD_ATI:
    case GL_MUL_ATI:
    case GL_SUB_ATI:
    case GL_DOT3_ATI:
    case GL_DOT4_ATI:
    case GL_MAD_ATI:
    case GL_LERP_ATI:
    case GL_CND_ATI:
    case GL_CND0_ATI:
    case GL_DOT2_ADD_ATI: return true;
    default: return false;
  }
}

// False after recording an error.
bool check_argument(gl_context& ctx, ati_op_type type, GLenum argument, GLenum replicate) {
  if (argument == GL_ZERO || argument == GL_ONE || argument == GL_PRIMARY_COLOR_ARB || is_register(argument) ||
      is_constant(argument))
    return true;
  if (argument == GL_SECONDARY_INTERPOLATOR_ATI) {
    if (type == ATI_COLOR_OP && replicate == GL_ALPHA) {
      gl_record_error(ctx, GL_INVALID_OPERATION, "CFragmentOpATI(sec_interp)");
      return false;
    }
    // The secondary interpolator supplies no alpha. An alpha operation without a replicate would
    // read that channel, so GL_NONE is refused here although a colour operation may use it.
    if (type == ATI_ALPHA_OP && (replicate == GL_NONE || replicate == GL_ALPHA)) {
      gl_record_error(ctx, GL_INVALID_OPERATION, "AFragmentOpATI(sec_interp)");
      return false;
    }
    return true;
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "C/AFragmentOpATI(arg)");
  return false;
}

// Records one half of an arithmetic instruction: slot n holds a colour half and an alpha half that
// belong together. Everything up to the interpolator flag only reads the shader, so an early
// return leaves the counts, the stage and the slot untouched.
void record_arith_op(ati_op_type type, unsigned num_args, GLenum op, GLenum dst, GLbitfield dst_mask,
                     GLbitfield dst_mod, std::array<ati_argument, ATI_MAX_ARGUMENTS> args) {
  gl_context& ctx = current_context();
  if (!ctx.program.ati_compiling) return gl_record_error(ctx, GL_INVALID_OPERATION, "C/AFragmentOpATI(outsideShader)");
  ati_fragment_shader& shader = current_shader(ctx);

  const bool first_pass = shader.stage <= ati_compile_stage::arith_pass1;
  ati_compile_stage stage = shader.stage;
  if (stage == ati_compile_stage::setup_pass1) stage = ati_compile_stage::arith_pass1;
  if (stage == ati_compile_stage::setup_pass2) stage = ati_compile_stage::arith_pass2;
  const unsigned pass = pass_of(stage);
  const unsigned count = shader.num_arith_instructions[pass];
  // An alpha operation joins the slot of the colour operation before it.
  unsigned slot;
  // Colour, alpha, alpha gives slots 1, 1 and 2, since the second alpha finds no open colour
  // operation. Joining adds no slot, so it is allowed even when the pass is full.
  if (type == ATI_ALPHA_OP && shader.last_op_type == ATI_COLOR_OP) {
    slot = std::max(count, 1u);
  } else {
    if (count >= ATI_INSTRUCTIONS_PER_PASS)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "C/AFragmentOpATI(instrCount)");
    slot = count + 1;
  }

  if (!is_register(dst)) return gl_record_error(ctx, GL_INVALID_ENUM, "C/AFragmentOpATI(dst)");
  // Saturation can go with any scale, so it is taken out before the scale is matched.
  const GLbitfield scale = dst_mod & ~GL_SATURATE_BIT_ATI;
  if (!is_scale(scale)) return gl_record_error(ctx, GL_INVALID_ENUM, "C/AFragmentOpATI(dstMod)%x", scale);
  if (!is_operation(op)) return gl_record_error(ctx, GL_INVALID_ENUM, "C/AFragmentOpATI(op)");

  ati_arith_instruction& instr = shader.instructions[pass][slot - 1];
  if (type == ATI_ALPHA_OP) {
    const GLenum color_op = instr.halves[ATI_COLOR_OP].opcode;
    const bool is_dot = op == GL_DOT2_ADD_ATI || op == GL_DOT3_ATI || op == GL_DOT4_ATI;
    // A dot product in the alpha half needs the same dot product in the colour half. DOT4 already
    // takes up the alpha half, so no other operation may be paired with it. In a slot without a
    // colour half color_op is 0, which refuses dot products and admits the rest.
    if ((is_dot && color_op != op) || (!is_dot && color_op == GL_DOT4_ATI))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "AFragmentOpATI(op)");
  }
  // DOT4 reads the fourth channel of its first two arguments even as a colour operation, and the
  // secondary interpolator cannot supply it.
  if (type == ATI_COLOR_OP && op == GL_DOT4_ATI)
    for (unsigned i = 0; i < 2; ++i)
      if (args[i].source == GL_SECONDARY_INTERPOLATOR_ATI &&
          (args[i].replicate == GL_NONE || args[i].replicate == GL_ALPHA))
        return gl_record_error(ctx, GL_INVALID_OPERATION, "C/AFragmentOpATI(sec_interpDOT4)");

  // A zero second or third argument is absent.
  const auto present = [&](unsigned i) { return i == 0 || (i < num_args && args[i].source != 0); };
  for (unsigned i = 0; i < num_args; ++i)
    if (present(i) && !check_argument(ctx, type, args[i].source, args[i].replicate)) return;
  // At most two different constants may be read by one operation. Constants 0, 1 and 0 pass; 0, 1
  // and 2 do not.
  if (num_args == 3 && is_constant(args[0].source) && is_constant(args[1].source) && is_constant(args[2].source) &&
      args[0].source != args[1].source && args[0].source != args[2].source && args[1].source != args[2].source)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "C/AFragmentOpATI(3Consts)");

  // Whether this is an error depends on a second pass that may still follow, so it is only noted
  // here and judged in glEndFragmentShaderATI.
  if (first_pass)
    for (unsigned i = 0; i < num_args; ++i)
      if (present(i) && (args[i].source == GL_PRIMARY_COLOR_ARB || args[i].source == GL_SECONDARY_INTERPOLATOR_ATI))
        shader.interpolator_in_first_pass = true;

  // For an alpha half that joins its colour half, slot equals the old count and the count stays
  // the same.
  shader.num_arith_instructions[pass] = uint8_t(slot);
  shader.last_op_type = type;
  shader.stage = stage;
  ati_arith_half& half = instr.halves[type];
  half = {.opcode = GLenum16(op), .num_args = uint8_t(num_args)};
  for (unsigned i = 0; i < num_args; ++i)
    if (present(i)) half.args[i] = args[i];
  constexpr GLbitfield RGB = GL_RED_BIT_ATI | GL_GREEN_BIT_ATI | GL_BLUE_BIT_ATI;
  constexpr GLbitfield ALPHA = 1u << 3;
  // Mask bits 0 to 3 stand for red, green, blue and alpha, as the translator tests them. A colour
  // mask of 0 means all three colour channels, giving 7; an alpha operation writes 8 whatever mask
  // was passed.
  half.dst = {
      .reg = GLenum16(dst), .modifier = dst_mod, .mask = type == ATI_ALPHA_OP ? ALPHA : (dst_mask ? dst_mask : RGB)};
}

ati_argument arg(GLuint source, GLuint replicate, GLuint modifier) {
  return {GLenum16(source), GLenum16(replicate), modifier};
}

}  // namespace

GLuint glGenFragmentShadersATI(GLuint range) {
  gl_context& ctx = current_context();
  if (range == 0) {
    gl_record_error(ctx, GL_INVALID_VALUE, "glGenFragmentShadersATI(range)");
    return 0;
  }
  if (ctx.program.ati_compiling) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "glGenFragmentShadersATI(insideShader)");
    return 0;
  }
  auto& table = ctx.shared->ati_shaders;
  // The search and the reservation happen under one lock, or another context could be given the
  // same block.
  std::lock_guard lock(table);
  const GLuint first = table.find_free_key_block(range);
  if (!first) {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glGenFragmentShadersATI");
    return 0;
  }
  // Only names are reserved; the shader objects are made by glBindFragmentShaderATI.
  for (GLuint i = 0; i < range; ++i) table.reserve_unlocked(first + i);
  return first;
}

void glBindFragmentShaderATI(GLuint id) {
  gl_context& ctx = current_context();
  if (ctx.program.ati_compiling)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindFragmentShaderATI(insideShader)");
  program_changed(ctx);
  ref<ati_fragment_shader>& current = ctx.program.current_ati_shader;
  if (current->name == id) return;
  if (!id) {
    current = ctx.shared->default_ati_shader;
    return;
  }
  // The new shader exists before the old binding goes, so that a failed allocation changes nothing.
  auto& table = ctx.shared->ati_shaders;
  // Held from the lookup until the binding has taken its reference, so two contexts that bind the
  // same new name share one shader.
  std::lock_guard lock(table);
  ati_fragment_shader* shader = table.lookup_unlocked(id);
  if (!shader) {
    ref<ati_fragment_shader> created = make_ref<ati_fragment_shader>();
    created->name = id;
    // The raw pointer is taken before the move, which leaves created empty.
    shader = created.get();
    table.insert_unlocked(id, std::move(created));
  }
  current.reset(shader);
}

void glDeleteFragmentShaderATI(GLuint id) {
  gl_context& ctx = current_context();
  if (ctx.program.ati_compiling)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glDeleteFragmentShaderATI(insideShader)");
  if (!id) return;
  auto& table = ctx.shared->ati_shaders;
  ati_fragment_shader* shader = table.lookup(id);
  // Only this context's binding is replaced, by the default shader, before the name leaves the
  // table.
  if (shader && ctx.program.current_ati_shader == shader) {
    program_changed(ctx);
    ctx.program.current_ati_shader = ctx.shared->default_ati_shader;
  }
  const ref<ati_fragment_shader> deleted = table.take(id);  // a binding elsewhere keeps it alive
}

void glBeginFragmentShaderATI() {
  gl_context& ctx = current_context();
  if (ctx.program.ati_compiling)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glBeginFragmentShaderATI(insideShader)");
  program_changed(ctx);
  reset_shader(current_shader(ctx));
  ctx.program.ati_compiling = true;
}

void glEndFragmentShaderATI() {
  gl_context& ctx = current_context();
  if (!ctx.program.ati_compiling)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndFragmentShaderATI(outsideShader)");
  ati_fragment_shader& shader = current_shader(ctx);
  // Any routing after first-pass arithmetic counts as a second pass, even if no arithmetic
  // followed it.
  const bool two_passes = shader.stage > ati_compile_stage::arith_pass1;
  if (shader.interpolator_in_first_pass && two_passes)
    gl_record_error(ctx, GL_INVALID_OPERATION, "glEndFragmentShaderATI(interpinfirstpass)");
  if (shader.last_op_type == ATI_COLOR_OP) shader.last_op_type = ATI_ALPHA_OP;
  // The errors around this point do not return, so recording ends in any case and later calls are
  // not refused as being inside a shader.
  ctx.program.ati_compiling = false;
  shader.valid = true;
  if (shader.stage == ati_compile_stage::setup_pass1 || shader.stage == ati_compile_stage::setup_pass2)
    gl_record_error(ctx, GL_INVALID_OPERATION, "glEndFragmentShaderATI(noarithinst)");
  // Must be set before the translation below, which loops over this many passes.
  shader.num_passes = two_passes ? 2 : 1;
  shader.stage = ati_compile_stage::setup_pass1;

  ref<gl_program> program = make_ref<gl_program>(VORL_SHADER_FRAGMENT, shader.name, true);
  program->target = GL_FRAGMENT_SHADER_ATI;
  // Gives load_ati_constants its way back from the program to the constants defined in the shader.
  program->ati_fs = &shader;
  for (const ati_pass_setup& pass : shader.setup)
    for (unsigned reg = 0; reg < ATI_REGISTERS; ++reg)
      if (pass[reg].opcode == ati_setup_op::sample_map) {
        // The unit is the destination register, not the coordinate source. The 2D target is
        // provisional: ati_fragment_shader_lower_samplers sets the dimensions from the targets it
        // is given.
        program->samplers_used |= 1u << reg;
        program->textures_used[reg] = uint16_t(1u << TEXTURE_2D_INDEX);
        program->sampler_targets[reg] = TEXTURE_2D_INDEX;
      }
  // Comes before the translation because the translator sizes its uniform array by these entries.
  // Entry i holds constant i, which load_ati_constants relies on.
  for (unsigned i = 0; i < ATI_NUM_CONSTANTS; ++i)
    add_parameter(program->parameters, register_file::uniform, {}, 4, GL_FLOAT, nullptr, {}, true);
  program->nir.reset(ati_fragment_shader_to_nir(shader, *program, st_get_nir_options(*ctx.st, VORL_SHADER_FRAGMENT)));
  shader.program = program;
  if (!st_prepare_legacy_program(ctx, *program)) {
    shader.valid = false;
    gl_record_error(ctx, GL_INVALID_OPERATION, "glEndFragmentShaderATI(driver rejected shader)");
  }
  program_changed(ctx);
}

void glPassTexCoordATI(GLuint dst, GLuint coord, GLenum swizzle) {
  setup_instruction(dst, coord, swizzle, ati_setup_op::pass_texcoord, "glPassTexCoordATI", "coord");
}

// dst selects the texture and interp only the coordinates: GL_REG_2_ATI with GL_TEXTURE0_ARB
// samples unit 2 at the coordinates of unit 0.
void glSampleMapATI(GLuint dst, GLuint interp, GLenum swizzle) {
  setup_instruction(dst, interp, swizzle, ati_setup_op::sample_map, "glSampleMapATI", "interp");
}

void glColorFragmentOp1ATI(GLenum op, GLuint dst, GLuint dst_mask, GLuint dst_mod, GLuint arg1, GLuint arg1_rep,
                           GLuint arg1_mod) {
  // The arguments left out of the braces are value-initialised, and num_args keeps them from being
  // recorded.
  record_arith_op(ATI_COLOR_OP, 1, op, dst, dst_mask, dst_mod, {arg(arg1, arg1_rep, arg1_mod)});
}

void glColorFragmentOp2ATI(GLenum op, GLuint dst, GLuint dst_mask, GLuint dst_mod, GLuint arg1, GLuint arg1_rep,
                           GLuint arg1_mod, GLuint arg2, GLuint arg2_rep, GLuint arg2_mod) {
  record_arith_op(ATI_COLOR_OP, 2, op, dst, dst_mask, dst_mod,
                  {arg(arg1, arg1_rep, arg1_mod), arg(arg2, arg2_rep, arg2_mod)});
}

void glColorFragmentOp3ATI(GLenum op, GLuint dst, GLuint dst_mask, GLuint dst_mod, GLuint arg1, GLuint arg1_rep,
                           GLuint arg1_mod, GLuint arg2, GLuint arg2_rep, GLuint arg2_mod, GLuint arg3, GLuint arg3_rep,
                           GLuint arg3_mod) {
  record_arith_op(ATI_COLOR_OP, 3, op, dst, dst_mask, dst_mod,
                  {arg(arg1, arg1_rep, arg1_mod), arg(arg2, arg2_rep, arg2_mod), arg(arg3, arg3_rep, arg3_mod)});
}

void glAlphaFragmentOp1ATI(GLenum op, GLuint dst, GLuint dst_mod, GLuint arg1, GLuint arg1_rep, GLuint arg1_mod) {
  record_arith_op(ATI_ALPHA_OP, 1, op, dst, 0, dst_mod, {arg(arg1, arg1_rep, arg1_mod)});
}

void glAlphaFragmentOp2ATI(GLenum op, GLuint dst, GLuint dst_mod, GLuint arg1, GLuint arg1_rep, GLuint arg1_mod,
                           GLuint arg2, GLuint arg2_rep, GLuint arg2_mod) {
  record_arith_op(ATI_ALPHA_OP, 2, op, dst, 0, dst_mod, {arg(arg1, arg1_rep, arg1_mod), arg(arg2, arg2_rep, arg2_mod)});
}

void glAlphaFragmentOp3ATI(GLenum op, GLuint dst, GLuint dst_mod, GLuint arg1, GLuint arg1_rep, GLuint arg1_mod,
                           GLuint arg2, GLuint arg2_rep, GLuint arg2_mod, GLuint arg3, GLuint arg3_rep,
                           GLuint arg3_mod) {
  record_arith_op(ATI_ALPHA_OP, 3, op, dst, 0, dst_mod,
                  {arg(arg1, arg1_rep, arg1_mod), arg(arg2, arg2_rep, arg2_mod), arg(arg3, arg3_rep, arg3_mod)});
}

// Reads four floats from value. Between begin and end the constant becomes part of the shader and
// takes precedence over the context's constant of the same index; otherwise it sets the context's
// constant.
void glSetFragmentShaderConstantATI(GLuint dst, const GLfloat* value) {
  gl_context& ctx = current_context();
  const unsigned index = dst - GL_CON_0_ATI;
  if (dst < GL_CON_0_ATI || index >= ATI_NUM_CONSTANTS)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glSetFragmentShaderConstantATI(dst)");
  const program_vec4 constant{value[0], value[1], value[2], value[3]};
  if (ctx.program.ati_compiling) {
    ati_fragment_shader& shader = current_shader(ctx);
    shader.local_constants[index] = constant;
    shader.local_constants_defined |= 1u << index;
    return;
  }
  // Vertices already queued must still be drawn with the old value, so the flush comes before the
  // store.
  flush_vertices(ctx);
  ctx.new_driver_state |= DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT];
  ctx.program.ati_global_constants[index] = constant;
}

}  // namespace brelind
