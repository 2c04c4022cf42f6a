// The program interface queries: resources by interface, index and name, their properties, and the older queries
// of uniforms, attributes and fragment outputs that are answered through them.
#include "gl/main/shaders/program_resources.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "compiler/glsl/link/resource_list.h"
#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/subroutine_uniform.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

// What a subroutine uniform's stored name adds before the shader's own: the prefix, the stage letter and "_".
constexpr size_t subroutine_uniform_prefix_length = subroutine_uniform_prefix.size() + 2;

// A range test is enough because the six subroutine uniform enums are consecutive, from 0x92EE for
// vertex to 0x92F3 for compute.
bool is_subroutine_uniform_interface(GLenum interface) {
  return interface >= GL_VERTEX_SUBROUTINE_UNIFORM && interface <= GL_COMPUTE_SUBROUTINE_UNIFORM;
}

// These six enums are consecutive too, 0x92E8 to 0x92ED, directly below the subroutine uniform
// ones, so the two ranges do not overlap.
bool is_subroutine_interface(GLenum interface) {
  return interface >= GL_VERTEX_SUBROUTINE && interface <= GL_COMPUTE_SUBROUTINE;
}

// Both interfaces keep their record as a buffer_block, so a true result means as<buffer_block>()
// may be used on the resource.
bool is_block_interface(GLenum interface) {
  return interface == GL_UNIFORM_BLOCK || interface == GL_SHADER_STORAGE_BLOCK;
}

// True for the interfaces whose record is a uniform_storage. Callers use it as the check before
// as<uniform_storage>(), so an interface with another record type must not be added here.
bool is_uniform_like(GLenum interface) {
  return interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE || is_subroutine_uniform_interface(interface);
}

// The stage of a subroutine or subroutine-uniform interface.
gl_shader_stage subroutine_stage(GLenum interface) {
  switch (interface) {
    case GL_VERTEX_SUBROUTINE:
    case GL_VERTEX_SUBROUTINE_UNIFORM: return VORL_SHADER_VERTEX;
    case GL_TESS_CONTROL_SUBROUTINE:
    case GL_TESS_CONTROL_SUBROUTINE_UNIFORM: return VORL_SHADER_TESS_CTRL;
    case GL_TESS_EVALUATION_SUBROUTINE:
    case GL_TESS_EVALUATION_SUBROUTINE_UNIFORM: return VORL_SHADER_TESS_EVAL;
    case GL_GEOMETRY_SUBROUTINE:
    case GL_GEOMETRY_SUBROUTINE_UNIFORM: return VORL_SHADER_GEOMETRY;
    case GL_FRAGMENT_SUBROUTINE:
    case GL_FRAGMENT_SUBROUTINE_UNIFORM: return VORL_SHADER_FRAGMENT;
    case GL_COMPUTE_SUBROUTINE:
    case GL_COMPUTE_SUBROUTINE_UNIFORM: return VORL_SHADER_COMPUTE;
    // VORL_SHADER_NONE doubles as the answer "not a subroutine interface", which
    // program_interface_supported relies on to reject unknown enums.
    default: return VORL_SHADER_NONE;
  }
}

// An interface without resources yields a shared empty list, so callers can loop or index without
// a lookup check. The list is indexed by resource index and may hold null slots, which is why its
// users test the pointers. The reference lasts only as long as the program's data.
const std::vector<const program_resource*>& resources_of(const shader_program& program, GLenum interface) {
  static const std::vector<const program_resource*> none;
  const auto found = program.data->resources_by_index.find(interface);
  return found == program.data->resources_by_index.end() ? none : found->second;
}

// Zero means "not an array", and a null type gives the same answer.
unsigned array_length(const glsl_type* type) { return type && type->is_array() ? type->length : 0; }

// The value decides mainly whether a name is an array's and takes "[0]"; zero means it does not.
// It is not the GL_ARRAY_SIZE answer, which property_reader::read works out by its own rules.
unsigned program_resource_array_size(const program_resource& resource) {
  switch (resource.interface) {
    case GL_TRANSFORM_FEEDBACK_VARYING: {
      const int size = resource.as<transform_feedback_varying>().size;
      // A varying of size 1 counts as a plain variable: size 4 gives 4, size 1 gives 0.
      return size > 1 ? unsigned(size) : 0;
    }
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT: return array_length(resource.as<shader_variable>().type);
    case GL_BUFFER_VARIABLE: {
      const uniform_storage& variable = resource.as<uniform_storage>();
      // A buffer variable with a stride but no element count, such as an unsized array at the end
      // of a storage block, gives 1 here, so that its name still gets "[0]".
      return variable.array_stride > 0 && !variable.array_elements ? 1 : variable.array_elements;
    }
    default: return is_uniform_like(resource.interface) ? resource.as<uniform_storage>().array_elements : 0;
  }
}

// With "[0]" for arrays, as the queries report it.
unsigned query_name_length(const program_resource& resource) {
  const std::string_view name = program_resource_name_string(resource);
  constexpr unsigned subscript_zero = 3;
  // Varyings are left out because their names are reported as stored. An array "color" counts 5 +
  // 3 = 8 characters, without the terminator, which callers add.
  const bool subscripted =
      !name.empty() && program_resource_array_size(resource) && resource.interface != GL_TRANSFORM_FEEDBACK_VARYING;
  return unsigned(name.size()) + (subscripted ? subscript_zero : 0);
}

bool compute_available(const gl_context& ctx) { return ctx.has_compute_shaders(); }

// The program behind a query, or null with the error of the lookup.
held_program queried_program(gl_context& ctx, GLuint name, const char* caller) {
  return lookup_shader_program_checked(ctx, name, caller);
}

// For the queries that the GL thread's application side runs as well: with `queue_error` the error code alone is
// queued, otherwise the error is recorded with its message.
void refuse_query(gl_context& ctx, queued_error_fn queue_error, GLenum error, const char* message) {
  if (queue_error) return queue_error(ctx, error);
  gl_record_error(ctx, error, "%s", message);
}

// With a queue function, the lookup reports through it alone. A name that belongs to a shader
// instead of a program gives GL_INVALID_OPERATION, and a name that is neither gives
// GL_INVALID_VALUE.
held_program queried_program(gl_context& ctx, GLuint name, const char* caller, queued_error_fn queue_error) {
  if (!queue_error) return queried_program(ctx, name, caller);
  held_program program = lookup_shader_program(ctx, name);
  if (!program) queue_error(ctx, lookup_shader(ctx, name) ? GL_INVALID_OPERATION : GL_INVALID_VALUE);
  return program;
}

// For the location queries: null after the lookup's error, or after "%s(program not linked)".
held_program linked_program(gl_context& ctx, GLuint name, const char* caller) {
  held_program program = queried_program(ctx, name, caller);
  // The link state is tested only when the lookup succeeded, so one call records one error at most
  // from these two checks.
  if (program && !program->data->is_linked()) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(program not linked)", caller);
    return nullptr;
  }
  return program;
}

