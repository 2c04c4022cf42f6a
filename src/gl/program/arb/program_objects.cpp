/*
 * Resolves program names to objects in the table that contexts share, and answers queries about
 * them. A name is looked up under the table's lock and its program is created on first use, with
 * its target and stage fixed from then on; name 0 leads to one of the two shared default programs.
 * The query function combines counts kept in the program with limits of the context. Most helpers
 * treat a target that is not the one they test for as the other kind, so targets are checked with
 * is_available_program_target first.
 */
#include "gl/program/arb/program_objects.h"

#include <mutex>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

gl_shader_stage stage_of_target(GLenum target) {
  switch (target) {
    case GL_VERTEX_PROGRAM_ARB: return VORL_SHADER_VERTEX;
    case GL_TESS_CONTROL_PROGRAM_NV: return VORL_SHADER_TESS_CTRL;
    case GL_TESS_EVALUATION_PROGRAM_NV: return VORL_SHADER_TESS_EVAL;
    case GL_GEOMETRY_PROGRAM_NV: return VORL_SHADER_GEOMETRY;
    case GL_COMPUTE_PROGRAM_NV: return VORL_SHADER_COMPUTE;
    // GL_FRAGMENT_PROGRAM_ARB arrives here along with every value not listed above.
    default: return VORL_SHADER_FRAGMENT;
  }
}

const stage_limits& limits_of(const gl_context& ctx, GLenum target) {
  return ctx.consts.stage[target == GL_VERTEX_PROGRAM_ARB ? VORL_SHADER_VERTEX : VORL_SHADER_FRAGMENT];
}

}  // namespace

bool is_available_program_target(const gl_context& ctx, GLenum target) {
  return (target == GL_VERTEX_PROGRAM_ARB && ctx.has(gl_extension::ARB_vertex_program)) ||
         (target == GL_FRAGMENT_PROGRAM_ARB && ctx.has(gl_extension::ARB_fragment_program));
}

// The program belongs to the shared state, so contexts that share objects also share the contents
// of their default programs. The pointer carries no reference of its own.
gl_program* default_program(gl_context& ctx, GLenum target) {
  return target == GL_VERTEX_PROGRAM_ARB ? ctx.shared->default_vertex_program.get()
                                         : ctx.shared->default_fragment_program.get();
}

// The pointer returned is borrowed: the table or the shared state holds the reference, and the
// caller must not release it.
gl_program* lookup_or_create_program(gl_context& ctx, GLuint name, GLenum target, const char* caller) {
  // A program made for any other target could never be bound, and glDeleteProgramsARB could not remove it.
  if (!is_available_program_target(ctx, target)) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
    return nullptr;
  }
  if (!name) return default_program(ctx, target);
  auto& table = ctx.shared->programs;
  // The lock is held from the lookup to the insertion. If it were dropped between them, two
  // contexts sharing the table could both miss the name and each create a program for it. The
  // _unlocked calls rely on this lock being held.
  std::lock_guard lock(table);
  if (gl_program* program = table.lookup_unlocked(name)) {
    if (program->target == target) return program;
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(target mismatch)", caller);
    return nullptr;
  }
  ref<gl_program> created = make_ref<gl_program>(stage_of_target(target), name, true);
  created->target = GLenum16(target);
  // The raw pointer is taken before the move, since `created` is empty once the table has the
  // reference.
  gl_program* const program = created.get();
  table.insert_unlocked(name, std::move(created));
  return program;
}

void flag_program_constants(gl_context& ctx, GLenum target) {
  // Vertices already held must be drawn with the old constants, so the flush comes before the
  // constants are marked as changed.
  flush_vertices(ctx);
  ctx.new_driver_state |=
      DIRTY_CONSTANTS[target == GL_FRAGMENT_PROGRAM_ARB ? VORL_SHADER_FRAGMENT : VORL_SHADER_VERTEX];
}

