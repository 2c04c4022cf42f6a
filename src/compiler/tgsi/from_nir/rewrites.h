// The NIR passes that exist only for the translation to TGSI.
#pragma once

namespace brelind {

struct nir_shader;

// Divides out the projectors that TXP cannot take.
bool n2t_lower_projectors(nir_shader* shader);
// A geometry shader reads its primitive's number as an input.
bool n2t_primitive_id_to_input(nir_shader* shader);
bool n2t_atomic_pre_dec_to_post_dec(nir_shader* shader);
// Splits the 64-bit loads, stores and constants that are wider than a register.
bool n2t_split_wide_64bit(nir_shader* shader);

}  // namespace brelind
