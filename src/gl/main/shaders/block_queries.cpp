// Uniform blocks, shader storage blocks and atomic counter buffers: their queries, which the resource list answers,
// and the binding setters, which change the program's linked blocks in place.
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/program_resources.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

// Gates the uniform block entry points below, glGetUniformIndices and glGetActiveUniformName
// included; the atomic counter and storage block entry points test their own extensions.
bool has_uniform_buffers(const gl_context& ctx) { return ctx.extensions[gl_extension::ARB_uniform_buffer_object]; }

// Folds the uniform block and atomic counter buffer enums onto the shared program resource
// properties, so one query path serves both. For example, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS and
// GL_ATOMIC_COUNTER_BUFFER_ACTIVE_ATOMIC_COUNTERS both become GL_NUM_ACTIVE_VARIABLES. An empty
// result means the pname is unknown, which get_block_parameter turns into GL_INVALID_ENUM.
std::optional<GLenum> block_property(GLenum pname) {
  switch (pname) {
    case GL_UNIFORM_BLOCK_BINDING:
    case GL_ATOMIC_COUNTER_BUFFER_BINDING: return GL_BUFFER_BINDING;
    case GL_UNIFORM_BLOCK_DATA_SIZE:
    case GL_ATOMIC_COUNTER_BUFFER_DATA_SIZE: return GL_BUFFER_DATA_SIZE;
    // No atomic counter case pairs with this one, because atomic counter buffers have no names.
    case GL_UNIFORM_BLOCK_NAME_LENGTH: return GL_NAME_LENGTH;
    case GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS:
    case GL_ATOMIC_COUNTER_BUFFER_ACTIVE_ATOMIC_COUNTERS: return GL_NUM_ACTIVE_VARIABLES;
    case GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES:
    case GL_ATOMIC_COUNTER_BUFFER_ACTIVE_ATOMIC_COUNTER_INDICES: return GL_ACTIVE_VARIABLES;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_VERTEX_SHADER: return GL_REFERENCED_BY_VERTEX_SHADER;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_TESS_CONTROL_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_TESS_CONTROL_SHADER: return GL_REFERENCED_BY_TESS_CONTROL_SHADER;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_TESS_EVALUATION_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_TESS_EVALUATION_SHADER: return GL_REFERENCED_BY_TESS_EVALUATION_SHADER;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_GEOMETRY_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_GEOMETRY_SHADER: return GL_REFERENCED_BY_GEOMETRY_SHADER;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_FRAGMENT_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_FRAGMENT_SHADER: return GL_REFERENCED_BY_FRAGMENT_SHADER;
    case GL_UNIFORM_BLOCK_REFERENCED_BY_COMPUTE_SHADER:
    case GL_ATOMIC_COUNTER_BUFFER_REFERENCED_BY_COMPUTE_SHADER: return GL_REFERENCED_BY_COMPUTE_SHADER;
    default: return std::nullopt;
  }
}

// Answers both the uniform block and the atomic counter buffer query; the interface argument
// decides which kind of resource the index counts. The index is tested before pname, so a call
// with both wrong records GL_INVALID_VALUE, not GL_INVALID_ENUM.
void get_block_parameter(gl_context& ctx, const shader_program& program, GLenum interface, GLuint index, GLenum pname,
                         GLint* params, const char* caller) {
  const program_resource* resource = find_program_resource_by_index(program, interface, index);
  // The index is printed signed, so GL_INVALID_INDEX (0xFFFFFFFF) passed on from a failed name
  // lookup shows up as -1.
  if (!resource) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(bufferindex %d)", caller, GLint(index));
  const std::optional<GLenum> property = block_property(pname);
  if (!property)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname 0x%x (%s))", caller, pname, gl_enum_name(pname));
  // An empty result leaves params untouched. A property may yield several values, as
  // GL_ACTIVE_VARIABLES does, and all are copied with no bound, so the application has to size its
  // array first, from GL_NUM_ACTIVE_VARIABLES in that case.
  if (const std::optional<std::vector<GLint>> values =
          get_program_resource_property(ctx, program, *resource, index, *property, caller))
    std::copy(values->begin(), values->end(), params);
}

// Shared body of the two binding setters; is_storage picks the block list, the limit, the dirty
// bits and the name used in errors. With validation off, the extension and binding limit checks
// are compiled out and no error is recorded here.
template <validation V>
void set_block_binding(GLuint program_name, GLuint index, GLuint binding, bool is_storage) {
  gl_context& ctx = current_context();
  const char* caller = is_storage ? "glShaderStorageBlockBinding" : "glUniformBlockBinding";
  // Declared outside the branches so that the program stays held to the end of the function, while
  // blocks refers into its data.
  held_program program;
  if constexpr (V == validation::on) {
    const bool available =
        is_storage ? ctx.extensions[gl_extension::ARB_shader_storage_buffer_object] : has_uniform_buffers(ctx);
    if (!available) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
    if (!(program = lookup_shader_program_checked(ctx, program_name, caller, program_access::change))) return;
  } else {
    if (!(program = lookup_shader_program(ctx, program_name, program_access::change))) return;
  }
  // This must stay a reference: the binding is written through it into the program's own linked
  // data, and a copy would lose the change.
  std::vector<buffer_block>& blocks = is_storage ? program->data->storage_blocks : program->data->uniform_blocks;
  const unsigned limit =
      is_storage ? ctx.consts.max_shader_storage_buffer_bindings : ctx.consts.max_uniform_buffer_bindings;
  if constexpr (V == validation::on) {
    if (index >= blocks.size())
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(block index %u >= %u)", caller, index, unsigned(blocks.size()));
    // The limit is a count, so valid bindings run from 0 to limit - 1: with a limit of 36, 35 is
    // accepted and 36 refused.
    if (binding >= limit)
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(block binding %u >= %u)", caller, binding, limit);
  } else if (index >= blocks.size()) {
    return;
  }
  // Setting the binding a block already has costs neither a flush nor a state update.
  if (blocks[index].binding == binding) return;
  // The flush has to come before the write, so that vertices already queued are drawn with the old
  // binding.
  flush_vertices(ctx);
  // The bits are or-ed in, which keeps state that earlier calls marked dirty.
  ctx.new_driver_state |= is_storage ? DIRTY_SSBOS.all() : DIRTY_UBOS.all();
  blocks[index].binding = binding;
}

}  // namespace

