// Shader and program objects: their one name space, their references, and the commands that make, attach and
// delete them.

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/share_group.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

using shader_name_table = decltype(shared_state::shader_objects);

shader_name_table& shader_table(gl_context& ctx) { return ctx.shared->shader_objects; }

// The reference is taken under the table's lock: the last release of an object removes its name under that lock.
ref<shader_namespace_object> lookup_object(gl_context& ctx, GLuint name) {
  if (!name) return nullptr;
  shader_name_table& table = shader_table(ctx);
  const std::lock_guard lock(table);
  return ref(table.lookup_unlocked(name));
}

bool is_program(const shader_namespace_object& object) { return object.type == GL_SHADER_PROGRAM_VORL; }

bool is_attached(const shader_program& program, const shader_object& shader) {
  return std::ranges::find(program.shaders, &shader, &ref<shader_object>::get) != program.shaders.end();
}

// After the last reference; the name has gone before. A program lets go of its shaders, so the caller holds no lock.
void destroy(shader_namespace_object* object) {
  if (!is_program(*object)) {
    const std::unique_ptr<shader_object> shader(static_cast<shader_object*>(object));
    return;
  }
  const std::unique_ptr<shader_program> program(static_cast<shader_program*>(object));
  program->shaders.clear();
}

// A deleted object keeps its name while anything but the name holds it; the table's reference is the name's. Gives
// back that reference once nothing else holds the object, to be let go after the caller unlocks the table.
ref<shader_namespace_object> take_unused_name_unlocked(shader_name_table& table, shader_namespace_object& object) {
  if (!object.delete_pending || object.reference.count() != 1 || table.lookup_unlocked(object.name) != &object)
    return nullptr;
  return table.take_unlocked(object.name);
}

// The context whose share group the objects belong to; the context is current while it is destroyed.
gl_context* owning_context(const char* kind) {
  gl_context* ctx = get_current_context();
  if (!ctx) report_implementation_problem("Unable to release a %s, no context", kind);
  return ctx;
}

// Enters a new object under the lowest free name, or gives 0 when none is left. The object's release takes the
// table's lock, so the object must not be let go under it: the table makes room for the name before it takes the
// object, and should there be no room, the object goes with the parameter, once the lock has been given up.
GLuint insert_new_object(gl_context& ctx, ref<shader_namespace_object> object) {
  shader_name_table& table = shader_table(ctx);
  const std::lock_guard lock(table);
  const GLuint name = table.find_free_key_block(1);
  if (!name) return 0;
  table.reserve_unlocked(name);
  object->name = name;
  table.insert_unlocked(name, std::move(object));
  return name;
}

template <class Object>
ref<Object> lookup_kind_checked(gl_context& ctx, GLuint name, const char* caller) {
  ref<shader_namespace_object> object = lookup_object(ctx, name);
  if (!object) return gl_refuse(ctx, GL_INVALID_VALUE, "%s", caller);
  if (is_program(*object) != std::is_same_v<Object, shader_program>)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  return static_ref_cast<Object>(std::move(object));
}

template <class Object>
ref<Object> lookup_kind(gl_context& ctx, GLuint name) {
  ref<shader_namespace_object> object = lookup_object(ctx, name);
  if (!object || is_program(*object) != std::is_same_v<Object, shader_program>) return nullptr;
  return static_ref_cast<Object>(std::move(object));
}

// The vertices that immediate mode holds back are drawn before the program's link lock is taken: a draw takes the
// share group's earlier locks, and the program's own, shared.
held_program hold(gl_context& ctx, ref<shader_program> program, program_access access) {
  if (program) flush_vertices(ctx);
  return held_program(std::move(program), access);
}

}  // namespace

ref<shader_object> lookup_shader(gl_context& ctx, GLuint name) { return lookup_kind<shader_object>(ctx, name); }

held_program lookup_shader_program(gl_context& ctx, GLuint name, program_access access) {
  return hold(ctx, lookup_kind<shader_program>(ctx, name), access);
}