// A block member is found through its uniform's name.
const program_resource* find_block_variable(const shader_program& program, const program_resource& block,
                                            const buffer_block_member& member) {
  // Members are listed as resources of their own, under GL_UNIFORM for uniform blocks and
  // GL_BUFFER_VARIABLE for storage blocks.
  const GLenum interface = block.interface == GL_UNIFORM_BLOCK ? GL_UNIFORM : GL_BUFFER_VARIABLE;
  // Needed only as the output argument of the name search; the element index is dropped.
  unsigned array_index = 0;
  if (!member.index_name.empty())
    return find_program_resource_by_name(program, interface, member.index_name, array_index);
  // Unnamed members of SPIR-V programs: by block and offset.
  const std::vector<const program_resource*>& blocks = resources_of(program, block.interface);
  // The block's place in the list is found through its binding, because the member record itself
  // holds no link to a resource.
  const buffer_block& record = block.as<buffer_block>();
  const auto first = std::ranges::find_if(blocks, [&](const program_resource* candidate) {
    return candidate && candidate->as<buffer_block>().binding == record.binding;
  });
  if (first == blocks.end()) return nullptr;
  // Members of a block array carry the index of the array's first element, so the element's own
  // position in the array is subtracted. With elements at list places 4, 5 and 6, the one at place
  // 5 has array index 1 and gives 5 - 1 = 4, the block_index to search for.
  const int block_index = int(first - blocks.begin()) - int((*first)->as<buffer_block>().linearized_array_index);
  if (block_index < 0) return nullptr;
  for (const program_resource* candidate : resources_of(program, interface))
    if (candidate && candidate->as<uniform_storage>().block_index == block_index &&
        candidate->as<uniform_storage>().offset == int(member.offset))
      return candidate;
  return nullptr;
}

// The type is reduced to its element first, because array size is a separate property. In an ES
// program a 16-bit float type is reported as the 32-bit type of the same shape, so an f16vec3
// array gives GL_FLOAT_VEC3.
GLenum reported_type(const shader_program& program, const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  if (!program.is_es || !type->is_float16()) return type->gl_type;
  return glsl_simple_type_get(GLSL_TYPE_FLOAT, type->vector_elements, type->matrix_columns)->gl_type;
}

bool stage_references(const shader_program& program, const program_resource& resource, GLuint index,
                      gl_shader_stage stage) {
  // A stage that was not linked into the program cannot reference anything, whatever the masks
  // say.
  if (!program.linked_shaders[stage]) return false;
  // Blocks and atomic buffers keep a stage mask in their own record, and that one is used. Other
  // resources rely on the mask of the program_resource.
  switch (resource.interface) {
    case GL_UNIFORM_BLOCK:
    case GL_SHADER_STORAGE_BLOCK: return resource.as<buffer_block>().stage_mask & bit(stage);
    case GL_ATOMIC_COUNTER_BUFFER: return resource.as<atomic_buffer>().stage_mask & bit(stage);
    default: return resource.stage_mask & bit(stage);
  }
}

// The values of one property, or nothing after recording an error.
class property_reader {
 public:
  // Keeps references and the caller pointer without copying, so the reader must not outlive the
  // program, the resource or the caller string. The commands keep a held_program in scope beside
  // it.
  property_reader(gl_context& ctx, const shader_program& program, const program_resource& resource, GLuint index,
                  const char* caller)
      : ctx_(ctx), program_(program), resource_(resource), index_(index), caller_(caller) {}

