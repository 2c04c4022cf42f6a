// The environment parameters of the context and the local parameters of each program, as ARB vertex and fragment
// programs read them. The setters mark the constants before they check anything.

#include <algorithm>

#include "compiler/program/gl_program.h"
#include "gl/glapi/commands.h"
#include "gl/program/arb/program_objects.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Stores and returns four-component parameters for assembly programs: the env ones in the context,
// one array per target, and the local ones in a vector owned by the program. The gl entry points
// turn their arguments into program_vec4 values and hand them to shared helpers, which pick the
// storage, check the index range and copy. env_params takes whatever is not the fragment target
// for the vertex one, so is_available_program_target has to pass first. The local vector starts
// empty and gets its full size from the first setter or getter that reaches it. A failed range
// check leaves stored values and the caller's output alone.
std::span<program_vec4> env_params(gl_context& ctx, GLenum target) {
  const gl_shader_stage stage = target == GL_FRAGMENT_PROGRAM_ARB ? VORL_SHADER_FRAGMENT : VORL_SHADER_VERTEX;
  auto& params = stage == VORL_SHADER_FRAGMENT ? ctx.program.fragment_env_params : ctx.program.vertex_env_params;
  return std::span(params).first(std::min<size_t>(params.size(), ctx.consts.stage[stage].max_env_params));
}

// The smaller of the stage's limit and MAX_PROGRAM_LOCAL_PARAMS. The result becomes the size of
// the local vector, so a limit of 256 under a larger cap makes 0 to 255 the valid indices.
unsigned local_limit(const gl_context& ctx, const gl_program& program) {
  return std::min(ctx.consts.stage[program.stage()].max_local_params, MAX_PROGRAM_LOCAL_PARAMS);
}

// Reads four elements from the pointer, so the caller's array must hold at least that many.
// Doubles are narrowed to float here, and the double getters later widen the stored float without
// getting the lost digits back.
template <class T>
program_vec4 to_vec4(const T* v) {
  return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

// Writes one element of T per component, so `out` needs room for four; the copy converts float to
// double where T is GLdouble.
template <class T>
void write_vec4(const program_vec4& value, T* out) {
  std::copy(value.begin(), value.end(), out);
}

// `first` and `count` are checked without overflow.
bool fits(size_t first, size_t count, size_t size) { return first <= size && count <= size - first; }

void set_env_params(gl_context& ctx, GLenum target, GLuint index, std::span<const program_vec4> values,
                    const char* caller) {
  flag_program_constants(ctx, target);
  if (!is_available_program_target(ctx, target)) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
  const std::span<program_vec4> params = env_params(ctx, target);
  // The whole span is tested before anything is written, so a range that runs over the end stores
  // nothing. With 96 entries, index 94 and 4 values give 4 <= 2 and fail, while index 92 gives 4
  // <= 4 and passes. An index above 96 fails on the first comparison, before the subtraction could
  // wrap.
  if (!fits(index, values.size(), params.size())) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(index)", caller);
  std::ranges::copy(values, params.begin() + index);
}

// The local parameters of the program, made on first use; null after recording an error.
std::vector<program_vec4>* local_params(gl_context& ctx, gl_program& program, size_t first, size_t count,
                                        const char* caller) {
  std::vector<program_vec4>& params = program.arb.local_params;
  // The callers pass a count of at least one, so an empty vector fails this test too; that is how
  // first use is told apart from a bad index.
  if (!fits(first, count, params.size())) {
    // A vector with entries already has its final size, so growing it cannot help and the index is
    // wrong.
    if (!params.empty()) {
      gl_record_error(ctx, GL_INVALID_VALUE, "%s(index)", caller);
      return nullptr;
    }
    // The vector keeps this size even if the check below fails, and a later bad index then ends in
    // the branch above. The new entries are value-initialised, which is what a getter returns for
    // a parameter that was not set before.
    params.resize(local_limit(ctx, program));
    if (!fits(first, count, params.size())) {
      gl_record_error(ctx, GL_INVALID_VALUE, "%s(index)", caller);
      return nullptr;
    }
  }
  return &params;
}

// Returns null for an unavailable target with the error already recorded, so callers just return.
// After that check, a target other than the vertex one can be taken as the fragment one.
gl_program* current_program(gl_context& ctx, GLenum target, const char* caller) {
  if (!is_available_program_target(ctx, target)) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
    return nullptr;
  }
  return target == GL_VERTEX_PROGRAM_ARB ? ctx.program.current_vertex_program.get()
                                         : ctx.program.current_fragment_program.get();
}

