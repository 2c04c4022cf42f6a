// A recursive-descent parser of the grammar of GL_ARB_vertex_program and GL_ARB_fragment_program. The first
// syntax error or failed check ends the parse; only the header checks let it go on. Nothing of the program changes
// until the whole text, the checks and the parameter layout have succeeded.

#include "gl/program/arb/parser.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>
#include <new>
#include <optional>

#include "compiler/program/gl_program.h"
#include "compiler/program/symbol_table.h"
#include "gl/program/arb/lexer.h"
#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/shaders/program_state.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Turns the text of an assembly program into instructions, a parameter list and usage masks, and
// stores them in a gl_program. parse_arb_program builds one arb_parser per call, and run() drives
// it: tokens come one ahead from the lexer, declarations fill a symbol table, and instructions
// resolve their operands against it. Operands first index a parse-time parameter list;
// layout_parameters then carries what the instructions read into final lists and rewrites the
// indices. store_result has to come last because it overwrites the program. Failed checks throw
// parse_abort, which run() turns into false.
constexpr unsigned COMPONENTS = 4;

enum class symbol_kind : uint8_t { address = 1, attribute, parameter, temporary, output };

// One declared name. The kind decides which fields mean something; the others keep their defaults.
// An ALIAS adds a second name for the same object, so `name` holds the name of the original
// declaration.
struct declared_symbol {
  std::string name;
  symbol_kind kind;
  unsigned attrib_binding = 0, output_binding = 0;
  register_file param_file = register_file::undefined;
  // Index of the first entry in the parse-time list `params_`, not in the final list. An array
  // owns param_count consecutive entries from here.
  int param_first = 0;
  // Selects the components of a constant that shares an entry with others; arrays keep the
  // identity, since their entries are whole.
  program_swizzle param_swizzle = PROGRAM_SWIZZLE_IDENTITY;
  unsigned param_count = 0;
  // Numbers temporaries and address registers alike, from two separate counters that both start at
  // 0.
  unsigned temp_index = 0;
  bool is_array = false;
  int laid_out_first = -1;  // the array's place in the final list, once it has one
};

// An operand as parsed. `array` stays null except for relative addressing, where op.index holds
// just the written offset and the array's base is added by layout_parameters.
struct parsed_src {
  src_operand op;
  declared_symbol* array = nullptr;  // of a relatively addressed parameter array
};

// Keeps the array of each source beside the instruction until the layout, because the instruction
// itself has no place for it. arrays[i] belongs to instr.src[i].
struct parsed_instruction {
  program_instruction instr;
  std::array<declared_symbol*, 3> arrays{};
};

// The entries that a parameter initialiser has added to the parse-time list.
struct param_init {
  register_file file;
  int first;
  unsigned count;
  program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY;
};

// Carries no data: the error has been reported before the throw, and run() just needs to unwind
// out of the nested parse methods.
struct parse_abort {};

// Selector i of `outer` picks from `inner`; the constant selectors stay.
program_swizzle compose_swizzles(program_swizzle inner, program_swizzle outer) {
  std::array<unsigned, 4> s;
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned selector = swizzle_selector(outer, i);
    s[i] = selector < COMPONENTS ? swizzle_selector(inner, selector) : selector;
  }
  return make_program_swizzle(s[0], s[1], s[2], s[3]);
}

// The generic attribute that each conventional one aliases, by vertex attribute.
constexpr unsigned NO_ALIAS = ~0u;
// Gives the number relative to VERT_ATTRIB_GENERIC0. VERT_ATTRIB_TEX2, for instance, yields 8 + 2
// = 10, and an attribute outside the listed ones yields NO_ALIAS.
unsigned aliased_generic(unsigned attrib) {
  switch (attrib) {
    case VERT_ATTRIB_POS: return 0;
    case VERT_ATTRIB_NORMAL: return 2;
    case VERT_ATTRIB_COLOR0: return 3;
    case VERT_ATTRIB_COLOR1: return 4;
    case VERT_ATTRIB_FOG: return 5;
    default: return attrib >= VERT_ATTRIB_TEX0 && attrib <= VERT_ATTRIB_TEX7 ? 8 + attrib - VERT_ATTRIB_TEX0 : NO_ALIAS;
  }
}

// Serves a single parse: run() resets the parse-time list but not the counters, masks, options or
// symbols, so a second run on the same object would start from the leftovers of the first.
class arb_parser {
 public:
  // The limits follow the target of the call, while the grammar later follows the header in the
  // text. The two can differ just after a header mismatch, and that already dooms the parse.
  // length_ keeps the size without the appended newline.
  arb_parser(gl_context& ctx, GLenum target, std::string_view text)
      : ctx_(ctx),
        target_(target),
        limits_(ctx.consts.stage[target == GL_VERTEX_PROGRAM_ARB ? VORL_SHADER_VERTEX : VORL_SHADER_FRAGMENT]),
        text_(std::string(text) + '\n'),
        lexer_(text_, mode_),
        length_(text.size()) {}

  bool run(gl_program& program);

 private:
  // Tokens.
  void next() { tok_ = lexer_.next(); }
  bool at(arb_token t) const { return tok_.token == t; }
  bool at_char(char c) const { return tok_.token == arb_token::character && tok_.character == c; }
  bool at_word(arb_word w) const { return tok_.token == arb_token::dotted_word && tok_.word == w; }
  // The accept functions move on when the token matches and otherwise leave it in place, so
  // alternatives can be tried one after another.
  bool accept_char(char c) { return at_char(c) ? (next(), true) : false; }
  bool accept_word(arb_word w) { return at_word(w) ? (next(), true) : false; }
  bool accept(arb_token t) { return at(t) ? (next(), true) : false; }
  // Being noreturn, this and fail() let functions that return a value end in an error call without
  // a return statement.
  [[noreturn]] void syntax_error(const char* expected = nullptr);
  void expect_char(char c);
  void expect(arb_token t);
  void expect_word(arb_word w);
  arb_word expect_word_of(std::initializer_list<arb_word> words);
  arb_token_value expect_integer();
  unsigned bracketed_index(unsigned limit, const char* message);
  unsigned optional_index(unsigned limit, const char* message);

  // Errors.
  void report(const arb_location& where, const std::string& message);
  // The way to stop the parse: unlike report() alone, it does not come back. Code after a check
  // that calls it may rely on the checked condition.
  [[noreturn]] void fail(const arb_location& where, const std::string& message) {
    report(where, message);
    throw parse_abort{};
  }

  // Statements.
  void parse_program();
  void parse_header();
  void parse_option();
  void parse_statement();
  void parse_instruction();
  void declare(const arb_token_value& name, declared_symbol symbol);
  void parse_temp_or_address(symbol_kind kind);
  void parse_attrib();
  void parse_output();
  void parse_param();
  void parse_alias();
  arb_token_value expect_identifier();

  // Bindings and state.
  unsigned attrib_binding();
  unsigned result_binding();
  int optional_face();
  std::vector<state_tokens> state_item(bool multiple);
  std::vector<state_tokens> matrix_item(bool multiple);
  std::vector<state_tokens> program_item(bool multiple);
  void make_parameter_room(size_t count);
  param_init add_state_entries(const std::vector<state_tokens>& items);
  std::array<float, 4> constant_vector(unsigned* count);
  float signed_constant();
  param_init parameter_item(bool multiple, bool single_param);

  // Operands.
  parsed_src src_reg(bool allow_constants = true);
  parsed_src swizzle_src();
  parsed_src scalar_src();
  dst_operand masked_dst();
  void use_input(unsigned index, const arb_location& where);
  void check_aliasing(const arb_location& where);
  void extended_swizzle(parsed_src& src);

  // After the parse.
  bool layout_parameters();
  void store_result(gl_program& program);

