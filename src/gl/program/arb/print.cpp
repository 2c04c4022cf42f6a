/*
 * Turns a program's instruction list back into text, either in ARB assembly syntax or in a debug
 * form that shows register files with raw indices. print_program writes a header for the target,
 * then appends the text of each instruction; print_instruction picks the layout by opcode and
 * builds operands from a register name plus a write mask or swizzle. The program pointer is handed
 * down to the register naming because slot names depend on its target and state registers on its
 * parameter list. Text is returned by value and no state is kept between calls. The last two
 * functions send their output to standard error and to a file.
 */
#include "gl/program/arb/print.h"

#include <array>
#include <cstdio>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_object.h"
#include "gl/program/arb/opcodes.h"
#include "gl/records/context/errors.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The slots without a name of their own, spelled out as words.
std::string spelled(unsigned n) {
  static constexpr std::array<const char*, 20> below_twenty = {
      "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
      "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static constexpr std::array<const char*, 10> units = {"",      "-one", "-two",   "-three", "-four",
                                                        "-five", "-six", "-seven", "-eight", "-nine"};
  if (n < below_twenty.size()) return below_twenty[n];
  // Twenty to thirty-nine join a tens word to units[n % 10], so 27 gives "twenty-seven". The empty
  // first unit makes 30 plain "thirty".
  if (n < 40) return std::string(n < 30 ? "twenty" : "thirty") + units[n % 10];
  // From 40 on the number is printed in digits.
  return std::to_string(n);
}

// Tests the single slots and the two numbered ranges in turn; an index that matches none of them
// gets the edge flag name. Parentheses mark slots that ARB syntax has no name for.
std::string vertex_input_name(unsigned index) {
  if (index == VERT_ATTRIB_POS) return "vertex.position";
  if (index == VERT_ATTRIB_NORMAL) return "vertex.normal";
  if (index == VERT_ATTRIB_COLOR0) return "vertex.color.primary";
  if (index == VERT_ATTRIB_COLOR1) return "vertex.color.secondary";
  if (index == VERT_ATTRIB_FOG) return "vertex.fogcoord";
  if (index == VERT_ATTRIB_COLOR_INDEX) return "vertex.(six)";
  if (index >= VERT_ATTRIB_TEX0 && index <= VERT_ATTRIB_TEX7)
    return string_printf("vertex.texcoord[%u]", index - VERT_ATTRIB_TEX0);
  if (index == VERT_ATTRIB_POINT_SIZE) return "vertex.(pointsize)";
  if (index >= VERT_ATTRIB_GENERIC0 && index <= VERT_ATTRIB_GENERIC15)
    return string_printf("vertex.attrib[%u]", index - VERT_ATTRIB_GENERIC0);
  return "vertex.(edgeflag)";
}

std::string fragment_input_name(unsigned index) {
  if (index == VARYING_SLOT_POS) return "fragment.position";
  if (index == VARYING_SLOT_COL0) return "fragment.color.primary";
  if (index == VARYING_SLOT_COL1) return "fragment.color.secondary";
  if (index == VARYING_SLOT_FOGC) return "fragment.fogcoord";
  if (index >= VARYING_SLOT_TEX0 && index <= VARYING_SLOT_TEX7)
    return string_printf("fragment.texcoord[%u]", index - VARYING_SLOT_TEX0);
  // Must follow the tests for named slots, which would otherwise be spelled out as numbers. It
  // also keeps the subtraction below from wrapping, since that line is reached with index at or
  // above VARYING_SLOT_VAR0.
  if (index < VARYING_SLOT_VAR0) return "fragment.(" + spelled(index) + ")";
  return string_printf("fragment.varying[%u]", index - VARYING_SLOT_VAR0);
}

std::string vertex_output_name(unsigned index) {
  if (index == VARYING_SLOT_POS) return "result.position";
  if (index == VARYING_SLOT_COL0) return "result.color.primary";
  if (index == VARYING_SLOT_COL1) return "result.color.secondary";
  if (index == VARYING_SLOT_FOGC) return "result.fogcoord";
  if (index >= VARYING_SLOT_TEX0 && index <= VARYING_SLOT_TEX7)
    return string_printf("result.texcoord[%u]", index - VARYING_SLOT_TEX0);
  // Point size has to be matched before the general test below VARYING_SLOT_VAR0, or it would
  // print as a spelled number.
  if (index == VARYING_SLOT_PSIZ) return "result.pointsize";
  if (index < VARYING_SLOT_VAR0) return "result.(" + spelled(index) + ")";
  return string_printf("result.varying[%u]", index - VARYING_SLOT_VAR0);
}