  // Two kinds of refusal are kept apart. A known property that does not apply to this interface
  // breaks out of the switch and gets GL_INVALID_OPERATION at the end, while an unknown one goes
  // to refuse_enum for GL_INVALID_ENUM. A new case must therefore break, not return, when the
  // interface does not match.
  std::optional<std::vector<GLint>> read(GLenum property) {
    const GLenum interface = resource_.interface;
    switch (property) {
      case GL_NAME_LENGTH:
        // Resources of these two interfaces have no name, so a length would have no meaning.
        if (interface == GL_ATOMIC_COUNTER_BUFFER || interface == GL_TRANSFORM_FEEDBACK_BUFFER) break;
        // The extra one is the terminating null: an array "color" reports 5 + 3 + 1 = 9, the
        // buffer size that holds "color[0]".
        return one(query_name_length(resource_) + 1);
      case GL_TYPE:
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE)
          return one(reported_type(program_, resource_.as<uniform_storage>().type));
        if (interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT)
          return one(reported_type(program_, resource_.as<shader_variable>().type));
        if (interface == GL_TRANSFORM_FEEDBACK_VARYING) return one(resource_.as<transform_feedback_varying>().type);
        break;
      case GL_ARRAY_SIZE:
        if (is_uniform_like(interface)) {
          const uniform_storage& uniform = resource_.as<uniform_storage>();
          // An array in a storage block reports its stored count, which is 0 when the array is
          // unsized. program_resource_array_size gives 1 for the same variable, so the two must
          // not be swapped.
          if (interface == GL_BUFFER_VARIABLE && uniform.array_stride > 0) return one(uniform.array_elements);
          return one(uniform.element_count());
        }
        // Here a plain variable must report 1, while the helper gives 0 for it, hence the lower
        // bound.
        if (interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT)
          return one(std::max(1u, program_resource_array_size(resource_)));
        if (interface == GL_TRANSFORM_FEEDBACK_VARYING) return one(resource_.as<transform_feedback_varying>().size);
        break;
      case GL_OFFSET:
        // Uniforms outside a block are accepted as well and report whatever their record holds, so
        // no error depends on block membership.
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE) return one(uniform().offset);
        if (interface == GL_TRANSFORM_FEEDBACK_VARYING) return one(resource_.as<transform_feedback_varying>().offset);
        break;
      case GL_BLOCK_INDEX:
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE) return one(uniform().block_index);
        break;
      case GL_ARRAY_STRIDE:
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE) return one(uniform().array_stride);
        break;
      case GL_MATRIX_STRIDE:
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE) return one(uniform().matrix_stride);
        break;
      case GL_IS_ROW_MAJOR:
        if (interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE) return one(uniform().row_major);
        break;
      case GL_ATOMIC_COUNTER_BUFFER_INDEX:
        if (interface == GL_UNIFORM) return one(uniform().atomic_buffer_index);
        break;
      case GL_BUFFER_BINDING:
        if (is_block_interface(interface)) return one(resource_.as<buffer_block>().binding);
        if (interface == GL_ATOMIC_COUNTER_BUFFER) return one(resource_.as<atomic_buffer>().binding);
        if (interface == GL_TRANSFORM_FEEDBACK_BUFFER) return one(resource_.as<transform_feedback_buffer>().binding);
        break;
      case GL_BUFFER_DATA_SIZE:
        if (is_block_interface(interface)) return one(resource_.as<buffer_block>().size);
        if (interface == GL_ATOMIC_COUNTER_BUFFER) return one(resource_.as<atomic_buffer>().minimum_size);
        break;
      case GL_NUM_ACTIVE_VARIABLES:
      case GL_ACTIVE_VARIABLES:
        // The count is taken from the same list that GL_ACTIVE_VARIABLES returns, so an
        // application that sizes its array by the count gets a matching number of values.
        // Interfaces without such a list give nothing here and fall through to the error.
        if (std::optional<std::vector<GLint>> variables = active_variables()) {
          if (property == GL_ACTIVE_VARIABLES) return variables;
          return one(unsigned(variables->size()));
        }
        break;
      case GL_REFERENCED_BY_COMPUTE_SHADER:
        // In a context without compute shaders the property itself counts as unknown, so the error
        // is GL_INVALID_ENUM before the interface is even looked at.
        if (!compute_available(ctx_)) return refuse_enum(property);
        [[fallthrough]];
      case GL_REFERENCED_BY_VERTEX_SHADER:
      case GL_REFERENCED_BY_TESS_CONTROL_SHADER:
      case GL_REFERENCED_BY_TESS_EVALUATION_SHADER:
      case GL_REFERENCED_BY_GEOMETRY_SHADER:
      case GL_REFERENCED_BY_FRAGMENT_SHADER:
        // GL_UNIFORM to GL_SHADER_STORAGE_BLOCK are six consecutive enums that also include the
        // input, output, uniform block and buffer variable interfaces. The atomic counter buffer
        // lies outside that range and is named separately.
        if ((interface >= GL_UNIFORM && interface <= GL_SHADER_STORAGE_BLOCK) || interface == GL_ATOMIC_COUNTER_BUFFER)
          return one(stage_references(program_, resource_, index_, referenced_stage(property)));
        break;
      case GL_TOP_LEVEL_ARRAY_SIZE:
        if (interface == GL_BUFFER_VARIABLE) return one(uniform().top_level_array_size);
        break;
      case GL_TOP_LEVEL_ARRAY_STRIDE:
        if (interface == GL_BUFFER_VARIABLE) return one(uniform().top_level_array_stride);
        break;
      case GL_LOCATION:
        // The location is that of element 0. A uniform in a block, or an atomic counter, is no
        // error here but reports -1.
        if (interface == GL_UNIFORM || interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT ||
            is_subroutine_uniform_interface(interface))
          return one(program_resource_location(resource_, 0));
        break;
      case GL_LOCATION_INDEX:
        if (interface == GL_PROGRAM_OUTPUT) return one(output_index(resource_));
        break;
      case GL_LOCATION_COMPONENT:
        if (interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT)
          return one(resource_.as<shader_variable>().component);
        break;
      case GL_IS_PER_PATCH:
        if (interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT)
          return one(resource_.as<shader_variable>().patch);
        break;
      case GL_NUM_COMPATIBLE_SUBROUTINES:
        if (is_subroutine_uniform_interface(interface)) return one(uniform().num_compatible_subroutines);
        break;
      case GL_COMPATIBLE_SUBROUTINES:
        if (is_subroutine_uniform_interface(interface)) return compatible_subroutines();
        break;
      case GL_TRANSFORM_FEEDBACK_BUFFER_INDEX:
        if (interface == GL_TRANSFORM_FEEDBACK_VARYING)
          return one(resource_.as<transform_feedback_varying>().buffer_index);
        break;
      case GL_TRANSFORM_FEEDBACK_BUFFER_STRIDE:
        // The record counts the stride in 32-bit words and the query reports bytes, so a stride of
        // 8 gives 32.
        if (interface == GL_TRANSFORM_FEEDBACK_BUFFER)
          return one(resource_.as<transform_feedback_buffer>().stride * sizeof(uint32_t));
        break;
      default: return refuse_enum(property);
    }
    // Reached by the breaks above: the property exists, but not for this interface.
    gl_record_error(ctx_, GL_INVALID_OPERATION, "%s(%s prop %s)", caller_, gl_enum_name(interface),
                    gl_enum_name(property));
    return std::nullopt;
  }

 private:
  // Values are cast to GLint whatever their type, so a bool becomes 0 or 1 and an unsigned
  // GL_INVALID_INDEX becomes -1.
  template <class T>
  static std::vector<GLint> one(T value) {
    return {GLint(value)};
  }
  std::optional<std::vector<GLint>> refuse_enum(GLenum property) {
    gl_record_error(ctx_, GL_INVALID_ENUM, "%s(%s prop %s)", caller_, gl_enum_name(resource_.interface),
                    gl_enum_name(property));
    return std::nullopt;
  }
  // Valid only after the interface was checked to be one that is_uniform_like accepts.
  const uniform_storage& uniform() const { return resource_.as<uniform_storage>(); }

  static gl_shader_stage referenced_stage(GLenum property) {
    switch (property) {
      case GL_REFERENCED_BY_VERTEX_SHADER: return VORL_SHADER_VERTEX;
      case GL_REFERENCED_BY_TESS_CONTROL_SHADER: return VORL_SHADER_TESS_CTRL;
      case GL_REFERENCED_BY_TESS_EVALUATION_SHADER: return VORL_SHADER_TESS_EVAL;
      case GL_REFERENCED_BY_GEOMETRY_SHADER: return VORL_SHADER_GEOMETRY;
      case GL_REFERENCED_BY_FRAGMENT_SHADER: return VORL_SHADER_FRAGMENT;
      // The default stands for GL_REFERENCED_BY_COMPUTE_SHADER, because read() passes no other
      // property than the six of that group.
      default: return VORL_SHADER_COMPUTE;
    }
  }

  // An index exists only for a fragment output that has a location; otherwise the answer is -1
  // without an error.
  GLint output_index(const program_resource& resource) const {
    const shader_variable& output = resource.as<shader_variable>();
    if (output.location == -1 || !(resource.stage_mask & bit(VORL_SHADER_FRAGMENT))) return -1;
    return output.index;
  }

  // Gives the list places of the variables that belong to a block or buffer, in the numbering that
  // the index queries use. Nothing is returned for other interfaces, which read() turns into its
  // error, whereas an empty list is a valid answer.
  std::optional<std::vector<GLint>> active_variables() const {
    std::vector<GLint> indices;
    switch (resource_.interface) {
      case GL_UNIFORM_BLOCK:
      case GL_SHADER_STORAGE_BLOCK: {
        // A member without a resource of its own is skipped, so the list can be shorter than the
        // block's member list.
        for (const buffer_block_member& member : resource_.as<buffer_block>().members)
          if (const program_resource* variable = find_block_variable(program_, resource_, member))
            indices.push_back(GLint(program_resource_index(program_, variable)));
        return indices;
      }
      case GL_ATOMIC_COUNTER_BUFFER:
        // Each counter is matched by the address of its uniform record in the program's data.
        // Unlike block members, a counter that is not in the list keeps its place as
        // GL_INVALID_INDEX, so the count equals the buffer's number of uniforms.
        for (unsigned uniform_index : resource_.as<atomic_buffer>().uniforms) {
          GLint found = GLint(GL_INVALID_INDEX);
          const std::vector<const program_resource*>& uniforms = resources_of(program_, GL_UNIFORM);
          for (size_t i = 0; i < uniforms.size(); ++i)
            if (uniforms[i] && &uniforms[i]->as<uniform_storage>() == &program_.data->uniforms[uniform_index])
              found = GLint(i);
          indices.push_back(found);
        }
        return indices;
      case GL_TRANSFORM_FEEDBACK_BUFFER: {
        const transform_feedback_buffer& buffer = resource_.as<transform_feedback_buffer>();
        const std::vector<const program_resource*>& varyings = resources_of(program_, GL_TRANSFORM_FEEDBACK_VARYING);
        for (size_t i = 0; i < varyings.size(); ++i)
          if (varyings[i] && varyings[i]->as<transform_feedback_varying>().buffer_index == int(buffer.binding))
            indices.push_back(GLint(i));
        // The length is forced to the buffer's own count: surplus entries are cut and absent ones
        // become GL_INVALID_INDEX. With num_varyings 3 and two matches at 0 and 2, the result is
        // 0, 2, -1.
        indices.resize(buffer.num_varyings, GLint(GL_INVALID_INDEX));
        return indices;
      }
      default: return std::nullopt;
    }
  }

  // Collects the functions of the same stage whose list of compatible types contains the uniform's
  // type, compared by pointer. If that stage was not linked the list is empty, which is an answer
  // with no values and not an error.
  std::vector<GLint> compatible_subroutines() const {
    std::vector<GLint> indices;
    const std::unique_ptr<linked_shader>& linked = program_.linked_shaders[subroutine_stage(resource_.interface)];
    if (!linked) return indices;
    const glsl_type* type = uniform().type;
    // The functions' own indices, which layout(index = N) may have set, not their places in the list.
    for (const subroutine_function& function : linked->program->linked.subroutine_functions)
      if (std::ranges::find(function.compatible_types, type) != function.compatible_types.end())
        indices.push_back(function.index);
    return indices;
  }

  // The references must stay valid for the whole life of the reader, which is why it is only built
  // as a local or a temporary here.
  gl_context& ctx_;
  const shader_program& program_;
  const program_resource& resource_;
  GLuint index_;
  const char* caller_;
};