// Every failure returns GL_INVALID_INDEX, since 0 is a valid block index. A null name does so
// without recording an error here.
GLuint glGetUniformBlockIndex(GLuint program_name, const GLchar* name) {
  gl_context& ctx = current_context();
  if (!has_uniform_buffers(ctx)) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "glGetUniformBlockIndex");
    return GL_INVALID_INDEX;
  }
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetUniformBlockIndex");
  if (!program || !name) return GL_INVALID_INDEX;
  // The lookup needs somewhere to put an array element; it is not used, as the result is the index
  // of the block itself.
  unsigned array_index = 0;
  return program_resource_index(*program, find_program_resource_by_name(*program, GL_UNIFORM_BLOCK, name, array_index));
}

// Fills one index per name, so indices must have room for count entries. A count of 0 writes
// nothing and is no error, and the early returns leave indices untouched.
void glGetUniformIndices(GLuint program_name, GLsizei count, const GLchar* const* names, GLuint* indices) {
  gl_context& ctx = current_context();
  if (!has_uniform_buffers(ctx)) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetUniformIndices");
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetUniformIndices");
  if (!program) return;
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetUniformIndices(uniformCount < 0)");
  for (GLsizei i = 0; i < count; ++i) {
    // A null name names nothing.
    unsigned array_index = 0;
    // A name without a match does not stop the loop, so the other entries keep their positions: a
    // null second name of three gives GL_INVALID_INDEX in indices[1] only.
    indices[i] = names[i] ? program_resource_index(
                                *program, find_program_resource_by_name(*program, GL_UNIFORM, names[i], array_index))
                          : GL_INVALID_INDEX;
  }
}

void glGetActiveUniformBlockiv(GLuint program_name, GLuint index, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  if (!has_uniform_buffers(ctx)) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetActiveUniformBlockiv");
  if (const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetActiveUniformBlockiv"))
    get_block_parameter(ctx, *program, GL_UNIFORM_BLOCK, index, pname, params, "glGetActiveUniformBlockiv");
}

// The buffer size is tested before the program is looked up, so a negative size is reported first
// when both are wrong. With a null name nothing is queried and length is not written either.
void glGetActiveUniformBlockName(GLuint program_name, GLuint index, GLsizei buffer_size, GLsizei* length,
                                 GLchar* name) {
  gl_context& ctx = current_context();
  if (!has_uniform_buffers(ctx)) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetActiveUniformBlockiv");
  if (buffer_size < 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveUniformBlockName(bufSize %d < 0)", buffer_size);
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetActiveUniformBlockiv");
  if (program && name)
    get_program_resource_name(ctx, *program, GL_UNIFORM_BLOCK, index, buffer_size, length, name,
                              "glGetActiveUniformBlockName");
}

// The index counts within GL_UNIFORM, the same numbering glGetUniformIndices hands out, so its
// results can be passed straight in.
void glGetActiveUniformName(GLuint program_name, GLuint index, GLsizei buffer_size, GLsizei* length, GLchar* name) {
  gl_context& ctx = current_context();
  if (!has_uniform_buffers(ctx)) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetActiveUniformName");
  if (buffer_size < 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveUniformName(bufSize %d < 0)", buffer_size);
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetActiveUniformName");
  if (program && name)
    get_program_resource_name(ctx, *program, GL_UNIFORM, index, buffer_size, length, name, "glGetActiveUniformName");
}

// The index selects an active atomic counter buffer of the program, not a binding point; the
// binding point is read with GL_ATOMIC_COUNTER_BUFFER_BINDING.
void glGetActiveAtomicCounterBufferiv(GLuint program_name, GLuint index, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetActiveAtomicCounterBufferiv";
  if (!ctx.has(gl_extension::ARB_shader_atomic_counters))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
  if (const held_program program = lookup_shader_program_checked(ctx, program_name, caller))
    get_block_parameter(ctx, *program, GL_ATOMIC_COUNTER_BUFFER, index, pname, params, caller);
}

template <validation V>
void glUniformBlockBinding(GLuint program, GLuint index, GLuint binding) {
  set_block_binding<V>(program, index, binding, false);
}

template <validation V>
void glShaderStorageBlockBinding(GLuint program, GLuint index, GLuint binding) {
  set_block_binding<V>(program, index, binding, true);
}

}  // namespace brelind