  gl_context& ctx_;
  GLenum target_;
  const stage_limits& limits_;
  // Declared before the lexer together with mode_, because members are initialised in declaration
  // order and the lexer is constructed from both.
  std::string text_;  // with a newline appended
  arb_lexer_mode mode_;
  arb_lexer lexer_;
  size_t length_;
  arb_token_value tok_;
  bool failed_ = false;
  bool is_vertex_ = true;

  // A deque, since adding at its end does not move the elements already there. The symbol table
  // and the parsed operands hold pointers into it.
  std::deque<declared_symbol> symbols_;
  symbol_table<declared_symbol> names_;
  std::vector<parsed_instruction> instructions_;
  parameter_list params_;  // as parsed; laid out afterwards into `final_`
  parameter_list final_;
  parameter_list state_list_;  // the state that instructions read directly, before it joins `final_`

  // Options.
  bool position_invariant_ = false, draw_buffers_ = false, origin_upper_left_ = false, pixel_center_integer_ = false;
  program_fog_mode fog_ = program_fog_mode::none;
  // Remembers the hint that was given, so that a later opposite one is refused.
  enum class precision : uint8_t { none, nicest, fastest } precision_ = precision::none;

  // Bit masks by attribute, varying slot or fragment result. bound_attribs_ collects what ATTRIB
  // statements name, read or not; it takes part in the aliasing check but is not reported as read.
  uint64_t inputs_read_ = 0, bound_attribs_ = 0, outputs_written_ = 0;
  unsigned num_temporaries_ = 0, num_address_regs_ = 0;
  unsigned num_alu_ = 0, num_tex_ = 0;
  // One bit per register_file value that some operand addresses relatively.
  uint32_t indirect_files_ = 0;
  bool uses_kill_ = false;
  // For each texture unit a mask with the bit of its target, or 0 while the unit is unused. The
  // check on sampling instructions keeps it to one bit, which store_result relies on.
  std::array<uint16_t, MAX_SAMPLERS> textures_used_{};
  uint32_t shadow_samplers_ = 0;
};

// Leaves the parse running but sets failed_, so run() returns false even if the rest of the text
// is fine. It records the GL error and also the position and message of the program error.
void arb_parser::report(const arb_location& where, const std::string& message) {
  failed_ = true;
  gl_record_error(ctx_, GL_INVALID_OPERATION, "glProgramStringARB(%s)\n", message.c_str());
  set_program_error(
      ctx_, where.position,
      string_printf("line %u, char %u: error: %s\n", where.first_line, where.first_column, message.c_str()));
}

void arb_parser::syntax_error(const char* expected) {
  // The scanner does not know the names in force: a bound name is the grammar's USED_IDENTIFIER.
  const bool bound = at(arb_token::identifier) && names_.find_symbol(tok_.text);
  const char* unexpected = bound ? "USED_IDENTIFIER" : arb_token_name(tok_);
  fail(tok_.location, expected ? string_printf("syntax error, unexpected %s, expecting %s", unexpected, expected)
                               : string_printf("syntax error, unexpected %s", unexpected));
}

void arb_parser::expect_char(char c) {
  // Builds a quoted form such as ';' in a local array, which stays alive while syntax_error()
  // formats it and throws.
  if (!accept_char(c)) {
    const char expected[] = {'\'', c, '\'', '\0'};
    syntax_error(expected);
  }
}

void arb_parser::expect(arb_token t) {
  if (!at(t)) syntax_error(arb_token_name(t));
  next();
}

void arb_parser::expect_word(arb_word w) {
  if (!accept_word(w)) syntax_error();
}

// Tries the words in the given order and returns the one it consumed. Callers may therefore treat
// the result as one of the listed words and handle the last in a default branch.
arb_word arb_parser::expect_word_of(std::initializer_list<arb_word> words) {
  for (arb_word w : words)
    if (accept_word(w)) return w;
  syntax_error();
}

// Returns a copy of the token rather than the bare number, so that a range check after next() can
// still point at the number's own location.
arb_token_value arb_parser::expect_integer() {
  if (!at(arb_token::INTEGER)) syntax_error("INTEGER");
  arb_token_value value = tok_;
  next();
  return value;
}

// "[" n "]" with n below the limit.
unsigned arb_parser::bracketed_index(unsigned limit, const char* message) {
  expect_char('[');
  const arb_token_value n = expect_integer();
  if (n.integer >= limit) fail(n.location, message);
  expect_char(']');
  return unsigned(n.integer);
}

// Without a bracket the index is 0, so `texcoord` and `texcoord[0]` mean the same.
unsigned arb_parser::optional_index(unsigned limit, const char* message) {
  return at_char('[') ? bracketed_index(limit, message) : 0;
}

// The earlier program error is cleared first, so a successful parse leaves position -1 and an
// empty message behind. The target program is passed to store_result alone, after everything that
// can be refused has been checked.
bool arb_parser::run(gl_program& program) {
  params_ = {};
  set_program_error(ctx_, -1, "");
  try {
    next();
    parse_program();
  } catch (const parse_abort&) {
    return false;
  }
  // Catches errors that were reported without a throw, which is how a header that does not fit the
  // target gets here.
  if (failed_) return false;
  if (!layout_parameters()) {
    // A layout failure belongs to no single token, so it is reported at the end of the caller's
    // text with line and column 0.
    report({.first_line = 0, .first_column = 0, .position = int(length_)}, "invalid PARAM usage");
    return false;
  }
  store_result(program);
  return true;
}

// Options are accepted just between the header and the first statement. A text without END does
// not loop forever: at the end of the file parse_statement falls through to parse_instruction,
// which refuses a token that is no opcode and throws.
void arb_parser::parse_program() {
  parse_header();
  while (at(arb_token::OPTION)) parse_option();
  while (!at(arb_token::END)) parse_statement();
  // Steps past END; anything other than the end of the file behind it is an error.
  next();
  if (!at(arb_token::end_of_file)) syntax_error("end of file");
}

void arb_parser::parse_header() {
  if (at(arb_token::header_vp)) {
    is_vertex_ = true;
    if (target_ != GL_VERTEX_PROGRAM_ARB) report(tok_.location, "invalid fragment program header");
  } else if (at(arb_token::header_fp)) {
    is_vertex_ = false;
    // The mode is set before the next() at the bottom, because the token after the header is the
    // first one to be scanned as part of a fragment program.
    mode_.fragment = true;
    mode_.rectangle_textures = ctx_.has(gl_extension::NV_texture_rectangle);
    if (target_ != GL_FRAGMENT_PROGRAM_ARB) report(tok_.location, "invalid vertex program header");
  } else {
    syntax_error("ARBvp_10 or ARBfp_10");
  }
  next();
}

// An option that matches no branch, or one whose extension is missing, leaves `accepted` false and
// ends the parse. The name token is copied first so that the error can point at it.
void arb_parser::parse_option() {
  next();
  if (!at(arb_token::identifier)) syntax_error("IDENTIFIER");
  const arb_token_value name = tok_;
  const std::string_view option = name.text;
  bool accepted = false;
  if (is_vertex_) {
    accepted = option == "ARB_position_invariant";
    position_invariant_ |= accepted;
  } else {
    const auto fog_option = [&](program_fog_mode mode) {
      // Repeating the same fog option is fine, a different one is not: ARB_fog_linear followed by
      // ARB_fog_exp is refused, because fog_ already holds linear.
      accepted = fog_ == program_fog_mode::none || fog_ == mode;
      if (accepted) fog_ = mode;
    };
    if (option == "ARB_fog_linear") {
      fog_option(program_fog_mode::linear);
    } else if (option == "ARB_fog_exp") {
      fog_option(program_fog_mode::exp);
    } else if (option == "ARB_fog_exp2") {
      fog_option(program_fog_mode::exp2);
    } else if (option == "ARB_precision_hint_nicest" || option == "ARB_precision_hint_fastest") {
      const precision wanted = option.ends_with("nicest") ? precision::nicest : precision::fastest;
      accepted = precision_ == precision::none || precision_ == wanted;
      if (accepted) precision_ = wanted;
    } else if (option == "ARB_draw_buffers" || option == "ATI_draw_buffers") {
      accepted = draw_buffers_ = true;
    } else if (option == "ARB_fragment_program_shadow") {
      // The chained assignment turns the shadow mode of the scanner on and accepts the option
      // under the same condition, the extension being present.
      accepted = mode_.shadow = ctx_.has(gl_extension::ARB_fragment_program_shadow);
    } else if (option == "ARB_fragment_coord_origin_upper_left" ||
               option == "ARB_fragment_coord_pixel_center_integer") {
      accepted = ctx_.has(gl_extension::ARB_fragment_coord_conventions);
      if (accepted) (option.ends_with("upper_left") ? origin_upper_left_ : pixel_center_integer_) = true;
    }
  }
  if (!accepted)
    fail(name.location, is_vertex_ ? "invalid ARB vertex program option" : "invalid ARB fragment program option");
  next();
  expect_char(';');
}

