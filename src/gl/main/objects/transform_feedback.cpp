/*
 * Records the vertices of the last active geometry-processing stage into buffers, and manages the
 * objects that hold the bindings and progress of such a recording. Buffers are bound while an
 * object is inactive; beginning then pins the program, works out how many primitives fit, creates
 * driver targets and hands them over through `start_recording`. Pausing and ending both go through
 * `stop_recording`, and resuming hands over the same targets again in append mode. Ending keeps
 * one target per stream for later draws that take their vertex count from it. The objects belong
 * to the context, whose `current` pointer refers to an entry of its table or to the default
 * object.
 */
#include "gl/records/objects/transform_feedback.h"

#include <algorithm>

#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/draw/validation.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/objects/transform_feedback_commands.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/draw.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// Strides are counted in these units, and offsets and sizes in bytes must be multiples of it.
constexpr GLsizeiptr word_size = sizeof(uint32_t);

// Searches from the last stage back to the first, since the last one present produces the vertices
// to record. With both a vertex and a geometry program bound, the geometry program is chosen. Null
// if none of the four stages has a program.
gl_program* recording_program(const gl_context& ctx) {
  for (gl_shader_stage stage : {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL, VORL_SHADER_TESS_CTRL, VORL_SHADER_VERTEX})
    if (gl_program* program = ctx.shader.current_pipeline->current_program[stage].get()) return program;
  return nullptr;
}

// Valid only while `object.program` is set, which is from begin to end, pauses included. The
// layout pointer is not checked here, because `validate_begin` has refused programs without one.
const linked_transform_feedback& layout_of(const gl_transform_feedback_object& object) {
  return *object.program->linked.transform_feedback;
}

// The order of the checks decides which error is reported when several apply.
bool validate_begin(gl_context& ctx, const gl_transform_feedback_object& object, const gl_program* program,
                    GLenum mode) {
  if (!program) return gl_refuse(ctx, GL_INVALID_OPERATION, "glBeginTransformFeedback(no program active)");
  const linked_transform_feedback* layout = program->linked.transform_feedback.get();
  if (!layout || layout->outputs.empty())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "glBeginTransformFeedback(no varyings to record)");
  if (mode != GL_POINTS && mode != GL_LINES && mode != GL_TRIANGLES)
    return gl_refuse(ctx, GL_INVALID_ENUM, "glBeginTransformFeedback(mode)");
  if (object.active) return gl_refuse(ctx, GL_INVALID_OPERATION, "glBeginTransformFeedback(already active)");
  // Only the binding points that the program writes need a buffer. If `active_buffers` is binary
  // 101, points 0 and 2 are checked and an empty point 1 is accepted.
  for (unsigned index : set_bits(layout->active_buffers))
    if (!object.bindings[index].buffer)
      return gl_refuse(ctx, GL_INVALID_OPERATION,
                       "glBeginTransformFeedback(binding point %d does not have a buffer object bound)", index);
  return true;
}

// The buffer that fills up first sets the limit. With a stride of 4 words, or 16 bytes, and 256
// bytes bound, 16 vertices fit, which makes 5 whole triangles.
uint64_t primitives_that_fit(const gl_transform_feedback_object& object) {
  // This start value remains if no active buffer has a stride. Buffers with a stride of 0 are
  // passed over, which also avoids a division by zero.
  uint64_t vertices = UINT32_MAX;
  for (unsigned index : set_bits(layout_of(object).active_buffers))
    if (const unsigned stride = layout_of(object).buffers[index].stride)
      vertices = std::min<uint64_t>(vertices, object.bindings[index].effective_size() / (stride * word_size));
  return vertices / vertices_per_prim(vorl_prim(object.mode));
}

// The old targets may still be counting for glDrawTransformFeedback, so each recording gets its own.
void create_targets(gl_context& ctx, gl_transform_feedback_object& object) {
  object.targets = {};
  for (unsigned index : set_bits(layout_of(object).active_buffers)) {
    const transform_feedback_binding& binding = object.bindings[index];
    // A buffer without driver storage leaves its slot null. The offset is clamped below because
    // the buffer may have become smaller since it was bound: with offset 64 and a size of 32, the
    // target starts at 32 and has a size of 0.
    if (!binding.buffer || !binding.buffer->resource) continue;
    object.targets[index] = ref<stream_output_target>::adopt(ctx.pipe->create_stream_output_target(
        ctx.pipe, binding.buffer->resource.get(), std::min(binding.offset, binding.buffer->size),
        binding.effective_size()));
  }
}

