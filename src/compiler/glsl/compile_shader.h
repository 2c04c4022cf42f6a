// Compiles one GLSL shader: text, syntax tree, GLSL IR, NIR.
#pragma once

#include <cstdio>

#include "compiler/glsl/ir/instruction.h"
#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_object.h"

namespace brelind {

struct glsl_parse_state;

struct glsl_compile_options {
  // Compiles a shader that was skipped because the disk cache knew it, from the text that it had then.
  bool force_recompile = false;
  bool dump_syntax_tree = false;   // to standard output
  bool dump_ir = false;            // to standard output, as translated
  std::FILE* dump_file = nullptr;  // receives the lowered IR
};

// The outcome is in the shader: its status, info log, layout and NIR. The caller holds a reference to the library of
// built-in functions. Running out of memory fails the compile, and returns false so that the caller can say so.
bool glsl_compile_shader(const glsl_context& ctx, shader_object& shader, const glsl_compile_options& options = {});

// The NIR of the shader's last compile, read back as a tree of its own; null when it did not compile.
// Throws std::bad_alloc.
tree_ptr<nir_shader> glsl_compiled_nir(const glsl_context& ctx, const shader_object& shader);

// The front end alone, from preprocessed text to IR that is not yet lowered. Does nothing after an error.
void glsl_translate(glsl_parse_state& state, const std::string& text, ir_list& instructions);

}  // namespace brelind
