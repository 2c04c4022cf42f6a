// glMaterial: material properties are attributes of the vertex, like its colour.
// These are the parts that immediate mode and display lists share.
#pragma once

#include "gl/glapi/dispatch_table.h"
#include "gl/records/state/matrix.h"
#include "gl/records/vbo/attrib.h"

namespace brelind {

struct gl_context;

struct material_update {
  uint32_t materials = 0;  // bit n for material_attrib n
  attrib_value value;
};

// 0 for a name that glMaterial does not know.
unsigned material_value_count(GLenum pname);

// No materials if glMaterialfv would record an error.
material_update decode_material(const gl_context& ctx, GLenum face, GLenum pname, const GLfloat* params);

vec4f material_from_integers(GLenum pname, const GLint* params);

void exec_materialfv(GLenum face, GLenum pname, const GLfloat* params);

// `Store` is glMaterialfv.
template <void (*Store)(GLenum, GLenum, const GLfloat*)>
void install_material_commands(gl_dispatch_table& table) {
  // One value is too few for any other name.
  static constexpr auto scalar = [](GLenum face, GLenum pname, auto param) {
    Store(face, pname == GL_SHININESS ? pname : GL_NONE, vec4f{float(param)}.data());
  };
  table.Materialfv = Store;
  table.Materialf = scalar;
  table.Materiali = scalar;
  table.Materialiv = [](GLenum face, GLenum pname, const GLint* params) {
    Store(face, pname, material_from_integers(pname, params).data());
  };
}

}  // namespace brelind
