// The glUniform*, glProgramUniform* and glGetUniform* families: one template for each shape, which the command table's
// slot types instantiate for every base type.
#include <algorithm>
#include <cstddef>
#include <shared_mutex>

#include "compiler/program/shader_program.h"
#include "gl/glapi/entry_point.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/uniform_values.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

template <class T>
constexpr glsl_base_type base_type_of() {
  if constexpr (std::is_same_v<T, GLfloat>) return GLSL_TYPE_FLOAT;
  if constexpr (std::is_same_v<T, GLdouble>) return GLSL_TYPE_DOUBLE;
  if constexpr (std::is_same_v<T, GLint>) return GLSL_TYPE_INT;
  if constexpr (std::is_same_v<T, GLuint>) return GLSL_TYPE_UINT;
  if constexpr (std::is_same_v<T, GLint64>) return GLSL_TYPE_INT64;
  if constexpr (std::is_same_v<T, GLuint64>) return GLSL_TYPE_UINT64;
}

// The name of a glProgramUniform* command, which its lookup reports with; aliases report with their core name.
template <size_t N>
struct command_name {
  constexpr command_name(const char (&name)[N]) { std::copy_n(name, N, text); }
  char text[N];
};

// The program whose uniforms a command sets, held for the command. Another context may be drawing with it, or
// linking it: the share group's buffer store lock keeps a draw from copying the values into its constants while
// they change, as draws hold it from validation to submission, and the program's link lock keeps a link from
// replacing them. Immediate mode first draws what it holds back, as that draw takes the same locks.
class uniform_target {
 public:
  // A program found by name.
  template <class Lookup>
  uniform_target(gl_context& ctx, Lookup&& lookup) : store_lock_(drawn(ctx)), held_(lookup()), program_(held_.get()) {}

  // The active program of the current pipeline, which may be none. The context's binding keeps it alive, and while
  // the context is alone in its group no link can reach it (see join_share_group).
  explicit uniform_target(gl_context& ctx)
      : store_lock_(drawn(ctx)), program_(ctx.shader.current_pipeline->active_program.get()) {
    if (program_ && ctx.shared->contexts.count() > 1) link_lock_ = std::shared_lock(program_->link_lock);
  }

  shader_program* get() const { return program_; }

 private:
  static gl_context& drawn(gl_context& ctx) {
    flush_vertices(ctx);
    return ctx;
  }

  buffer_store_lock store_lock_;  // first, as the share group's lock order has it
  held_program held_;
  std::shared_lock<std::shared_mutex> link_lock_;
  shader_program* program_;
};

// glUniform* writes to the active program of the current pipeline.
uniform_target active_program(gl_context& ctx) { return uniform_target(ctx); }

template <validation V, command_name Name>
uniform_target named_program(gl_context& ctx, GLuint name) {
  return uniform_target(ctx, [&] {
    return V == validation::on ? lookup_shader_program_checked(ctx, name, Name.text) : lookup_shader_program(ctx, name);
  });
}

template <validation V, class T, class... Rest>
void uniform(GLint location, T first, Rest... rest) {
  gl_context& ctx = current_context();
  const T values[] = {first, T(rest)...};
  set_uniform(ctx, active_program(ctx).get(), location, 1, values, base_type_of<T>(), 1 + sizeof...(Rest), V);
}

template <validation V, unsigned N, class T>
void uniform_array(GLint location, GLsizei count, const T* values) {
  gl_context& ctx = current_context();
  set_uniform(ctx, active_program(ctx).get(), location, count, values, base_type_of<T>(), N, V);
}

template <validation V, command_name Name, class T, class... Rest>
void program_uniform(GLuint program, GLint location, T first, Rest... rest) {
  gl_context& ctx = current_context();
  const T values[] = {first, T(rest)...};
  set_uniform(ctx, named_program<V, Name>(ctx, program).get(), location, 1, values, base_type_of<T>(),
              1 + sizeof...(Rest), V);
}

template <validation V, unsigned N, command_name Name, class T>
void program_uniform_array(GLuint program, GLint location, GLsizei count, const T* values) {
  gl_context& ctx = current_context();
  set_uniform(ctx, named_program<V, Name>(ctx, program).get(), location, count, values, base_type_of<T>(), N, V);
}

