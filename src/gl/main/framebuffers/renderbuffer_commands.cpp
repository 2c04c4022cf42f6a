// The commands that name, bind, allocate and describe renderbuffers.

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/state/multisample_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/egl_image.h"

namespace brelind {
namespace {

ref<gl_renderbuffer> new_renderbuffer(const gl_context& ctx, GLuint name) {
  auto renderbuffer = make_ref<gl_renderbuffer>(name);
  // OpenGL ES, 1.1 with GL_OES_framebuffer_object as well as later versions, starts from GL_RGBA4.
  if (!ctx.is_desktop()) renderbuffer->internal_format = GL_RGBA4;
  return renderbuffer;
}

ref<gl_renderbuffer> find_or_make_renderbuffer(gl_context& ctx, GLuint name, bool must_be_generated) {
  // When must_be_generated is set, a name that no generating command gave out yields null.
  // Otherwise the factory makes the object on first use.
  return find_or_make_object(ctx.shared->renderbuffer_table, name, must_be_generated,
                             [&](GLuint name) { return new_renderbuffer(ctx, name); });
}

// Unlike the other generating commands, these write their refusal of a negative count without blanks.
void generate_renderbuffers(GLsizei count, GLuint* names, bool create, const char* caller) {
  gl_context& ctx = current_context();
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(n<0)", caller);
  // The table stays locked from the search for free names until they are filled in, so contexts
  // that share it cannot be given the same names.
  const std::lock_guard lock(ctx.shared->renderbuffer_table);
  // A null object only reserves the name. The object itself is then made when the name is first
  // bound or used by an EXT command.
  generate_names(ctx, ctx.shared->renderbuffer_table, count, names, caller,
                 [&](GLuint name) { return create ? new_renderbuffer(ctx, name) : nullptr; });
}

// Carries what a command found out about its target to the shared code that does the work. The
// reference keeps the renderbuffer alive for the whole command, even if another context deletes
// its name meanwhile. Functions that take one return quietly when the renderbuffer is null, so
// that a command does not record a second error.
struct renderbuffer_call {
  gl_context& ctx;
  ref<gl_renderbuffer> renderbuffer;  // null after an error has been recorded
  const char* caller;
};

// The query reports a missing renderbuffer under names of its own, given as `reported_as`.
renderbuffer_call bound_renderbuffer(GLenum target, const char* caller, const char* reported_as = nullptr) {
  gl_context& ctx = current_context();
  const char* reported = reported_as ? reported_as : caller;
  if (target != GL_RENDERBUFFER) return {ctx, gl_refuse(ctx, GL_INVALID_ENUM, "%s(target)", reported), caller};
  // With nothing bound, the error is recorded and the null binding is passed on below, which stops
  // the command.
  if (!ctx.current_renderbuffer) gl_record_error(ctx, GL_INVALID_OPERATION, "%s(no renderbuffer bound)", reported);
  return {ctx, ctx.current_renderbuffer, caller};
}

// `refusal` formats the caller's name and the renderbuffer's.
renderbuffer_call named_renderbuffer(GLuint name, const char* caller,
                                     const char* refusal = "%s(invalid renderbuffer %u)") {
  gl_context& ctx = current_context();
  // This only looks the name up. A name that was reserved but has no object yet is refused like an
  // unknown one.
  ref<gl_renderbuffer> renderbuffer = lookup_renderbuffer(ctx, name);
  if (!renderbuffer) gl_record_error(ctx, GL_INVALID_OPERATION, refusal, caller, name);
  return {ctx, std::move(renderbuffer), caller};
}

renderbuffer_call ext_named_renderbuffer(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  // The EXT commands create the object on first use, with no need to generate or bind the name
  // before. Name 0 cannot be created, so it goes to the plain lookup, which records the error.
  return name ? renderbuffer_call{ctx, find_or_make_renderbuffer(ctx, name, false), caller}
              : named_renderbuffer(0, caller);
}

void retest_framebuffers_using(gl_context& ctx, const gl_renderbuffer& renderbuffer) {
  // A renderbuffer that was not attached at any time cannot affect a framebuffer, which saves the
  // walk over all of them.
  if (!renderbuffer.attached_anytime) return;
  // A status of 0 means that completeness is not known, so it is tested again before it is next
  // relied on.
  for_each_framebuffer(ctx, [&](gl_framebuffer& framebuffer) {
    for (const framebuffer_attachment& slot : framebuffer.attachments)
      if (slot.renderbuffer == &renderbuffer) framebuffer.status = 0;
  });
}

struct sample_request {
  // The storage count defaults to the sample count: {4} means 4 and 4, {8, 4} means 8 samples with
  // 4 stored, and {} means 0 and 0, no multisampling.
  GLsizei samples = 0, storage_samples = samples;
};

// Checks the format, then the size, then the samples. The first check that fails decides which
// error the application sees, and nothing has been changed by then.
bool validate_storage(const renderbuffer_call& call, GLenum internal_format, GLsizei width, GLsizei height,
                      sample_request request) {
  const auto& [ctx, renderbuffer, caller] = call;
  if (!base_fbo_format(ctx, internal_format))
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s(internalFormat=%s)", caller, gl_enum_name(internal_format));
  // The cast catches negative sizes with the same comparison, since -1 becomes 4294967295. A width
  // of 0 is allowed.
  if (unsigned(width) > ctx.consts.max_renderbuffer_size)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(invalid width %d)", caller, width);
  if (unsigned(height) > ctx.consts.max_renderbuffer_size)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(invalid height %d)", caller, height);

  const auto [samples, storage_samples] = request;
  if (samples == 0 && storage_samples == 0) return true;
  // Negative counts are settled here, so check_sample_count is given only counts of 0 or more.
  const GLenum error = samples < 0 || storage_samples < 0
                           ? GL_INVALID_VALUE
                           : check_sample_count(ctx, GL_RENDERBUFFER, internal_format, samples, storage_samples);
  if (error) gl_record_error(ctx, error, "%s(samples=%d, storageSamples=%d)", caller, samples, storage_samples);
  return !error;
}

// All the storage commands end here. They differ only in how they find the renderbuffer and in the
// sample counts they pass.
void renderbuffer_storage(const renderbuffer_call& call, GLenum internal_format, GLsizei width, GLsizei height,
                          sample_request request = {}) {
  if (!call.renderbuffer || !validate_storage(call, internal_format, width, height, request)) return;
  gl_context& ctx = call.ctx;
  gl_renderbuffer& renderbuffer = *call.renderbuffer;
  // Vertices still queued were meant for the old storage, so they are drawn before it can be
  // replaced.
  flush_vertices(ctx);
  // Other contexts read the storage under the same lock, when they attach the renderbuffer or draw into it.
  const texture_lock lock(ctx);
  // Storage that is shared with an EGL image has to be let go of, however alike.
  if (renderbuffer.texture && !std::exchange(renderbuffer.shares_egl_image, false) &&
      renderbuffer.internal_format == internal_format && renderbuffer.width == unsigned(width) &&
      renderbuffer.height == unsigned(height) && renderbuffer.num_samples == request.samples &&
      renderbuffer.num_storage_samples == request.storage_samples)
    return;

  begin_state_change(ctx, 0, STATE_BUFFERS);
  renderbuffer.internal_format = internal_format;
  // These are the counts as asked, and allocation may raise them. If 3 became 4, a repeated
  // request for 3 differs from the stored 4 in the comparison above and allocates again.
  renderbuffer.num_samples = request.samples;
  renderbuffer.num_storage_samples = request.storage_samples;
  if (!alloc_renderbuffer_storage(ctx, renderbuffer, internal_format, width, height)) {
    // After a failure the renderbuffer is left as an empty one with no format, so queries do not
    // describe storage that does not exist.
    renderbuffer.width = renderbuffer.height = renderbuffer.num_samples = renderbuffer.num_storage_samples = 0;
    renderbuffer.internal_format = renderbuffer.base_format = GL_NONE;
    renderbuffer.format = PIPE_FORMAT_NONE;
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", call.caller);
  }
  // This is needed after a failure as well, since a framebuffer that was complete may not be any
  // more.
  retest_framebuffers_using(ctx, renderbuffer);
}

// An empty result means that this context does not have the parameter, whether it is unknown or
// belongs to an extension or version that is absent. The caller reports both as GL_INVALID_ENUM.
std::optional<GLint> renderbuffer_parameter(const gl_context& ctx, const gl_renderbuffer& renderbuffer, GLenum pname) {
  const auto when = [](bool available, GLint value) { return available ? std::optional(value) : std::nullopt; };
  switch (pname) {
    case GL_RENDERBUFFER_WIDTH: return renderbuffer.width;
    case GL_RENDERBUFFER_HEIGHT: return renderbuffer.height;
    case GL_RENDERBUFFER_INTERNAL_FORMAT: return renderbuffer.internal_format;
    case GL_RENDERBUFFER_RED_SIZE:
    case GL_RENDERBUFFER_GREEN_SIZE:
    case GL_RENDERBUFFER_BLUE_SIZE:
    case GL_RENDERBUFFER_ALPHA_SIZE:
    case GL_RENDERBUFFER_DEPTH_SIZE:
    // The sizes come from the format that the driver chose, not from the one requested, so they
    // can be larger than the internal format suggests.
    case GL_RENDERBUFFER_STENCIL_SIZE: return renderbuffer_channel_bits(renderbuffer, pname);
    // OpenGL goes by the extension here, and OpenGL ES by its version.
    case GL_RENDERBUFFER_SAMPLES:
      return when(ctx.is_desktop() ? ctx.extensions[gl_extension::ARB_framebuffer_object] : ctx.is_es(30),
                  renderbuffer.num_samples);
    case GL_RENDERBUFFER_STORAGE_SAMPLES_AMD:
      return when(ctx.extensions[gl_extension::AMD_framebuffer_multisample_advanced], renderbuffer.num_storage_samples);
    default: return std::nullopt;
  }
}

void get_renderbuffer_parameter(const renderbuffer_call& call, GLenum pname, GLint* result) {
  if (!call.renderbuffer) return;
  // The application's variable is written only on success and keeps its value after an error.
  if (const std::optional<GLint> value = renderbuffer_parameter(call.ctx, *call.renderbuffer, pname))
    *result = *value;
  else
    gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(invalid pname=%s)", call.caller, gl_enum_name(pname));
}

}  // namespace

ref<gl_renderbuffer> lookup_renderbuffer_err(gl_context& ctx, GLuint name, const char* caller) {
  if (ref<gl_renderbuffer> renderbuffer = lookup_renderbuffer(ctx, name)) return renderbuffer;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-existent renderbuffer %u)", caller, name);
}

