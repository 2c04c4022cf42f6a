// Memory objects, and texture storage in them.

#include <unistd.h>

#include "gl/glapi/commands.h"
#include "gl/main/context/share_group.h"
#include "gl/main/objects/external_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_object.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using enum gl_extension;

// An object stays mutable until an import gives it memory. After that its parameters and its
// memory are fixed, and this records the error and returns false.
bool validate_mutable(gl_context& ctx, const gl_memory_object& object, const char* caller) {
  if (!object.memory) return true;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(memoryObject is immutable", caller);
}

// A setter is refused an imported object before its parameter name is looked at.
gl_memory_object* parameter_object(gl_context& ctx, GLuint name, GLenum pname, bool setting, const char* caller) {
  // The checks run in the order extension, name, mutability, pname, and the first to fail decides
  // the outcome. A name without an object gives null with no error recorded in this function, and
  // both callers then leave everything as it was.
  if (!validate_extension(ctx, EXT_memory_object, caller)) return nullptr;
  gl_memory_object* object = ctx.shared->memory_objects.lookup(name);
  if (!object || (setting && !validate_mutable(ctx, *object, caller))) return nullptr;
  if (pname == GL_DEDICATED_MEMORY_OBJECT_EXT) return object;
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=0x%x)", caller, pname);
}

// Has the screen build its memory object from the handle, using the dedicated flag as it stands at
// this moment, so the flag has to be set before the import. If creation fails, `memory` is null,
// the object is still mutable, and another import may be tried.
bool import_memory(gl_context& ctx, GLuint name, winsys_handle handle, const char* caller) {
  gl_memory_object* object = ctx.shared->memory_objects.lookup(name);
  if (!object || !validate_mutable(ctx, *object, caller)) return false;
  // The handle was passed by value, so this changes a copy. No import command receives a modifier,
  // so the field is marked as holding none.
  handle.modifier = PIPE_MODIFIER_INVALID;
  object->memory = ctx.screen->memobj_create_from_handle(ctx.screen, handle, object->dedicated);
  // This is set even when the creation failed; whether an object has been imported is told by
  // `memory`, not by `screen`.
  object->screen = ctx.screen;
  if (!object->memory) gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  return object->memory != nullptr;
}

// Both Win32 commands end here and differ only in how they fill the handle. A type outside these
// four gets GL_INVALID_ENUM, but only once the extension is known to be supported.
void import_win32_memory(GLuint name, GLenum type, const winsys_handle& handle, const char* caller) {
  gl_context& ctx = current_context();
  const bool known = type == GL_HANDLE_TYPE_OPAQUE_WIN32_EXT || type == GL_HANDLE_TYPE_D3D12_TILEPOOL_EXT ||
                     type == GL_HANDLE_TYPE_D3D12_RESOURCE_EXT || type == GL_HANDLE_TYPE_D3D11_IMAGE_EXT;
  if (validate_extension(ctx, EXT_memory_object_win32, caller) && validate_handle_type(ctx, known, type, caller))
    import_memory(ctx, name, handle, caller);
}

// How a storage command names its texture: by the target that it is bound to, or by name.
struct texture_reference {
  // GL_NONE when the texture is named; its target is then read from the texture itself.
  GLenum target;
  GLuint name;
  // Kept apart from `name`, so that a named command given 0 still goes through the lookup by name
  // and is not taken for one that gives a target.
  bool is_named;
};

texture_reference bound_to(GLenum target) { return {target, 0, false}; }
texture_reference named(GLuint name) { return {GL_NONE, name, true}; }

// Settles the texture, then the memory object, and hands both to texture_storage_memory. The order
// of the checks decides which error an application sees when several arguments are wrong, so
// moving one changes behaviour.
void storage_in_memory(texture_reference reference, unsigned dims, GLsizei levels, GLenum format, texture_size size,
                       GLuint memory, GLuint64 offset, const char* caller) {
  gl_context& ctx = current_context();
  if (!validate_extension(ctx, EXT_memory_object, caller)) return;
  const auto refuse_format = [&] {
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(internalformat = %s)", caller, gl_enum_name(format));
  };
  // A target that is given is checked before the format; a named texture's own target after it.
  if (reference.is_named && !is_legal_tex_storage_format(ctx, format)) return refuse_format();
  // For a named texture the reference is held until the function returns, so the texture outlives
  // the storage call. It stays null for a bound one until the target has been checked.
  ref<gl_texture_object> texture = reference.is_named ? lookup_texture_err(ctx, reference.name, caller) : nullptr;
  if (reference.is_named && !texture) return;
  const GLenum target = texture ? texture->target : reference.target;
  // The same mismatch has two errors: a target passed as an argument is a bad enum, while a named
  // texture of the wrong kind is a bad operation on an existing object.
  if (!_vorl_is_legal_tex_storage_target(ctx, dims, target))
    return gl_record_error(ctx, texture ? GL_INVALID_OPERATION : GL_INVALID_ENUM, "%s(illegal target=%s)", caller,
                           gl_enum_name(target));
  // This decides for a target that was given; a named texture's format has already passed the same
  // test above.
  if (!is_legal_tex_storage_format(ctx, format)) return refuse_format();
  // The current texture is looked up only once the target is known to be legal. If there is none,
  // the memory name is not looked up either, and the command ends with no error from here.
  if (!texture) texture.reset(_vorl_get_current_tex_object(ctx, target));
  if (gl_memory_object* object = texture ? lookup_memory_object_err(ctx, memory, caller) : nullptr)
    texture_storage_memory(ctx, dims, *texture, target, levels, format, size, {object, offset}, reference.is_named);
}