// The branches consume their own leading keyword and stop in front of the semicolon, which is
// taken here for all of them.
void arb_parser::parse_statement() {
  switch (tok_.token) {
    case arb_token::TEMP: parse_temp_or_address(symbol_kind::temporary); break;
    case arb_token::ADDRESS: parse_temp_or_address(symbol_kind::address); break;
    case arb_token::ATTRIB: parse_attrib(); break;
    case arb_token::OUTPUT: parse_output(); break;
    case arb_token::PARAM: parse_param(); break;
    case arb_token::ALIAS: parse_alias(); break;
    default: parse_instruction(); break;
  }
  expect_char(';');
}

// Declarations.

void arb_parser::declare(const arb_token_value& name, declared_symbol symbol) {
  // Names share one table whatever their kind, so a TEMP cannot reuse the name of a PARAM.
  if (names_.find_symbol(name.text)) fail(name.location, "redeclared identifier");
  try {
    symbol.name = std::string(name.text);
    // The entry is stored before its name goes into the table, so the table gets a name and a
    // pointer that both live in the deque.
    declared_symbol& added = symbols_.emplace_back(std::move(symbol));
    names_.add_symbol(added.name, &added);
  } catch (const std::bad_alloc&) {
    gl_error_out_of_memory("_vorl_symbol_table_add_symbol");
    // Running out of memory has its own GL error, so this leaves by parse_abort directly instead
    // of through fail().
    throw parse_abort{};
  }
}

arb_token_value arb_parser::expect_identifier() {
  if (!at(arb_token::identifier)) syntax_error("IDENTIFIER");
  arb_token_value name = tok_;
  next();
  return name;
}

// Handles a comma-separated list and numbers the registers from 0 without gaps. With a limit of 32
// the registers 0 to 31 can be declared and the next name fails. A duplicate name is tested before
// the limit, so it is reported as a redeclaration even when the registers are used up.
void arb_parser::parse_temp_or_address(symbol_kind kind) {
  next();
  do {
    if (!at(arb_token::identifier)) syntax_error("IDENTIFIER");
    const arb_token_value name = tok_;
    if (names_.find_symbol(name.text)) fail(name.location, "redeclared identifier");
    if (kind == symbol_kind::temporary) {
      if (num_temporaries_ >= limits_.max_temps) fail(name.location, "too many temporaries declared");
      declare(name, {.kind = kind, .temp_index = num_temporaries_++});
    } else {
      if (num_address_regs_ >= limits_.max_address_regs) fail(name.location, "too many address registers declared");
      declare(name, {.kind = kind, .temp_index = num_address_regs_++});
    }
    next();
  } while (accept_char(','));
}

void arb_parser::parse_attrib() {
  next();
  const arb_token_value name = expect_identifier();
  expect_char('=');
  const arb_location where = tok_.location;
  const unsigned binding = attrib_binding();
  if (names_.find_symbol(name.text)) fail(name.location, "redeclared identifier");
  declare(name, {.kind = symbol_kind::attribute, .attrib_binding = binding});
  // The binding counts for aliasing from here on, even if no instruction reads it. `ATTRIB a =
  // vertex.normal;` followed by `ATTRIB b = vertex.attrib[2];` fails in the second statement,
  // because normal aliases generic attribute 2.
  bound_attribs_ |= uint64_t{1} << binding;
  check_aliasing(where);
}

// Naming an output does not mark it as written; masked_dst does that when an instruction writes
// through the name.
void arb_parser::parse_output() {
  next();
  const arb_token_value name = expect_identifier();
  expect_char('=');
  const unsigned binding = result_binding();
  declare(name, {.kind = symbol_kind::output, .output_binding = binding});
}

void arb_parser::parse_alias() {
  next();
  const arb_token_value name = expect_identifier();
  expect_char('=');
  if (names_.find_symbol(name.text))
    fail(name.location, string_printf("redeclared identifier: %.*s", int(name.text.size()), name.text.data()));
  if (!at(arb_token::identifier)) syntax_error("USED_IDENTIFIER");
  declared_symbol* existing = names_.find_symbol(tok_.text);
  if (!existing) fail(tok_.location, "undefined variable binding in ALIAS statement");
  // Both names point at the same declared_symbol, so an alias of an alias leads to the first
  // declaration too, and an array reached through either name is laid out once.
  names_.add_symbol(name.text, existing);
  next();
}

// Parses both forms. An array collects its items as one run of consecutive parse-time entries; a
// plain parameter is one item, which may be a constant sharing its entry with others.
void arb_parser::parse_param() {
  next();
  const arb_token_value name = expect_identifier();
  if (accept_char('[')) {
    std::optional<arb_token_value> size;
    if (at(arb_token::INTEGER)) {
      size = tok_;
      // Checked before the initialiser is read, so an oversized declaration fails at the number
      // itself.
      if (size->integer < 1 || size->integer > limits_.max_parameters)
        fail(size->location, string_printf("invalid parameter array size (size=%d max=%u)", int(size->integer),
                                           limits_.max_parameters));
      next();
    }
    expect_char(']');
    expect_char('=');
    expect_char('{');
    std::optional<param_init> whole;
    do {
      const param_init item = parameter_item(true, false);
      if (!whole)
        whole = item;
      else
        whole->count += item.count;
    } while (accept_char(','));
    expect_char('}');
    // The written size is optional, but if present it must equal the number of entries and not of
    // list items: the example of a matrix and one vector needs 5, not 2.
    if (size && size->integer != whole->count)
      fail(size->location, "parameter array size and number of bindings must match");
    declare(name, {.kind = symbol_kind::parameter,
                   .param_file = whole->file,
                   .param_first = whole->first,
                   .param_count = whole->count,
                   .is_array = true});
  } else {
    expect_char('=');
    const param_init item = parameter_item(false, true);
    declare(name, {.kind = symbol_kind::parameter,
                   .param_file = item.file,
                   .param_first = item.first,
                   .param_swizzle = item.swizzle,
                   .param_count = item.count});
  }
}

// Bindings.