ref<shader_object> lookup_shader_checked(gl_context& ctx, GLuint name, const char* caller) {
  return lookup_kind_checked<shader_object>(ctx, name, caller);
}

held_program lookup_shader_program_checked(gl_context& ctx, GLuint name, const char* caller, program_access access) {
  return hold(ctx, lookup_kind_checked<shader_program>(ctx, name, caller), access);
}

ref<shader_program> lookup_program_reference(gl_context& ctx, GLuint name, const char* caller) {
  return caller ? lookup_kind_checked<shader_program>(ctx, name, caller) : lookup_kind<shader_program>(ctx, name);
}

gl_shader_stage shader_stage_of_type(GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER: return VORL_SHADER_VERTEX;
    case GL_TESS_CONTROL_SHADER: return VORL_SHADER_TESS_CTRL;
    case GL_TESS_EVALUATION_SHADER: return VORL_SHADER_TESS_EVAL;
    case GL_GEOMETRY_SHADER: return VORL_SHADER_GEOMETRY;
    case GL_FRAGMENT_SHADER: return VORL_SHADER_FRAGMENT;
    case GL_COMPUTE_SHADER: return VORL_SHADER_COMPUTE;
    default: return VORL_SHADER_NONE;
  }
}

bool shader_type_supported(const gl_context& ctx, GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER: return ctx.extensions[gl_extension::ARB_vertex_shader];
    case GL_FRAGMENT_SHADER: return ctx.extensions[gl_extension::ARB_fragment_shader];
    case GL_GEOMETRY_SHADER: return ctx.has_geometry_shaders();
    case GL_TESS_CONTROL_SHADER:
    case GL_TESS_EVALUATION_SHADER: return ctx.has_tessellation();
    case GL_COMPUTE_SHADER: return ctx.has_compute_shaders();
    default: return false;
  }
}

GLuint create_shader(gl_context& ctx, GLenum type) {
  auto shader = make_ref<shader_object>();
  shader->type = GLenum16(type);
  shader->stage = shader_stage_of_type(type);
  return insert_new_object(ctx, std::move(shader));
}

GLuint create_shader_program(gl_context& ctx) { return insert_new_object(ctx, make_ref<shader_program>()); }

void ref_acquire(shader_namespace_object* object) { object->reference.acquire(); }

void ref_release(shader_namespace_object* object) {
  if (!object->name) {
    if (object->reference.release()) destroy(object);
    return;
  }
  gl_context* ctx = owning_context(is_program(*object) ? "program" : "shader");
  if (!ctx) return;
  shader_name_table& table = shader_table(*ctx);
  ref<shader_namespace_object> name_reference;  // let go once the table is unlocked
  bool last;
  {
    std::lock_guard lock(table);
    last = object->reference.release();
    if (!last) name_reference = take_unused_name_unlocked(table, *object);
  }
  if (last) destroy(object);
}

void ref_acquire(shader_object* shader) { ref_acquire(static_cast<shader_namespace_object*>(shader)); }
void ref_release(shader_object* shader) { ref_release(static_cast<shader_namespace_object*>(shader)); }
void ref_acquire(shader_program* program) { ref_acquire(static_cast<shader_namespace_object*>(program)); }
void ref_release(shader_program* program) { ref_release(static_cast<shader_namespace_object*>(program)); }

bool attach_shader(gl_context& ctx, shader_program& program, shader_object& shader) {
  if (is_attached(program, shader)) return refuse(ctx, GL_INVALID_OPERATION, "glAttachShader");
  try {
    program.shaders.emplace_back(&shader);
  } catch (const std::bad_alloc&) {
    return refuse(ctx, GL_OUT_OF_MEMORY, "glAttachShader");  // the program keeps the shaders it had
  }
  return true;
}

