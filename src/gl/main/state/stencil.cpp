/*
 * Validates the stencil commands and writes the function, operations, write mask and clear value
 * into ctx.stencil. Commands without a face argument act on the face chosen by
 * glActiveStencilFaceEXT, or on front and back together when the front is active; the separate
 * forms choose their faces by argument and ignore that selection. The setters for functions and
 * operations do not validate, so their callers must have checked the enums. begin_stencil_change
 * precedes the first write to a face.
 */
#include "gl/records/state/stencil.h"

#include "gl/glapi/commands.h"
#include "gl/main/state/stencil_commands.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// One range test is enough because the eight comparison enums from GL_NEVER to GL_ALWAYS are
// consecutive.
bool is_stencil_func(GLenum func) { return func >= GL_NEVER && func <= GL_ALWAYS; }

bool is_stencil_op(GLenum op) {
  switch (op) {
    case GL_ZERO:
    case GL_INVERT:
    case GL_KEEP:
    case GL_REPLACE:
    case GL_INCR:
    case GL_DECR:
    case GL_INCR_WRAP:
    case GL_DECR_WRAP: return true;
    default: return false;
  }
}

bool is_stencil_face(GLenum face) { return face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK; }

void begin_stencil_change(gl_context& ctx) { begin_state_change(ctx, GL_STENCIL_BUFFER_BIT, DIRTY_DSA); }

// The part of a face that the stencil function commands set together. It can be read from a face,
// compared and stored back as a unit, which is what set_for_active_face expects of its Part; the
// write mask and the operations are left alone.
struct stencil_test {
  GLenum16 func;
  GLint ref;
  GLuint value_mask;

  static stencil_test of(const stencil_face& face) { return {face.func, face.ref, face.value_mask}; }
  void store(stencil_face& face) const {
    face.func = func;
    face.ref = ref;
    face.value_mask = value_mask;
  }
  // Memberwise, so a difference in the function, reference or mask alone counts as a change.
  bool operator==(const stencil_test&) const = default;
};

// The same arrangement for the three operations, in the order stencil failure, depth failure,
// depth pass.
struct stencil_ops {
  GLenum16 fail, depth_fail, depth_pass;

  static stencil_ops of(const stencil_face& face) { return {face.fail_op, face.depth_fail_op, face.depth_pass_op}; }
  void store(stencil_face& face) const {
    face.fail_op = fail;
    face.depth_fail_op = depth_fail;
    face.depth_pass_op = depth_pass;
  }
  bool operator==(const stencil_ops&) const = default;
};

// The active face alone when glActiveStencilFaceEXT has selected the back, else the front and back together.
template <class Part>
void set_for_active_face(gl_context& ctx, const Part& part) {
  stencil_state& stencil = ctx.stencil;
  // With the back selected, active_face is itself the index of the face to change.
  if (stencil.active_face != STENCIL_FRONT) {
    stencil_face& face = stencil.faces[stencil.active_face];
    if (Part::of(face) == part) return;
    begin_stencil_change(ctx);
    part.store(face);
    return;
  }
  stencil_face &front = stencil.faces[STENCIL_FRONT], &back = stencil.faces[STENCIL_BACK];
  // Both faces must match to skip the call. If the front matches and the back differs, both are
  // stored again, which does not alter the front.
  if (Part::of(front) == part && Part::of(back) == part) return;
  begin_stencil_change(ctx);
  part.store(front);
  part.store(back);
}

// The faces that GL_FRONT, GL_BACK or GL_FRONT_AND_BACK select, front first.
template <class Store>
void for_faces(gl_context& ctx, GLenum face, Store&& store) {
  // The tests exclude the opposite face, so GL_FRONT_AND_BACK passes both. Any other value would
  // pass both as well, which is why face has to be valid by now.
  if (face != GL_BACK) store(ctx.stencil.faces[STENCIL_FRONT]);
  if (face != GL_FRONT) store(ctx.stencil.faces[STENCIL_BACK]);
}

}  // namespace

void set_stencil_func(gl_context& ctx, GLenum func, GLint ref, GLuint mask) {
  set_for_active_face(ctx, stencil_test{GLenum16(func), ref, mask});
}

void set_stencil_op(gl_context& ctx, GLenum fail, GLenum depth_fail, GLenum depth_pass) {
  set_for_active_face(ctx, stencil_ops{GLenum16(fail), GLenum16(depth_fail), GLenum16(depth_pass)});
}

void set_stencil_op_separate(gl_context& ctx, GLenum face, GLenum fail, GLenum depth_fail, GLenum depth_pass) {
  const stencil_ops ops{GLenum16(fail), GLenum16(depth_fail), GLenum16(depth_pass)};
  for_faces(ctx, face, [&](stencil_face& stored) {
    // The comparison is made for each face by itself, so with GL_FRONT_AND_BACK a face that
    // already matches is left alone while the other is changed.
    if (stencil_ops::of(stored) == ops) return;
    begin_stencil_change(ctx);
    ops.store(stored);
  });
}