// Used for both a fresh start and a resume; `offset` goes to every buffer alike, 0 to write from
// the start or the append marker to carry on. The raw pointers are borrowed from `object.targets`,
// which keeps the references.
void start_recording(gl_context& ctx, gl_transform_feedback_object& object, uint32_t offset) {
  std::array<stream_output_target*, MAX_FEEDBACK_BUFFERS> targets;
  std::array<uint32_t, MAX_FEEDBACK_BUFFERS> offsets;
  std::ranges::transform(object.targets, targets.begin(), &ref<stream_output_target>::get);
  offsets.fill(offset);
  // The count reaches up to the highest active buffer instead of counting the active ones, so that
  // slot numbers still match binding points. For binary 101 it is 3, with slot 1 null.
  const size_t count = std::bit_width(layout_of(object).active_buffers);
  st_set_stream_outputs(ctx, {targets.data(), count}, {offsets.data(), count}, vorl_prim(object.mode));
  object.paused = false;
  update_valid_to_render_state(ctx);
}

// The flush must come first: vertices drawn before the pause or end still belong to the recording,
// and would be lost from it if the targets were unset earlier.
void stop_recording(gl_context& ctx) {
  flush_vertices(ctx);
  st_set_stream_outputs(ctx, {}, {}, VORL_PRIM_POINTS);
  update_valid_to_render_state(ctx);
}

void generate_objects(GLsizei count, GLuint* names, bool create, const char* caller) {
  gl_context& ctx = current_context();
  generate_names(ctx, ctx.transform_feedback.objects, count, names, caller, [&](GLuint name) {
    auto object = std::make_unique<gl_transform_feedback_object>(name);
    // `glCreateTransformFeedbacks` makes objects that count as existing at once, while generated
    // names do so only after their first bind. `glIsTransformFeedback` reads this flag.
    object->ever_bound = create;
    return object;
  });
}

// Name 0 gives the default object and so passes; only names missing from the table are refused.
gl_transform_feedback_object* lookup_transform_feedback_err(gl_context& ctx, GLuint name, const char* caller) {
  if (gl_transform_feedback_object* object = lookup_transform_feedback(ctx, name)) return object;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(xfb=%u: non-generated object name)", caller, name);
}

// `size` is 0 for the whole buffer.
void bind_named(GLuint xfb, GLuint index, GLuint name, bool is_range, GLintptr offset, GLsizeiptr size,
                const char* caller) {
  // Changes the named object without making it current, and leaves the context's general transform
  // feedback buffer binding alone, unlike `glBindBufferOffsetEXT`.
  gl_context& ctx = current_context();
  gl_transform_feedback_object* object = lookup_transform_feedback_err(ctx, xfb, caller);
  if (!object) return;
  const ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, name);
  // Name 0 is allowed and clears the binding point.
  if (name && !buffer) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid buffer=%u)", caller, name);
  if (validate_transform_feedback_binding(ctx, *object, index, caller) &&
      (!is_range || validate_transform_feedback_range(ctx, offset, size, true, caller)))
    set_transform_feedback_binding(*object, index, buffer.get(), offset, size);
}

// The index is compared with the context's limit before the address is formed, so a result that is
// not null can be read without further checks.
const transform_feedback_binding* find_binding_err(gl_context& ctx, GLuint xfb, GLuint index, const char* caller) {
  const gl_transform_feedback_object* object = lookup_transform_feedback_err(ctx, xfb, caller);
  if (!object) return nullptr;
  if (index < ctx.consts.max_transform_feedback_buffers) return &object->bindings[index];
  return gl_refuse(ctx, GL_INVALID_VALUE, "%s(index=%i)", caller, index);
}

}  // namespace