// Unlike storage_in_memory, this checks neither target nor format, and passes a null texture when
// the command gave a target. Finding the bound texture is left to texture_storage_ms_memory, which
// also gets the caller's name for its reports.
void multisample_storage_in_memory(texture_reference reference, unsigned dims, GLsizei samples, GLenum format,
                                   texture_size size, bool fixed_locations, GLuint memory, GLuint64 offset,
                                   const char* caller) {
  gl_context& ctx = current_context();
  if (!validate_extension(ctx, EXT_memory_object, caller)) return;
  const ref<gl_texture_object> texture = reference.is_named ? lookup_texture_err(ctx, reference.name, caller) : nullptr;
  if (reference.is_named && !texture) return;
  if (gl_memory_object* object = lookup_memory_object_err(ctx, memory, caller))
    texture_storage_ms_memory(ctx, dims, texture.get(), texture ? texture->target : reference.target, samples, format,
                              size, fixed_locations, {object, offset}, caller);
}

}  // namespace

// Returns true without side effects if the context has the extension; otherwise it records
// GL_INVALID_OPERATION under the calling command's name.
bool validate_extension(gl_context& ctx, gl_extension extension, const char* caller) {
  if (ctx.has(extension)) return true;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(unsupported)", caller);
}

// The caller decides which types it knows, since each import command accepts its own set; this
// only reports a refusal and passes the answer on.
bool validate_handle_type(gl_context& ctx, bool known, GLenum type, const char* caller) {
  if (!known) gl_record_error(ctx, GL_INVALID_ENUM, "%s(handleType=%u)", caller, type);
  return known;
}

// Both tables are reached through `ctx.shared`, so this has to run while the context still has its
// share group.
void free_shared_external_objects(gl_context& ctx) {
  free_external_objects(ctx.shared->memory_objects);
  free_external_objects(ctx.shared->semaphore_objects);
}

// A non-null result has memory behind it, so callers can use `object->memory` at once. An unknown
// name is GL_INVALID_VALUE; a known one that was never successfully imported is
// GL_INVALID_OPERATION.
gl_memory_object* lookup_memory_object_err(gl_context& ctx, GLuint name, const char* caller) {
  gl_memory_object* object = ctx.shared->memory_objects.lookup(name);
  if (!object) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(memory=%u)", caller, name);
  if (!object->memory) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(no associated memory)", caller);
  return object;
}

void glCreateMemoryObjectsEXT(GLsizei n, GLuint* names) {
  gl_context& ctx = current_context();
  generate_external_objects(ctx, EXT_memory_object, ctx.shared->memory_objects, n, names, __func__);
}

void glDeleteMemoryObjectsEXT(GLsizei n, const GLuint* names) {
  gl_context& ctx = current_context();
  delete_external_objects(ctx, EXT_memory_object, ctx.shared->memory_objects, n, names, __func__);
}

// An object counts from its creation, even before memory is imported. Without the extension the
// answer is false and an error is recorded.
GLboolean glIsMemoryObjectEXT(GLuint name) {
  gl_context& ctx = current_context();
  return validate_extension(ctx, EXT_memory_object, __func__) && ctx.shared->memory_objects.lookup(name);
}

// Any nonzero value sets the flag. It takes effect at the import, after which this command is
// refused.
void glMemoryObjectParameterivEXT(GLuint name, GLenum pname, const GLint* params) {
  gl_context& ctx = current_context();
  if (gl_memory_object* object = parameter_object(ctx, name, pname, true, __func__)) object->dedicated = params[0] != 0;
}

// Passing false for `setting` lets the flag be read after an import too. On failure `params` is
// left untouched.
void glGetMemoryObjectParameterivEXT(GLuint name, GLenum pname, GLint* params) {
  if (const gl_memory_object* object = parameter_object(current_context(), name, pname, false, __func__))
    params[0] = object->dedicated;
}

