// Debug labels: the strings that GL_KHR_debug and GL_EXT_debug_label attach to objects. An empty one is none.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <variant>

#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/dlist/display_list.h"
#include "gl/main/draw/vertex_array_commands.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/objects/query_commands.h"
#include "gl/main/objects/sync.h"
#include "gl/main/objects/transform_feedback_commands.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/objects/labels.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

constexpr GLsizei max_label_length = 256;  // with the terminator

// Which extension's rules apply: here they choose the error for a name without an object,
// GL_INVALID_OPERATION for ext and GL_INVALID_VALUE for khr.
enum class label_rules : bool { khr, ext };

// An object's label, with the reference that keeps a shared object alive while the command works on its label;
// another context may delete its name meanwhile. A per-context object needs none.
struct held_label {
  // The constructors are implicit so that find_label can return whatever each lookup gives. The
  // one for nullptr is needed because a bare nullptr cannot tell the templates which Object is
  // meant.
  held_label() = default;
  held_label(std::nullptr_t) {}
  template <class Object>
  held_label(Object* object) : text(object ? &object->label : nullptr) {}
  template <class Object>
  held_label(ref<Object> object) : text(object ? &object->label : nullptr), holder(std::move(object)) {}

  // Null if there is no such object. It must stay declared before `holder`: members are
  // initialised in this order, and `text` has to read `object` before that is moved from.
  std::string* text = nullptr;
  // Stays at monostate for objects that come as plain pointers. A kind whose lookup returns a
  // reference needs its own alternative here.
  std::variant<std::monostate, ref<gl_buffer_object>, ref<shader_object>, ref<shader_program>, ref<gl_sampler_object>,
               ref<gl_renderbuffer>, ref<gl_texture_object>>
      holder;
};

// None for an unknown kind of object, and none held if there is no such object.
std::optional<held_label> find_label(gl_context& ctx, GLenum identifier, GLuint name) {
  // Breaking out of the switch means that the identifier is unknown, which becomes
  // GL_INVALID_ENUM; returning null means only that the name has no object.
  switch (identifier) {
    case GL_BUFFER:
    case GL_BUFFER_OBJECT_EXT: return lookup_buffer_object(ctx, name);
    case GL_SHADER:
    case GL_SHADER_OBJECT_EXT: return lookup_shader(ctx, name);
    case GL_PROGRAM:
    case GL_PROGRAM_OBJECT_EXT: return lookup_program_reference(ctx, name, nullptr);
    case GL_VERTEX_ARRAY:
    case GL_VERTEX_ARRAY_OBJECT_EXT: return lookup_vao(ctx, name);
    case GL_QUERY:
    case GL_QUERY_OBJECT_EXT: return lookup_query_object(ctx, name);
    case GL_PROGRAM_PIPELINE:
    case GL_PROGRAM_PIPELINE_OBJECT_EXT: return lookup_pipeline(ctx, name);
    case GL_SAMPLER: return lookup_sampler(ctx, name);
    case GL_FRAMEBUFFER: return lookup_framebuffer(ctx, name);
    case GL_RENDERBUFFER: return lookup_renderbuffer(ctx, name);
    case GL_TEXTURE: {
      // Declared before the lock, so the lock is released first and the reference is dropped after
      // it.
      ref<gl_texture_object> texture = lookup_texture(ctx, name);
      // Another context's first bind sets the target under the texture lock.
      const texture_read_lock lock(ctx);
      // A target of 0 marks a name that was generated but never bound, which does not count as an
      // object yet.
      if (texture && texture->target) return texture;
      return nullptr;
    }
    case GL_TRANSFORM_FEEDBACK: {
      gl_transform_feedback_object* object = lookup_transform_feedback(ctx, name);
      return object && object->ever_bound ? object : nullptr;
    }
    case GL_DISPLAY_LIST:
      // Outside the compatibility profile this falls out of the switch, so the identifier itself
      // is refused and not the name.
      if (ctx.is_compat()) return lookup_display_list(ctx, name);
  }
  return std::nullopt;
}

// After any error the returned label has null text, which set_label and copy_label take as nothing
// to do, so callers need no test of their own.
held_label find_label_err(gl_context& ctx, GLenum identifier, GLuint name, label_rules rules, const char* caller) {
  std::optional<held_label> label = find_label(ctx, identifier, name);
  if (!label) {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(identifier = %s)", caller, gl_enum_name(identifier));
    return {};
  }
  if (!label->text)
    gl_record_error(ctx, rules == label_rules::ext ? GL_INVALID_OPERATION : GL_INVALID_VALUE, "%s(name = %u)", caller,
                    name);
  return std::move(*label);
}

// The string belongs to the sync object, so the caller has to keep `sync` for as long as it uses
// the pointer.
std::string* find_sync_label_err(gl_context& ctx, const held_sync_object& sync, const char* caller) {
  if (sync) return &sync->label;
  return gl_refuse(ctx, GL_INVALID_VALUE, "%s (not a valid sync object)", caller);
}