// Copies the name as the queries report it, with "[0]" added for arrays. The index is checked
// before the buffer size, so with both wrong the index error is the one recorded.
bool copy_program_resource_name(gl_context& ctx, const shader_program& program, GLenum interface, GLuint index,
                                GLsizei buffer_size, GLsizei* length, GLchar* buffer, const char* caller) {
  const program_resource* resource = find_program_resource_by_index(program, interface, index);
  if (!resource) return refuse(ctx, GL_INVALID_VALUE, "%s(index %u)", caller, index);
  if (buffer_size < 0) return refuse(ctx, GL_INVALID_VALUE, "%s(bufSize %d)", caller, buffer_size);
  GLsizei written = 0;
  copy_string_to_buffer(buffer, buffer_size, &written, program_resource_name_string(*resource));
  // The subscript is added only behind a name that was really copied, and under the same rule as
  // in query_name_length, so the reported length and the copied text agree.
  if (buffer && written && program_resource_array_size(*resource) && interface != GL_TRANSFORM_FEEDBACK_VARYING) {
    for (char c : std::string_view("[0]")) {
      // One place stays free for the terminator, and the subscript may be cut. "color" in a buffer
      // of 8 has 5 characters written, takes "[" and "0", then stops at 7 + 1 >= 8 and leaves
      // "color[0" with length 7.
      if (written + 1 >= buffer_size) break;
      buffer[written++] = c;
    }
    buffer[written] = '\0';
  }
  if (length) *length = written;
  return true;
}

// The GL_PROGRAM_INPUT or GL_PROGRAM_OUTPUT location of a name, for the stage that must have it.
GLint variable_location(GLuint program_name, GLenum interface, gl_shader_stage stage, const GLchar* name,
                        const char* not_linked) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, not_linked);
  if (!program) return -1;
  if (!program->data->is_linked()) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s", not_linked);
    return -1;
  }
  // A null name or a program without the stage is answered with -1 alone; no error is recorded.
  if (!name || !program->linked_shaders[stage]) return -1;
  return program_resource_location_by_name(*program, interface, name);
}

}  // namespace

// Gives other source files access to the copying helper, which is local to this one.
bool get_program_resource_name(gl_context& ctx, const shader_program& program, GLenum interface, GLuint index,
                               GLsizei buffer_size, GLsizei* length, GLchar* buffer, const char* caller) {
  return copy_program_resource_name(ctx, program, interface, index, buffer_size, length, buffer, caller);
}

// Builds a reader for a single property. Nothing is returned once the reader has recorded an
// error, while a returned list may still be empty.
std::optional<std::vector<GLint>> get_program_resource_property(gl_context& ctx, const shader_program& program,
                                                                const program_resource& resource, GLuint index,
                                                                GLenum property, const char* caller) {
  return property_reader(ctx, program, resource, index, caller).read(property);
}

// Returns the stored name, which for a subroutine uniform still has its internal prefix;
// program_resource_name_string is the form to show or compare. Null means the interface has no
// names, and the pointer refers into the resource's record.
const resource_name* program_resource_name(const program_resource& resource) {
  switch (resource.interface) {
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT: return &resource.as<shader_variable>().name;
    case GL_UNIFORM_BLOCK:
    case GL_SHADER_STORAGE_BLOCK: return &resource.as<buffer_block>().name;
    case GL_TRANSFORM_FEEDBACK_VARYING: return &resource.as<transform_feedback_varying>().name;
    case GL_ATOMIC_COUNTER_BUFFER:
    case GL_TRANSFORM_FEEDBACK_BUFFER: return nullptr;
    default:
      if (is_subroutine_interface(resource.interface)) return &resource.as<subroutine_function>().name;
      if (is_uniform_like(resource.interface)) return &resource.as<uniform_storage>().name;
      return nullptr;
  }
}

std::string_view program_resource_name_string(const program_resource& resource) {
  const resource_name* name = program_resource_name(resource);
  if (!name) return {};
  std::string_view text = name->string;
  // The prefix is removed together with the stage letter and the underscore behind it, so queries
  // work with the name written in the shader. The min keeps remove_prefix within bounds for a name
  // that ends right after the prefix. The view refers to the stored string and owns nothing.
  if (is_subroutine_uniform_interface(resource.interface) && text.starts_with(subroutine_uniform_prefix))
    text.remove_prefix(std::min(subroutine_uniform_prefix_length, text.size()));
  return text;
}

// Picks the index that a resource has by its nature and falls back to the position passed in. An
// atomic buffer gets its place in data.atomic_buffers, by pointer difference, so the record must
// lie in that vector. A subroutine declared with layout(index = 3) gets 3 at whatever position it
// stands.
GLuint natural_resource_index(const shader_program_data& data, const program_resource& resource, GLuint position) {
  if (resource.interface == GL_ATOMIC_COUNTER_BUFFER && !data.atomic_buffers.empty())
    return GLuint(&resource.as<atomic_buffer>() - data.atomic_buffers.data());
  if (is_subroutine_interface(resource.interface)) return GLuint(resource.as<subroutine_function>().index);
  return position;
}

