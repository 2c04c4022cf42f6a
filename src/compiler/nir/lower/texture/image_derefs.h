// Makes image operations name their image by index, or by handle if it is bindless.
#pragma once

namespace brelind {

struct nir_intrinsic_instr;
struct nir_shader;

// An operation on the image that its first source dereferences.
bool is_image_deref_access(const nir_intrinsic_instr& instr);

// The driver location of an image variable is its first index.
bool glsl_nir_lower_image_derefs(nir_shader* shader, bool bindless_only);

}  // namespace brelind