// A negative length means that the text is terminated.
void set_label(gl_context& ctx, std::string* label, const GLchar* text, GLsizei length, const char* caller) {
  if (!label) return;
  // Null text gives size 0 whatever the length, which clears the label.
  const size_t size = !text ? 0 : length < 0 ? std::strlen(text) : length;
  // The terminator needs a place too, so 255 characters are accepted and 256 refused. On refusal
  // the old label stays.
  if (size >= max_label_length)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(%s=%zu, which is not less than GL_MAX_LABEL_LENGTH=%d)", caller,
                           length < 0 ? "label length" : "length", size, max_label_length);
  // Shared with copy_label, so that a label is not read in one context while another replaces it.
  // A given length may reach past a terminator, where strnlen stops: length 10 with "abc" stores
  // three characters.
  const std::lock_guard lock(label_text_mutex());
  *label = size ? std::string_view(text, strnlen(text, size)) : "";
}

// Zero is allowed: the caller then asks for the length alone.
bool validate_buffer_size(gl_context& ctx, GLsizei size, const char* caller) {
  if (size < 0) gl_record_error(ctx, GL_INVALID_VALUE, "%s(bufSize = %d)", caller, size);
  return size >= 0;
}

// Without room for any of it, the length is that of the whole label.
void copy_label(const std::string* label, GLsizei size, GLsizei* length, GLchar* text) {
  if (!label) return;
  // Held through the copy, so the text and the length reported come from the same label.
  const std::lock_guard lock(label_text_mutex());
  const GLsizei copied = text && size ? copy_to_application(*label, size, text) : label->size();
  if (length) *length = copied;
}

void get_label(GLenum identifier, GLuint name, label_rules rules, GLsizei size, GLsizei* length, GLchar* text,
               const char* caller) {
  gl_context& ctx = current_context();
  // A negative size ends here, before the lookup can record a second error. The held_label is a
  // temporary that lives until copy_label returns, which keeps a shared object alive during the
  // copy.
  if (validate_buffer_size(ctx, size, caller))
    copy_label(find_label_err(ctx, identifier, name, rules, caller).text, size, length, text);
}

// OpenGL ES, 1.1 as well as later versions, knows these commands by their KHR names.
const char* khr_name(const gl_context& ctx, const char* name, const char* es_name) {
  // The choice affects only the command name in error messages.
  return ctx.is_desktop() ? name : es_name;
}

}  // namespace

void glObjectLabel(GLenum identifier, GLuint name, GLsizei length, const GLchar* text) {
  gl_context& ctx = current_context();
  const char* caller = khr_name(ctx, __func__, "glObjectLabelKHR");
  // The held_label lasts until the end of this statement, so its text pointer is valid throughout
  // set_label. A length of 0 clears the label here, unlike in glLabelObjectEXT.
  set_label(ctx, find_label_err(ctx, identifier, name, label_rules::khr, caller).text, text, length, caller);
}

void glLabelObjectEXT(GLenum identifier, GLuint name, GLsizei length, const GLchar* text) {
  gl_context& ctx = current_context();
  const held_label label = find_label_err(ctx, identifier, name, label_rules::ext, __func__);
  // Tests label.text so that a failed lookup, which has recorded its own error, does not record
  // another. Null text with a negative length passes, and clears the label.
  if (label.text && text && length < 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(label length=%d, is less than zero)", __func__, length);
  // Here a length of 0 means terminated text, which set_label expects as a negative length: 0 with
  // "quad" becomes -1 and stores four characters.
  set_label(ctx, label.text, text, length ? length : -1, __func__);
}

void glObjectPtrLabel(const void* handle, GLsizei length, const GLchar* text) {
  gl_context& ctx = current_context();
  // A local rather than a temporary in the call, so the sync object is held until its label has
  // been set.
  const held_sync_object sync(ctx, handle);
  const char* caller = khr_name(ctx, __func__, "glObjectPtrLabelKHR");
  set_label(ctx, find_sync_label_err(ctx, sync, caller), text, length, caller);
}

void glGetObjectLabel(GLenum identifier, GLuint name, GLsizei size, GLsizei* length, GLchar* text) {
  get_label(identifier, name, label_rules::khr, size, length, text,
            khr_name(current_context(), __func__, "glGetObjectLabelKHR"));
}

// Differs from glGetObjectLabel in the error for a name without an object, GL_INVALID_OPERATION.
void glGetObjectLabelEXT(GLenum identifier, GLuint name, GLsizei size, GLsizei* length, GLchar* text) {
  get_label(identifier, name, label_rules::ext, size, length, text, __func__);
}

void glGetObjectPtrLabel(const void* handle, GLsizei size, GLsizei* length, GLchar* text) {
  gl_context& ctx = current_context();
  const held_sync_object sync(ctx, handle);
  const char* caller = khr_name(ctx, __func__, "glGetObjectPtrLabelKHR");
  // The size is checked first, so a call with both a bad size and a bad handle records only the
  // error for the size.
  if (validate_buffer_size(ctx, size, caller)) copy_label(find_sync_label_err(ctx, sync, caller), size, length, text);
}

}  // namespace brelind
