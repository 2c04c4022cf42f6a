// Turns system-value variables into inputs, for drivers that interpolate them.
#pragma once

namespace brelind {

struct nir_shader;

struct sysvals_to_varyings_options {
  bool frag_coord = false;
  bool front_face = false;
  bool point_coord = false;
};

bool nir_lower_sysvals_to_varyings(nir_shader* shader, const sysvals_to_varyings_options& options);

}  // namespace brelind
