#include "gl/main/objects/transform_feedback.h"

#include "compiler/program/gl_program.h"

namespace brelind {

gl_transform_feedback_object::gl_transform_feedback_object(GLuint name) : name(name), ever_bound(name == 0) {}
gl_transform_feedback_object::~gl_transform_feedback_object() = default;

}  // namespace brelind
