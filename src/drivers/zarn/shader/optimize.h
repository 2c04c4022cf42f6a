// The filters of zarn's optimisation loop, which the 64-bit lowerings also hand to nir_scalarize_alu.
#pragma once

namespace brelind {

struct nir_instr;

// The split pack and unpack opcodes, which the loop scalarises.
bool zarn_is_split_pack_alu(const nir_instr& instr);
// Whether the instruction's result or one of its sources is 64 bits wide.
bool zarn_instr_has_64bit_value(const nir_instr& instr);

}  // namespace brelind