// An index past the end and an empty slot both give null, so callers report them with the same
// error.
const program_resource* find_program_resource_by_index(const shader_program& program, GLenum interface, GLuint index) {
  const std::vector<const program_resource*>& resources = resources_of(program, interface);
  return index < resources.size() ? resources[index] : nullptr;
}

// The reverse of find_program_resource_by_index: a linear search by address, whose result is the
// slot in the interface's list and not a count of the resources before it.
GLuint program_resource_index(const shader_program& program, const program_resource* resource) {
  if (!resource) return GL_INVALID_INDEX;
  const std::vector<const program_resource*>& resources = resources_of(program, resource->interface);
  const auto found = std::ranges::find(resources, resource);
  return found == resources.end() ? GL_INVALID_INDEX : GLuint(found - resources.begin());
}

// Tries the hash table first and then compares the name with every stored name. The array_index is
// not written on every successful path, so callers must set it to 0 beforehand, as those here do.
const program_resource* find_program_resource_by_name(const shader_program& program, GLenum interface,
                                                      std::string_view name, unsigned& array_index) {
  const shader_program_data& data = *program.data;
  const auto table = data.resources_by_name.find(interface);
  if (table == data.resources_by_name.end()) return nullptr;

  // A trailing subscript is split off, because the table is searched by the base name: "lights[2]"
  // is looked up as "lights" with element 2. The element is not checked against the array's size
  // here; program_resource_location does that.
  const std::optional<resource_subscript> subscript = parse_resource_name_subscript(name);
  const std::string_view key = subscript ? subscript->base : name;
  if (const auto hit = table->second.find(key); hit != table->second.end()) {
    array_index = subscript ? subscript->index : 0;
    return hit->second;
  }

  // Names with a subscript inside them, members of blocks and array elements that the table does not have.
  for (const program_resource* resource : resources_of(program, interface)) {
    if (!resource || !program_resource_name(*resource)) continue;
    const std::string_view stored = program_resource_name_string(*resource);
    // Holds the character of the name that follows the stored text, with '\0' for a full match.
    // Empty means that the stored name does not match at all.
    std::optional<char> next;
    // A name without its subscript also matches an array stored with "[0]": "weights" has 7
    // characters, which is where the bracket of "weights[0]" stands.
    if (stored.ends_with("[0]") && name.size() == stored.rfind('[') && stored.starts_with(name)) {
      if (is_block_interface(interface)) return resource;
      next = '\0';
    } else if (name.size() >= stored.size() && name.starts_with(stored)) {
      // The stored name is a prefix here, so the next character decides. For a stored "color", the
      // name "color[1]" yields '[', while "colorMap" yields 'M' and is turned down by the tests
      // below.
      next = name.size() == stored.size() ? '\0' : name[stored.size()];
    }
    if (!next) continue;
    // For a block, a full match, a subscript or a member access all lead to the block itself, and
    // array_index is left as the caller set it.
    if (is_block_interface(interface)) {
      if (*next == '\0' || *next == '[' || *next == '.') return resource;
      continue;
    }
    const bool is_input_or_output = interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT;
    if (!is_input_or_output && interface != GL_UNIFORM && interface != GL_BUFFER_VARIABLE &&
        interface != GL_TRANSFORM_FEEDBACK_VARYING && !is_subroutine_interface(interface) &&
        !is_subroutine_uniform_interface(interface))
      continue;
    // A name that goes on with a member matches the stored variable in front of it, except for
    // inputs and outputs, which need a full match or a subscript.
    if (!is_input_or_output && *next == '.') return resource;
    if (*next == '\0') {
      array_index = 0;
      return resource;
    }
    // A bracket counts only if the whole name ended in a subscript that could be parsed; otherwise
    // the search goes on with the next resource.
    if (*next == '[' && subscript) {
      array_index = subscript->index;
      return resource;
    }
  }
  return nullptr;
}

// Turns a resource and an element index into a location, with -1 for whatever has none. No error
// is recorded, so callers can pass the result straight to the application.
GLint program_resource_location(const program_resource& resource, unsigned array_index) {
  switch (resource.interface) {
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT: {
      const shader_variable& variable = resource.as<shader_variable>();
      if (variable.location == -1) return -1;
      // Element 0 is accepted for plain variables too. A plain variable has array length 0, so
      // element 1 is refused for it, as is element 3 of an array of 3.
      if (array_index > 0 && array_index >= array_length(variable.type)) return -1;
      // A matrix input takes one location per column, so the elements of an array lie that far
      // apart: element 1 of a mat4 array at location 2 is at 2 + 1 * 4 = 6. Outputs advance by one
      // per element.
      const unsigned columns = resource.interface == GL_PROGRAM_INPUT
                                   ? std::max<unsigned>(glsl_type_strip_arrays(variable.type)->matrix_columns, 1)
                                   : 1;
      return variable.location + GLint(array_index * columns);
    }
    case GL_UNIFORM: {
      const uniform_storage& uniform = resource.as<uniform_storage>();
      // Built-in uniforms, whole structs, block members and atomic counters have no location that
      // an application can set. What passes this test shares the remaining steps with subroutine
      // uniforms.
      if (uniform.builtin || glsl_type_strip_arrays(uniform.type)->is_struct() || uniform.block_index != -1 ||
          uniform.atomic_buffer_index != -1)
        return -1;
      [[fallthrough]];
    }
    case GL_VERTEX_SUBROUTINE_UNIFORM:
    case GL_TESS_CONTROL_SUBROUTINE_UNIFORM:
    case GL_TESS_EVALUATION_SUBROUTINE_UNIFORM:
    case GL_GEOMETRY_SUBROUTINE_UNIFORM:
    case GL_FRAGMENT_SUBROUTINE_UNIFORM:
    case GL_COMPUTE_SUBROUTINE_UNIFORM: {
      const uniform_storage& uniform = resource.as<uniform_storage>();
      // The bound comes before the addition, because remap_location plus a larger element index
      // would be the location of some other uniform. At remap_location 5 with 4 elements, element
      // 2 gives 7 and element 4 gives -1.
      if (array_index > 0 && array_index >= uniform.array_elements) return -1;
      if (uniform.remap_location == UNMAPPED_UNIFORM_LOCATION) return -1;
      return GLint(uniform.remap_location + array_index);
    }
    default: return -1;
  }
}

// The element index found in the name goes straight into the location, so "lights[2]" yields the
// third element's location. An unknown name gives -1.
GLint program_resource_location_by_name(const shader_program& program, GLenum interface, std::string_view name) {
  unsigned array_index = 0;
  const program_resource* resource = find_program_resource_by_name(program, interface, name, array_index);
  return resource ? program_resource_location(*resource, array_index) : -1;
}

// Empty slots are not counted, so the result can be lower than the highest valid index plus one:
// slots filled at 0 and 2 count as 2.
unsigned count_program_resources(const shader_program& program, GLenum interface) {
  const std::vector<const program_resource*>& resources = resources_of(program, interface);
  return unsigned(std::ranges::count_if(resources, [](const program_resource* resource) { return resource; }));
}