// `value` stays empty until a case matches, which keeps an unknown name apart from a legitimate
// answer of 0. On an unknown name GL_INVALID_ENUM is recorded and `params` is left unwritten.
void get_program_iv(gl_context& ctx, const gl_program& program, GLenum target, GLenum pname, GLint* params) {
  const stage_limits& limits = limits_of(ctx, target);
  const assembly_program& arb = program.arb;
  const bool fragment = target == GL_FRAGMENT_PROGRAM_ARB;
  std::optional<GLint> value;
  switch (pname) {
    case GL_PROGRAM_LENGTH_ARB: value = GLint(arb.source.size()); break;
    case GL_PROGRAM_BINDING_ARB: value = GLint(program.name); break;
    case GL_PROGRAM_FORMAT_ARB: value = arb.format; break;
    // The native queries share the plain answers throughout: a program with 12 parsed instructions
    // reports 12 for both, whatever number the driver ends up with.
    case GL_PROGRAM_INSTRUCTIONS_ARB:
    case GL_PROGRAM_NATIVE_INSTRUCTIONS_ARB: value = GLint(arb.instructions.size()); break;
    case GL_MAX_PROGRAM_INSTRUCTIONS_ARB:
    case GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB: value = GLint(limits.max_instructions); break;
    case GL_PROGRAM_TEMPORARIES_ARB:
    case GL_PROGRAM_NATIVE_TEMPORARIES_ARB: value = GLint(arb.num_temporaries); break;
    case GL_MAX_PROGRAM_TEMPORARIES_ARB:
    case GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB: value = GLint(limits.max_temps); break;
    case GL_PROGRAM_PARAMETERS_ARB:
    case GL_PROGRAM_NATIVE_PARAMETERS_ARB: value = GLint(arb.num_parameters); break;
    case GL_MAX_PROGRAM_PARAMETERS_ARB:
    case GL_MAX_PROGRAM_NATIVE_PARAMETERS_ARB: value = GLint(limits.max_parameters); break;
    case GL_PROGRAM_ATTRIBS_ARB:
    case GL_PROGRAM_NATIVE_ATTRIBS_ARB: value = GLint(arb.num_attributes); break;
    case GL_MAX_PROGRAM_ATTRIBS_ARB:
    case GL_MAX_PROGRAM_NATIVE_ATTRIBS_ARB: value = GLint(limits.max_attribs); break;
    case GL_PROGRAM_ADDRESS_REGISTERS_ARB:
    case GL_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB: value = GLint(arb.num_address_regs); break;
    case GL_MAX_PROGRAM_ADDRESS_REGISTERS_ARB:
    case GL_MAX_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB: value = GLint(limits.max_address_regs); break;
    case GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB: value = GLint(limits.max_local_params); break;
    case GL_MAX_PROGRAM_ENV_PARAMETERS_ARB: value = GLint(limits.max_env_params); break;
    // Answers 0 for a program named 0 and 1 for any other, without comparing any counts with the
    // limits.
    case GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB: value = program.name != 0; break;
    default: break;
  }
  // The ALU and texture counts exist for fragment programs only. Asked of a vertex program, they
  // leave `value` empty and end in the error below.
  if (fragment && !value) switch (pname) {
      case GL_PROGRAM_ALU_INSTRUCTIONS_ARB:
      case GL_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: value = GLint(arb.num_alu_instructions); break;
      case GL_PROGRAM_TEX_INSTRUCTIONS_ARB:
      case GL_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB: value = GLint(arb.num_tex_instructions); break;
      case GL_PROGRAM_TEX_INDIRECTIONS_ARB:
      case GL_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB: value = GLint(arb.num_tex_indirections); break;
      case GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB:
      case GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: value = GLint(limits.max_alu_instructions); break;
      case GL_MAX_PROGRAM_TEX_INSTRUCTIONS_ARB:
      case GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB: value = GLint(limits.max_tex_instructions); break;
      case GL_MAX_PROGRAM_TEX_INDIRECTIONS_ARB:
      case GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB: value = GLint(limits.max_tex_indirections); break;
      default: break;
    }
  if (!value) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramivARB(pname)");
  *params = *value;
}

}  // namespace brelind