std::string fragment_output_name(unsigned index) {
  switch (index) {
    case FRAG_RESULT_DEPTH: return "result.depth";
    case FRAG_RESULT_STENCIL: return "result.(one)";
    case FRAG_RESULT_COLOR: return "result.color";
    case FRAG_RESULT_SAMPLE_MASK: return "result.samplemask";
    // Color outputs are numbered from FRAG_RESULT_DATA0, so that slot plus 2 prints as
    // result.color[2]. The subtraction is unsigned, so an index below the base would wrap to a
    // huge number.
    default: return string_printf("result.color[%u]", index - FRAG_RESULT_DATA0);
  }
}

const char* target_name(gl_texture_index target) {
  switch (target) {
    case TEXTURE_2D_ARRAY_INDEX: return "2D_ARRAY";
    case TEXTURE_1D_ARRAY_INDEX: return "1D_ARRAY";
    case TEXTURE_CUBE_INDEX: return "CUBE";
    case TEXTURE_3D_INDEX: return "3D";
    case TEXTURE_RECT_INDEX: return "RECT";
    case TEXTURE_2D_INDEX: return "2D";
    case TEXTURE_1D_INDEX: return "1D";
    default: return "";
  }
}

// Opcodes chosen here get a texture unit and target after their sources in print_instruction.
bool is_texture(program_opcode op) {
  return op == program_opcode::TEX || op == program_opcode::TXB || op == program_opcode::TXD ||
         op == program_opcode::TXL || op == program_opcode::TXP;
}

std::string src_string(const src_operand& src, program_print_mode mode, const gl_program* program) {
  return reg_string(src.file, src.index, mode, src.relative, program) + format_swizzle(src.swizzle, src.negate, false);
}

// Passes false for relative addressing, so a destination is printed without the "ADDR+" prefix.
std::string dst_string(const dst_operand& dst, program_print_mode mode, const gl_program* program) {
  return reg_string(dst.file, dst.index, mode, false, program) + format_writemask(dst.write_mask);
}

}  // namespace

// Debug mode returns first and needs no program. In the other mode the program may still be null:
// inputs and outputs then take the fragment names, and a state register gives empty text. The
// "ADDR+" prefix appears in debug text and for constants and uniforms.
std::string reg_string(register_file file, int index, program_print_mode mode, bool relative,
                       const gl_program* program) {
  const char* addr = relative ? "ADDR+" : "";
  if (mode == program_print_mode::debug)
    return string_printf("%s[%s%d]", register_file_name(file).c_str(), addr, index);
  const bool vertex = program && program->target == GL_VERTEX_PROGRAM_ARB;
  switch (file) {
    case register_file::temporary: return string_printf("temp%d", index);
    case register_file::input:
      return vertex ? vertex_input_name(unsigned(index)) : fragment_input_name(unsigned(index));
    case register_file::output:
      return vertex ? vertex_output_name(unsigned(index)) : fragment_output_name(unsigned(index));
    case register_file::state:
      // The cast to unsigned turns a negative index into a huge value, so one comparison rejects
      // both ends of the range before the entry is read.
      return program && unsigned(index) < program->parameters.entries.size()
                 ? program_state_string(program->parameters.entries[index].state)
                 : std::string();
    case register_file::constant: return string_printf("constant[%s%d]", addr, index);
    case register_file::uniform: return string_printf("uniform[%s%d]", addr, index);
    case register_file::address: return string_printf("A%d", index);
    // An unknown file is reported and yields empty text, so printing carries on with the rest of
    // the program.
    default: report_implementation_problem("bad file in reg_string()"); return {};
  }
}

// Bit i of negate puts a minus before component i. In the compact form an identity swizzle with
// negate 2 gives ".x-yzw"; the extended form separates components with commas and has no leading
// dot, as in "x,-y,0,1".
std::string format_swizzle(program_swizzle swizzle, uint8_t negate, bool extended) {
  static constexpr char selectors[] = "xyzw01!?";
  std::string text;
  if (!extended) {
    // An identity swizzle can be left out only when no component is negated, because the signs are
    // written among the letters.
    if (swizzle == PROGRAM_SWIZZLE_IDENTITY && !negate) return text;
    text = ".";
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (extended && i) text += ',';
    if (negate & (1u << i)) text += '-';
    // The selector indexes the eight characters above, so it has to lie between 0 and 7; 4 and 5
    // stand for the constants 0 and 1.
    text += selectors[swizzle_selector(swizzle, i)];
  }
  return text;
}

// A full mask is left out, mask 5 gives ".xz", and an empty mask leaves a lone dot, which tells it
// apart from a full one.
std::string format_writemask(uint8_t mask) {
  if (mask == WRITEMASK_XYZW) return {};
  std::string text = ".";
  for (unsigned i = 0; i < 4; ++i)
    if (mask & (1u << i)) text += "xyzw"[i];
  return text;
}