// Includes the terminator, so it is a buffer size that fits the longest name; with no resources it
// is 0, not 1.
unsigned max_program_resource_name_length(const shader_program& program, GLenum interface) {
  unsigned longest = 0;
  for (const program_resource* resource : resources_of(program, interface))
    if (resource) longest = std::max(longest, query_name_length(*resource) + 1);
  return longest;
}

// Counts only the inputs that the vertex stage reads, the same filter by which glGetActiveAttrib
// numbers them, so valid indices there run from 0 to this count minus 1. An unlinked program or
// one without a vertex stage has none.
unsigned count_active_attributes(const shader_program& program) {
  if (!program.data->is_linked() || !program.linked_shaders[VORL_SHADER_VERTEX]) return 0;
  unsigned count = 0;
  for (const program_resource* resource : resources_of(program, GL_PROGRAM_INPUT))
    count += resource && resource->stage_mask & bit(VORL_SHADER_VERTEX);
  return count;
}

// Measures the plain name without "[0]", unlike max_program_resource_name_length, because
// glGetActiveAttrib copies the name without the subscript.
unsigned max_attribute_name_length(const shader_program& program) {
  if (!program.data->is_linked() || !program.linked_shaders[VORL_SHADER_VERTEX]) return 0;
  unsigned longest = 0;
  for (const program_resource* resource : resources_of(program, GL_PROGRAM_INPUT))
    if (resource && resource->stage_mask & bit(VORL_SHADER_VERTEX))
      longest = std::max(longest, unsigned(program_resource_name_string(*resource).size()) + 1);
  return longest;
}

// The nine interfaces in the first switch are accepted in any context. The rest must be subroutine
// interfaces, which depend on the context and on support for their stage.
bool program_interface_supported(const gl_context& ctx, GLenum interface) {
  switch (interface) {
    case GL_UNIFORM:
    case GL_UNIFORM_BLOCK:
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT:
    case GL_BUFFER_VARIABLE:
    case GL_SHADER_STORAGE_BLOCK:
    case GL_TRANSFORM_FEEDBACK_VARYING:
    case GL_TRANSFORM_FEEDBACK_BUFFER:
    case GL_ATOMIC_COUNTER_BUFFER: return true;
    default: break;
  }
  const gl_shader_stage stage = subroutine_stage(interface);
  if (stage == VORL_SHADER_NONE) return false;
  // Subroutines need the extension and a desktop context, and a compatibility context must also be
  // at least version 3.1, held as 31.
  if (!ctx.has(gl_extension::ARB_shader_subroutine) || ctx.is_es() || (ctx.is_compat() && ctx.version < 31))
    return false;
  switch (stage) {
    case VORL_SHADER_TESS_CTRL:
    case VORL_SHADER_TESS_EVAL: return ctx.has_tessellation();
    case VORL_SHADER_GEOMETRY: return ctx.has_geometry_shaders();
    case VORL_SHADER_COMPUTE: return ctx.has_compute_shaders();
    default: return true;
  }
}

// The commands.

void glGetProgramInterfaceiv(GLuint program_name, GLenum interface, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, "glGetProgramInterfaceiv");
  if (!program) return;
  if (!params) return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetProgramInterfaceiv(params NULL)");
  if (!program_interface_supported(ctx, interface))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramInterfaceiv(%s)", gl_enum_name(interface));
  // For a valid pname that does not fit the interface; an unknown pname gets GL_INVALID_ENUM in
  // the default case instead.
  const auto refuse_pname = [&] {
    gl_record_error(ctx, GL_INVALID_OPERATION, "glGetProgramInterfaceiv(%s pname %s)", gl_enum_name(interface),
                    gl_enum_name(pname));
  };
  const std::vector<const program_resource*>& resources = resources_of(*program, interface);
  unsigned value = 0;
  switch (pname) {
    case GL_ACTIVE_RESOURCES: value = count_program_resources(*program, interface); break;
    case GL_MAX_NAME_LENGTH:
      if (interface == GL_ATOMIC_COUNTER_BUFFER || interface == GL_TRANSFORM_FEEDBACK_BUFFER) return refuse_pname();
      value = max_program_resource_name_length(*program, interface);
      break;
    case GL_MAX_NUM_ACTIVE_VARIABLES:
      if (!is_block_interface(interface) && interface != GL_ATOMIC_COUNTER_BUFFER &&
          interface != GL_TRANSFORM_FEEDBACK_BUFFER)
        return refuse_pname();
      // Asks the reader for each resource's count, so the maximum agrees with what
      // GL_NUM_ACTIVE_VARIABLES reports. The interface check above keeps the reader from recording
      // an error here.
      for (const program_resource* resource : resources) {
        if (!resource) continue;
        GLuint index = program_resource_index(*program, resource);
        property_reader reader(ctx, *program, *resource, index, "glGetProgramInterfaceiv");
        if (std::optional<std::vector<GLint>> count = reader.read(GL_NUM_ACTIVE_VARIABLES))
          value = std::max(value, unsigned(count->front()));
      }
      break;
    case GL_MAX_NUM_COMPATIBLE_SUBROUTINES:
      // Must come before the loop, which reads the records as uniform_storage.
      if (!is_subroutine_uniform_interface(interface)) return refuse_pname();
      for (const program_resource* resource : resources)
        if (resource) value = std::max(value, resource->as<uniform_storage>().num_compatible_subroutines);
      break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramInterfaceiv(pname %s)", gl_enum_name(pname));
  }
  *params = GLint(value);
}

GLuint glGetProgramResourceIndex(GLuint program_name, GLenum interface, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, "glGetProgramResourceIndex");
  // A null name is answered with GL_INVALID_INDEX and no error.
  if (!program || !name) return GL_INVALID_INDEX;
  if (!program_interface_supported(ctx, interface) || interface == GL_ATOMIC_COUNTER_BUFFER ||
      interface == GL_TRANSFORM_FEEDBACK_BUFFER) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramResourceIndex(%s)", gl_enum_name(interface));
    return GL_INVALID_INDEX;
  }
  const std::string_view text = name;
  // These are layout markers for transform feedback and not variables, so they have no index, even
  // though they can appear among the varyings.
  if (interface == GL_TRANSFORM_FEEDBACK_VARYING && (text == "gl_NextBuffer" || text.starts_with("gl_SkipComponents")))
    return GL_INVALID_INDEX;
  unsigned array_index = 0;
  const program_resource* resource = find_program_resource_by_name(*program, interface, text, array_index);
  // Only an array as a whole has an index: "a" and "a[0]" find it, while "a[1]" comes back with
  // array_index 1 and is refused without an error.
  return resource && array_index == 0 ? program_resource_index(*program, resource) : GL_INVALID_INDEX;
}

void glGetProgramResourceName(GLuint program_name, GLenum interface, GLuint index, GLsizei buffer_size, GLsizei* length,
                              GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, "glGetProgramResourceName");
  if (!program || !name) return;
  if (!program_interface_supported(ctx, interface) || interface == GL_ATOMIC_COUNTER_BUFFER ||
      interface == GL_TRANSFORM_FEEDBACK_BUFFER)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramResourceName(%s)", gl_enum_name(interface));
  copy_program_resource_name(ctx, *program, interface, index, buffer_size, length, name, "glGetProgramResourceName");
}