template <unsigned Columns, unsigned Rows, class T>
void uniform_matrix(GLint location, GLsizei count, GLboolean transpose, const T* values) {
  gl_context& ctx = current_context();
  set_uniform_matrix(ctx, active_program(ctx).get(), location, count, transpose, values, Columns, Rows,
                     base_type_of<T>());
}

template <unsigned Columns, unsigned Rows, command_name Name, class T>
void program_uniform_matrix(GLuint program, GLint location, GLsizei count, GLboolean transpose, const T* values) {
  gl_context& ctx = current_context();
  set_uniform_matrix(ctx, named_program<validation::on, Name>(ctx, program).get(), location, count, transpose, values,
                     Columns, Rows, base_type_of<T>());
}

template <validation V>
void uniform_handle(GLint location, GLuint64 value) {
  gl_context& ctx = current_context();
  set_uniform_handle(ctx, active_program(ctx).get(), location, 1, &value, V);
}

template <validation V>
void uniform_handles(GLint location, GLsizei count, const GLuint64* values) {
  gl_context& ctx = current_context();
  set_uniform_handle(ctx, active_program(ctx).get(), location, count, values, V);
}

template <validation V>
void program_uniform_handle(GLuint program, GLint location, GLuint64 value) {
  gl_context& ctx = current_context();
  set_uniform_handle(ctx, named_program<V, "glProgramUniformHandleui64ARB">(ctx, program).get(), location, 1, &value,
                     V);
}

template <validation V>
void program_uniform_handles(GLuint program, GLint location, GLsizei count, const GLuint64* values) {
  gl_context& ctx = current_context();
  set_uniform_handle(ctx, named_program<V, "glProgramUniformHandleui64vARB">(ctx, program).get(), location, count,
                     values, V);
}

constexpr GLsizei unbounded = 0x7fffffff;

// Another context may be setting the values meanwhile; see uniform_target.
template <class T>
void get_uniform(GLuint program, GLint location, T* params) {
  gl_context& ctx = current_context();
  const buffer_store_lock lock(ctx);
  get_uniform_values(ctx, program, location, unbounded, base_type_of<T>(), params);
}

template <class T>
void get_uniform_bounded(GLuint program, GLint location, GLsizei buffer_size, T* params) {
  gl_context& ctx = current_context();
  const buffer_store_lock lock(ctx);
  get_uniform_values(ctx, program, location, buffer_size, base_type_of<T>(), params);
}

// The scalar and vector forms of one value type of one size, by the type's suffix and that of its extension (empty
// in core); each glProgramUniform form names its own command in its reports.
#define BRELIND_UNIFORM_SIZE(n, type, ext)                                                   \
  table.Uniform##n##type##ext = uniform<V>;                                                  \
  table.Uniform##n##type##v##ext = uniform_array<V, n>;                                      \
  table.ProgramUniform##n##type##ext = program_uniform<V, "glProgramUniform" #n #type #ext>; \
  table.ProgramUniform##n##type##v##ext = program_uniform_array<V, n, "glProgramUniform" #n #type "v" #ext>;
#define BRELIND_UNIFORM_FORMS(type, ext) \
  BRELIND_UNIFORM_SIZE(1, type, ext)     \
  BRELIND_UNIFORM_SIZE(2, type, ext)     \
  BRELIND_UNIFORM_SIZE(3, type, ext)     \
  BRELIND_UNIFORM_SIZE(4, type, ext)