// Worked out at each use instead of at bind time, because the buffer may change size in between.
// For a 102-byte buffer bound at offset 32, 70 bytes are available; a request for 128, or one of 0
// for the whole buffer, gives 68 after rounding down to whole words. No buffer, or an offset past
// the end, gives 0.
GLsizeiptr transform_feedback_binding::effective_size() const {
  const GLsizeiptr available = buffer ? std::max<GLsizeiptr>(buffer->size - offset, 0) : 0;
  return align_down(requested_size > 0 ? std::min(requested_size, available) : available, word_size);
}

// Name 0 is the default object, which counts as bound from the beginning.
gl_transform_feedback_object::gl_transform_feedback_object(GLuint name) : name(name), ever_bound(name == 0) {}
gl_transform_feedback_object::~gl_transform_feedback_object() = default;
gl_transform_feedback_object& gl_transform_feedback_object::operator=(gl_transform_feedback_object&&) = default;

void init_transform_feedback_state(gl_context& ctx) {
  ctx.transform_feedback.objects.set_reuse_names(ctx.shared->reuse_gl_names);
}

void free_transform_feedback_state(gl_context& ctx) {
  transform_feedback_state& state = ctx.transform_feedback;
  // `current` may point into the table, so it is moved to the default object before the table is
  // cleared.
  state.current = &state.default_object;
  // Assigning a fresh object releases the buffers, targets and program that the default object
  // held, since it is a member of the context state and not destroyed with the table.
  state.default_object = gl_transform_feedback_object(0);
  state.objects.clear_unlocked();
}

gl_transform_feedback_object* lookup_transform_feedback(gl_context& ctx, GLuint name) {
  return name ? ctx.transform_feedback.objects.lookup_unlocked(name) : &ctx.transform_feedback.default_object;
}

// Does no checking: callers must have checked the index and range. The binding holds its own
// reference to the buffer, and a null buffer empties the point.
void set_transform_feedback_binding(gl_transform_feedback_object& object, unsigned index, gl_buffer_object* buffer,
                                    GLintptr offset, GLsizeiptr size) {
  object.bindings[index] = {ref(buffer), offset, size};
  // The use is only added to the history, and unbinding does not take it back.
  if (buffer) buffer->usage_history |= USAGE_TRANSFORM_FEEDBACK_BUFFER;
}

bool validate_transform_feedback_binding(gl_context& ctx, const gl_transform_feedback_object& object, GLuint index,
                                         const char* caller) {
  // A paused object is still active, so its bindings are locked from begin right through to end.
  if (object.active) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(transform feedback active)", caller);
  if (index >= ctx.consts.max_transform_feedback_buffers)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(index=%d out of bounds)", caller, index);
  return true;
}

bool validate_transform_feedback_range(gl_context& ctx, GLintptr offset, GLsizeiptr size, bool needs_size,
                                       const char* caller) {
  // The remainder tests come before the sign tests and let negative multiples through: an offset
  // of -4 leaves 0 and is caught by the test for negative offsets, while -2 is already refused as
  // unaligned. A size of 0 or below passes if `needs_size` is false.
  if (size % word_size)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(size=%ld must be a multiple of four)", caller, size);
  if (offset % word_size)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset=%ld must be a multiple of four)", caller, offset);
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset=%ld must be >= 0)", caller, offset);
  if (needs_size && size <= 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(size=%ld must be > 0)", caller, size);
  return true;
}

// Compares with the program of the last vertex-processing stage, as that is what a recording pins.
// Paused recordings count too.
bool is_program_used_by_active_xfb(const gl_context& ctx, const shader_program& program) {
  bool used = false;
  const auto check = [&](const gl_transform_feedback_object* object) {
    used |= object->active && object->program == program.last_vert_program;
  };
  // The default object is not in the table, so the walk would miss it.
  check(&ctx.transform_feedback.default_object);
  ctx.transform_feedback.objects.walk_unlocked(check);
  return used;
}

void glGenTransformFeedbacks(GLsizei n, GLuint* ids) { generate_objects(n, ids, false, __func__); }

void glCreateTransformFeedbacks(GLsizei n, GLuint* ids) { generate_objects(n, ids, true, __func__); }