// Compares object addresses, not names, against both current programs, so one test serves either
// target.
bool is_bound(const gl_context& ctx, const gl_program& program) {
  return ctx.program.current_vertex_program == &program || ctx.program.current_fragment_program == &program;
}

void store_local_params(gl_context& ctx, gl_program& program, GLuint index, std::span<const program_vec4> values,
                        const char* caller) {
  // A null result means local_params has already recorded the error, so nothing is reported here.
  if (std::vector<program_vec4>* params = local_params(ctx, program, index, values.size(), caller))
    std::ranges::copy(values, params->begin() + index);
}

// The ARB forms work on the current program, the named ones on any; only a bound one has constants to mark.
void set_current_local_params(GLenum target, GLuint index, std::span<const program_vec4> values, const char* caller) {
  gl_context& ctx = current_context();
  gl_program* program = current_program(ctx, target, caller);
  if (!program) return;
  // Marking comes after the program is found but before the range check: a bad target marks
  // nothing here, while a bad index still marks the constants.
  flag_program_constants(ctx, target);
  store_local_params(ctx, *program, index, values, caller);
}

void set_named_local_params(GLuint name, GLenum target, GLuint index, std::span<const program_vec4> values,
                            const char* caller) {
  gl_context& ctx = current_context();
  gl_program* program = lookup_or_create_program(ctx, name, target, caller);
  if (!program) return;
  if (is_bound(ctx, *program)) flag_program_constants(ctx, target);
  store_local_params(ctx, *program, index, values, caller);
}

// The range check is shared with the setters, so a read can size the vector of a program whose
// local parameters were not touched before. That is why the program is taken as non-const. On
// failure `params` is left as it was.
template <class T>
void get_local_param(gl_context& ctx, gl_program* program, GLuint index, T* params, const char* caller) {
  if (!program) return;
  if (const std::vector<program_vec4>* locals = local_params(ctx, *program, index, 1, caller))
    write_vec4((*locals)[index], params);
}

template <class T>
void get_env_param(GLenum target, GLuint index, T* params, const char* caller) {
  gl_context& ctx = current_context();
  if (!is_available_program_target(ctx, target)) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
  const std::span<program_vec4> env = env_params(ctx, target);
  // One entry is read, so a plain comparison is enough and no sum can overflow.
  if (index >= env.size()) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(index)", caller);
  write_vec4(env[index], params);
}

// A count that is not positive ends the call, after the constants are marked.
bool check_count(gl_context& ctx, GLsizei count, const char* caller) {
  if (count >= 1) return true;
  gl_record_error(ctx, GL_INVALID_VALUE, "%s(count)", caller);
  return false;
}

// No copy is made: the span views the caller's floats, four to an element, so program_vec4 must
// have the size and layout of four consecutive floats. A count of 3 covers 12 floats. The count
// must have passed check_count, since -1 converted to size_t would give an enormous span.
std::span<const program_vec4> vec4s(const GLfloat* values, GLsizei count) {
  return {reinterpret_cast<const program_vec4*>(values), size_t(count)};
}

}  // namespace

void glProgramEnvParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
  const program_vec4 value{x, y, z, w};
  // The span points at the local value, which lives until the call returns; set_env_params copies
  // it before then.
  set_env_params(current_context(), target, index, {&value, 1}, "glProgramEnvParameter");
}

void glProgramEnvParameter4fvARB(GLenum target, GLuint index, const GLfloat* params) {
  const program_vec4 value = to_vec4(params);
  set_env_params(current_context(), target, index, {&value, 1}, "glProgramEnvParameter4fv");
}

void glProgramEnvParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w) {
  // The casts are required, because brace initialisation does not allow a double variable to
  // narrow to float implicitly.
  const program_vec4 value{float(x), float(y), float(z), float(w)};
  set_env_params(current_context(), target, index, {&value, 1}, "glProgramEnvParameter");
}

void glProgramEnvParameter4dvARB(GLenum target, GLuint index, const GLdouble* params) {
  const program_vec4 value = to_vec4(params);
  set_env_params(current_context(), target, index, {&value, 1}, "glProgramEnvParameter");
}

void glProgramEnvParameters4fvEXT(GLenum target, GLuint index, GLsizei count, const GLfloat* params) {
  gl_context& ctx = current_context();
  flag_program_constants(ctx, target);
  constexpr const char* caller = "glProgramEnvParameters4fv";
  // The count is tested before the target, so a call with count 0 and a bad target records
  // GL_INVALID_VALUE first and does not reach the target check.
  if (!check_count(ctx, count, caller)) return;
  if (!is_available_program_target(ctx, target)) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
  const std::span<program_vec4> env = env_params(ctx, target);
  if (!fits(index, size_t(count), env.size()))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glProgramEnvParameters4fv(index + count)");
  std::ranges::copy(vec4s(params, count), env.begin() + index);
}

