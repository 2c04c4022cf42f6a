// The program interface queries: resources by interface, index and name, and their properties.
#include "gl/main/shaders/program_resources.h"

#include "compiler/program/shader_program.h"

namespace brelind {

const resource_name* program_resource_name(const program_resource& resource) {
  switch (resource.interface) {
    case GL_UNIFORM:
    case GL_BUFFER_VARIABLE:
    case GL_VERTEX_SUBROUTINE_UNIFORM:
    case GL_TESS_CONTROL_SUBROUTINE_UNIFORM:
    case GL_TESS_EVALUATION_SUBROUTINE_UNIFORM:
    case GL_GEOMETRY_SUBROUTINE_UNIFORM:
    case GL_FRAGMENT_SUBROUTINE_UNIFORM:
    case GL_COMPUTE_SUBROUTINE_UNIFORM: return &resource.as<uniform_storage>().name;
    case GL_PROGRAM_INPUT:
    case GL_PROGRAM_OUTPUT: return &resource.as<shader_variable>().name;
    case GL_UNIFORM_BLOCK:
    case GL_SHADER_STORAGE_BLOCK: return &resource.as<buffer_block>().name;
    case GL_TRANSFORM_FEEDBACK_VARYING: return &resource.as<transform_feedback_varying>().name;
    case GL_VERTEX_SUBROUTINE:
    case GL_TESS_CONTROL_SUBROUTINE:
    case GL_TESS_EVALUATION_SUBROUTINE:
    case GL_GEOMETRY_SUBROUTINE:
    case GL_FRAGMENT_SUBROUTINE:
    case GL_COMPUTE_SUBROUTINE: return &resource.as<subroutine_function>().name;
    default: return nullptr;
  }
}

}  // namespace brelind