// Vertex attributes in vertex programs, varying slots in fragment programs.
unsigned arb_parser::attrib_binding() {
  // `primary` is the default and may be left out. The secondary colour is found by adding 1, so
  // the two slots must be neighbours in the vertex attributes as well as in the varyings.
  const auto color = [&](unsigned primary) {
    if (accept_word(arb_word::secondary)) return primary + 1;
    accept_word(arb_word::primary);
    return primary;
  };
  const auto texcoord = [&](unsigned first) {
    return first + optional_index(ctx_.consts.max_texture_coord_units, "invalid texture coordinate unit selector");
  };
  if (accept(arb_token::VERTEX)) {
    if (accept_word(arb_word::position)) return VERT_ATTRIB_POS;
    if (accept_word(arb_word::normal)) return VERT_ATTRIB_NORMAL;
    if (accept_word(arb_word::color)) return color(VERT_ATTRIB_COLOR0);
    if (accept_word(arb_word::fogcoord)) return VERT_ATTRIB_FOG;
    if (accept_word(arb_word::texcoord)) return texcoord(VERT_ATTRIB_TEX0);
    if (accept_word(arb_word::matrixindex)) {
      expect_char('[');
      // The palette forms are recognised just to give this message in place of a general syntax
      // error.
      fail(tok_.location, "GL_ARB_matrix_palette not supported");
    }
    if (accept_word(arb_word::attrib)) {
      expect_char('[');
      const arb_token_value n = expect_integer();
      if (n.integer >= limits_.max_attribs) fail(n.location, "invalid vertex attribute reference");
      expect_char(']');
      return VERT_ATTRIB_GENERIC0 + unsigned(n.integer);
    }
    syntax_error();
  }
  if (accept(arb_token::FRAGMENT)) {
    if (accept_word(arb_word::position)) return VARYING_SLOT_POS;
    if (accept_word(arb_word::color)) return color(VARYING_SLOT_COL0);
    if (accept_word(arb_word::fogcoord)) return VARYING_SLOT_FOGC;
    if (accept_word(arb_word::texcoord)) return texcoord(VARYING_SLOT_TEX0);
    syntax_error();
  }
  syntax_error();
}

// Called for operands that are really read, whether named through ATTRIB or written inline, and so
// builds the mask that store_result reports as inputs_read.
void arb_parser::use_input(unsigned index, const arb_location& where) {
  inputs_read_ |= uint64_t{1} << index;
  check_aliasing(where);
}

// Looks at reads and declarations together and rescans the conventional attributes on every call,
// as a conflict can arise from either side. With VERT_ATTRIB_COLOR0 and generic attribute 3 both
// in the mask it fails, at the location of the use that completed the pair.
void arb_parser::check_aliasing(const arb_location& where) {
  if (!is_vertex_) return;
  const uint64_t used = inputs_read_ | bound_attribs_;
  for (unsigned attrib = 0; attrib < VERT_ATTRIB_GENERIC0; ++attrib) {
    const unsigned generic = aliased_generic(attrib);
    if (used & (uint64_t{1} << attrib) && generic != NO_ALIAS &&
        used & (uint64_t{1} << (VERT_ATTRIB_GENERIC0 + generic)))
      fail(where, "illegal use of generic attribute and name attribute");
  }
}

unsigned arb_parser::result_binding() {
  expect(arb_token::RESULT);
  // The location of the first word after RESULT is kept for the messages about names that exist in
  // the other kind of program.
  const arb_location word_at = tok_.location;
  if (is_vertex_) {
    if (accept_word(arb_word::position)) return VARYING_SLOT_POS;
    if (accept_word(arb_word::fogcoord)) return VARYING_SLOT_FOGC;
    if (accept_word(arb_word::pointsize)) return VARYING_SLOT_PSIZ;
    if (accept_word(arb_word::texcoord))
      return VARYING_SLOT_TEX0 +
             optional_index(ctx_.consts.max_texture_coord_units, "invalid texture coordinate unit selector");
    if (accept_word(arb_word::color)) {
      if (at_char('[')) fail(tok_.location, "invalid program result name");
      // Face and colour are both optional and come in this order. `result.color` gives
      // VARYING_SLOT_COL0, `result.color.back.secondary` gives VARYING_SLOT_BFC1.
      const bool back = accept_word(arb_word::back);
      if (!back) accept_word(arb_word::front);
      const bool secondary = accept_word(arb_word::secondary);
      if (!secondary) accept_word(arb_word::primary);
      return back ? (secondary ? VARYING_SLOT_BFC1 : VARYING_SLOT_BFC0)
                  : (secondary ? VARYING_SLOT_COL1 : VARYING_SLOT_COL0);
    }
    if (at_word(arb_word::depth)) fail(word_at, "invalid program result name");
    syntax_error();
  }
  if (accept_word(arb_word::depth)) return FRAG_RESULT_DEPTH;
  if (accept_word(arb_word::color)) {
    if (at_char('[')) {
      const arb_location bracket = tok_.location;
      if (!draw_buffers_)
        fail(bracket, "result.color[] used without `OPTION ARB_draw_buffers' or `OPTION ATI_draw_buffers'");
      return FRAG_RESULT_DATA0 +
             bracketed_index(ctx_.consts.max_draw_buffers, "result.color[] exceeds MAX_DRAW_BUFFERS_ARB");
    }
    if (at_word(arb_word::front) || at_word(arb_word::back) || at_word(arb_word::primary) ||
        at_word(arb_word::secondary))
      fail(tok_.location, "invalid program result name");
    // With the draw buffers option, plain `result.color` is the same output as `result.color[0]`;
    // without it the separate FRAG_RESULT_COLOR is used.
    return draw_buffers_ ? FRAG_RESULT_DATA0 : FRAG_RESULT_COLOR;
  }
  if (at_word(arb_word::position) || at_word(arb_word::fogcoord) || at_word(arb_word::texcoord))
    fail(word_at, "invalid program result name");
  syntax_error();
}

// Returns 0 for the front face, also when no face is written, and 1 for the back. Callers add it
// to a front constant, which relies on the back one following directly.
int arb_parser::optional_face() {
  if (accept_word(arb_word::back)) return 1;
  accept_word(arb_word::front);
  return 0;
}

// State.

