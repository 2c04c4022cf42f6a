/*
 * Implements the GL matrix commands in two families: the classic ones act on the stack chosen by
 * glMatrixMode, while the EXT ones look theirs up from an enumerant on each call. Both end in the
 * same helpers, which edit a stack's top and set its dirty flag in ctx.new_state. A helper that
 * alters a top flushes vertices first, while the old matrix is still in place. update_matrix_state
 * then derives the clip planes and the modelview-projection product from the tops.
 * init_matrix_stacks has to run first, since it sets the depths, the flags and the current stack.
 */
#include "gl/records/state/matrix_stack.h"

#include <cstring>
#include <new>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/records/context/context.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

void init_stack(matrix_stack& stack, unsigned max_depth, uint32_t state_flag) {
  stack.top = {};
  stack.below.clear();
  stack.max_depth = max_depth;
  stack.state_flag = state_flag;
}

// All texture stacks share one flag and all program stacks another, so a set flag does not tell
// which stack of the group has changed.
void mark(gl_context& ctx, matrix_stack& stack) { ctx.new_state |= stack.state_flag; }

bool program_matrices_allowed(const gl_context& ctx) {
  return ctx.is_compat() && (ctx.has(gl_extension::ARB_vertex_program) || ctx.has(gl_extension::ARB_fragment_program));
}

// The stack of the active texture unit, or null after recording an error when there is none: units beyond the
// fixed-function ones may be active, and they have no stack.
matrix_stack* active_texture_stack(gl_context& ctx, const char* caller) {
  const unsigned unit = ctx.texture.current_unit;
  if (unit < ctx.matrices.texture.size()) return &ctx.matrices.texture[unit];
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(no texture matrix for unit %u)", caller, unit);
}

// The stack that the enumerant names, or null after recording an error.
matrix_stack* named_matrix_stack(gl_context& ctx, GLenum mode, const char* caller) {
  matrix_state& matrices = ctx.matrices;
  switch (mode) {
    case GL_MODELVIEW: return &matrices.modelview;
    case GL_PROJECTION: return &matrices.projection;
    case GL_TEXTURE: return active_texture_stack(ctx, caller);
  }
  // The subtraction is unsigned, so a mode below GL_MATRIX0_ARB wraps to a huge number and fails
  // the first comparison: one test covers both ends of the range. GL_MATRIX0_ARB + 3 gives m = 3.
  // Without a program extension the name ends as GL_INVALID_ENUM.
  if (const unsigned m = mode - GL_MATRIX0_ARB;
      m < matrices.program.size() && m < ctx.consts.max_program_matrices && program_matrices_allowed(ctx))
    return &matrices.program[m];
  // GL_TEXTURE0 + 2 selects the stack of unit 2 whichever unit is active, whereas GL_TEXTURE above
  // follows the active unit.
  if (const unsigned unit = mode - GL_TEXTURE0; unit < ctx.consts.max_texture_coord_units)
    return &matrices.texture[unit];
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
}

// A push leaves the value of the top as it was, so nothing is flushed or marked. A full stack and
// a failed allocation both record an error and add no entry.
void push_matrix(gl_context& ctx, matrix_stack& stack, GLenum mode, const char* caller) {
  if (stack.depth() >= stack.max_depth) {
    if (mode == GL_TEXTURE)
      return gl_record_error(ctx, GL_STACK_OVERFLOW, "%s(mode=GL_TEXTURE, unit=%u)", caller, ctx.texture.current_unit);
    return gl_record_error(ctx, GL_STACK_OVERFLOW, "%s(mode=%s)", caller, gl_enum_name(mode));
  }
  // The copy analyses the top, so that the pushed matrix and the new top need not be analysed twice.
  gl_matrix saved;
  matrix_copy(saved, stack.top);
  try {
    stack.below.push_back(saved);
  } catch (const std::bad_alloc&) {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  }
}

void pop_matrix(gl_context& ctx, matrix_stack& stack, GLenum mode, const char* caller) {
  if (stack.below.empty()) {
    if (mode == GL_TEXTURE)
      return gl_record_error(ctx, GL_STACK_UNDERFLOW, "%s(mode=GL_TEXTURE, unit=%u)", caller, ctx.texture.current_unit);
    return gl_record_error(ctx, GL_STACK_UNDERFLOW, "%s(mode=%s)", caller, gl_enum_name(mode));
  }
  // This refers into `below`, so the entry may be removed only after it has been compared and
  // copied.
  const gl_matrix& restored = stack.below.back();
  // Whole records are compared, analysis included, so a pop that brings back identical bytes costs
  // no flush and no state update. A difference in the analysis alone counts as a change, which
  // costs time but gives the same matrix.
  if (std::memcmp(&restored, &stack.top, sizeof(gl_matrix)) != 0) {
    flush_vertices(ctx);
    mark(ctx, stack);
    stack.top = restored;
  }
  stack.below.pop_back();
}

