// glGetString, glGetStringi, glGetPointerv, glGetError, and the GL thread's way of recording an error.
#include "gl/glapi/commands.h"
#include "gl/main/context/extension_strings.h"
#include "gl/main/context/version.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/spirv_capabilities.h"
#include "pipe/interface/screen.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// What GL_VENDOR and GL_RENDERER say when neither the options nor the driver do.
constexpr const char* fallback_vendor = "Vorl";
constexpr const char* fallback_renderer = "Vorl";

// Changes only the pointer's type; no text is copied. Whatever is passed must therefore outlive
// the call to the GL entry point, as string literals, strings kept in the context and the driver's
// own names are expected to.
const GLubyte* as_gl_string(const char* text) { return reinterpret_cast<const GLubyte*>(text); }

// One row of the two version tables below. The tables share the type but not the meaning of the
// key: the desktop one is searched by GLSL version, the OpenGL ES one by context version.
struct glsl_version_name {
  unsigned version;
  const char* name;
};

// Keyed by the GLSL version in the context's limits, so 330 gives "3.30". A version without a row
// here makes shading_language_version report a problem and answer null.
constexpr glsl_version_name desktop_glsl_versions[] = {{120, "1.20"}, {130, "1.30"}, {140, "1.40"}, {150, "1.50"},
                                                       {330, "3.30"}, {400, "4.00"}, {410, "4.10"}, {420, "4.20"},
                                                       {430, "4.30"}, {440, "4.40"}, {450, "4.50"}, {460, "4.60"}};

// Keyed by the context's version.
constexpr glsl_version_name es_glsl_versions[] = {{20, "OpenGL ES GLSL ES 1.0.16"},
                                                  {30, "OpenGL ES GLSL ES 3.00"},
                                                  {31, "OpenGL ES GLSL ES 3.10"},
                                                  {32, "OpenGL ES GLSL ES 3.20"}};

// A linear search for an exact match, with no rounding down to the nearest known version. Null
// tells the caller that the table has no such version.
template <size_t N>
const char* find_version_name(const glsl_version_name (&names)[N], unsigned version) {
  for (const glsl_version_name& name : names)
    if (name.version == version) return name.name;
  return nullptr;
}

// Picks the table by API, since a desktop context is identified by its GLSL version and an OpenGL
// ES one by its API version. The failures are reported as problems of the implementation, not as
// GL errors, and give the application a null string.
const char* shading_language_version(const gl_context& ctx) {
  if (ctx.is_desktop()) {
    if (const char* name = find_version_name(desktop_glsl_versions, ctx.consts.glsl_version)) return name;
    report_implementation_problem("Invalid GLSL version in shading_language_version()");
    return nullptr;
  }
  if (ctx.is_es()) {
    if (const char* name = find_version_name(es_glsl_versions, ctx.version)) return name;
    report_implementation_problem("Invalid OpenGL ES version in shading_language_version()");
    return nullptr;
  }
  report_implementation_problem("Unexpected API value in shading_language_version()");
  return nullptr;
}

// The option wins over the driver, and the driver over the fallback. Both a missing get_vendor
// hook and a hook that returns null lead to the fallback, so the result is not null.
const char* vendor(const gl_context& ctx) {
  if (!ctx.consts.force_gl_vendor.empty()) return ctx.consts.force_gl_vendor.c_str();
  pipe_screen& screen = *ctx.screen;
  const char* name = screen.get_vendor ? screen.get_vendor(&screen) : nullptr;
  return name ? name : fallback_vendor;
}

// Same order of choice as vendor, with the driver's get_name hook as the second source.
const char* renderer(const gl_context& ctx) {
  if (!ctx.consts.force_gl_renderer.empty()) return ctx.consts.force_gl_renderer.c_str();
  pipe_screen& screen = *ctx.screen;
  const char* name = screen.get_name ? screen.get_name(&screen) : nullptr;
  return name ? name : fallback_renderer;
}

// The client pointer of an array of the bound vertex array object.
void* array_pointer(const gl_context& ctx, unsigned attrib) {
  // The record holds a pointer to const bytes while glGetPointerv hands out a plain void pointer,
  // hence the cast. For an array sourced from a buffer object, GL uses this pointer as an offset.
  return const_cast<uint8_t*>(ctx.array.current_vao->attribs[attrib].pointer);
}

}  // namespace

// Needs a current context and must not run between glBegin and glEnd; otherwise the answer is
// null. Names that do not apply to the context leave the switch by break and share the one refusal
// at the end.
const GLubyte* glGetString(GLenum name) {
  gl_context* current = get_current_context();
  if (!current) return nullptr;
  gl_context& ctx = *current;
  if (!check_outside_begin_end(ctx)) return nullptr;
  switch (name) {
    case GL_VENDOR: return as_gl_string(vendor(ctx));
    case GL_RENDERER: return as_gl_string(renderer(ctx));
    case GL_VERSION: return as_gl_string(ctx.version_string.c_str());
    case GL_EXTENSIONS:
      // The core profile lists its extensions one at a time, through glGetStringi.
      if (ctx.is_core()) return gl_refuse(ctx, GL_INVALID_ENUM, "glGetString(GL_EXTENSIONS)");
      // Built on the first request and kept in the context, because the application holds on to
      // the returned pointer. A string that is already filled is not computed again.
      if (ctx.extension_string.empty()) ctx.extension_string = compute_extension_string(ctx);
      return as_gl_string(ctx.extension_string.c_str());
    case GL_SHADING_LANGUAGE_VERSION:
      // OpenGL ES 1 has no shading language: the name is not one of its strings.
      if (ctx.is_es1()) break;
      return as_gl_string(shading_language_version(ctx));
    case GL_PROGRAM_ERROR_STRING_ARB:
      if (ctx.is_compat() &&
          (ctx.extensions[gl_extension::ARB_fragment_program] || ctx.extensions[gl_extension::ARB_vertex_program]))
        return as_gl_string(ctx.program.error_string.c_str());
      break;
  }
  return gl_refuse(ctx, GL_INVALID_ENUM, "glGetString");
}

