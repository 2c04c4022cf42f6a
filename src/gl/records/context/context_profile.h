// What a GL context is: its API and version, its limits and the extensions exposed to it. gl_context derives from
// it, so that code which only asks what the context supports can take this without the whole record.
#pragma once

#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/program/gl_api.h"

namespace brelind {

struct context_profile {
  bool is_compat() const { return api == gl_api::compat; }
  bool is_core() const { return api == gl_api::core; }
  bool is_desktop(unsigned min_version = 0) const { return brelind::is_desktop(api) && version >= min_version; }
  bool is_es(unsigned min_version = 0) const { return api == gl_api::es2 && version >= min_version; }
  bool is_es1() const { return api == gl_api::es1; }
  // The contexts that draw without programs: lighting, texture environments, client arrays.
  bool has_fixed_function() const { return is_compat() || is_es1(); }
  bool is_forward_compatible_core() const {
    return is_core() && consts.context_flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT;
  }
  bool is_no_error() const { return consts.context_flags & GL_CONTEXT_FLAG_NO_ERROR_BIT; }

  // Whether the extension is exposed to this context. `extensions[extension]` is the driver's flag alone.
  bool has(gl_extension extension) const { return extensions.has(extension); }
  bool has_geometry_shaders() const { return is_desktop(32) || has(gl_extension::OES_geometry_shader); }
  bool has_tessellation() const {
    return has(gl_extension::ARB_tessellation_shader) || has(gl_extension::OES_tessellation_shader);
  }
  bool has_compute_shaders() const { return has(gl_extension::ARB_compute_shader) || is_es(31); }

  // `is_es()` answers for OpenGL ES 2 and 3 only; OpenGL ES 1.1 is `is_es1()`.
  gl_api api = gl_api::compat;
  unsigned version = 0;  // major * 10 + minor
  context_constants consts;
  context_extensions extensions;
};

}  // namespace brelind