std::vector<state_tokens> arb_parser::state_item(bool multiple) {
  expect(arb_token::STATE);
  const auto one = [](state_tokens t) { return std::vector<state_tokens>{t}; };
  const auto light_number = [&] { return bracketed_index(ctx_.consts.max_lights, "invalid light selector"); };
  // Emission and shininess exist for materials but not for light products, which the flag tells
  // apart.
  const auto material_property = [&](bool with_emission) -> int {
    if (accept_word(arb_word::ambient)) return MAT_ATTRIB_FRONT_AMBIENT;
    if (accept_word(arb_word::diffuse)) return MAT_ATTRIB_FRONT_DIFFUSE;
    if (accept_word(arb_word::specular)) return MAT_ATTRIB_FRONT_SPECULAR;
    if (with_emission && accept_word(arb_word::emission)) return MAT_ATTRIB_FRONT_EMISSION;
    if (with_emission && accept_word(arb_word::shininess)) return MAT_ATTRIB_FRONT_SHININESS;
    syntax_error();
  };

  if (accept_word(arb_word::material)) {
    // The face is read in a statement of its own because it stands before the property in the
    // text, and the order in which function arguments are evaluated is not fixed.
    const int face = optional_face();
    return one(make_state_tokens(STATE_VAR_MATERIAL, material_property(true) + face));
  }
  if (accept_word(arb_word::light)) {
    const unsigned n = light_number();
    const arb_word property =
        expect_word_of({arb_word::ambient, arb_word::diffuse, arb_word::specular, arb_word::position,
                        arb_word::attenuation, arb_word::spot, arb_word::half});
    state_token modifier;
    switch (property) {
      case arb_word::ambient: modifier = STATE_VAR_AMBIENT; break;
      case arb_word::diffuse: modifier = STATE_VAR_DIFFUSE; break;
      case arb_word::specular: modifier = STATE_VAR_SPECULAR; break;
      case arb_word::position: modifier = STATE_VAR_POSITION; break;
      case arb_word::attenuation: modifier = STATE_VAR_ATTENUATION; break;
      case arb_word::spot:
        expect_word(arb_word::direction);
        modifier = STATE_VAR_SPOT_DIRECTION;
        break;
      // Stands for the half vector: expect_word_of has already limited the property to the seven
      // listed words, and the other six have cases above.
      default: modifier = STATE_VAR_HALF_VECTOR; break;
    }
    return one(make_state_tokens(STATE_VAR_LIGHT, n, modifier));
  }
  if (accept_word(arb_word::lightmodel)) {
    if (accept_word(arb_word::ambient)) return one(make_state_tokens(STATE_VAR_LIGHTMODEL_AMBIENT));
    const int face = optional_face();
    expect_word(arb_word::scenecolor);
    return one(make_state_tokens(STATE_VAR_LIGHTMODEL_SCENECOLOR, face));
  }
  if (accept_word(arb_word::lightprod)) {
    const unsigned n = light_number();
    const int face = optional_face();
    return one(make_state_tokens(STATE_VAR_LIGHTPROD, n, material_property(false) + face));
  }
  if (accept_word(arb_word::texgen)) {
    const unsigned unit =
        optional_index(ctx_.consts.max_texture_coord_units, "invalid texture coordinate unit selector");
    const bool eye = expect_word_of({arb_word::eye, arb_word::object}) == arb_word::eye;
    const arb_word coordinate =
        expect_word_of({arb_word::texgen_s, arb_word::texgen_t, arb_word::texgen_r, arb_word::texgen_q});
    // The offset 0 to 3 for s, t, r and q is added to the first token of the eye or object group,
    // so the four tokens of a group must be consecutive.
    const int c = coordinate == arb_word::texgen_s   ? 0
                  : coordinate == arb_word::texgen_t ? 1
                  : coordinate == arb_word::texgen_r ? 2
                                                     : 3;
    return one(
        make_state_tokens(STATE_VAR_TEXGEN, unit, (eye ? STATE_VAR_TEXGEN_EYE_S : STATE_VAR_TEXGEN_OBJECT_S) + c));
  }
  if (accept_word(arb_word::texenv)) {
    const unsigned unit = optional_index(ctx_.consts.max_texture_units, "invalid texture unit selector");
    expect_word(arb_word::color);
    return one(make_state_tokens(STATE_VAR_TEXENV_COLOR, unit));
  }
  if (accept_word(arb_word::fog)) {
    if (accept_word(arb_word::color)) return one(make_state_tokens(STATE_VAR_FOG_COLOR));
    expect_word(arb_word::params);
    return one(make_state_tokens(STATE_VAR_FOG_PARAMS));
  }
  if (accept_word(arb_word::clip)) {
    const unsigned n = bracketed_index(ctx_.consts.max_clip_planes, "invalid clip plane selector");
    expect_word(arb_word::plane);
    return one(make_state_tokens(STATE_VAR_CLIP_PLANE, n));
  }
  if (accept_word(arb_word::point)) {
    if (accept_word(arb_word::size)) return one(make_state_tokens(STATE_VAR_POINT_SIZE));
    expect_word(arb_word::attenuation);
    return one(make_state_tokens(STATE_VAR_POINT_ATTENUATION));
  }
  if (accept_word(arb_word::depth)) {
    expect_word(arb_word::range);
    return one(make_state_tokens(STATE_VAR_DEPTH_RANGE));
  }
  // The word is just looked at, not consumed, because matrix_item expects it itself.
  if (at_word(arb_word::matrix)) return matrix_item(multiple);
  syntax_error();
}

// Gives one item per matrix row. `multiple` is set for array initialisers, which may take a range
// of rows or the whole matrix; elsewhere exactly one row has to be named.
std::vector<state_tokens> arb_parser::matrix_item(bool multiple) {
  expect_word(arb_word::matrix);
  int kind;
  unsigned index = 0;
  if (accept_word(arb_word::modelview)) {
    kind = STATE_VAR_MODELVIEW_MATRIX;
    if (accept_char('[')) {
      const arb_token_value n = expect_integer();
      // Index 0 is accepted and means the same as no index, so `index` stays 0 for the modelview
      // matrix.
      if (n.integer != 0) fail(n.location, "invalid modelview matrix index");
      expect_char(']');
    }
  } else if (accept_word(arb_word::projection)) {
    kind = STATE_VAR_PROJECTION_MATRIX;
  } else if (accept_word(arb_word::mvp)) {
    kind = STATE_VAR_MVP_MATRIX;
  } else if (accept_word(arb_word::texture)) {
    kind = STATE_VAR_TEXTURE_MATRIX;
    index = optional_index(ctx_.consts.max_texture_coord_units, "invalid texture coordinate unit selector");
  } else if (accept_word(arb_word::palette)) {
    expect_char('[');
    fail(tok_.location, "GL_ARB_matrix_palette not supported");
  } else if (accept_word(arb_word::program)) {
    kind = STATE_VAR_PROGRAM_MATRIX;
    index = bracketed_index(ctx_.consts.max_program_matrices, "invalid program matrix selector");
  } else {
    syntax_error();
  }
  // Each matrix kind is followed by its inverse, transpose and inverse transpose.
  if (accept_word(arb_word::inverse))
    kind += 1;
  else if (accept_word(arb_word::transpose))
    kind += 2;
  else if (accept_word(arb_word::invtrans))
    kind += 3;

  constexpr unsigned LAST_ROW = 3;
  unsigned first = 0, last = LAST_ROW;
  if (accept_word(arb_word::row)) {
    expect_char('[');
    const arb_token_value a = expect_integer();
    if (a.integer > LAST_ROW) fail(a.location, "invalid matrix row reference");
    first = last = unsigned(a.integer);
    if (multiple && accept(arb_token::DOT_DOT)) {
      const arb_token_value b = expect_integer();
      if (b.integer > LAST_ROW) fail(b.location, "invalid matrix row reference");
      // Checked after both ends are known to be valid rows, so `row[2..1]` is a range error.
      // `row[1..2]` gives two items and `row[1..1]` gives one.
      if (b.integer < a.integer) fail(a.location, "invalid matrix row range");
      last = unsigned(b.integer);
    }
    expect_char(']');
  } else if (!multiple) {
    syntax_error("ROW");
  }
  std::vector<state_tokens> rows;
  // First and last row are the same in each item, so that one parameter entry holds one row.
  for (unsigned r = first; r <= last; ++r) rows.push_back(make_state_tokens(kind, index, r, r));
  return rows;
}

// Works like the matrix rows: `program.env[2..5]` gives four items in an array initialiser, while
// the range form is refused for a single operand, where the second dot pair meets the expected
// bracket.
std::vector<state_tokens> arb_parser::program_item(bool multiple) {
  expect(arb_token::PROGRAM);
  const bool env = expect_word_of({arb_word::env, arb_word::local}) == arb_word::env;
  const int kind = env ? (is_vertex_ ? STATE_VAR_VERTEX_PROGRAM_ENV : STATE_VAR_FRAGMENT_PROGRAM_ENV)
                       : (is_vertex_ ? STATE_VAR_VERTEX_PROGRAM_LOCAL : STATE_VAR_FRAGMENT_PROGRAM_LOCAL);
  // Each of the two kinds has its own limit, and it applies to both ends of a range before the
  // order of the ends is looked at.
  const unsigned limit = env ? limits_.max_env_params : limits_.max_local_params;
  const char* message = env ? "invalid environment parameter reference" : "invalid local parameter reference";
  expect_char('[');
  const arb_token_value a = expect_integer();
  if (a.integer >= limit) fail(a.location, message);
  int64_t last = a.integer;
  if (multiple && accept(arb_token::DOT_DOT)) {
    const arb_token_value b = expect_integer();
    if (b.integer >= limit) fail(b.location, message);
    if (b.integer < a.integer)
      fail(a.location, env ? "invalid environment parameter range" : "invalid local parameter range");
    last = b.integer;
  }
  expect_char(']');
  std::vector<state_tokens> items;
  for (int64_t i = a.integer; i <= last; ++i) items.push_back(make_state_tokens(kind, int(i), int(i)));
  return items;
}

// Operands index the parse-time list with 16 bits, so a text that would need more entries is refused.
void arb_parser::make_parameter_room(size_t count) {
  if (params_.entries.size() + count > size_t(std::numeric_limits<int16_t>::max()))
    fail(tok_.location, "too many parameters");
}