// Each property's values follow the last one's, and nothing is written at or past `buffer_size`.
void glGetProgramResourceiv(GLuint program_name, GLenum interface, GLuint index, GLsizei property_count,
                            const GLenum* properties, GLsizei buffer_size, GLsizei* length, GLint* params) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, "glGetProgramResourceiv");
  if (!program || !params) return;
  if (property_count < 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetProgramResourceiv(propCount <= 0)");
  const program_resource* resource = find_program_resource_by_index(*program, interface, index);
  // Checking the size here, before the loop, keeps a negative one from passing as "no room", which
  // would end without an error.
  if (!resource || buffer_size < 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetProgramResourceiv(%s index %d bufSize %d)",
                           gl_enum_name(interface), GLint(index), buffer_size);
  property_reader reader(ctx, *program, *resource, index, "glGetProgramResourceiv");
  GLsizei written = 0;
  // Properties are read only while there is room. With a buffer_size of 3, GL_TYPE followed by
  // GL_ACTIVE_VARIABLES of four members stores the type and the first two indices.
  for (GLsizei i = 0; i < property_count && written < buffer_size; ++i) {
    const std::optional<std::vector<GLint>> values = reader.read(properties[i]);
    // The reader has already recorded the error. Values of earlier properties stay in params, but
    // length is not written.
    if (!values) return;
    for (GLint value : *values) {
      if (written == buffer_size) break;
      params[written++] = value;
    }
  }
  if (length) *length = written;
}

GLint glGetProgramResourceLocation(GLuint program_name, GLenum interface, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = linked_program(ctx, program_name, "glGetProgramResourceLocation");
  if (!program || !name) return -1;
  // Subroutine uniforms are the only accepted interfaces that depend on the context, so the
  // support check is made just for them.
  const bool accepted = interface == GL_UNIFORM || interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT ||
                        (is_subroutine_uniform_interface(interface) && program_interface_supported(ctx, interface));
  if (!accepted) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramResourceLocation(%s %s)", gl_enum_name(interface), name);
    return -1;
  }
  return program_resource_location_by_name(*program, interface, name);
}

GLint glGetProgramResourceLocationIndex(GLuint program_name, GLenum interface, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = linked_program(ctx, program_name, "glGetProgramResourceLocationIndex");
  if (!program || !name) return -1;
  if (interface != GL_PROGRAM_OUTPUT) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramResourceLocationIndex(%s)", gl_enum_name(interface));
    return -1;
  }
  unsigned array_index = 0;
  const program_resource* output = find_program_resource_by_name(*program, GL_PROGRAM_OUTPUT, name, array_index);
  if (!output) return -1;
  const shader_variable& variable = output->as<shader_variable>();
  // The index has a meaning only for an output that the fragment stage writes and that has a
  // location, the same rule as in property_reader::output_index.
  return variable.location != -1 && output->stage_mask & bit(VORL_SHADER_FRAGMENT) ? variable.index : -1;
}

void get_active_uniform_common(gl_context& ctx, GLuint program_name, GLuint index, GLsizei max_length, GLsizei* length,
                               GLint* size, GLenum* type, GLchar* name, queued_error_fn queue_error) {
  // Only the checks below can fail; what follows them cannot.
  if (max_length < 0) return refuse_query(ctx, queue_error, GL_INVALID_VALUE, "glGetActiveUniform(maxLength < 0)");
  const held_program program = queried_program(ctx, program_name, "glGetActiveUniform", queue_error);
  if (!program) return;
  const program_resource* resource = find_program_resource_by_index(*program, GL_UNIFORM, index);
  if (!resource) return refuse_query(ctx, queue_error, GL_INVALID_VALUE, "glGetActiveUniform(index)");
  // The index and the size were checked above, so the checks inside the copy cannot fail. The
  // length is written only along with the name.
  if (name)
    copy_program_resource_name(ctx, *program, GL_UNIFORM, index, max_length, length, name, "glGetActiveUniform");
  // The reader records errors directly and does not know queue_error. That is acceptable because
  // GL_TYPE and GL_ARRAY_SIZE are both accepted for GL_UNIFORM; a property that can be refused
  // must not be read here.
  property_reader reader(ctx, *program, *resource, index, "glGetActiveUniform");
  if (type)
    if (std::optional<std::vector<GLint>> value = reader.read(GL_TYPE)) *type = GLenum(value->front());
  if (size)
    if (std::optional<std::vector<GLint>> value = reader.read(GL_ARRAY_SIZE)) *size = value->front();
}

void glGetActiveUniform(GLuint program_name, GLuint index, GLsizei max_length, GLsizei* length, GLint* size,
                        GLenum* type, GLchar* name) {
  // The null function selects errors that are recorded with their message.
  get_active_uniform_common(current_context(), program_name, index, max_length, length, size, type, name, nullptr);
}

