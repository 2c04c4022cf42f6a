// Sampler objects as the commands see them: looking them up by name, binding them to units, and keeping their
// translated state in step with their parameters.
#pragma once

#include "gl/records/textures/sampler_object.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

// Limited to [-32, 31], in steps of 1/256.
float quantize_lod_bias(float bias);

// Call after changing members of a live object: translates them, and keeps the context's count of GL_CLAMP users.
void sampler_attrib_changed(gl_context& ctx, sampler_attrib& sampler);

// The reference is taken under the table's lock, so that another context deleting the name cannot free the sampler
// before the caller is done with it.
ref<gl_sampler_object> lookup_sampler(gl_context& ctx, GLuint name);
void bind_sampler(gl_context& ctx, unsigned unit, gl_sampler_object* sampler);

}  // namespace brelind
