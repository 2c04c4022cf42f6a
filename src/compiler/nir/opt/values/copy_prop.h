// Makes the users of moves and vector constructions read the original values.
#pragma once

namespace brelind {

struct nir_function_impl;
struct nir_shader;

bool nir_opt_copy_prop(nir_shader* shader);
bool nir_opt_copy_prop_impl(nir_function_impl* impl);

}  // namespace brelind
