/*
 * Turns glMaterial calls into vertex attributes. A face and a name are decoded into a set of
 * material bits plus one value, and each material left in the set is then put into the context's
 * `vbo` with that same value. An empty set from the decoding means that the call is in error, and
 * only then is the cause worked out and recorded.
 */
#include "gl/vbo/material.h"

#include "gl/vbo/attrib_conversion.h"
#include "gl/vbo/immediate.h"

namespace brelind {
namespace {

// Of the front face. Those of the back are one bit higher.
uint32_t front_materials(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT: return bit(MAT_ATTRIB_FRONT_AMBIENT);
    case GL_DIFFUSE: return bit(MAT_ATTRIB_FRONT_DIFFUSE);
    case GL_AMBIENT_AND_DIFFUSE: return bit(MAT_ATTRIB_FRONT_AMBIENT) | bit(MAT_ATTRIB_FRONT_DIFFUSE);
    case GL_SPECULAR: return bit(MAT_ATTRIB_FRONT_SPECULAR);
    case GL_EMISSION: return bit(MAT_ATTRIB_FRONT_EMISSION);
    case GL_SHININESS: return bit(MAT_ATTRIB_FRONT_SHININESS);
    case GL_COLOR_INDEXES: return bit(MAT_ATTRIB_FRONT_INDEXES);
    default: return 0;
  }
}

bool is_face(GLenum face) { return face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK; }

void refuse_material(gl_context& ctx, GLenum face, GLenum pname, const GLfloat* params) {
  if (!is_face(face)) return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterial(invalid face)");
  if (pname != GL_SHININESS) return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterialfv(pname)");
  // With a valid face and GL_SHININESS as the name, only the range check of decode_material can
  // have failed.
  gl_record_error(ctx, GL_INVALID_VALUE, "glMaterial(invalid shininess: %f out range [0, %f])", params[0],
                  ctx.consts.max_shininess);
}

}  // namespace

unsigned material_value_count(GLenum pname) {
  if (pname == GL_SHININESS) return 1;
  if (pname == GL_COLOR_INDEXES) return 3;
  return front_materials(pname) ? 4 : 0;
}

material_update decode_material(const gl_context& ctx, GLenum face, GLenum pname, const GLfloat* params) {
  const uint32_t front = front_materials(pname);
  if (!is_face(face) || !front) return {};
  if (pname == GL_SHININESS && (params[0] < 0 || params[0] > ctx.consts.max_shininess)) return {};
  // GL_FRONT_AND_BACK keeps both terms: GL_AMBIENT_AND_DIFFUSE then gives two front bits and the
  // same two shifted up by one, four in all.
  return {(face == GL_BACK ? 0 : front) | (face == GL_FRONT ? 0 : front << 1),
          {{attrib_type::float32, uint8_t(material_value_count(pname))}, params}};
}

vec4f material_from_integers(GLenum pname, const GLint* params) {
  const unsigned count = material_value_count(pname);
  if (count == 4) return normalized_components<4>(params);
  // Shininess and colour indexes keep their numeric value, so 64 becomes 64.0. An unknown name has
  // a count of 0 and leaves the zeros.
  vec4f values{};
  std::copy_n(params, count, values.begin());
  return values;
}

void exec_materialfv(GLenum face, GLenum pname, const GLfloat* params) {
  gl_context& ctx = current_context();
  auto [materials, value] = decode_material(ctx, face, pname, params);
  if (!materials) return refuse_material(ctx, face, pname, params);
  // This must follow the error check: a valid call whose materials are all masked out here does
  // nothing, and is no error.
  if (ctx.light.color_material_enabled) materials &= ~ctx.light.color_material_mask;
  for (unsigned material : set_bits(materials)) ctx.vbo->put(VBO_ATTRIB_MATERIAL0 + material, value);
}

}  // namespace brelind
