// The scanner of ARB vertex and fragment programs. Which words are keywords depends on the kind of program and on
// the options that it has enabled so far; the parser keeps both in `arb_lexer_mode` as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/program/instruction.h"

namespace brelind {

enum class arb_token : uint8_t {
  end_of_file,
  character,  // any other single character, in `character`
  header_vp,
  header_fp,
  // Statements.
  ADDRESS,
  ALIAS,
  ATTRIB,
  END,
  OPTION,
  OUTPUT,
  PARAM,
  TEMP,
  // Opcodes, by operand form; the opcode is in `opcode`.
  ARL,
  VECTOR_OP,
  SCALAR_OP,
  BINSC_OP,
  BIN_OP,
  TRI_OP,
  SAMPLE_OP,
  KIL,
  SWZ,
  // Binding roots.
  VERTEX,
  FRAGMENT,
  PROGRAM,
  STATE,
  RESULT,
  dotted_word,     // in `word`
  TEXTURE_UNIT,    // "texture" in a fragment program
  texture_target,  // in `target` and `shadow`
  identifier,      // in `text`
  DOT_DOT,
  INTEGER,
  REAL,
  MASK4,
  MASK3,
  MASK2,
  MASK1,
  SWIZZLE,  // these five carry `swizzle` and `mask`
  DOT,
};

// The words that follow a dot.
enum class arb_word : uint8_t {
  ambient,
  attenuation,
  back,
  clip,
  color,
  depth,
  diffuse,
  direction,
  emission,
  env,
  eye,
  fogcoord,
  fog,
  front,
  half,
  inverse,
  invtrans,
  light,
  lightmodel,
  lightprod,
  local,
  material,
  program,
  matrix,
  matrixindex,
  modelview,
  mvp,
  object,
  palette,
  params,
  plane,
  point,
  pointsize,
  position,
  primary,
  projection,
  range,
  row,
  scenecolor,
  secondary,
  shininess,
  size,
  specular,
  spot,
  texcoord,
  texenv,
  texgen,
  texgen_q,
  texgen_r,
  texgen_s,
  texgen_t,
  texture,
  transpose,
  attrib,
  normal,
};

struct arb_location {
  unsigned first_line = 1, first_column = 1, last_line = 1, last_column = 1;
  int position = 0;
};

struct arb_lexer_mode {
  bool fragment = false;
  bool rectangle_textures = false;
  bool shadow = false;
};

struct arb_token_value {
  arb_token token = arb_token::end_of_file;
  arb_location location;
  std::string_view text;
  char character = 0;
  int64_t integer = 0;
  float real = 0;
  program_opcode opcode = program_opcode::NOP;
  bool saturate = false;
  arb_word word{};
  gl_texture_index target{};
  bool shadow = false;
  program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY;
  uint8_t mask = 0;
};

class arb_lexer {
 public:
  // The text must outlive the lexer.
  arb_lexer(std::string_view text, const arb_lexer_mode& mode) : text_(text), mode_(mode) {}

  arb_token_value next();

 private:
  void advance(size_t length);
  char peek(size_t offset = 0) const { return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0'; }
  bool scan_number(arb_token_value& value);
  bool scan_dot(arb_token_value& value);
  void classify_word(arb_token_value& value);

  std::string_view text_;
  const arb_lexer_mode& mode_;
  size_t pos_ = 0;
  arb_location location_;
};

// For messages: the name of a token as the grammar calls it.
const char* arb_token_name(arb_token token);
// The same of a scanned token, which names the keyword, target or character it holds.
const char* arb_token_name(const arb_token_value& value);

}  // namespace brelind