void glDeleteTransformFeedbacks(GLsizei n, const GLuint* ids) {
  gl_context& ctx = current_context();
  transform_feedback_state& state = ctx.transform_feedback;
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteTransformFeedbacks(n < 0)");
  // A first pass looks for active objects before anything is deleted, so the call either goes
  // through or changes nothing. Given an idle object 3 and an active object 5, both survive.
  for (GLuint name : array_argument(ids, n))
    if (const gl_transform_feedback_object* object = state.objects.lookup_unlocked(name); object && object->active)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glDeleteTransformFeedbacks(object %u is active)", name);

  for (GLuint name : array_argument(ids, n)) {
    // The object is taken out of the table but lives until the end of this round, after `current`
    // has been moved off it. A name listed twice finds nothing the second time and is skipped.
    const std::unique_ptr<gl_transform_feedback_object> object = state.objects.take_unlocked(name);
    if (!object) continue;
    if (state.current == object.get()) state.current = &state.default_object;
  }
}

GLboolean glIsTransformFeedback(GLuint id) {
  gl_context& ctx = current_context();
  const gl_transform_feedback_object* object = ctx.transform_feedback.objects.lookup_unlocked(id);
  return check_outside_begin_end(ctx) && object && object->ever_bound;
}

template <validation V>
void glBindTransformFeedback(GLenum target, GLuint id) {
  gl_context& ctx = current_context();
  gl_transform_feedback_object* object = lookup_transform_feedback(ctx, id);
  if constexpr (V == validation::on) {
    if (target != GL_TRANSFORM_FEEDBACK)
      return gl_record_error(ctx, GL_INVALID_ENUM, "glBindTransformFeedback(target)");
    // Another object may be bound while the current one is paused, and its recording can be
    // resumed after it is bound again.
    if (ctx.transform_feedback.current->is_recording())
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindTransformFeedback(transform is active, or not paused)");
    if (!object) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindTransformFeedback(name=%u)", id);
  }
  // Without validation nothing tests `object` before this line, so `id` must then be 0 or an
  // existing name.
  object->ever_bound = true;
  ctx.transform_feedback.current = object;
}

template <validation V>
void glBeginTransformFeedback(GLenum mode) {
  gl_context& ctx = current_context();
  gl_transform_feedback_object& object = *ctx.transform_feedback.current;
  gl_program* program = recording_program(ctx);
  if (V == validation::on && !validate_begin(ctx, object, program, mode)) return;
  // Vertices drawn before the begin must not end up in the recording, so they go out before the
  // targets are set.
  flush_vertices(ctx);
  // The mode and the program must be in place before the three calls below, which read both
  // through the object. The object holds a reference to the program until the end, even if the
  // application binds another one.
  object.active = true;
  object.mode = mode;
  object.program.reset(program);
  object.gles_remaining_prims = primitives_that_fit(object);
  create_targets(ctx, object);
  start_recording(ctx, object, 0);
}

template <validation V>
void glEndTransformFeedback() {
  gl_context& ctx = current_context();
  gl_transform_feedback_object& object = *ctx.transform_feedback.current;
  // Checked even without validation, because an inactive object has no program and `layout_of`
  // below depends on one.
  if (!object.active) return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndTransformFeedback(not active)");
  stop_recording(ctx);
  // The first buffer of each stream counts its vertices.
  object.draw_count_targets = {};
  // With buffers 0 and 1 on stream 0 and buffer 2 on stream 1, stream 0 counts with target 0 and
  // stream 1 with target 2. If target 0 is null, the slot stays empty and target 1 takes it. This
  // has to run before the targets and the program are cleared.
  for (unsigned index : set_bits(layout_of(object).active_buffers))
    if (auto& counter = object.draw_count_targets[layout_of(object).buffers[index].stream]; !counter)
      counter = object.targets[index];
  object.targets = {};
  object.program = nullptr;
  object.active = object.paused = false;
  object.ended_anytime = true;
}

template <validation V>
void glPauseTransformFeedback() {
  gl_context& ctx = current_context();
  gl_transform_feedback_object& object = *ctx.transform_feedback.current;
  if (V == validation::on && !object.is_recording())
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "glPauseTransformFeedback(feedback not active or already paused)");
  stop_recording(ctx);
  // `active`, the targets and the program are left as they are, which is what lets a resume carry
  // on where the recording stopped.
  object.paused = true;
}