void load_matrix(gl_context& ctx, matrix_stack& stack, const float* values) {
  if (std::memcmp(values, stack.top.m.data(), sizeof(mat4f)) == 0) return;
  flush_vertices(ctx);
  matrix_load(stack.top, values);
  mark(ctx, stack);
}

bool is_exact_identity(const float* values) { return std::memcmp(values, identity_mat4.data(), sizeof(mat4f)) == 0; }

// Accepts a null pointer, which is why glMultMatrixf and glMatrixMultfEXT pass theirs on
// unchecked. An exact identity would change nothing and is skipped before the flush; a matrix that
// is merely close to it is multiplied as usual.
void multiply_matrix(gl_context& ctx, matrix_stack& stack, const float* values) {
  if (!values || is_exact_identity(values)) return;
  flush_vertices(ctx);
  matrix_multiply_floats(stack.top, values);
  mark(ctx, stack);
}

// Applies one of the matrix_* operations of matrix.h to the top.
template <class Operation>
void change_top(gl_context& ctx, matrix_stack& stack, Operation&& operation) {
  // Flushes and marks without asking whether the operation alters anything, so even glLoadIdentity
  // on an identity top sets the stack's flag.
  flush_vertices(ctx);
  operation(stack.top);
  mark(ctx, stack);
}

// A zero angle still flushes, but it skips the multiplication and leaves the stack unmarked.
void rotate(gl_context& ctx, matrix_stack& stack, float angle, float x, float y, float z) {
  flush_vertices(ctx);
  if (angle == 0) return;
  matrix_rotate(stack.top, angle, x, y, z);
  mark(ctx, stack);
}

// Equal pairs would make r - l, t - b or f - n a zero divisor in the perspective matrix, and
// matrix_frustum does not check for that. Reversed pairs such as l = 1, r = -1 are allowed.
bool valid_frustum(float l, float r, float b, float t, float n, float f) {
  return !(n <= 0 || f <= 0 || n == f || l == r || b == t);
}
// Unlike in a frustum, near and far may be zero or negative: n = -1, f = 1 passes, and only equal
// pairs are refused.
bool valid_ortho(float l, float r, float b, float t, float n, float f) { return !(l == r || b == t || n == f); }

void frustum(gl_context& ctx, matrix_stack& stack, const std::array<float, 6>& v, const char* caller) {
  if (!valid_frustum(v[0], v[1], v[2], v[3], v[4], v[5])) return gl_record_error(ctx, GL_INVALID_VALUE, "%s", caller);
  change_top(ctx, stack, [&](gl_matrix& m) { matrix_frustum(m, v[0], v[1], v[2], v[3], v[4], v[5]); });
}

void ortho(gl_context& ctx, matrix_stack& stack, const std::array<float, 6>& v, const char* caller) {
  if (!valid_ortho(v[0], v[1], v[2], v[3], v[4], v[5])) return gl_record_error(ctx, GL_INVALID_VALUE, "%s", caller);
  change_top(ctx, stack, [&](gl_matrix& m) { matrix_ortho(m, v[0], v[1], v[2], v[3], v[4], v[5]); });
}

// Narrowing comes before the validity checks, so they see the values that the matrix code will
// use: n = 1 and f = 1 + 1e-12 differ as doubles, but both become 1.0f and are refused as equal.
std::array<float, 6> to_floats(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  return {float(l), float(r), float(b), float(t), float(n), float(f)};
}

mat4f to_floats(const GLdouble* m) {
  mat4f result;
  for (unsigned i = 0; i < 16; ++i) result[i] = float(m[i]);
  return result;
}

// The stack that the classic commands act on: null only in the mode GL_TEXTURE while a unit without a stack is
// active, and then after recording an error.
matrix_stack* current_stack(gl_context& ctx, const char* caller) {
  if (matrix_stack* stack = ctx.matrices.current) return stack;
  return active_texture_stack(ctx, caller);
}

}  // namespace

// Points the current stack at modelview without touching transform.matrix_mode. The two have to
// agree, because glMatrixMode returns early when the requested mode equals the stored one.
void init_matrix_stacks(gl_context& ctx) {
  matrix_state& matrices = ctx.matrices;
  init_stack(matrices.modelview, MAX_MODELVIEW_STACK_DEPTH, STATE_MODELVIEW);
  init_stack(matrices.projection, MAX_PROJECTION_STACK_DEPTH, STATE_PROJECTION);
  for (matrix_stack& stack : matrices.texture) init_stack(stack, MAX_TEXTURE_STACK_DEPTH, STATE_TEXTURE_MATRIX);
  for (matrix_stack& stack : matrices.program) init_stack(stack, MAX_PROGRAM_MATRIX_STACK_DEPTH, STATE_PROGRAM_MATRIX);
  matrices.current = &matrices.modelview;
  matrices.modelview_projection = {};
}

