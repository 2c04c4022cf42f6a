// The textual form of NIR, for dumps and tests. Printing a shader renumbers its blocks if their indices are stale.
#pragma once

#include <cstdio>
#include <string>

namespace brelind {

struct nir_instr;
struct nir_shader;

std::string nir_shader_to_string(nir_shader* shader);
// One line, without its newline.
std::string nir_instr_to_string(const nir_instr* instr);

void nir_print_shader(nir_shader* shader, FILE* file);
void nir_print_instr(const nir_instr* instr, FILE* file);

}  // namespace brelind