template <validation V>
void glGenRenderbuffers(GLsizei n, GLuint* renderbuffers) {
  generate_renderbuffers(n, renderbuffers, false, __func__);
}

// The objects exist as soon as this returns, so commands that only look a name up, such as
// glNamedRenderbufferStorage, accept it without a bind.
template <validation V>
void glCreateRenderbuffers(GLsizei n, GLuint* renderbuffers) {
  generate_renderbuffers(n, renderbuffers, true, __func__);
}

void glDeleteRenderbuffers(GLsizei n, const GLuint* renderbuffers) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteRenderbuffers(n < 0)");
  flush_vertices(ctx);
  for (GLuint name : array_argument(renderbuffers, n)) {
    // The reference taken from the table keeps the object alive until the end of this pass, while
    // the bindings below are undone.
    const ref<gl_renderbuffer> renderbuffer = take_from_table(ctx.shared->renderbuffer_table, name);
    // Names without an object are passed over, with no error.
    if (!renderbuffer) continue;
    // Only this context's binding is cleared. A context that shares the renderbuffer and has it
    // bound still holds its own reference.
    if (ctx.current_renderbuffer == renderbuffer) ctx.current_renderbuffer = nullptr;
    detach_from_bound_framebuffers(ctx, renderbuffer.get());
  }
}