template <validation V>
void glResumeTransformFeedback() {
  gl_context& ctx = current_context();
  gl_transform_feedback_object& object = *ctx.transform_feedback.current;
  if constexpr (V == validation::on) {
    // A set `paused` flag is enough to go by, as ending clears it together with `active`.
    if (!object.paused)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glResumeTransformFeedback(feedback not active or not paused)");
    // The targets were laid out for the pinned program, so the program that would record now has
    // to be the same one.
    if (object.program != recording_program(ctx))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glResumeTransformFeedback(wrong program bound)");
  }
  // Drawing done during the pause must reach the driver before the targets return, or it would be
  // recorded.
  flush_vertices(ctx);
  // Append mode makes the driver continue after what it has already written instead of starting
  // again at the front.
  start_recording(ctx, object, PIPE_STREAM_OUTPUT_APPEND);
}

void glTransformFeedbackBufferBase(GLuint xfb, GLuint index, GLuint buffer) {
  // The size of 0 means that the binding follows the buffer's size at the time of use.
  bind_named(xfb, index, buffer, false, 0, 0, __func__);
}

void glTransformFeedbackBufferRange(GLuint xfb, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  bind_named(xfb, index, buffer, true, offset, size, __func__);
}

template <validation V>
void glBindBufferOffsetEXT(GLenum target, GLuint index, GLuint name, GLintptr offset) {
  gl_context& ctx = current_context();
  gl_transform_feedback_object& object = *ctx.transform_feedback.current;
  const ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, name);
  if constexpr (V == validation::on) {
    if (target != GL_TRANSFORM_FEEDBACK_BUFFER) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", __func__);
    if (object.active) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(transform feedback active)", __func__);
    if (index >= ctx.consts.max_transform_feedback_buffers)
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(index=%d)", __func__, index);
    if (offset % word_size || offset < 0)
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(offset=%ld)", __func__, long{offset});
    // An unknown buffer name is an invalid operation here, whereas `bind_named` reports an invalid
    // value.
    if (name && !buffer) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(invalid buffer=%u)", __func__, name);
  }
  // The buffer also becomes the context's general transform feedback buffer, besides filling the
  // indexed point. The size of 0 covers everything from `offset` to the end.
  ctx.buffers.transform_feedback = buffer;
  set_transform_feedback_binding(object, index, buffer.get(), offset, 0);
}

// A paused object answers true to both queries, because pausing leaves `active` set.
void glGetTransformFeedbackiv(GLuint xfb, GLenum pname, GLint* param) {
  gl_context& ctx = current_context();
  const gl_transform_feedback_object* object = lookup_transform_feedback_err(ctx, xfb, __func__);
  if (!object) return;
  if (pname != GL_TRANSFORM_FEEDBACK_PAUSED && pname != GL_TRANSFORM_FEEDBACK_ACTIVE)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%i)", __func__, pname);
  *param = pname == GL_TRANSFORM_FEEDBACK_PAUSED ? object->paused : object->active;
}

void glGetTransformFeedbacki_v(GLuint xfb, GLenum pname, GLuint index, GLint* param) {
  gl_context& ctx = current_context();
  const transform_feedback_binding* binding = find_binding_err(ctx, xfb, index, __func__);
  if (!binding) return;
  if (pname != GL_TRANSFORM_FEEDBACK_BUFFER_BINDING)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%i)", __func__, pname);
  *param = buffer_name(binding->buffer);
}

// The size is the one requested at bind time, not the usable one, so a binding of the whole buffer
// reports 0.
void glGetTransformFeedbacki64_v(GLuint xfb, GLenum pname, GLuint index, GLint64* param) {
  gl_context& ctx = current_context();
  const transform_feedback_binding* binding = find_binding_err(ctx, xfb, index, __func__);
  if (!binding) return;
  if (pname != GL_TRANSFORM_FEEDBACK_BUFFER_START && pname != GL_TRANSFORM_FEEDBACK_BUFFER_SIZE)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%i)", __func__, pname);
  *param = pname == GL_TRANSFORM_FEEDBACK_BUFFER_START ? binding->offset : binding->requested_size;
}

}  // namespace brelind
