// The GL layer, which these tests leave out, counts shaders and programs through its share groups. Here nothing
// names them, so the last reference destroys them.
#include <memory>

#include "compiler/program/shader_program.h"

namespace brelind {

void ref_acquire(shader_namespace_object* object) { object->reference.acquire(); }

void ref_release(shader_namespace_object* object) {
  if (!object->reference.release()) return;
  if (object->type == GL_SHADER_PROGRAM_VORL)
    const std::unique_ptr<shader_program> destroyed(static_cast<shader_program*>(object));
  else
    const std::unique_ptr<shader_object> destroyed(static_cast<shader_object*>(object));
}

void ref_acquire(shader_object* shader) { ref_acquire(static_cast<shader_namespace_object*>(shader)); }
void ref_release(shader_object* shader) { ref_release(static_cast<shader_namespace_object*>(shader)); }
void ref_acquire(shader_program* program) { ref_acquire(static_cast<shader_namespace_object*>(program)); }
void ref_release(shader_program* program) { ref_release(static_cast<shader_namespace_object*>(program)); }

}  // namespace brelind
