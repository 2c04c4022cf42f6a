// Marks the buffers and images that the shader never writes, or never reads, and the accesses to them.
#pragma once

namespace brelind {

struct nir_shader;

struct nir_opt_access_flags_options {
  bool images_and_buffers_alias = false;
};

bool nir_opt_access_flags(nir_shader* shader, const nir_opt_access_flags_options& options);

}  // namespace brelind