template <validation V>
void install_uniform_commands(gl_dispatch_table& table) {
  BRELIND_UNIFORM_FORMS(f, )
  BRELIND_UNIFORM_FORMS(i, )
  BRELIND_UNIFORM_FORMS(ui, )
  BRELIND_UNIFORM_FORMS(d, )
  BRELIND_UNIFORM_FORMS(i64, ARB)
  BRELIND_UNIFORM_FORMS(ui64, ARB)
  table.UniformMatrix2fv = uniform_matrix<2, 2>;
  table.UniformMatrix2x3fv = uniform_matrix<2, 3>;
  table.UniformMatrix2x4fv = uniform_matrix<2, 4>;
  table.UniformMatrix3x2fv = uniform_matrix<3, 2>;
  table.UniformMatrix3fv = uniform_matrix<3, 3>;
  table.UniformMatrix3x4fv = uniform_matrix<3, 4>;
  table.UniformMatrix4x2fv = uniform_matrix<4, 2>;
  table.UniformMatrix4x3fv = uniform_matrix<4, 3>;
  table.UniformMatrix4fv = uniform_matrix<4, 4>;
  table.UniformMatrix2dv = uniform_matrix<2, 2>;
  table.UniformMatrix2x3dv = uniform_matrix<2, 3>;
  table.UniformMatrix2x4dv = uniform_matrix<2, 4>;
  table.UniformMatrix3x2dv = uniform_matrix<3, 2>;
  table.UniformMatrix3dv = uniform_matrix<3, 3>;
  table.UniformMatrix3x4dv = uniform_matrix<3, 4>;
  table.UniformMatrix4x2dv = uniform_matrix<4, 2>;
  table.UniformMatrix4x3dv = uniform_matrix<4, 3>;
  table.UniformMatrix4dv = uniform_matrix<4, 4>;
  table.ProgramUniformMatrix2fv = program_uniform_matrix<2, 2, "glProgramUniformMatrix2fv">;
  table.ProgramUniformMatrix2x3fv = program_uniform_matrix<2, 3, "glProgramUniformMatrix2x3fv">;
  table.ProgramUniformMatrix2x4fv = program_uniform_matrix<2, 4, "glProgramUniformMatrix2x4fv">;
  table.ProgramUniformMatrix3x2fv = program_uniform_matrix<3, 2, "glProgramUniformMatrix3x2fv">;
  table.ProgramUniformMatrix3fv = program_uniform_matrix<3, 3, "glProgramUniformMatrix3fv">;
  table.ProgramUniformMatrix3x4fv = program_uniform_matrix<3, 4, "glProgramUniformMatrix3x4fv">;
  table.ProgramUniformMatrix4x2fv = program_uniform_matrix<4, 2, "glProgramUniformMatrix4x2fv">;
  table.ProgramUniformMatrix4x3fv = program_uniform_matrix<4, 3, "glProgramUniformMatrix4x3fv">;
  table.ProgramUniformMatrix4fv = program_uniform_matrix<4, 4, "glProgramUniformMatrix4fv">;
  table.ProgramUniformMatrix2dv = program_uniform_matrix<2, 2, "glProgramUniformMatrix2dv">;
  table.ProgramUniformMatrix2x3dv = program_uniform_matrix<2, 3, "glProgramUniformMatrix2x3dv">;
  table.ProgramUniformMatrix2x4dv = program_uniform_matrix<2, 4, "glProgramUniformMatrix2x4dv">;
  table.ProgramUniformMatrix3x2dv = program_uniform_matrix<3, 2, "glProgramUniformMatrix3x2dv">;
  table.ProgramUniformMatrix3dv = program_uniform_matrix<3, 3, "glProgramUniformMatrix3dv">;
  table.ProgramUniformMatrix3x4dv = program_uniform_matrix<3, 4, "glProgramUniformMatrix3x4dv">;
  table.ProgramUniformMatrix4x2dv = program_uniform_matrix<4, 2, "glProgramUniformMatrix4x2dv">;
  table.ProgramUniformMatrix4x3dv = program_uniform_matrix<4, 3, "glProgramUniformMatrix4x3dv">;
  table.ProgramUniformMatrix4dv = program_uniform_matrix<4, 4, "glProgramUniformMatrix4dv">;
  table.UniformHandleui64ARB = uniform_handle<V>;
  table.UniformHandleui64vARB = uniform_handles<V>;
  table.ProgramUniformHandleui64ARB = program_uniform_handle<V>;
  table.ProgramUniformHandleui64vARB = program_uniform_handles<V>;

  table.GetUniformfv = get_uniform;
  table.GetUniformiv = get_uniform;
  table.GetUniformuiv = get_uniform;
  table.GetUniformdv = get_uniform;
  table.GetUniformi64vARB = get_uniform;
  table.GetUniformui64vARB = get_uniform;
  table.GetnUniformfv = get_uniform_bounded;
  table.GetnUniformiv = get_uniform_bounded;
  table.GetnUniformuiv = get_uniform_bounded;
  table.GetnUniformdvARB = get_uniform_bounded;
  table.GetnUniformi64vARB = get_uniform_bounded;
  table.GetnUniformui64vARB = get_uniform_bounded;
}
#undef BRELIND_UNIFORM_FORMS
#undef BRELIND_UNIFORM_SIZE

const entry_family uniform_commands([](gl_dispatch_table& table, validation form) {
  form == validation::on ? install_uniform_commands<validation::on>(table)
                         : install_uniform_commands<validation::off>(table);
});

}  // namespace
}  // namespace brelind