GLboolean glIsRenderbuffer(GLuint name) {
  gl_context& ctx = current_context();
  // A name that was generated but not yet bound has no object, so the answer for it is false.
  return check_outside_begin_end(ctx) && lookup_renderbuffer(ctx, name);
}

void glBindRenderbuffer(GLenum target, GLuint name) {
  gl_context& ctx = current_context();
  if (target != GL_RENDERBUFFER) return gl_record_error(ctx, GL_INVALID_ENUM, "glBindRenderbufferEXT(target)");
  // A core context accepts only generated names, while others create an object for any name on
  // first bind. Name 0 makes no object and so clears the binding.
  ref<gl_renderbuffer> renderbuffer = name ? find_or_make_renderbuffer(ctx, name, ctx.is_core()) : nullptr;
  // A refused name returns before the assignment, so the earlier binding stays.
  if (name && !renderbuffer) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindRenderbuffer(non-gen name)");
  ctx.current_renderbuffer = std::move(renderbuffer);
}

void glBindRenderbufferEXT(GLenum target, GLuint name) { glBindRenderbuffer(target, name); }

void glRenderbufferStorage(GLenum target, GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(bound_renderbuffer(target, __func__), format, width, height);
}
void glNamedRenderbufferStorage(GLuint name, GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(named_renderbuffer(name, __func__), format, width, height);
}
void glNamedRenderbufferStorageEXT(GLuint name, GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(ext_named_renderbuffer(name, __func__), format, width, height);
}