// Appends the items in order without looking for an equal entry, so that `first` and `count`
// describe an unbroken run, as an array needs.
param_init arb_parser::add_state_entries(const std::vector<state_tokens>& items) {
  make_parameter_room(items.size());
  param_init init{.file = register_file::state, .first = int(params_.entries.size()), .count = 0};
  for (const state_tokens& tokens : items) {
    add_parameter(params_, register_file::state, program_state_string(tokens), COMPONENTS, GL_NONE, nullptr, tokens,
                  true);
    // Flags are collected for all state named in the text, also by a PARAM that no instruction
    // reads; layout_parameters carries them over to the final list.
    params_.state_flags |= make_state_flags(tokens);
    ++init.count;
  }
  return init;
}

float arb_parser::signed_constant() {
  // The sign has to be noted first, as accept_char replaces the current token. One sign is
  // allowed, so a second one ends in the syntax error below.
  const bool negative = at_char('-');
  if (!accept_char('-')) accept_char('+');
  float value;
  if (at(arb_token::REAL))
    value = tok_.real;
  else if (at(arb_token::INTEGER))
    value = float(tok_.integer);
  else
    syntax_error("REAL or INTEGER");
  next();
  return negative ? -value : value;
}

// {a}, {a, b}, {a, b, c} are completed with 0 for y and z and 1 for w.
std::array<float, 4> arb_parser::constant_vector(unsigned* count) {
  expect_char('{');
  std::array<float, 4> values{0, 0, 0, 1};
  unsigned n = 0;
  do {
    // Reached after a comma that follows the fourth value, where nothing but the closing brace
    // could have come.
    if (n == COMPONENTS) syntax_error("'}'");
    values[n++] = signed_constant();
  } while (accept_char(','));
  expect_char('}');
  if (count) *count = n;
  return values;
}

// One initialiser item. State and program references may give several entries when `multiple` is
// set, while a constant gives one.
param_init arb_parser::parameter_item(bool multiple, bool single_param) {
  if (at(arb_token::STATE)) return add_state_entries(state_item(multiple));
  if (at(arb_token::PROGRAM)) return add_state_entries(program_item(multiple));

  std::array<float, 4> values;
  if (at_char('{')) {
    values = constant_vector(nullptr);
  } else {
    // A bare number fills the four components, unlike a vector with one value: `2` means (2, 2, 2,
    // 2) but `{2}` means (2, 0, 0, 1).
    values.fill(signed_constant());
  }
  std::array<constant_value, 4> constants;
  for (unsigned i = 0; i < COMPONENTS; ++i) constants[i].f = values[i];
  param_init init{.file = register_file::constant, .first = 0, .count = 1};
  make_parameter_room(1);
  if (single_param)
    init.first = add_unnamed_constant(params_, constants, GL_NONE, &init.swizzle);
  else
    init.first = add_parameter(params_, register_file::constant, {}, COMPONENTS, GL_NONE, constants.data(), {}, true);
  return init;
}

// Operands.

parsed_src arb_parser::src_reg(bool allow_constants) {
  parsed_src src;
  src_operand& op = src.op;
  op.swizzle = PROGRAM_SWIZZLE_IDENTITY;
  if (at(arb_token::identifier)) {
    const arb_token_value name = tok_;
    declared_symbol* symbol = names_.find_symbol(name.text);
    // The name is consumed before it is judged, because the next token decides between array and
    // plain use. The saved location serves the errors that follow.
    next();
    if (accept_char('[')) {
      if (!symbol || symbol->kind != symbol_kind::parameter || !symbol->is_array)
        fail(name.location, "array access to non-PARAM variable");
      op.file = symbol->param_file;
      if (at(arb_token::INTEGER)) {
        const arb_token_value n = expect_integer();
        if (n.integer >= symbol->param_count) fail(n.location, "out of bounds array access");
        // A fixed index is resolved here, and from then on the operand is treated like any plain
        // parameter, so the array itself need not be laid out for it.
        op.index = int16_t(symbol->param_first + n.integer);
      } else if (at(arb_token::identifier)) {
        const declared_symbol* address = names_.find_symbol(tok_.text);
        if (!address) fail(tok_.location, "invalid array member");
        if (address->kind != symbol_kind::address) fail(tok_.location, "invalid variable for indexed array access");
        next();
        // The address register must be followed by its x component, as in `a.x`.
        if (!at(arb_token::MASK1) || tok_.swizzle != replicate_component(0))
          fail(tok_.location, "invalid address component selector");
        next();
        int offset = 0;
        const bool negative = at_char('-');
        if (accept_char('+') || accept_char('-')) {
          const arb_token_value k = expect_integer();
          // The range reaches one further downwards: with max_address_offset 64, offsets from -64
          // to +63 are valid.
          const int64_t limit =
              negative ? int64_t(limits_.max_address_offset) : int64_t(limits_.max_address_offset) - 1;
          if (k.integer > limit)
            fail(k.location, string_printf("relative address offset too large (%d)", int(k.integer)));
          offset = negative ? -int(k.integer) : int(k.integer);
        }
        op.relative = true;
        // Holds the offset alone, not a list index; src.array tells the layout which base to add.
        op.index = int16_t(offset);
        src.array = symbol;
        indirect_files_ |= 1u << unsigned(symbol->param_file);
      } else {
        syntax_error("INTEGER");
      }
      expect_char(']');
      return src;
    }
    if (!symbol) fail(name.location, "invalid operand variable");
    switch (symbol->kind) {
      case symbol_kind::temporary:
        op.file = register_file::temporary;
        op.index = int16_t(symbol->temp_index);
        return src;
      case symbol_kind::attribute:
        op.file = register_file::input;
        op.index = int16_t(symbol->attrib_binding);
        use_input(symbol->attrib_binding, name.location);
        return src;
      case symbol_kind::parameter:
        // An array name needs an index, since an operand reads one vector.
        if (symbol->is_array) fail(name.location, "non-array access to array PARAM");
        op.file = symbol->param_file;
        op.index = int16_t(symbol->param_first);
        // The parameter may occupy part of a shared entry, so a suffix in the text is later
        // composed on top of this swizzle and must not replace it.
        op.swizzle = symbol->param_swizzle;
        return src;
      default: fail(name.location, "invalid operand variable");
    }
  }
  if (at(arb_token::VERTEX) || at(arb_token::FRAGMENT)) {
    const arb_location where = tok_.location;
    const unsigned binding = attrib_binding();
    op.file = register_file::input;
    op.index = int16_t(binding);
    use_input(binding, where);
    return src;
  }
  if (at(arb_token::STATE) || at(arb_token::PROGRAM)) {
    // Both calls pass false for `multiple`, so exactly one entry is added and init.first is the
    // operand.
    const param_init init = add_state_entries(at(arb_token::STATE) ? state_item(false) : program_item(false));
    op.file = register_file::state;
    op.index = int16_t(init.first);
    return src;
  }
  if (allow_constants && (at_char('{') || at(arb_token::INTEGER) || at(arb_token::REAL))) {
    std::array<constant_value, 4> constants;
    unsigned count = 1;
    if (at_char('{')) {
      const std::array<float, 4> values = constant_vector(nullptr);
      for (unsigned i = 0; i < COMPONENTS; ++i) constants[i].f = values[i];
      count = COMPONENTS;
    } else {
      // The number carries no sign here: swizzle_src and scalar_src have taken it already and
      // apply it through `negate`.
      constants[0].f = at(arb_token::REAL) ? tok_.real : float(tok_.integer);
      next();
    }
    op.file = register_file::constant;
    make_parameter_room(1);
    // For a bare number just the first element is passed, so the three unset ones are not read.
    // The swizzle written to the operand locates the value inside its entry.
    op.index = int16_t(add_unnamed_constant(params_, std::span(constants).first(count), GL_NONE, &op.swizzle));
    return src;
  }
  syntax_error();
}

