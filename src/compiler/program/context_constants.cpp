/*
 * Puts the whole record back to its member initialisers, then overrides what depends on the API or
 * the stage. Only context_flags survives, so limits raised before the call are lost.
 */
#include "compiler/program/context_constants.h"

#include "compiler/types/shader_enums.h"

namespace brelind {

void init_implementation_limits(context_constants& constants, gl_api api) {
  // A version override may have made the context forward compatible already.
  constants = {.context_flags = constants.context_flags};

  if (api == gl_api::core) {
    constants.glsl_version = constants.glsl_version_compat = 130;
    constants.profile_mask = GL_CONTEXT_CORE_PROFILE_BIT;
  }

  // Vertex inputs are limited as attributes, through max_attribs, so their component count is
  // zero.
  stage_limits& vertex = constants.stage[VORL_SHADER_VERTEX];
  vertex.max_address_regs = 1;
  vertex.max_input_components = 0;

  stage_limits& fragment = constants.stage[VORL_SHADER_FRAGMENT];
  fragment.max_attribs = 12;
  fragment.max_parameters = 64;
  fragment.max_output_components = 0;

  stage_limits& compute = constants.stage[VORL_SHADER_COMPUTE];
  compute.max_attribs = compute.max_parameters = 0;
  compute.max_input_components = compute.max_output_components = 0;
  compute.max_texture_image_units = 0;
}

}  // namespace brelind