bool detach_shader(gl_context& ctx, shader_program& program, GLuint shader_name) {
  const auto attached = std::ranges::find(program.shaders, shader_name, &shader_object::name);
  if (attached == program.shaders.end()) return false;
  const ref<shader_object> released = std::move(*attached);  // once the program no longer lists it
  program.shaders.erase(attached);
  return true;
}

void free_shared_shader_objects(gl_context& ctx) {
  // No context of the group is left to look an object up while it goes, and the releases lock the table themselves.
  // A shader attached to a program lives until the program goes, in whichever order the names come.
  shader_table(ctx).clear_unlocked();
}

uint32_t get_shader_flags() {
  const char* value = std::getenv("VORL_GLSL");
  if (!value) return 0;
  const std::string_view text = value;
  const auto has = [&](std::string_view word) { return text.find(word) != text.npos; };
  constexpr std::pair<std::string_view, uint32_t> words[] = {
      {"log", GLSL_DEBUG_LOG},
      {"uniform", GLSL_DEBUG_UNIFORMS},
      {"nopvert", GLSL_DEBUG_NOP_VERT},
      {"nopfrag", GLSL_DEBUG_NOP_FRAG},
      {"useprog", GLSL_DEBUG_USE_PROG},
      {"errors", GLSL_DEBUG_ERRORS},
      {"cache_info", GLSL_DEBUG_CACHE_INFO},
      {"cache_fb", GLSL_DEBUG_CACHE_FALLBACK},
      {"source", GLSL_DEBUG_SOURCE},
  };
  uint32_t flags = 0;
  for (const auto& [word, flag] : words)
    if (has(word)) flags |= flag;
  // "dump" is also a part of "dump_on_error", which asks for less.
  if (has("dump_on_error"))
    flags |= GLSL_DEBUG_DUMP_ON_ERROR;
  else if (has("dump"))
    flags |= GLSL_DEBUG_DUMP;
  return flags;
}

void copy_string_to_buffer(char* buffer, GLsizei buffer_size, GLsizei* length, std::string_view text) {
  GLsizei copied = 0;
  if (buffer && buffer_size > 0) {
    copied = GLsizei(std::min<size_t>(text.size(), size_t(buffer_size - 1)));
    std::copy_n(text.data(), copied, buffer);
    buffer[copied] = '\0';
  }
  if (length) *length = copied;
}

// The commands.

template <validation V>
GLuint glCreateShader(GLenum type) {
  gl_context& ctx = current_context();
  if (V == validation::on && !shader_type_supported(ctx, type)) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glCreateShader(%s)", gl_enum_name(type));
    return 0;
  }
  return create_shader(ctx, type);
}

template <validation V>
GLhandleARB glCreateShaderObjectARB(GLenum type) {
  gl_context& ctx = current_context();
  if (V == validation::on && !shader_type_supported(ctx, type)) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glCreateShaderObjectARB(%s)", gl_enum_name(type));
    return 0;
  }
  return create_shader(ctx, type);
}

GLuint glCreateProgram() { return create_shader_program(current_context()); }

GLhandleARB glCreateProgramObjectARB() { return create_shader_program(current_context()); }

namespace {

// The name goes, once, when nothing else holds the object; until then the object lives on under it.
template <class Object>
void delete_object(gl_context& ctx, GLuint name, const char* caller) {
  if (!name) return;
  flush_vertices(ctx);
  // The lookup's reference keeps the name: its release below, once the table is unlocked, lets the name go when
  // nothing else holds the object.
  const ref<Object> object = lookup_kind_checked<Object>(ctx, name, caller);
  if (!object) return;
  const std::lock_guard lock(shader_table(ctx));
  object->delete_pending = true;
}

}  // namespace

void delete_shader_program(gl_context& ctx, GLuint name) {
  delete_object<shader_program>(ctx, name, "glDeleteProgram");
}

void glDeleteShader(GLuint name) { delete_object<shader_object>(current_context(), name, "glDeleteShader"); }

void glDeleteProgram(GLuint name) { delete_shader_program(current_context(), name); }