gl_matrix& texture_matrix(gl_context& ctx, unsigned unit) { return ctx.matrices.texture[unit].top; }

// Records no error for a unit without a stack: it stores null, and current_stack reports the error
// when a classic matrix command is next used.
void select_texture_matrix_stack(gl_context& ctx) {
  const unsigned unit = ctx.texture.current_unit;
  ctx.matrices.current = unit < ctx.matrices.texture.size() ? &ctx.matrices.texture[unit] : nullptr;
}

void update_matrix_state(gl_context& ctx, uint32_t changes) {
  matrix_state& matrices = ctx.matrices;
  if (changes & STATE_MODELVIEW) matrix_analyse(matrices.modelview.top);
  // The inverse of the projection is needed here only for the clip planes, so the analysis is left
  // out when no plane is enabled. It must come before the loop, which reads `inv`.
  if (changes & STATE_PROJECTION && ctx.transform.clip_planes_enabled) {
    matrix_analyse(matrices.projection.top);
    // A mask of 0b101 visits planes 0 and 2. Planes are row vectors, so the eye-space ones reach
    // clip space through the inverse of the projection.
    for (const unsigned plane : set_bits(ctx.transform.clip_planes_enabled))
      ctx.transform.clip_planes[plane] = transform_vector(ctx.transform.eye_planes[plane], matrices.projection.top.inv);
  }
  // Recomputed on each call, whichever bits are set. With column vectors, this order applies the
  // modelview matrix first.
  matrix_multiply(matrices.modelview_projection, matrices.projection.top, matrices.modelview.top);
}

// The classic commands.

void glMatrixMode(GLenum mode) {
  gl_context& ctx = current_context();
  // GL_TEXTURE is excepted because its stack depends on the active unit, so the same mode may now
  // mean a different stack.
  if (mode == ctx.transform.matrix_mode && mode != GL_TEXTURE) return;
  // named_matrix_stack would accept these per-unit names, so they are caught before it. The mode
  // and the stack stay as they were, and no error is recorded.
  if (mode - GL_TEXTURE0 < ctx.consts.max_texture_coord_units) return;
  matrix_stack* stack;
  if (mode == GL_TEXTURE) {
    // Avoids named_matrix_stack, which would refuse a unit without a stack. Here the mode is set
    // all the same, with a null stack, and the error waits for a command that needs the matrix.
    select_texture_matrix_stack(ctx);
    stack = ctx.matrices.current;
  } else {
    stack = named_matrix_stack(ctx, mode, "glMatrixMode");
    if (!stack) return;
  }
  ctx.changed_attrib_groups |= GL_TRANSFORM_BIT;
  ctx.matrices.current = stack;
  ctx.transform.matrix_mode = mode;
}

void glPushMatrix() {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glPushMatrix"))
    push_matrix(ctx, *stack, ctx.transform.matrix_mode, "glPushMatrix");
}

void glPopMatrix() {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glPopMatrix"))
    pop_matrix(ctx, *stack, ctx.transform.matrix_mode, "glPopMatrix");
}

void glLoadIdentity() {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glLoadIdentity"))
    change_top(ctx, *stack, [](gl_matrix& m) { matrix_set_identity(m); });
}

void glLoadMatrixf(const GLfloat* m) {
  gl_context& ctx = current_context();
  matrix_stack* stack = current_stack(ctx, "glLoadMatrixf");
  if (stack && m) load_matrix(ctx, *stack, m);
}

void glLoadMatrixd(const GLdouble* m) {
  // The converted matrix is a temporary that lives until the end of the full expression, so its
  // data stays valid throughout the call. The transposing forms below rely on the same rule.
  if (m) glLoadMatrixf(to_floats(m).data());
}

void glLoadTransposeMatrixf(const GLfloat* m) {
  if (m) glLoadMatrixf(transpose_matrix(m).data());
}

void glLoadTransposeMatrixd(const GLdouble* m) {
  if (m) glLoadMatrixf(transpose_matrix(m).data());
}

void glMultMatrixf(const GLfloat* m) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glMultMatrixf")) multiply_matrix(ctx, *stack, m);
}

void glMultMatrixd(const GLdouble* m) {
  if (m) glMultMatrixf(to_floats(m).data());
}

void glMultTransposeMatrixf(const GLfloat* m) {
  if (m) glMultMatrixf(transpose_matrix(m).data());
}

void glMultTransposeMatrixd(const GLdouble* m) {
  if (m) glMultMatrixf(transpose_matrix(m).data());
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glRotatef")) rotate(ctx, *stack, angle, x, y, z);
}

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
  glRotatef(float(angle), float(x), float(y), float(z));
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glScalef"))
    change_top(ctx, *stack, [&](gl_matrix& m) { matrix_scale(m, x, y, z); });
}