const GLubyte* glGetStringi(GLenum name, GLuint index) {
  gl_context* current = get_current_context();
  if (!current) return nullptr;
  gl_context& ctx = *current;
  if (!check_outside_begin_end(ctx)) return nullptr;
  // An index past the end of a known list is GL_INVALID_VALUE, while a name that the context does
  // not have is GL_INVALID_ENUM.
  switch (name) {
    case GL_SHADING_LANGUAGE_VERSION: {
      if (!ctx.is_desktop(43))
        return gl_refuse(ctx, GL_INVALID_ENUM,
                         "glGetStringi(GL_SHADING_LANGUAGE_VERSION): supported only in GL4.3 and later");
      // The vector is local, but what goes back to the application is a character pointer that it
      // held, so those strings must live longer than the vector.
      const std::vector<const char*> versions = get_shading_language_versions(ctx);
      if (index < versions.size()) return as_gl_string(versions[index]);
      return gl_refuse(ctx, GL_INVALID_VALUE, "glGetStringi(GL_SHADING_LANGUAGE_VERSION, index=%d)", GLint(index));
    }
    case GL_EXTENSIONS:
      // The helper's null serves as the range check: it means that no enabled extension has this
      // index.
      if (const char* extension = get_enabled_extension(ctx, index)) return as_gl_string(extension);
      return gl_refuse(ctx, GL_INVALID_VALUE, "glGetStringi(index=%u)", index);
    case GL_SPIR_V_EXTENSIONS:
      if (!ctx.extensions.has(gl_extension::ARB_spirv_extensions)) break;
      if (const char* extension = enabled_spirv_extension(ctx.consts, index)) return as_gl_string(extension);
      return gl_refuse(ctx, GL_INVALID_VALUE, "glGetStringi(index=%u)", index);
  }
  return gl_refuse(ctx, GL_INVALID_ENUM, "glGetStringi");
}

// Works through the names in stages: those of any API, those shared by the compatibility profile
// and OpenGL ES 1, the one of OpenGL ES 1, and those of the compatibility profile. A null params
// returns before anything is checked and records no error.
void glGetPointerv(GLenum pname, void** params) {
  gl_context& ctx = current_context();
  if (!params) return;
  const char* caller = ctx.is_desktop() ? "glGetPointerv" : "glGetPointervKHR";
  const bool compat = ctx.is_compat();
  switch (pname) {
    case GL_DEBUG_CALLBACK_FUNCTION:
    case GL_DEBUG_CALLBACK_USER_PARAM: *params = get_debug_callback(ctx, pname); return;
  }
  // The arrays that OpenGL ES 1 shares with the compatibility profile.
  if (compat || ctx.is_es1()) {
    // There is no default case: a name not found here goes on to the later stages.
    switch (pname) {
      case GL_VERTEX_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_POS); return;
      case GL_NORMAL_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_NORMAL); return;
      case GL_COLOR_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_COLOR0); return;
      case GL_TEXTURE_COORD_ARRAY_POINTER:
        *params = array_pointer(ctx, VERT_ATTRIB_TEX0 + ctx.array.client_active_texture);
        return;
    }
  }
  if (ctx.is_es1() && pname == GL_POINT_SIZE_ARRAY_POINTER_OES) {
    *params = array_pointer(ctx, VERT_ATTRIB_POINT_SIZE);
    return;
  }
  if (!compat) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  switch (pname) {
    case GL_FEEDBACK_BUFFER_POINTER: *params = ctx.feedback.buffer.data; return;
    case GL_SELECTION_BUFFER_POINTER: *params = ctx.select.buffer.data; return;
    case GL_SECONDARY_COLOR_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_COLOR1); return;
    case GL_FOG_COORD_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_FOG); return;
    case GL_INDEX_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_COLOR_INDEX); return;
    case GL_EDGE_FLAG_ARRAY_POINTER: *params = array_pointer(ctx, VERT_ATTRIB_EDGEFLAG); return;
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
}

// The index selects a set of texture coordinates; there are no others to reach.
void glGetPointeri_vEXT(GLenum pname, GLuint index, void** params) {
  gl_context& ctx = current_context();
  if (!params) return;
  if (pname != GL_TEXTURE_COORD_ARRAY_POINTER) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetPointerIndexedvEXT");
  // Checked before the addition below, which would otherwise reach attributes beyond the texture
  // coordinates.
  if (index >= MAX_TEXTURE_COORD_UNITS)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetPointerIndexedvEXT(index=%u)", index);
  *params = array_pointer(ctx, VERT_ATTRIB_TEX0 + index);
}

GLenum glGetError() {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_NO_ERROR;
  // The driver keeps its report while another error is pending, so that the next call gives it.
  if (ctx.error.value == GL_NO_ERROR) st_note_work_left_out(ctx);
  // Reads and clears in one step, so that an error is reported once and the next error can be
  // recorded.
  const GLenum pending = std::exchange(ctx.error.value, GL_NO_ERROR);
  ctx.error.repeats = 0;
  // A no-error context reports only GL_OUT_OF_MEMORY. Another pending error has been cleared by
  // now but is answered as GL_NO_ERROR.
  return ctx.is_no_error() && pending != GL_OUT_OF_MEMORY ? GL_NO_ERROR : pending;
}

void glInternalSetError(GLenum error) { gl_record_error(current_context(), error, "glthread"); }

}  // namespace brelind