void glRenderbufferStorageMultisample(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(bound_renderbuffer(target, __func__), format, width, height, {samples});
}
void glNamedRenderbufferStorageMultisample(GLuint name, GLsizei samples, GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(named_renderbuffer(name, __func__), format, width, height, {samples});
}
void glNamedRenderbufferStorageMultisampleEXT(GLuint name, GLsizei samples, GLenum format, GLsizei width,
                                              GLsizei height) {
  renderbuffer_call call = ext_named_renderbuffer(name, __func__);
  // The name is changed after the lookup, so errors from finding the renderbuffer carry the EXT
  // name and those about its storage carry the plain one.
  call.caller = "glNamedRenderbufferStorageMultisample";
  renderbuffer_storage(call, format, width, height, {samples});
}

void glRenderbufferStorageMultisampleAdvancedAMD(GLenum target, GLsizei samples, GLsizei storage_samples, GLenum format,
                                                 GLsizei width, GLsizei height) {
  // The two counts are passed on separately, and check_sample_count judges them as a pair.
  renderbuffer_storage(bound_renderbuffer(target, __func__), format, width, height, {samples, storage_samples});
}
void glNamedRenderbufferStorageMultisampleAdvancedAMD(GLuint name, GLsizei samples, GLsizei storage_samples,
                                                      GLenum format, GLsizei width, GLsizei height) {
  renderbuffer_storage(named_renderbuffer(name, __func__), format, width, height, {samples, storage_samples});
}

void glEGLImageTargetRenderbufferStorageOES(GLenum target, GLeglImageOES image) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[gl_extension::OES_EGL_image])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(unsupported)", __func__);
  constexpr char caller[] = "EGLImageTargetRenderbufferStorageOES";
  if (target != GL_RENDERBUFFER) return gl_record_error(ctx, GL_INVALID_ENUM, caller);
  gl_renderbuffer* renderbuffer = ctx.current_renderbuffer.get();
  if (!renderbuffer) return gl_record_error(ctx, GL_INVALID_OPERATION, caller);
  // A null image is refused without asking the state tracker.
  if (!image || !st_validate_egl_image(ctx, image)) return gl_record_error(ctx, GL_INVALID_VALUE, caller);
  begin_state_change(ctx, 0, STATE_BUFFERS);
  st_egl_image_renderbuffer_storage(ctx, *renderbuffer, image);
  // Marks the storage as belonging to an image too. The next storage command then allocates anew
  // even if format, size and samples are the same, and clears the mark.
  renderbuffer->shares_egl_image = true;
  // The image may differ in size or format from the earlier storage, so framebuffers that use this
  // renderbuffer have to be tested again.
  retest_framebuffers_using(ctx, *renderbuffer);
}

void glGetRenderbufferParameteriv(GLenum target, GLenum pname, GLint* params) {
  // Errors about the target or a missing binding are reported under the EXT name, but an invalid
  // pname under this command's own.
  get_renderbuffer_parameter(bound_renderbuffer(target, __func__, "glGetRenderbufferParameterivEXT"), pname, params);
}
void glGetNamedRenderbufferParameteriv(GLuint name, GLenum pname, GLint* params) {
  get_renderbuffer_parameter(named_renderbuffer(name, __func__, "%s(invalid renderbuffer %i)"), pname, params);
}
void glGetNamedRenderbufferParameterivEXT(GLuint name, GLenum pname, GLint* params) {
  // Querying a name not used before creates its renderbuffer, and the answers then describe that
  // new object.
  get_renderbuffer_parameter(ext_named_renderbuffer(name, __func__), pname, params);
}

}  // namespace brelind