void glScaled(GLdouble x, GLdouble y, GLdouble z) { glScalef(float(x), float(y), float(z)); }

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glTranslatef"))
    change_top(ctx, *stack, [&](gl_matrix& m) { matrix_translate(m, x, y, z); });
}

void glTranslated(GLdouble x, GLdouble y, GLdouble z) { glTranslatef(float(x), float(y), float(z)); }

void glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glFrustum"))
    frustum(ctx, *stack, to_floats(l, r, b, t, n, f), "glFrustum");
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = current_stack(ctx, "glOrtho")) ortho(ctx, *stack, to_floats(l, r, b, t, n, f), "glOrtho");
}

// The direct-state-access forms, which name their stack.

void glMatrixPushEXT(GLenum mode) {
  gl_context& ctx = current_context();
  matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixPushEXT");
  if (!stack || !check_outside_begin_end(ctx)) return;
  push_matrix(ctx, *stack, mode, "glMatrixPushEXT");
}

void glMatrixPopEXT(GLenum mode) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixPopEXT"))
    pop_matrix(ctx, *stack, mode, "glMatrixPopEXT");
}

void glMatrixLoadIdentityEXT(GLenum mode) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixLoadIdentityEXT"))
    change_top(ctx, *stack, [](gl_matrix& m) { matrix_set_identity(m); });
}

void glMatrixLoadfEXT(GLenum mode, const GLfloat* m) {
  gl_context& ctx = current_context();
  matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixLoadfEXT");
  if (stack && m) load_matrix(ctx, *stack, m);
}

void glMatrixLoaddEXT(GLenum mode, const GLdouble* m) {
  if (m) glMatrixLoadfEXT(mode, to_floats(m).data());
}

void glMatrixLoadTransposefEXT(GLenum mode, const GLfloat* m) {
  if (m) glMatrixLoadfEXT(mode, transpose_matrix(m).data());
}

void glMatrixLoadTransposedEXT(GLenum mode, const GLdouble* m) {
  if (m) glMatrixLoadfEXT(mode, transpose_matrix(m).data());
}

void glMatrixMultfEXT(GLenum mode, const GLfloat* m) {
  gl_context& ctx = current_context();
  // `mode` is checked even when `m` is null, and multiply_matrix then does nothing. The double and
  // transposing forms return on null before that check.
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixMultfEXT")) multiply_matrix(ctx, *stack, m);
}

void glMatrixMultdEXT(GLenum mode, const GLdouble* m) {
  if (m) glMatrixMultfEXT(mode, to_floats(m).data());
}

void glMatrixMultTransposefEXT(GLenum mode, const GLfloat* m) {
  if (m) glMatrixMultfEXT(mode, transpose_matrix(m).data());
}

void glMatrixMultTransposedEXT(GLenum mode, const GLdouble* m) {
  if (m) glMatrixMultfEXT(mode, transpose_matrix(m).data());
}

void glMatrixRotatefEXT(GLenum mode, GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixRotatefEXT")) rotate(ctx, *stack, angle, x, y, z);
}

void glMatrixRotatedEXT(GLenum mode, GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
  glMatrixRotatefEXT(mode, float(angle), float(x), float(y), float(z));
}

void glMatrixScalefEXT(GLenum mode, GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixScalefEXT"))
    change_top(ctx, *stack, [&](gl_matrix& m) { matrix_scale(m, x, y, z); });
}

void glMatrixScaledEXT(GLenum mode, GLdouble x, GLdouble y, GLdouble z) {
  glMatrixScalefEXT(mode, float(x), float(y), float(z));
}

void glMatrixTranslatefEXT(GLenum mode, GLfloat x, GLfloat y, GLfloat z) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixTranslatefEXT"))
    change_top(ctx, *stack, [&](gl_matrix& m) { matrix_translate(m, x, y, z); });
}

void glMatrixTranslatedEXT(GLenum mode, GLdouble x, GLdouble y, GLdouble z) {
  glMatrixTranslatefEXT(mode, float(x), float(y), float(z));
}

// The planes are checked only after `mode` has been resolved, so an unknown mode gives
// GL_INVALID_ENUM even when the planes are degenerate too.
void glMatrixFrustumEXT(GLenum mode, GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixFrustumEXT"))
    frustum(ctx, *stack, to_floats(l, r, b, t, n, f), "glMatrixFrustumEXT");
}

void glMatrixOrthoEXT(GLenum mode, GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  gl_context& ctx = current_context();
  if (matrix_stack* stack = named_matrix_stack(ctx, mode, "glMatrixOrthoEXT"))
    ortho(ctx, *stack, to_floats(l, r, b, t, n, f), "glMatrixOrthoEXT");
}

}  // namespace brelind
