// Formats declared for images that a shader leaves without one, where the bound view's format lacks the feature of
// being stored to or loaded from that way.
#include <span>

#include "compiler/nir/core/shader.h"
#include "compiler/types/glsl_type.h"
#include "drivers/zarn/emulation/emulation.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Whether the format holds values of the image's sampled type, as a declared format must.
bool holds_sampled_type(pipe_format format, glsl_base_type sampled) {
  switch (sampled) {
    case GLSL_TYPE_INT: return format_is_pure_sint(format);
    case GLSL_TYPE_UINT: return format_is_pure_uint(format);
    case GLSL_TYPE_FLOAT: return !format_is_pure_sint(format) && !format_is_pure_uint(format);
    default: return false;
  }
}

// The one format that every unit of the image takes; none where the units differ or one of them is not named.
pipe_format declared_format(const nir_variable& var, uint32_t units, std::span<const uint16_t> formats) {
  const unsigned first = var.data.driver_location;
  const unsigned count = var.type->is_array() ? glsl_type_flat_array_length(var.type) : 1;
  if (first + count > formats.size()) return PIPE_FORMAT_NONE;
  const auto format = pipe_format(formats[first]);
  for (unsigned unit = first; unit < first + count; ++unit)
    if (!(units & (1u << unit)) || formats[unit] != format) return PIPE_FORMAT_NONE;
  return format;
}

}  // namespace

bool zarn_declare_image_formats(nir_shader* shader, uint32_t units, std::span<const uint16_t> formats) {
  bool progress = false;
  for (nir_variable& var : shader->variables_of(nir_var_image | nir_var_uniform)) {
    const glsl_type* bare = glsl_type_strip_arrays(var.type);
    if (!bare->is_image() || var.data.bindless || var.data.image_format != PIPE_FORMAT_NONE) continue;
    const pipe_format format = declared_format(var, units, formats);
    if (format == PIPE_FORMAT_NONE || !holds_sampled_type(format, bare->sampled_type)) continue;
    var.data.image_format = format;
    progress = true;
  }
  return progress;
}

}  // namespace brelind