// The clear value takes no part in the stencil test, so the attribute group is marked as changed
// but DIRTY_DSA is not raised.
void set_clear_stencil(gl_context& ctx, GLint value) {
  ctx.changed_attrib_groups |= GL_STENCIL_BUFFER_BIT;
  ctx.stencil.clear = value;
}

template <validation V>
void glStencilFunc(GLenum func, GLint ref, GLuint mask) {
  gl_context& ctx = current_context();
  if (V == validation::on && !is_stencil_func(func))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilFunc(func)");
  // ref is stored as given, with no clamp to the range of the stencil buffer at this point.
  set_stencil_func(ctx, func, ref, mask);
}

template <validation V>
void glStencilFuncSeparate(GLenum face, GLenum func, GLint ref, GLuint mask) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!is_stencil_face(face)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilFuncSeparate(face)");
    if (!is_stencil_func(func)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilFuncSeparate(func)");
  }
  // Begun without a comparison, so repeating the same values still marks the state as changed.
  begin_stencil_change(ctx);
  const stencil_test test{GLenum16(func), ref, mask};
  for_faces(ctx, face, [&](stencil_face& stored) { test.store(stored); });
}

// Gives front and back their own functions with a shared reference and mask. It writes
// STENCIL_FRONT and STENCIL_BACK whichever face is active.
void glStencilFuncSeparateATI(GLenum frontfunc, GLenum backfunc, GLint ref, GLuint mask) {
  gl_context& ctx = current_context();
  if (!is_stencil_func(frontfunc)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilFuncSeparateATI(frontfunc)");
  if (!is_stencil_func(backfunc)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilFuncSeparateATI(backfunc)");
  stencil_face &front = ctx.stencil.faces[STENCIL_FRONT], &back = ctx.stencil.faces[STENCIL_BACK];
  const stencil_test front_test{GLenum16(frontfunc), ref, mask}, back_test{GLenum16(backfunc), ref, mask};
  if (stencil_test::of(front) == front_test && stencil_test::of(back) == back_test) return;
  begin_stencil_change(ctx);
  front_test.store(front);
  back_test.store(back);
}

template <validation V>
void glStencilOp(GLenum sfail, GLenum zfail, GLenum zpass) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!is_stencil_op(sfail)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOp(sfail)");
    if (!is_stencil_op(zfail)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOp(zfail)");
    if (!is_stencil_op(zpass)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOp(zpass)");
  }
  set_stencil_op(ctx, sfail, zfail, zpass);
}

template <validation V>
void glStencilOpSeparate(GLenum face, GLenum sfail, GLenum zfail, GLenum zpass) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    // The operations are checked before the face, so when several arguments are bad the error
    // names the first bad operation.
    if (!is_stencil_op(sfail)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOpSeparate(sfail)");
    if (!is_stencil_op(zfail)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOpSeparate(zfail)");
    if (!is_stencil_op(zpass)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOpSeparate(zpass)");
    if (!is_stencil_face(face)) return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilOpSeparate(face)");
  }
  set_stencil_op_separate(ctx, face, sfail, zfail, zpass);
}

// Follows the face rule of set_for_active_face for the single write mask field: the selected back
// face alone, or front and back together.
void glStencilMask(GLuint mask) {
  gl_context& ctx = current_context();
  stencil_state& stencil = ctx.stencil;
  if (stencil.active_face != STENCIL_FRONT) {
    // A reference into the record, so the assignment below changes the face itself.
    GLuint& stored = stencil.faces[stencil.active_face].write_mask;
    if (stored == mask) return;
    begin_stencil_change(ctx);
    stored = mask;
    return;
  }
  GLuint &front = stencil.faces[STENCIL_FRONT].write_mask, &back = stencil.faces[STENCIL_BACK].write_mask;
  if (front == mask && back == mask) return;
  begin_stencil_change(ctx);
  front = back = mask;
}

template <validation V>
void glStencilMaskSeparate(GLenum face, GLuint mask) {
  gl_context& ctx = current_context();
  if (V == validation::on && !is_stencil_face(face))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glStencilaMaskSeparate(face)");
  begin_stencil_change(ctx);
  for_faces(ctx, face, [&](stencil_face& stored) { stored.write_mask = mask; });
}

void glClearStencil(GLint s) { set_clear_stencil(current_context(), s); }

// Selects the face for later commands that have no face argument. No drawing state is marked as
// changed, since the contents of the faces stay the same.
void glActiveStencilFaceEXT(GLenum face) {
  gl_context& ctx = current_context();
  if (!ctx.has(gl_extension::EXT_stencil_two_side))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glActiveStencilFaceEXT");
  if (face != GL_FRONT && face != GL_BACK) return gl_record_error(ctx, GL_INVALID_ENUM, "glActiveStencilFaceEXT(face)");
  // GL_BACK selects STENCIL_BACK_TWO_SIDE and not STENCIL_BACK, the index that the separate forms
  // write.
  ctx.stencil.active_face = face == GL_FRONT ? STENCIL_FRONT : STENCIL_BACK_TWO_SIDE;
}

}  // namespace brelind