parsed_src arb_parser::swizzle_src() {
  const bool negative = at_char('-');
  if (!accept_char('-')) accept_char('+');
  parsed_src src = src_reg();
  if (at(arb_token::MASK1) || at(arb_token::MASK4) || at(arb_token::SWIZZLE)) {
    // Composed rather than assigned. If the operand already selects (2, 2, 2, 2), a suffix of .x
    // picks its first selector and still gives component 2.
    src.op.swizzle = compose_swizzles(src.op.swizzle, tok_.swizzle);
    next();
  }
  if (negative) src.op.negate ^= WRITEMASK_XYZW;
  return src;
}

// Differs from swizzle_src in that the suffix is mandatory and must name a single component.
parsed_src arb_parser::scalar_src() {
  const bool negative = at_char('-');
  if (!accept_char('-')) accept_char('+');
  parsed_src src = src_reg();
  if (!at(arb_token::MASK1)) syntax_error("MASK1");
  src.op.swizzle = compose_swizzles(src.op.swizzle, tok_.swizzle);
  next();
  if (negative) src.op.negate ^= WRITEMASK_XYZW;
  return src;
}

// Address registers are not accepted here; ARL parses its destination itself. Without a mask the
// four components are written.
dst_operand arb_parser::masked_dst() {
  dst_operand dst;
  const arb_location where = tok_.location;
  if (at(arb_token::RESULT)) {
    dst.file = register_file::output;
    dst.index = uint16_t(result_binding());
  } else if (at(arb_token::identifier)) {
    const declared_symbol* symbol = names_.find_symbol(tok_.text);
    if (symbol && symbol->kind == symbol_kind::temporary) {
      dst.file = register_file::temporary;
      dst.index = uint16_t(symbol->temp_index);
    } else if (symbol && symbol->kind == symbol_kind::output) {
      dst.file = register_file::output;
      dst.index = uint16_t(symbol->output_binding);
    } else {
      fail(where, "invalid operand variable");
    }
    next();
  } else {
    syntax_error();
  }
  dst.write_mask = WRITEMASK_XYZW;
  if (at(arb_token::MASK4) || at(arb_token::MASK3) || at(arb_token::MASK2) || at(arb_token::MASK1)) {
    dst.write_mask = tok_.mask;
    next();
  }
  if (dst.file == register_file::output) {
    // Fails for the output whether it is written as `result.position` or through an OUTPUT name,
    // since both arrive here as the same index.
    if (is_vertex_ && position_invariant_ && dst.index == VARYING_SLOT_POS)
      fail(where, "position-invariant programs cannot write position");
    outputs_written_ |= uint64_t{1} << dst.index;
  }
  return dst;
}

// Reads the four selectors of SWZ, each with its own sign. `x, -y, 0, 1` gives the selectors 0, 1,
// ZERO and ONE, and a negate mask of 2, the bit of the second component.
void arb_parser::extended_swizzle(parsed_src& src) {
  std::array<unsigned, 4> selectors;
  uint8_t negate = 0;
  std::optional<bool> colors;
  arb_location first_component;
  for (unsigned i = 0; i < COMPONENTS; ++i) {
    if (i) expect_char(',');
    if (i == 0) first_component = tok_.location;
    if (at_char('-')) negate |= uint8_t(1u << i);
    if (!accept_char('-')) accept_char('+');
    if (at(arb_token::INTEGER)) {
      if (tok_.integer > 1) fail(tok_.location, "invalid extended swizzle selector");
      selectors[i] = tok_.integer ? PROGRAM_SWIZZLE_ONE : PROGRAM_SWIZZLE_ZERO;
    } else if (at(arb_token::identifier) && tok_.text.size() == 1) {
      const char c = tok_.text[0];
      const size_t xyzw = std::string_view("xyzw").find(c), rgba = std::string_view("rgba").find(c);
      if (xyzw == std::string_view::npos && rgba == std::string_view::npos)
        fail(tok_.location, "invalid extended swizzle selector");
      const bool is_color = rgba != std::string_view::npos;
      // The letters of one SWZ must come from one set. The digits 0 and 1 leave `colors` unset and
      // so mix with both.
      if (colors && *colors != is_color) fail(first_component, "cannot combine RGBA and XYZW swizzle components");
      colors = is_color;
      selectors[i] = unsigned(is_color ? rgba : xyzw);
    } else {
      fail(tok_.location, "invalid extended swizzle selector");
    }
    next();
  }
  src.op.swizzle =
      compose_swizzles(src.op.swizzle, make_program_swizzle(selectors[0], selectors[1], selectors[2], selectors[3]));
  src.op.negate = negate;
}

// The class of the opcode token, not the opcode, decides the operand syntax. Sources that an
// instruction does not have stay default constructed and are copied along with the rest.
void arb_parser::parse_instruction() {
  const arb_token_value op = tok_;
  parsed_instruction parsed;
  program_instruction& instr = parsed.instr;
  instr.opcode = op.opcode;
  instr.saturate = op.saturate;
  std::array<parsed_src, 3> srcs;
  const auto dst_and = [&] {
    instr.dst = masked_dst();
    expect_char(',');
  };
  const auto sources = [&](unsigned count, bool scalar) {
    for (unsigned i = 0; i < count; ++i) {
      if (i) expect_char(',');
      srcs[i] = scalar ? scalar_src() : swizzle_src();
    }
  };
  static constexpr arb_token opcode_tokens[] = {arb_token::ARL,       arb_token::VECTOR_OP, arb_token::SCALAR_OP,
                                                arb_token::BINSC_OP,  arb_token::BIN_OP,    arb_token::TRI_OP,
                                                arb_token::SAMPLE_OP, arb_token::KIL,       arb_token::SWZ};
  // A statement that begins with no opcode is refused at its first token.
  if (std::ranges::find(opcode_tokens, op.token) == std::end(opcode_tokens)) syntax_error();
  next();
  switch (op.token) {
    case arb_token::ARL: {
      if (!at(arb_token::identifier)) syntax_error("USED_IDENTIFIER");
      const declared_symbol* address = names_.find_symbol(tok_.text);
      if (!address || address->kind != symbol_kind::address) fail(tok_.location, "invalid operand variable");
      next();
      if (!at(arb_token::MASK1) || tok_.mask != WRITEMASK_X)
        fail(tok_.location, "address register write mask must be \".x\"");
      next();
      instr.dst = {.file = register_file::address, .index = 0, .write_mask = WRITEMASK_X};
      expect_char(',');
      srcs[0] = scalar_src();
      break;
    }
    case arb_token::VECTOR_OP:
      dst_and();
      sources(1, false);
      break;
    case arb_token::SCALAR_OP:
      dst_and();
      sources(1, true);
      break;
    case arb_token::BINSC_OP:
      dst_and();
      sources(2, true);
      break;
    case arb_token::BIN_OP:
      dst_and();
      sources(2, false);
      break;
    case arb_token::TRI_OP:
      dst_and();
      sources(3, false);
      break;
    case arb_token::SAMPLE_OP: {
      dst_and();
      srcs[0] = swizzle_src();
      expect_char(',');
      expect(arb_token::TEXTURE_UNIT);
      // The limit is also held to MAX_SAMPLERS, because the unit indexes textures_used_ and is
      // used as a shift count for the 32-bit shadow mask.
      const unsigned unit =
          optional_index(std::min(ctx_.consts.stage[VORL_SHADER_FRAGMENT].max_texture_image_units, MAX_SAMPLERS),
                         "invalid texture image unit selector");
      expect_char(',');
      if (!at(arb_token::texture_target)) syntax_error("texture target");
      const arb_token_value target = tok_;
      next();
      const uint16_t target_bit = uint16_t(1u << target.target);
      const bool was_shadow = shadow_samplers_ & (1u << unit);
      // The first use of a unit fixes its target and whether it is a shadow lookup; later uses
      // must agree in both. Sampling unit 0 as 2D and afterwards as 3D fails at the second target.
      if (textures_used_[unit] && (textures_used_[unit] != target_bit || was_shadow != target.shadow))
        fail(target.location, "multiple targets used on one texture image unit");
      textures_used_[unit] |= target_bit;
      if (target.shadow) shadow_samplers_ |= 1u << unit;
      instr.tex_unit = uint8_t(unit);
      instr.tex_target = target.target;
      instr.tex_shadow = target.shadow;
      break;
    }
    case arb_token::KIL:
      instr.dst = {};
      srcs[0] = swizzle_src();
      // KIL has a source but no destination; the flag ends up in uses_discard.
      uses_kill_ = true;
      break;
    case arb_token::SWZ:
      dst_and();
      srcs[0] = src_reg(false);
      expect_char(',');
      extended_swizzle(srcs[0]);
      break;
    default: syntax_error();
  }
  // KIL counts as a texture instruction, while ARL and SWZ count as ALU ones.
  if (op.token == arb_token::KIL || op.token == arb_token::SAMPLE_OP)
    ++num_tex_;
  else
    ++num_alu_;
  for (unsigned i = 0; i < srcs.size(); ++i) {
    instr.src[i] = srcs[i].op;
    parsed.arrays[i] = srcs[i].array;
  }
  instructions_.push_back(parsed);
}