void glGetActiveUniformsiv(GLuint program_name, GLsizei count, const GLuint* indices, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  if (count < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveUniformsiv(uniformCount < 0)");
  const held_program program = queried_program(ctx, program_name, "glGetActiveUniform");
  if (!program) return;
  // All indices are checked in a pass of their own, so one bad index leaves params untouched and
  // the second loop can use the resources without a null test.
  for (GLsizei i = 0; i < count; ++i)
    if (!find_program_resource_by_index(*program, GL_UNIFORM, indices[i]))
      return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveUniformsiv(index)");
  GLenum property;
  switch (pname) {
    case GL_UNIFORM_TYPE: property = GL_TYPE; break;
    case GL_UNIFORM_SIZE: property = GL_ARRAY_SIZE; break;
    case GL_UNIFORM_NAME_LENGTH: property = GL_NAME_LENGTH; break;
    case GL_UNIFORM_BLOCK_INDEX: property = GL_BLOCK_INDEX; break;
    case GL_UNIFORM_OFFSET: property = GL_OFFSET; break;
    case GL_UNIFORM_ARRAY_STRIDE: property = GL_ARRAY_STRIDE; break;
    case GL_UNIFORM_MATRIX_STRIDE: property = GL_MATRIX_STRIDE; break;
    case GL_UNIFORM_IS_ROW_MAJOR: property = GL_IS_ROW_MAJOR; break;
    case GL_UNIFORM_ATOMIC_COUNTER_BUFFER_INDEX: property = GL_ATOMIC_COUNTER_BUFFER_INDEX; break;
    // Zero matches no case in property_reader::read, so an unknown pname ends as GL_INVALID_ENUM
    // from the reader.
    default: property = 0; break;
  }
  for (GLsizei i = 0; i < count; ++i) {
    const program_resource& resource = *find_program_resource_by_index(*program, GL_UNIFORM, indices[i]);
    property_reader reader(ctx, *program, resource, indices[i], "glGetActiveUniformsiv");
    const std::optional<std::vector<GLint>> value = reader.read(property);
    if (!value) return;
    // Each of the mapped properties gives exactly one value, so params needs one entry per index.
    params[i] = value->front();
  }
}

GLint get_uniform_location_common(gl_context& ctx, GLuint program_name, const GLchar* name,
                                  queued_error_fn queue_error) {
  const held_program program = queried_program(ctx, program_name, "glGetUniformLocation", queue_error);
  // The lookup has reported its own error by now; a null name adds none.
  if (!program || !name) return -1;
  if (!program->data->is_linked()) {
    refuse_query(ctx, queue_error, GL_INVALID_OPERATION, "glGetUniformLocation(program not linked)");
    return -1;
  }
  return program_resource_location_by_name(*program, GL_UNIFORM, name);
}

template <validation V>
GLint glGetUniformLocation(GLuint program_name, const GLchar* name) {
  gl_context& ctx = current_context();
  // The validated variant ends here. The other one below does not test the link state and records
  // no error of its own; no program or no name gives -1.
  if constexpr (V == validation::on) return get_uniform_location_common(ctx, program_name, name, nullptr);
  const held_program program = lookup_shader_program(ctx, program_name);
  return program && name ? program_resource_location_by_name(*program, GL_UNIFORM, name) : -1;
}

void glGetActiveAttrib(GLuint program_name, GLuint index, GLsizei max_length, GLsizei* length, GLint* size,
                       GLenum* type, GLchar* name) {
  gl_context& ctx = current_context();
  if (max_length < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveAttrib(maxLength < 0)");
  const held_program program = queried_program(ctx, program_name, "glGetActiveAttrib");
  if (!program) return;
  if (!program->data->is_linked())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveAttrib(program not linked)");
  if (!program->linked_shaders[VORL_SHADER_VERTEX])
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveAttrib(no vertex shader)");
  // The inputs of the vertex stage, in list order.
  const program_resource* resource = nullptr;
  // Counts only vertex inputs, because the increment runs after the other two tests have passed.
  // If the list holds an empty slot followed by two vertex inputs, index 1 selects the second of
  // these, at list place 2.
  GLuint seen = 0;
  for (const program_resource* input : resources_of(*program, GL_PROGRAM_INPUT))
    if (input && input->stage_mask & bit(VORL_SHADER_VERTEX) && seen++ == index) {
      resource = input;
      break;
    }
  if (!resource) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetActiveAttrib(index)");
  // The plain name is copied without "[0]", in step with max_attribute_name_length.
  if (name) copy_string_to_buffer(name, max_length, length, program_resource_name_string(*resource));
  property_reader reader(ctx, *program, *resource, index, "glGetActiveAttrib");
  if (size)
    if (std::optional<std::vector<GLint>> value = reader.read(GL_ARRAY_SIZE)) *size = value->front();
  if (type)
    if (std::optional<std::vector<GLint>> value = reader.read(GL_TYPE)) *type = GLenum(value->front());
}

GLint glGetAttribLocation(GLuint program, const GLchar* name) {
  // Asks for the vertex stage, so a program without one gives -1 and no error.
  return variable_location(program, GL_PROGRAM_INPUT, VORL_SHADER_VERTEX, name,
                           "glGetAttribLocation(program not linked)");
}

GLint glGetFragDataLocation(GLuint program, const GLchar* name) {
  return variable_location(program, GL_PROGRAM_OUTPUT, VORL_SHADER_FRAGMENT, name,
                           "glGetFragDataLocation(program not linked)");
}

GLint glGetFragDataIndex(GLuint program_name, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program = queried_program(ctx, program_name, "glGetFragDataIndex");
  if (!program) return -1;
  if (!program->data->is_linked()) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "glGetFragDataIndex(program not linked)");
    return -1;
  }
  // Both cases count as "no such output", not as an error.
  if (!name || !program->linked_shaders[VORL_SHADER_FRAGMENT]) return -1;
  unsigned array_index = 0;
  const program_resource* output = find_program_resource_by_name(*program, GL_PROGRAM_OUTPUT, name, array_index);
  // An output of another stage can be in the list when the name matches, so the fragment bit is
  // tested before the index is used.
  if (!output || !(output->stage_mask & bit(VORL_SHADER_FRAGMENT))) return -1;
  const shader_variable& variable = output->as<shader_variable>();
  return variable.location == -1 ? -1 : variable.index;
}

// Only stores a wish for the linker: as in GL generally, a binding takes effect when the program
// is next linked, so a location already queried does not change.
template <validation V>
void glBindAttribLocation(GLuint program_name, GLuint index, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program =
      V == validation::on
          ? lookup_shader_program_checked(ctx, program_name, "glBindAttribLocation", program_access::change)
          : lookup_shader_program(ctx, program_name, program_access::change);
  if (!program || !name) return;
  if constexpr (V == validation::on) {
    // Names starting with "gl_" are reserved for built-in variables, which an application cannot
    // place.
    if (std::string_view(name).starts_with("gl_"))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindAttribLocation(illegal name)");
    if (index >= ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glBindAttribLocation(%u >= %u)", index,
                             ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs);
  }
  // A later call for the same name replaces the earlier binding. The stored number is offset by
  // VERT_ATTRIB_GENERIC0, so code that reads the map must not take it for the application's index.
  // The key is a copy, so the caller's string need not live on.
  program->attribute_bindings.insert_or_assign(std::string(name), VERT_ATTRIB_GENERIC0 + index);
}

template <validation V>
void glBindFragDataLocationIndexed(GLuint program_name, GLuint color_number, GLuint index, const GLchar* name) {
  gl_context& ctx = current_context();
  const held_program program =
      V == validation::on
          ? lookup_shader_program_checked(ctx, program_name, "glBindFragDataLocationIndexed", program_access::change)
          : lookup_shader_program(ctx, program_name, program_access::change);
  if (!program || !name) return;
  if constexpr (V == validation::on) {
    if (std::string_view(name).starts_with("gl_"))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindFragDataLocationIndexed(illegal name)");
    if (index > 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindFragDataLocationIndexed(index)");
    // The limit depends on the index: outputs for the second blend source have their own, separate
    // maximum. The index must have been checked before this line, since any nonzero value would
    // select that maximum.
    const unsigned limit = index ? ctx.consts.max_dual_source_draw_buffers : ctx.consts.max_draw_buffers;
    if (color_number >= limit)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glBindFragDataLocationIndexed(colorNumber)");
  }
  // Both maps are written together, so a name has its color number and its index from the same
  // call. The number is stored with FRAG_RESULT_DATA0 added, the index as given.
  program->frag_data_bindings.insert_or_assign(std::string(name), FRAG_RESULT_DATA0 + color_number);
  program->frag_data_index_bindings.insert_or_assign(std::string(name), index);
}

template <validation V>
void glBindFragDataLocation(GLuint program, GLuint color_number, const GLchar* name) {
  // Index 0 is stored explicitly, so this call also undoes an index 1 that an earlier indexed
  // binding gave to the same name.
  glBindFragDataLocationIndexed<V>(program, color_number, 0, name);
}

}  // namespace brelind