// The descriptor only becomes ours if the import succeeds.
void glImportMemoryFdEXT(GLuint memory, GLuint64 size, GLenum type, GLint fd) {
  // The && chain stops at the first failure, so the descriptor is closed only after a successful
  // import and otherwise stays open for the application.
  gl_context& ctx = current_context();
  if (validate_extension(ctx, EXT_memory_object_fd, __func__) &&
      validate_handle_type(ctx, type == GL_HANDLE_TYPE_OPAQUE_FD_EXT, type, __func__) &&
      import_memory(ctx, memory, {.type = WINSYS_HANDLE_TYPE_FD, .handle = uint32_t(fd)}, __func__))
    close(fd);
}

void glImportMemoryWin32HandleEXT(GLuint memory, GLuint64 size, GLenum type, void* handle) {
  // Only the low 32 bits of such a handle mean anything.
  import_win32_memory(
      memory, type, {.type = WINSYS_HANDLE_TYPE_FD, .handle = uint32_t(reinterpret_cast<uintptr_t>(handle))}, __func__);
}

// The name's pointer is placed in the handle as it is, with the handle type telling the driver to
// read `name` instead of `handle`.
void glImportMemoryWin32NameEXT(GLuint memory, GLuint64 size, GLenum type, const void* name) {
  import_win32_memory(memory, type, {.type = WINSYS_HANDLE_TYPE_WIN32_NAME, .name = name}, __func__);
}

// Unused dimensions are passed as 1. `__func__` is taken here rather than in the helper, so that
// errors name the command that was called.
void glTexStorageMem1DEXT(GLenum target, GLsizei levels, GLenum format, GLsizei width, GLuint memory, GLuint64 offset) {
  storage_in_memory(bound_to(target), 1, levels, format, {width, 1, 1}, memory, offset, __func__);
}
void glTexStorageMem2DEXT(GLenum target, GLsizei levels, GLenum format, GLsizei width, GLsizei height, GLuint memory,
                          GLuint64 offset) {
  storage_in_memory(bound_to(target), 2, levels, format, {width, height, 1}, memory, offset, __func__);
}
void glTexStorageMem3DEXT(GLenum target, GLsizei levels, GLenum format, GLsizei width, GLsizei height, GLsizei depth,
                          GLuint memory, GLuint64 offset) {
  storage_in_memory(bound_to(target), 3, levels, format, {width, height, depth}, memory, offset, __func__);
}
// The texture is given by name, so the binding points are not consulted.
void glTextureStorageMem1DEXT(GLuint texture, GLsizei levels, GLenum format, GLsizei width, GLuint memory,
                              GLuint64 offset) {
  storage_in_memory(named(texture), 1, levels, format, {width, 1, 1}, memory, offset, __func__);
}
void glTextureStorageMem2DEXT(GLuint texture, GLsizei levels, GLenum format, GLsizei width, GLsizei height,
                              GLuint memory, GLuint64 offset) {
  // Its reports carry this spelling of its name.
  storage_in_memory(named(texture), 2, levels, format, {width, height, 1}, memory, offset, "glTexureStorageMem2DEXT");
}
void glTextureStorageMem3DEXT(GLuint texture, GLsizei levels, GLenum format, GLsizei width, GLsizei height,
                              GLsizei depth, GLuint memory, GLuint64 offset) {
  storage_in_memory(named(texture), 3, levels, format, {width, height, depth}, memory, offset, __func__);
}

// The multisample commands take a sample count where the others take a number of levels, and say
// whether sample locations are fixed.
void glTexStorageMem2DMultisampleEXT(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height,
                                     GLboolean fixed, GLuint memory, GLuint64 offset) {
  multisample_storage_in_memory(bound_to(target), 2, samples, format, {width, height, 1}, fixed, memory, offset,
                                __func__);
}
void glTexStorageMem3DMultisampleEXT(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height,
                                     GLsizei depth, GLboolean fixed, GLuint memory, GLuint64 offset) {
  multisample_storage_in_memory(bound_to(target), 3, samples, format, {width, height, depth}, fixed, memory, offset,
                                __func__);
}
void glTextureStorageMem2DMultisampleEXT(GLuint texture, GLsizei samples, GLenum format, GLsizei width, GLsizei height,
                                         GLboolean fixed, GLuint memory, GLuint64 offset) {
  multisample_storage_in_memory(named(texture), 2, samples, format, {width, height, 1}, fixed, memory, offset,
                                __func__);
}
void glTextureStorageMem3DMultisampleEXT(GLuint texture, GLsizei samples, GLenum format, GLsizei width, GLsizei height,
                                         GLsizei depth, GLboolean fixed, GLuint memory, GLuint64 offset) {
  multisample_storage_in_memory(named(texture), 3, samples, format, {width, height, depth}, fixed, memory, offset,
                                __func__);
}

}  // namespace brelind