std::string print_instruction(const program_instruction& instr, unsigned indent, program_print_mode mode,
                              const gl_program* program) {
  std::string text(indent, ' ');
  const std::string name = opcode_name(instr.opcode);
  const char* sat = instr.saturate ? "_SAT" : "";
  switch (instr.opcode) {
    case program_opcode::NOP:
      // Outside debug mode a NOP yields just the indentation, without a newline.
      if (mode == program_print_mode::debug) text += "NOP;\n";
      return text;
    case program_opcode::ARL:
      return text + "ARL " + dst_string(instr.dst, mode, program) + ", " + src_string(instr.src[0], mode, program) +
             ";\n";
    case program_opcode::END: return text + "END\n";
    case program_opcode::KIL: return text + name + " " + src_string(instr.src[0], mode, program) + ";\n";
    // SWZ is the one instruction that takes the extended swizzle, so its source is assembled here
    // instead of through src_string. The temporary strings behind c_str() live until the whole
    // return expression is done.
    case program_opcode::SWZ:
      return text + "SWZ" + sat + " " + dst_string(instr.dst, mode, program) +
             string_printf(", %s[%d], %s", register_file_name(instr.src[0].file).c_str(), instr.src[0].index,
                           format_swizzle(instr.src[0].swizzle, instr.src[0].negate, true).c_str()) +
             ";\n";
    default: break;
  }
  text += name + sat + " ";
  if (is_texture(instr.opcode)) {
    text += dst_string(instr.dst, mode, program) + ", " + src_string(instr.src[0], mode, program);
    // TXD carries two more sources, the derivatives, which come before the texture unit.
    if (instr.opcode == program_opcode::TXD)
      text += ", " + src_string(instr.src[1], mode, program) + ", " + src_string(instr.src[2], mode, program);
    // A plain TEX ends up as "TEX temp0, fragment.texcoord[0], texture[0], 2D;".
    text += string_printf(", texture[%d], ", instr.tex_unit) + target_name(instr.tex_target);
    if (instr.tex_shadow) text += " SHADOW";
    return text + ";\n";
  }
  text += instr.dst.file == register_file::undefined ? " ???" : dst_string(instr.dst, mode, program);
  // An opcode without an info entry has no known source count, so three sources are printed for
  // it.
  const unsigned sources = find_opcode_info(instr.opcode) ? opcode_num_src(instr.opcode) : 3;
  for (unsigned i = 0; i < sources; ++i) text += ", " + src_string(instr.src[i], mode, program);
  return text + ";\n";
}

std::string print_program(const gl_program& program, program_print_mode mode, bool line_numbers) {
  std::string text;
  const bool debug = mode == program_print_mode::debug;
  switch (program.target) {
    case GL_FRAGMENT_PROGRAM_ARB:
      text = debug ? string_printf("# Fragment Program/Shader %u\n", program.name) : "!!ARBfp1.0\n";
      break;
    case GL_GEOMETRY_PROGRAM_NV: text = "# Geometry Shader\n"; break;
    case GL_VERTEX_PROGRAM_ARB:
      text = debug ? string_printf("# Vertex Program/Shader %u\n", program.name) : "!!ARBvp1.0\n";
      break;
    default: break;
  }
  // No END is added here; it appears when the list holds an END instruction. Line numbers count
  // from zero and match the index in the list.
  for (size_t i = 0; i < program.arb.instructions.size(); ++i) {
    if (line_numbers) text += string_printf("%3d: ", int(i));
    text += print_instruction(program.arb.instructions[i], 0, mode, &program);
  }
  return text;
}

void print_program_debug(const gl_program& program) {
  // The program text is passed as an argument to "%s", so a percent sign in it is not read as a
  // format.
  print_message(message_stream::standard_error, "%s", print_program(program, program_print_mode::debug, true).c_str());
}

void dump_shader_to_file(const shader_object& shader) {
  static constexpr std::array<const char*, 6> suffixes = {"vert", "tesc", "tese", "geom", "frag", "comp"};
  const unsigned stage = unsigned(shader.stage);
  const std::string path =
      string_printf("shader_%u.%s", shader.name, stage < suffixes.size() ? suffixes[stage] : "????");
  // The path is relative to the working directory, and "w" replaces an earlier dump of the same
  // shader name and stage.
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    print_message(message_stream::standard_error, "Unable to open %s for writing\n", path.c_str());
    return;
  }
  const std::string_view source = shader.source ? std::string_view(*shader.source) : std::string_view();
  // A string_view need not end in a null character, so its length is passed as the precision of
  // "%.*s".
  std::fprintf(file, "/* Shader %u source */\n%.*s\n", shader.name, int(source.size()), source.data());
  // Each status other than failed prints "ok", so "ok" alone does not prove that the shader was
  // compiled.
  std::fprintf(file, "/* Compile status: %s */\n/* Log Info: */\n%s",
               shader.compile_status != shader_compile_status::failed ? "ok" : "fail", shader.info_log.c_str());
  std::fclose(file);
}

}  // namespace brelind