// Builds the final list from what the instructions read: relatively addressed arrays first, then the constants
// with reuse and packing; the state that instructions read directly joins when the result is stored.
bool arb_parser::layout_parameters() {
  final_ = {};
  reserve_parameter_storage(final_, unsigned(params_.entries.size()), unsigned(params_.entries.size()));
  // Returns a view into params_, which is not changed during the layout, so it stays valid while
  // entries are added to final_.
  const auto values_of = [&](const program_parameter& entry) {
    return std::span<const constant_value>(params_.values())
        .subspan(entry.value_offset, std::min<unsigned>(entry.size, COMPONENTS));
  };
  const auto is_parameter_file = [](register_file file) {
    return file == register_file::state || file == register_file::constant || file == register_file::uniform;
  };

  // This pass must come first. It puts whole arrays in place in their declared order, so that base
  // plus offset still reaches the right element at run time.
  for (parsed_instruction& parsed : instructions_)
    for (unsigned i = 0; i < 3; ++i) {
      src_operand& op = parsed.instr.src[i];
      declared_symbol* array = parsed.arrays[i];
      if (!op.relative || !array) continue;
      // laid_out_first is also the mark that the array is done, so further operands on the same
      // array reuse its place.
      if (array->laid_out_first < 0) {
        array->laid_out_first = int(final_.entries.size());
        for (unsigned e = 0; e < array->param_count; ++e) {
          const program_parameter& entry = params_.entries[array->param_first + e];
          // A state entry may be placed once among the arrays. Two relatively addressed arrays
          // that both contain the same matrix row, or one that contains it twice, make the layout
          // fail.
          if (entry.type == register_file::state)
            for (const program_parameter& placed : final_.entries)
              if (placed.type == register_file::state && placed.state == entry.state) return false;
          add_parameter(final_, entry.type, entry.name, entry.size, entry.data_type, values_of(entry).data(),
                        entry.state, false);
        }
      }
      // Turns the offset into a list index: with the array at 5, an offset of -1 becomes 4 and the
      // address register is added when the program runs.
      op.index = int16_t(op.index + array->laid_out_first);
    }

  std::vector<src_operand*> state_sources;
  for (parsed_instruction& parsed : instructions_)
    for (src_operand& op : parsed.instr.src) {
      // Relative operands were finished above, and temporaries and inputs do not index the list.
      // The index of the remaining ones still refers to params_.
      if (op.relative || !is_parameter_file(op.file)) continue;
      const program_parameter& entry = params_.entries[op.index];
      if (entry.type == register_file::constant) {
        program_swizzle swizzle;
        op.index = int16_t(add_unnamed_constant(final_, values_of(entry), GL_NONE, &swizzle));
        // The new place of the constant is the inner swizzle. If the entry's y is now found in z,
        // an operand that read yyyy has to read zzzz.
        op.swizzle = compose_swizzles(swizzle, op.swizzle);
        op.file = register_file::constant;
      } else {
        // The pointers lead into instructions_, which does not grow any more, so they stay valid
        // for the loop below.
        state_sources.push_back(&op);
      }
    }

  // The state operands index `state_list_` until the result is stored, where the shared merge sorts the state.
  state_list_ = {};
  for (src_operand* op : state_sources) {
    // The old index is read to find the state before the new one replaces it, so an operand may
    // pass through here once only.
    op->index = int16_t(add_state_reference(state_list_, params_.entries[op->index].state));
    op->file = register_file::state;
  }
  recompute_parameter_list_limits(final_);
  final_.state_flags = params_.state_flags;
  return true;
}

// Replaces the results of an earlier string of the same program. It reports no parse errors, as
// these have been dealt with before it is called.
void arb_parser::store_result(gl_program& program) {
  assembly_program& arb = program.arb;
  // Copies length_ characters and so leaves out the newline added for the scanner.
  arb.source.assign(text_, 0, length_);
  arb.instructions.clear();
  for (const parsed_instruction& parsed : instructions_) arb.instructions.push_back(parsed.instr);
  // END is added here and is not counted: three ALU instructions and one texture instruction give
  // five entries in the list.
  arb.instructions.push_back({.opcode = program_opcode::END});
  program.parameters = std::move(final_);
  // Has to follow the two steps above: state operands of the stored instructions still index
  // state_list_, and the list they are to join has just been moved into the program. The parameter
  // count is taken after it for the same reason.
  merge_state_parameters(program, state_list_);
  arb.num_temporaries = num_temporaries_;
  arb.num_address_regs = num_address_regs_;
  arb.num_parameters = unsigned(program.parameters.entries.size());
  arb.num_attributes = unsigned(std::popcount(inputs_read_));
  arb.num_alu_instructions = num_alu_;
  arb.num_tex_instructions = num_tex_;
  arb.num_tex_indirections = 0;
  arb.indirect_register_files = indirect_files_;
  program.info.inputs_read = inputs_read_;
  program.info.outputs_written = outputs_written_;
  if (is_vertex_) {
    arb.position_invariant = position_invariant_;
    // Everything below concerns fragment programs, so a vertex program keeps these fields as they
    // were.
    return;
  }
  // Recomputed from nothing: what an earlier string of the same program sampled is no longer sampled.
  program.samplers_used = 0;
  program.textures_used = {};
  for (unsigned unit = 0; unit < textures_used_.size(); ++unit) {
    program.textures_used[unit] = textures_used_[unit];
    if (!textures_used_[unit]) continue;
    program.samplers_used |= 1u << unit;
    // The mask has exactly one bit set at this point, so counting the zeros below it gives back
    // the target: a mask of 4 means target 2. Unused units have been skipped, as a mask of 0 would
    // count to 16.
    program.sampler_targets[unit] = gl_texture_index(std::countr_zero(textures_used_[unit]));
  }
  program.shadow_samplers = shadow_samplers_;
  program.info.fs.uses_discard = uses_kill_;
  program.info.fs.origin_upper_left = origin_upper_left_;
  program.info.fs.pixel_center_integer = pixel_center_integer_;
  arb.fog = fog_;
}

}  // namespace

bool parse_arb_program(gl_context& ctx, GLenum target, std::string_view text, gl_program& program) {
  // The parser works on its own copy of the text.
  std::optional<arb_parser> parser;
  try {
    // Constructed in place inside the try block, since copying the text can fail, yet declared
    // outside so that it outlives the block.
    parser.emplace(ctx, target, text);
  } catch (const std::bad_alloc&) {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glProgramStringARB");
    return false;
  }
  const bool parsed = parser->run(program);
  // A failed vertex program records this second, general error after the specific one from the
  // parser; a fragment program does not.
  if (!parsed && target == GL_VERTEX_PROGRAM_ARB)
    gl_record_error(ctx, GL_INVALID_OPERATION, "glProgramString(bad program)");
  return parsed;
}

}  // namespace brelind