void glDeleteObjectARB(GLhandleARB name) {
  if (!name) return;
  gl_context& ctx = current_context();
  const ref<shader_namespace_object> object = lookup_object(ctx, name);
  if (!object) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteObjectARB");
  is_program(*object) ? glDeleteProgram(name) : glDeleteShader(name);
}

namespace {

void attach_shader_checked(GLuint program_name, GLuint shader_name, const char* caller) {
  gl_context& ctx = current_context();
  const held_program program = lookup_shader_program_checked(ctx, program_name, caller, program_access::change);
  if (!program) return;
  const ref<shader_object> shader = lookup_shader_checked(ctx, shader_name, caller);
  if (!shader) return;
  const auto same = [&](const ref<shader_object>& attached) {
    return attached == shader || (ctx.is_es() && attached->stage == shader->stage);
  };
  if (std::ranges::any_of(program->shaders, same)) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
  attach_shader(ctx, *program, *shader);
}

}  // namespace

template <validation V>
void glAttachShader(GLuint program, GLuint shader) {
  if constexpr (V == validation::on) return attach_shader_checked(program, shader, "glAttachShader");
  gl_context& ctx = current_context();
  const held_program linkable = lookup_shader_program(ctx, program, program_access::change);
  const ref<shader_object> attached = lookup_shader(ctx, shader);
  if (linkable && attached && !is_attached(*linkable, *attached)) attach_shader(ctx, *linkable, *attached);
}

template <validation V>
void glAttachObjectARB(GLhandleARB program, GLhandleARB shader) {
  if constexpr (V == validation::on)
    attach_shader_checked(program, shader, "glAttachObjectARB");
  else
    glAttachShader<V>(program, shader);
}

template <validation V>
void glDetachShader(GLuint program_name, GLuint shader_name) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::off) {
    if (const held_program program = lookup_shader_program(ctx, program_name, program_access::change))
      detach_shader(ctx, *program, shader_name);
    return;
  }
  const held_program program =
      lookup_shader_program_checked(ctx, program_name, "glDetachShader", program_access::change);
  if (!program || detach_shader(ctx, *program, shader_name)) return;
  gl_record_error(ctx, lookup_object(ctx, shader_name) ? GL_INVALID_OPERATION : GL_INVALID_VALUE,
                  "glDetachShader(shader)");
}

template <validation V>
void glDetachObjectARB(GLhandleARB program, GLhandleARB shader) {
  glDetachShader<V>(program, shader);
}

namespace {

template <class Name>
void get_attached_shaders(GLuint program_name, GLsizei max_count, GLsizei* count, Name* names) {
  gl_context& ctx = current_context();
  if (max_count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetAttachedShaders(maxCount < 0)");
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetAttachedShaders");
  if (!program) return;
  const GLsizei written = std::min<GLsizei>(max_count, GLsizei(program->shaders.size()));
  for (GLsizei i = 0; i < written; ++i) names[i] = program->shaders[i]->name;
  if (count) *count = written;
}

}  // namespace

void glGetAttachedShaders(GLuint program, GLsizei max_count, GLsizei* count, GLuint* shaders) {
  get_attached_shaders(program, max_count, count, shaders);
}

void glGetAttachedObjectsARB(GLhandleARB program, GLsizei max_count, GLsizei* count, GLhandleARB* objects) {
  get_attached_shaders(program, max_count, count, objects);
}

GLboolean glIsShader(GLuint name) { return lookup_shader(current_context(), name) != nullptr; }

GLboolean glIsProgram(GLuint name) { return bool(lookup_shader_program(current_context(), name)); }

GLhandleARB glGetHandleARB(GLenum pname) {
  gl_context& ctx = current_context();
  if (pname != GL_PROGRAM_OBJECT_ARB) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetHandleARB");
    return 0;
  }
  const shader_program* active = ctx.shader.current_pipeline->active_program.get();
  return active ? active->name : 0;
}

}  // namespace brelind
