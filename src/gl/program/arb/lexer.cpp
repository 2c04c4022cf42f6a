/*
 * Splits the text of an ARB program into tokens, one for each call of next(). That method skips
 * blanks and comments and picks a scanner by the first characters; the scanner fills in the
 * token's kind, its values and the stretch of text it covers. next() then moves on by the length
 * of that stretch, so a scanner decides how much is consumed through `text` and never moves the
 * position itself. Words are looked up in constant tables and filtered by the mode. The mode is
 * held by reference, so an option switched on between two calls already affects the next token.
 */
#include "gl/program/arb/lexer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "gl/program/arb/opcodes.h"
#include "util/text/parse_number.h"

namespace brelind {
namespace {

// The kind of program in which a word is a keyword; in the other it is an identifier.
enum class in_kind : uint8_t { both, vertex, fragment };

// For a word of one kind the two comparisons have to agree: a fragment word applies when
// `fragment` is set, a vertex word when it is clear.
bool applies(in_kind kind, const arb_lexer_mode& mode) {
  return kind == in_kind::both || (kind == in_kind::fragment) == mode.fragment;
}

// The names are those of the opcode table.
struct opcode_word {
  // classify_word() finds the name through this opcode and uses the result without a null check,
  // so it has to lie within the opcode table.
  program_opcode opcode;
  arb_token token;
  in_kind kind;
};

// The names have three letters each and all differ, so at most one row fits the start of a word
// and the order of the rows is free. Opcodes without a row, such as DDX or TXL, are read as
// identifiers.
constexpr opcode_word opcode_words[] = {
    {program_opcode::ABS, arb_token::VECTOR_OP, in_kind::both},
    {program_opcode::ADD, arb_token::BIN_OP, in_kind::both},
    {program_opcode::ARL, arb_token::ARL, in_kind::vertex},
    {program_opcode::CMP, arb_token::TRI_OP, in_kind::fragment},
    {program_opcode::COS, arb_token::SCALAR_OP, in_kind::fragment},
    {program_opcode::DP3, arb_token::BIN_OP, in_kind::both},
    {program_opcode::DP4, arb_token::BIN_OP, in_kind::both},
    {program_opcode::DPH, arb_token::BIN_OP, in_kind::both},
    {program_opcode::DST, arb_token::BIN_OP, in_kind::both},
    {program_opcode::EX2, arb_token::SCALAR_OP, in_kind::both},
    {program_opcode::EXP, arb_token::SCALAR_OP, in_kind::vertex},
    {program_opcode::FLR, arb_token::VECTOR_OP, in_kind::both},
    {program_opcode::FRC, arb_token::VECTOR_OP, in_kind::both},
    {program_opcode::KIL, arb_token::KIL, in_kind::fragment},
    {program_opcode::LG2, arb_token::SCALAR_OP, in_kind::both},
    {program_opcode::LIT, arb_token::VECTOR_OP, in_kind::both},
    {program_opcode::LOG, arb_token::SCALAR_OP, in_kind::vertex},
    {program_opcode::LRP, arb_token::TRI_OP, in_kind::fragment},
    {program_opcode::MAD, arb_token::TRI_OP, in_kind::both},
    {program_opcode::MAX, arb_token::BIN_OP, in_kind::both},
    {program_opcode::MIN, arb_token::BIN_OP, in_kind::both},
    {program_opcode::MOV, arb_token::VECTOR_OP, in_kind::both},
    {program_opcode::MUL, arb_token::BIN_OP, in_kind::both},
    {program_opcode::POW, arb_token::BINSC_OP, in_kind::both},
    {program_opcode::RCP, arb_token::SCALAR_OP, in_kind::both},
    {program_opcode::RSQ, arb_token::SCALAR_OP, in_kind::both},
    {program_opcode::SCS, arb_token::SCALAR_OP, in_kind::fragment},
    {program_opcode::SGE, arb_token::BIN_OP, in_kind::both},
    {program_opcode::SIN, arb_token::SCALAR_OP, in_kind::fragment},
    {program_opcode::SLT, arb_token::BIN_OP, in_kind::both},
    {program_opcode::SUB, arb_token::BIN_OP, in_kind::both},
    {program_opcode::SWZ, arb_token::SWZ, in_kind::both},
    {program_opcode::TEX, arb_token::SAMPLE_OP, in_kind::fragment},
    {program_opcode::TXB, arb_token::SAMPLE_OP, in_kind::fragment},
    {program_opcode::TXP, arb_token::SAMPLE_OP, in_kind::fragment},
    {program_opcode::XPD, arb_token::BIN_OP, in_kind::both},
};

// These take no saturation suffix.
bool has_no_saturation(program_opcode op) {
  // KIL_SAT thus stays an identifier, while MUL_SAT in a fragment program is an opcode with
  // `saturate` set.
  return op == program_opcode::ARL || op == program_opcode::EXP || op == program_opcode::KIL ||
         op == program_opcode::LOG;
}

// A word that is a token without a dot in front. It has to match in full, and in the same case.
struct keyword {
  std::string_view name;
  arb_token token;
  in_kind kind;
};

// `program` and `texture` are in dotted_words too, because they give a different token right after
// a dot. In a vertex program a bare `texture` is an ordinary identifier.
constexpr keyword keywords[] = {
    {"ADDRESS", arb_token::ADDRESS, in_kind::vertex}, {"ALIAS", arb_token::ALIAS, in_kind::both},
    {"ATTRIB", arb_token::ATTRIB, in_kind::both},     {"END", arb_token::END, in_kind::both},
    {"OPTION", arb_token::OPTION, in_kind::both},     {"OUTPUT", arb_token::OUTPUT, in_kind::both},
    {"PARAM", arb_token::PARAM, in_kind::both},       {"TEMP", arb_token::TEMP, in_kind::both},
    {"vertex", arb_token::VERTEX, in_kind::vertex},   {"fragment", arb_token::FRAGMENT, in_kind::fragment},
    {"program", arb_token::PROGRAM, in_kind::both},   {"state", arb_token::STATE, in_kind::both},
    {"result", arb_token::RESULT, in_kind::both},     {"texture", arb_token::TEXTURE_UNIT, in_kind::fragment},
};

// Matched against the start of the text after a dot, whatever follows it: the longest name that
// fits is taken and the rest is left for the next token.
struct dotted {
  std::string_view name;
  arb_word word;
  in_kind kind;
  const char* token_name;  // the grammar's terminal
};

// The order is free, since scan_dot() looks for the longest name. The letter r is left out on
// purpose: it is also a colour component, and as a vertex word here it would win the tie against
// the mask .r and reduce it to a bare dot in fragment programs. scan_dot() makes texgen_r itself.
constexpr dotted dotted_words[] = {
    {"ambient", arb_word::ambient, in_kind::both, "AMBIENT"},
    {"attenuation", arb_word::attenuation, in_kind::both, "ATTENUATION"},
    {"back", arb_word::back, in_kind::both, "BACK"},
    {"clip", arb_word::clip, in_kind::vertex, "CLIP"},
    {"color", arb_word::color, in_kind::both, "COLOR"},
    {"depth", arb_word::depth, in_kind::both, "DEPTH"},  // state.depth.range in both kinds
    {"diffuse", arb_word::diffuse, in_kind::both, "DIFFUSE"},
    {"direction", arb_word::direction, in_kind::both, "DIRECTION"},
    {"emission", arb_word::emission, in_kind::both, "EMISSION"},
    {"env", arb_word::env, in_kind::both, "ENV"},
    {"eye", arb_word::eye, in_kind::both, "EYE"},
    {"fogcoord", arb_word::fogcoord, in_kind::both, "FOGCOORD"},
    {"fog", arb_word::fog, in_kind::both, "FOG"},
    {"front", arb_word::front, in_kind::both, "FRONT"},
    {"half", arb_word::half, in_kind::both, "HALF"},
    {"inverse", arb_word::inverse, in_kind::both, "INVERSE"},
    {"invtrans", arb_word::invtrans, in_kind::both, "INVTRANS"},
    {"light", arb_word::light, in_kind::both, "LIGHT"},
    {"lightmodel", arb_word::lightmodel, in_kind::both, "LIGHTMODEL"},
    {"lightprod", arb_word::lightprod, in_kind::both, "LIGHTPROD"},
    {"local", arb_word::local, in_kind::both, "LOCAL"},
    {"material", arb_word::material, in_kind::both, "MATERIAL"},
    {"program", arb_word::program, in_kind::both, "MAT_PROGRAM"},
    {"matrix", arb_word::matrix, in_kind::both, "MATRIX"},
    {"matrixindex", arb_word::matrixindex, in_kind::vertex, "MATRIXINDEX"},
    {"modelview", arb_word::modelview, in_kind::both, "MODELVIEW"},
    {"mvp", arb_word::mvp, in_kind::both, "MVP"},
    {"object", arb_word::object, in_kind::both, "OBJECT"},
    {"palette", arb_word::palette, in_kind::both, "PALETTE"},
    {"params", arb_word::params, in_kind::both, "PARAMS"},
    {"plane", arb_word::plane, in_kind::both, "PLANE"},
    {"point", arb_word::point, in_kind::vertex, "POINT_TOK"},
    {"pointsize", arb_word::pointsize, in_kind::vertex, "POINTSIZE"},
    {"position", arb_word::position, in_kind::both, "POSITION"},
    {"primary", arb_word::primary, in_kind::both, "PRIMARY"},
    {"projection", arb_word::projection, in_kind::both, "PROJECTION"},
    {"range", arb_word::range, in_kind::both, "RANGE"},
    {"row", arb_word::row, in_kind::both, "ROW"},
    {"scenecolor", arb_word::scenecolor, in_kind::both, "SCENECOLOR"},
    {"secondary", arb_word::secondary, in_kind::both, "SECONDARY"},
    {"shininess", arb_word::shininess, in_kind::both, "SHININESS"},
    {"size", arb_word::size, in_kind::vertex, "SIZE_TOK"},
    {"specular", arb_word::specular, in_kind::both, "SPECULAR"},
    {"spot", arb_word::spot, in_kind::both, "SPOT"},
    {"texcoord", arb_word::texcoord, in_kind::both, "TEXCOORD"},
    {"texenv", arb_word::texenv, in_kind::fragment, "TEXENV"},
    {"texgen", arb_word::texgen, in_kind::vertex, "TEXGEN"},
    {"q", arb_word::texgen_q, in_kind::vertex, "TEXGEN_Q"},
    {"s", arb_word::texgen_s, in_kind::vertex, "TEXGEN_S"},
    {"t", arb_word::texgen_t, in_kind::vertex, "TEXGEN_T"},
    {"texture", arb_word::texture, in_kind::both, "TEXTURE"},
    {"transpose", arb_word::transpose, in_kind::both, "TRANSPOSE"},
    {"attrib", arb_word::attrib, in_kind::vertex, "VTXATTRIB"},
    {"normal", arb_word::normal, in_kind::vertex, "NORMAL"},
};

// `needs_rectangle` and `shadow` each demand the mode flag of that option; without it the word is
// an identifier.
struct target_word {
  std::string_view name;
  gl_texture_index target;
  bool shadow, needs_rectangle;
  const char* token_name;
};

// A target can occur twice, so only the pair of `target` and `shadow` identifies a row;
// arb_token_name() searches by both.
constexpr target_word target_words[] = {
    {"1D", TEXTURE_1D_INDEX, false, false, "TEX_1D"},
    {"2D", TEXTURE_2D_INDEX, false, false, "TEX_2D"},
    {"3D", TEXTURE_3D_INDEX, false, false, "TEX_3D"},
    {"CUBE", TEXTURE_CUBE_INDEX, false, false, "TEX_CUBE"},
    {"RECT", TEXTURE_RECT_INDEX, false, true, "TEX_RECT"},
    {"SHADOW1D", TEXTURE_1D_INDEX, true, false, "TEX_SHADOW1D"},
    {"SHADOW2D", TEXTURE_2D_INDEX, true, false, "TEX_SHADOW2D"},
    {"SHADOWRECT", TEXTURE_RECT_INDEX, true, true, "TEX_SHADOWRECT"},
};

// The single characters that the grammar uses, by their names in messages.
constexpr std::pair<char, const char*> grammar_characters[] = {
    {';', "';'"}, {',', "','"}, {'[', "'['"}, {']', "']'"}, {'+', "'+'"},
    {'-', "'-'"}, {'=', "'='"}, {'{', "'{'"}, {'}', "'}'"},
};

// Both have ten characters. next() relies on this, as it takes the length of the vertex header for
// either one.
constexpr std::string_view VERTEX_HEADER = "!!ARBvp1.0", FRAGMENT_HEADER = "!!ARBfp1.0";

// The casts matter: the <cctype> functions are undefined for negative values, which a plain char
// may have for bytes above 127.
bool is_identifier_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool is_identifier_char(char c) { return is_identifier_start(c) || std::isdigit(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// The selector of a component letter of one set, or -1.
int selector_of(char c, std::string_view set) {
  // The place in the set is the component's number: x and r give 0, w and a give 3.
  const size_t at = set.find(c);
  return at == std::string_view::npos ? -1 : int(at);
}

// The masks that name components in order. Any four letters make a swizzle instead.
bool is_ordered(std::string_view letters, std::string_view set) {
  // Starting from -1 lets component 0 come first and also rejects a letter outside the set, whose
  // selector is -1. With xyzw, "xz" gives 0, 2 and passes; "zx" gives 2, 0 and "xx" gives 0, 0,
  // and both fail. Of four letters only the whole set in order passes.
  int last = -1;
  for (char c : letters) {
    const int s = selector_of(c, set);
    if (s <= last) return false;
    last = s;
  }
  return true;
}

}  // namespace

const char* arb_token_name(arb_token token) {
  // There is no default, so that a compiler can warn of an enumerator without a name; the return
  // after the switch serves values outside the enumeration.
  switch (token) {
    case arb_token::end_of_file: return "end of file";
    case arb_token::character: return "invalid token";
    case arb_token::header_vp: return "ARBvp_10";
    case arb_token::header_fp: return "ARBfp_10";
    case arb_token::ADDRESS: return "ADDRESS";
    case arb_token::ALIAS: return "ALIAS";
    case arb_token::ATTRIB: return "ATTRIB";
    case arb_token::END: return "END";
    case arb_token::OPTION: return "OPTION";
    case arb_token::OUTPUT: return "OUTPUT";
    case arb_token::PARAM: return "PARAM";
    case arb_token::TEMP: return "TEMP";
    case arb_token::ARL: return "ARL";
    case arb_token::VECTOR_OP: return "VECTOR_OP";
    case arb_token::SCALAR_OP: return "SCALAR_OP";
    case arb_token::BINSC_OP: return "BINSC_OP";
    case arb_token::BIN_OP: return "BIN_OP";
    case arb_token::TRI_OP: return "TRI_OP";
    case arb_token::SAMPLE_OP: return "SAMPLE_OP";
    case arb_token::KIL: return "KIL";
    case arb_token::SWZ: return "SWZ";
    case arb_token::VERTEX: return "VERTEX";
    case arb_token::FRAGMENT: return "FRAGMENT";
    case arb_token::PROGRAM: return "PROGRAM";
    case arb_token::STATE: return "STATE";
    case arb_token::RESULT: return "RESULT";
    case arb_token::dotted_word: return "keyword";
    case arb_token::TEXTURE_UNIT: return "TEXTURE_UNIT";
    case arb_token::texture_target: return "texture target";
    case arb_token::identifier: return "IDENTIFIER";
    case arb_token::DOT_DOT: return "DOT_DOT";
    case arb_token::INTEGER: return "INTEGER";
    case arb_token::REAL: return "REAL";
    case arb_token::MASK4: return "MASK4";
    case arb_token::MASK3: return "MASK3";
    case arb_token::MASK2: return "MASK2";
    case arb_token::MASK1: return "MASK1";
    case arb_token::SWIZZLE: return "SWIZZLE";
    case arb_token::DOT: return "DOT";
  }
  return "invalid token";
}

// Searches the scanner's own tables for the exact name, and falls back on the name of the token's
// kind when no row fits.
const char* arb_token_name(const arb_token_value& value) {
  switch (value.token) {
    case arb_token::character:
      for (const auto& [c, name] : grammar_characters)
        if (c == value.character) return name;
      return "invalid token";
    case arb_token::dotted_word:
      // This word has no row in dotted_words, so the search below would miss it.
      if (value.word == arb_word::texgen_r) return "TEXGEN_R";
      for (const dotted& d : dotted_words)
        if (d.word == value.word) return d.token_name;
      break;
    case arb_token::texture_target:
      for (const target_word& t : target_words)
        if (t.target == value.target && t.shadow == value.shadow) return t.token_name;
      break;
    default: break;
  }
  return arb_token_name(value.token);
}

// Every token, blank and comment moves the location on by its length; a newline also starts the next line. The
// position is the byte offset of the text's first character, which GL_PROGRAM_ERROR_POSITION_ARB reports.
void arb_lexer::advance(size_t length) {
  // Newlines are recognised only when passed alone. next() does so: it advances over blanks one at
  // a time and ends a comment before its newline, and no token contains one.
  const bool newline = length == 1 && text_[pos_] == '\n';
  // The last column is one past the end, so it is where the next stretch begins. TEMP at the start
  // of the text gets columns 1 to 5 and position 0.
  location_.first_column = location_.last_column;
  location_.last_column += unsigned(length);
  // Has to come before `pos_` moves, or it would give the end of the token.
  location_.position = int(pos_);
  if (newline) {
    // Both move together, because no token spans lines.
    ++location_.first_line;
    ++location_.last_line;
    location_.first_column = location_.last_column = 1;
  }
  pos_ += length;
}

// Reads an unsigned number; a sign before it is a character token of its own. The result is REAL
// if there is a decimal point or an exponent, otherwise INTEGER.
bool arb_lexer::scan_number(arb_token_value& value) {
  size_t end = pos_;
  while (is_digit(peek(end - pos_))) ++end;
  const size_t digits = end - pos_;
  bool is_real = false;
  // Two dots are a range, not a decimal point: 0..7 gives INTEGER 0 and leaves the dots for
  // DOT_DOT.
  if (peek(end - pos_) == '.' && peek(end - pos_ + 1) != '.') {
    const size_t fraction = end + 1;
    size_t after = fraction;
    while (after < text_.size() && is_digit(text_[after])) ++after;
    // Digits on one side of the point are enough, so 1. and .5 are both real, but a lone dot is
    // not.
    if (digits || after > fraction) {
      is_real = true;
      end = after;
    }
  }
  // next() calls this only at a digit, or at a dot with a digit after it, so its calls do not end
  // here.
  if (!digits && !is_real) return false;
  // An exponent: e, an optional sign and digits.
  if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
    // `at` runs ahead, and `end` follows only once a digit is found. 1e3 is therefore REAL, while
    // 2e gives INTEGER 2 and leaves the e to start an identifier.
    size_t at = end + 1;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
    if (at < text_.size() && is_digit(text_[at])) {
      while (at < text_.size() && is_digit(text_[at])) ++at;
      end = at;
      is_real = true;
    }
  }
  // The conversion needs a terminated string, which a view into the middle of the program is not.
  const std::string number(text_.substr(pos_, end - pos_));
  value.text = text_.substr(pos_, end - pos_);
  if (is_real) {
    value.token = arb_token::REAL;
    value.real = strtof_c_locale(number.c_str());
  } else {
    value.token = arb_token::INTEGER;
    value.integer = 0;
    // Clamps after each digit, so that a long number cannot overflow: the value before the clamp
    // is at most 2147483647 * 10 + 9, which fits 64 bits. 4294967296 becomes 2147483647.
    for (char c : number) value.integer = std::min<int64_t>(value.integer * 10 + (c - '0'), INT32_MAX);
  }
  return true;
}

// A dot begins a range, a mask or swizzle, or a dotted word; the longest of these wins, a word on equal length.
bool arb_lexer::scan_dot(arb_token_value& value) {
  // Tested first, since neither a word nor a mask can begin with a second dot.
  if (peek(1) == '.') {
    value.token = arb_token::DOT_DOT;
    value.text = text_.substr(pos_, 2);
    return true;
  }

  // Blanks may stand between the dot and a word, but not a newline. A mask has to follow its dot
  // directly.
  size_t word_start = pos_ + 1;
  while (word_start < text_.size() && (text_[word_start] == ' ' || text_[word_start] == '\t')) ++word_start;
  const dotted* best_word = nullptr;
  // Picks by length alone, without regard to the kind of program: .fogcoord is not taken for .fog,
  // and .matrixindex in a fragment program does not fall back on .matrix.
  for (const dotted& d : dotted_words)
    if (text_.substr(word_start).starts_with(d.name) && (!best_word || d.name.size() > best_word->name.size()))
      best_word = &d;
  // Counts the dot and any blanks, as the mask length counts its dot, so the two can be compared:
  // .fog gives 1 + 3 = 4.
  const size_t word_length = best_word ? word_start - pos_ + best_word->name.size() : 0;

  // The longest run of component letters of one set that forms a mask or a swizzle, and that does not run on into
  // an identifier: a dot and yx are a dot and the identifier yx.
  size_t mask_length = 0;
  // Tells which set the mask came from. It has a meaning only while `mask_length` is not zero.
  bool colors = false;
  // The sets share no letter, so at most one of them yields a run.
  for (std::string_view set : {std::string_view("xyzw"), std::string_view("rgba")}) {
    size_t run = 0;
    while (run < 4 && selector_of(peek(1 + run), set) >= 0) ++run;
    // A shortened run is followed by the letter it gave up, which is an identifier character, so
    // in effect the full run passes or nothing does. For .xyz1 the runs of 3, 2 and 1 are all
    // refused and `run` ends at 0.
    for (; run > 0; --run) {
      const std::string_view letters = text_.substr(pos_ + 1, run);
      if (is_identifier_char(peek(1 + run))) continue;
      // Four letters may come in any order or repeat, and one letter is trivially in order; two or
      // three have to be ordered.
      if (run == 4 || run == 1 || is_ordered(letters, set)) break;
    }
    if (run + 1 > mask_length) {
      // Adds the dot to the length, but keeps 0 for no mask at all.
      mask_length = run ? run + 1 : 0;
      colors = set == "rgba";
    }
  }

  if (best_word && word_length >= mask_length) {
    value.text = text_.substr(pos_, word_length);
    // A word of the other kind gives up only its dot. In a fragment program .normal becomes DOT,
    // and the next call reads `normal` as an identifier.
    if (!applies(best_word->kind, mode_)) {
      value.token = arb_token::DOT;
      value.text = text_.substr(pos_, 1);
      return true;
    }
    value.token = arb_token::dotted_word;
    value.word = best_word->word;
    return true;
  }
  if (mask_length) {
    const std::string_view letters = text_.substr(pos_ + 1, mask_length - 1);
    value.text = text_.substr(pos_, mask_length);
    // Vertex programs have no colour masks. There .r is the texgen coordinate, and .g or .rgb is a
    // dot with an identifier after it.
    if (colors && !mode_.fragment) {
      if (letters == "r") {
        value.token = arb_token::dotted_word;
        value.word = arb_word::texgen_r;
      } else {
        value.token = arb_token::DOT;
        value.text = text_.substr(pos_, 1);
      }
      return true;
    }
    const std::string_view set = colors ? "rgba" : "xyzw";
    std::array<unsigned, 4> selectors{};
    uint8_t mask = 0;
    for (size_t i = 0; i < letters.size(); ++i) {
      selectors[i] = unsigned(selector_of(letters[i], set));
      // One bit for each component, the first in the lowest: .xz has selectors 0 and 2 and gives 1
      // | 4 = 5.
      mask |= uint8_t(1u << selectors[i]);
    }
    switch (letters.size()) {
      case 4:
        value.swizzle = make_program_swizzle(selectors[0], selectors[1], selectors[2], selectors[3]);
        // .xyzw can serve as a mask or as a swizzle, so it gets its own token with both values
        // filled in; .wzyx is only a swizzle and its mask is 0.
        value.token = is_ordered(letters, set) ? arb_token::MASK4 : arb_token::SWIZZLE;
        value.mask = value.token == arb_token::MASK4 ? WRITEMASK_XYZW : 0;
        break;
      case 1:
        value.token = arb_token::MASK1;
        value.mask = mask;
        // A single letter carries both readings: .y is the mask 2, or component 1 repeated four
        // times.
        value.swizzle = replicate_component(selectors[0]);
        break;
      default:
        value.token = letters.size() == 3 ? arb_token::MASK3 : arb_token::MASK2;
        value.mask = mask;
        // Two or three letters are a mask only, so this value does not depend on them.
        value.swizzle = 0xfff;
        break;
    }
    return true;
  }
  value.token = arb_token::DOT;
  value.text = text_.substr(pos_, 1);
  return true;
}

// Expects the word in `value.text` and leaves that text alone. Tries keywords, then opcodes, then
// texture targets; a word that none of them claims remains an identifier.
void arb_lexer::classify_word(arb_token_value& value) {
  const std::string_view word = value.text;
  value.token = arb_token::identifier;
  for (const keyword& k : keywords)
    if (word == k.name && applies(k.kind, mode_)) value.token = k.token;
  if (value.token != arb_token::identifier) return;

  for (const opcode_word& op : opcode_words) {
    const std::string_view name = find_opcode_info(op.opcode)->name;
    if (!word.starts_with(name) || !applies(op.kind, mode_)) continue;
    const std::string_view rest = word.substr(name.size());
    const bool saturated = rest == "_SAT";
    // After the name only nothing or _SAT may follow, the latter just in fragment programs and for
    // opcodes that allow it. MULX and a vertex program's MUL_SAT pass through to become
    // identifiers.
    if (!rest.empty() && !(saturated && mode_.fragment && !has_no_saturation(op.opcode))) continue;
    value.token = op.token;
    value.opcode = op.opcode;
    value.saturate = saturated;
    return;
  }

  if (!mode_.fragment) return;
  for (const target_word& t : target_words) {
    if (word != t.name) continue;
    // A target whose option is off is still a valid identifier. SHADOWRECT needs both options.
    if ((t.needs_rectangle && !mode_.rectangle_textures) || (t.shadow && !mode_.shadow)) return;
    value.token = arb_token::texture_target;
    value.target = t.target;
    value.shadow = t.shadow;
  }
}

// Each turn of the loop skips one blank or comment, or returns a token. At the end it returns the
// default value, whose token is end_of_file, and does so again on further calls because the
// position stays put.
arb_token_value arb_lexer::next() {
  for (;;) {
    arb_token_value value;
    const char c = peek();
    // A zero byte is a character whose token code is that of the end of the input, so texts whose length counts
    // their terminator still end there.
    if (pos_ >= text_.size() || c == '\0') {
      // Nothing is consumed here, so the end is reported at the last stretch passed, be it a
      // token, a blank or a comment.
      value.location = location_;
      return value;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      advance(1);
      continue;
    }
    if (c == '#') {
      // Stops short of the newline, which the next turn passes alone so that the line is counted.
      size_t length = 0;
      while (pos_ + length < text_.size() && text_[pos_ + length] != '\n') ++length;
      advance(length);
      continue;
    }

    const std::string_view rest = text_.substr(pos_);
    // Headers are recognised anywhere in the text, not just at its start, and before the character
    // branch, which would otherwise take the exclamation mark.
    if (rest.starts_with(VERTEX_HEADER) || rest.starts_with(FRAGMENT_HEADER)) {
      value.token = rest.starts_with(VERTEX_HEADER) ? arb_token::header_vp : arb_token::header_fp;
      value.text = rest.substr(0, VERTEX_HEADER.size());
    } else if (mode_.fragment && rest.size() >= 2 && rest[1] == 'D' && rest[0] >= '1' && rest[0] <= '3' &&
               !is_identifier_char(peek(2))) {
      // 1D, 2D and 3D are longer than the number that they begin with.
      value.text = rest.substr(0, 2);
      classify_word(value);
    } else if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
      // Comes before the branch for dots, so that .5 is a number.
      scan_number(value);
    } else if (c == '.') {
      scan_dot(value);
    } else if (is_identifier_start(c)) {
      size_t length = 1;
      while (is_identifier_char(peek(length))) ++length;
      value.text = text_.substr(pos_, length);
      classify_word(value);
    } else {
      // Accepts whatever is left, whether or not the grammar uses it; `text` holds one character,
      // so the scanner still moves on.
      value.token = arb_token::character;
      value.character = c;
      value.text = text_.substr(pos_, 1);
    }
    // Every branch above has put at least one character in `text`, without which the scanner would
    // return the same token forever. The location is copied only afterwards, since advance() is
    // what sets it to this token.
    advance(value.text.size());
    value.location = location_;
    return value;
  }
}

}  // namespace brelind