void glGetProgramEnvParameterfvARB(GLenum target, GLuint index, GLfloat* params) {
  get_env_param(target, index, params, "glGetProgramEnvParameterfv");
}

void glGetProgramEnvParameterdvARB(GLenum target, GLuint index, GLdouble* params) {
  get_env_param(target, index, params, "glGetProgramEnvParameterdv");
}

void glProgramLocalParameter4fARB(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
  const program_vec4 value{x, y, z, w};
  set_current_local_params(target, index, {&value, 1}, "glProgramLocalParameterARB");
}

void glProgramLocalParameter4fvARB(GLenum target, GLuint index, const GLfloat* params) {
  const program_vec4 value = to_vec4(params);
  set_current_local_params(target, index, {&value, 1}, "glProgramLocalParameterARB");
}

void glProgramLocalParameter4dARB(GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w) {
  const program_vec4 value{float(x), float(y), float(z), float(w)};
  set_current_local_params(target, index, {&value, 1}, "glProgramLocalParameterARB");
}

void glProgramLocalParameter4dvARB(GLenum target, GLuint index, const GLdouble* params) {
  const program_vec4 value = to_vec4(params);
  set_current_local_params(target, index, {&value, 1}, "glProgramLocalParameterARB");
}

void glNamedProgramLocalParameter4fEXT(GLuint program, GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z,
                                       GLfloat w) {
  const program_vec4 value{x, y, z, w};
  set_named_local_params(program, target, index, {&value, 1}, "glNamedProgramLocalParameter4fEXT");
}

void glNamedProgramLocalParameter4fvEXT(GLuint program, GLenum target, GLuint index, const GLfloat* params) {
  const program_vec4 value = to_vec4(params);
  set_named_local_params(program, target, index, {&value, 1}, "glNamedProgramLocalParameter4fEXT");
}

void glNamedProgramLocalParameter4dEXT(GLuint program, GLenum target, GLuint index, GLdouble x, GLdouble y, GLdouble z,
                                       GLdouble w) {
  const program_vec4 value{float(x), float(y), float(z), float(w)};
  set_named_local_params(program, target, index, {&value, 1}, "glNamedProgramLocalParameter4fEXT");
}

void glNamedProgramLocalParameter4dvEXT(GLuint program, GLenum target, GLuint index, const GLdouble* params) {
  const program_vec4 value = to_vec4(params);
  set_named_local_params(program, target, index, {&value, 1}, "glNamedProgramLocalParameter4fEXT");
}

void glProgramLocalParameters4fvEXT(GLenum target, GLuint index, GLsizei count, const GLfloat* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glProgramLocalParameters4fv";
  gl_program* program = current_program(ctx, target, caller);
  if (!program) return;
  flag_program_constants(ctx, target);
  // The && of steps matters: vec4s converts the count to size_t, so it may run only once
  // check_count has accepted it.
  if (check_count(ctx, count, caller)) store_local_params(ctx, *program, index, vec4s(params, count), caller);
}

void glNamedProgramLocalParameters4fvEXT(GLuint name, GLenum target, GLuint index, GLsizei count,
                                         const GLfloat* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glNamedProgramLocalParameters4fvEXT";
  gl_program* program = lookup_or_create_program(ctx, name, target, caller);
  if (!program) return;
  flag_program_constants(ctx, target);
  if (check_count(ctx, count, caller)) store_local_params(ctx, *program, index, vec4s(params, count), caller);
}

void glGetProgramLocalParameterfvARB(GLenum target, GLuint index, GLfloat* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetProgramLocalParameterfvARB";
  get_local_param(ctx, current_program(ctx, target, caller), index, params, caller);
}

void glGetProgramLocalParameterdvARB(GLenum target, GLuint index, GLdouble* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetProgramLocalParameterdvARB";
  get_local_param(ctx, current_program(ctx, target, caller), index, params, caller);
}

void glGetNamedProgramLocalParameterfvEXT(GLuint program, GLenum target, GLuint index, GLfloat* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetNamedProgramLocalParameterfvEXT";
  // Goes through the same lookup as the named setters, so the program need not be current; a null
  // result is passed on and get_local_param returns without touching `params`.
  get_local_param(ctx, lookup_or_create_program(ctx, program, target, caller), index, params, caller);
}

void glGetNamedProgramLocalParameterdvEXT(GLuint program, GLenum target, GLuint index, GLdouble* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetNamedProgramLocalParameterdvEXT";
  get_local_param(ctx, lookup_or_create_program(ctx, program, target, caller), index, params, caller);
}

}  // namespace brelind
