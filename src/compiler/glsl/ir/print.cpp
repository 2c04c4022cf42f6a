/*
 * Renders IR as text with a visitor that appends to a single string. Each `visit` hands words,
 * types, nodes and lists to `print`, and the `append` overloads for nodes and lists call back into
 * the visitor, so the nesting of the text follows the tree. The chosen names and the depth last
 * for one printer, which serves one top-level instruction, while the counters for generated names
 * outlive it. The functions that take a stream write the finished string in one go.
 */
#include "compiler/glsl/ir/print.h"

#include <atomic>
#include <cmath>
#include <set>
#include <unordered_map>

#include "compiler/glsl/ir/visitor.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

constexpr std::string_view channel_letters = "xyzw";

// Nested arrays print from the inside out: `float[3][2]`, three arrays of two floats, becomes
// "(array (array float 2) 3)".
std::string type_text(const glsl_type* type) {
  if (type->is_array()) return string_printf("(array %s %u)", type_text(type->array_element).c_str(), type->length);
  // Structures of different scopes can share a name.
  if (type->is_struct() && !std::string_view(type->name).starts_with("gl_"))
    return string_printf("%s@%p", type->name, static_cast<const void*>(type));
  return type->name;
}

std::string float_text(double value) {
  // With `%f` a tiny value would print as 0.000000, so it is written in hexadecimal, which is
  // exact. Large ones switch to an exponent: 0.5 gives "0.500000" and 2000000 gives
  // "2.000000e+06". Zero is excluded from the first test and prints as "0.000000".
  if (value != 0 && std::fabs(value) < 1e-6) return string_printf("%a", value);
  return string_printf(std::fabs(value) > 1e6 ? "%e" : "%f", value);
}

std::string component_text(const ir_constant& constant, unsigned index) {
  if (constant.type->is_any_float()) {
    const double value = ir_constant_double_at(&constant, index);
    return constant.type->is_double() && value == 0 ? string_printf("%.1f", value) : float_text(value);
  }
  // Whatever is neither a float nor a signed integer, booleans included, is read as unsigned.
  return constant.type->is_signed_integer() ? std::to_string(ir_constant_int64_at(&constant, index))
                                            : std::to_string(ir_constant_uint64_at(&constant, index));
}

std::string stream_text(unsigned stream) {
  // Stream 0 is the default and prints nothing, whether or not the value is packed.
  if (!(stream & ~ir_stream_packed)) return "";
  if (!(stream & ir_stream_packed)) return string_printf("stream%u ", stream);
  // A packed value has two bits for each component, the lowest bits for the first: low bits 0x24
  // give "stream(0,1,2,0) ".
  return string_printf("stream(%u,%u,%u,%u) ", stream & 3, stream >> 2 & 3, stream >> 4 & 3, stream >> 6 & 3);
}

std::string qualifier_text(const ir_variable& v) {
  // These tables are indexed by the variable's enumerators, so a change to the order of an enum
  // must be repeated here.
  static constexpr const char* modes[] = {
      "",    "uniform ", "shader_storage ", "shader_shared ", "shader_in ", "shader_out ",
      "in ", "out ",     "inout ",          "const_in ",      "sys ",       "temporary "};
  static constexpr const char* interpolations[] = {"", "smooth", "flat", "noperspective", "explicit"};
  static constexpr const char* precisions[] = {"", "highp ", "mediump ", "lowp "};

  std::string text;
  const auto flag = [&](bool is_set, const char* word) { text += is_set ? word : ""; };
  if (v.binding) string_buffer_printf(text, "binding=%i ", v.binding);
  // Location 0 is a real location, so -1 means none. A binding of 0, in contrast, is left out, and
  // a component of 0 shows only if it was explicit.
  if (v.location != -1) string_buffer_printf(text, "location=%i ", v.location);
  if (v.explicit_component || v.component) string_buffer_printf(text, "component=%i ", v.component);
  flag(v.centroid, "centroid ");
  flag(v.bindless, "bindless ");
  flag(v.bound, "bound ");
  if (v.image_format) string_buffer_printf(text, "format=%x ", v.image_format);
  flag(v.memory_read_only, "readonly ");
  flag(v.memory_write_only, "writeonly ");
  flag(v.memory_coherent, "coherent ");
  flag(v.memory_volatile, "volatile ");
  flag(v.memory_restrict, "restrict ");
  flag(v.sample, "sample ");
  flag(v.patch, "patch ");
  flag(v.invariant, "invariant ");
  flag(v.explicit_invariant, "explicit_invariant ");
  flag(v.precise, "precise ");
  return text + modes[v.mode] + stream_text(v.stream) + interpolations[v.interpolation] + precisions[v.precision];
}

// The numbers of generated names, shared by every print of the process and never reset, so that a name printed once
// never means another variable in a later dump. Compiles print on several threads; each number goes to one name.
struct name_counters {
  std::atomic<unsigned> next_nameless{1};
  // Holds the last suffix given out, and 1 stands for the plain name, so the first clash in a
  // process prints as "@2".
  std::atomic<unsigned> last_suffix{1};
};

constinit name_counters generated_numbers;

class ir_print_visitor final : public ir_visitor {
 public:
  std::string text;

  void visit(ir_rvalue&) override { print("error"); }
  void visit(ir_dereference_variable& deref) override { print("(var_ref ", display_name(*deref.var), ") "); }
  void visit(ir_dereference_array& deref) override { print("(array_ref ", deref.array, deref.array_index, ") "); }
  void visit(ir_dereference_record& deref) override {
    // A negative index means that the field was not found, and `field()` must not be called then.
    print("(record_ref ", deref.record, " ", deref.field_idx < 0 ? "error" : deref.field().name, ") ");
  }
  void visit(ir_return& jump) override { print("(return", jump.value ? " " : "", jump.value, ")"); }
  void visit(ir_discard& discard) override { print("(discard ", discard.condition ? " " : "", discard.condition, ")"); }
  void visit(ir_demote&) override { print("(demote)"); }
  void visit(ir_loop_jump& jump) override { print(jump.mode == ir_loop_jump::jump_break ? "break" : "continue"); }
  void visit(ir_emit_vertex& emit) override { print("(emit-vertex ", emit.stream, ")\n"); }
  void visit(ir_end_primitive& end) override { print("(end-primitive ", end.stream, ")\n"); }
  void visit(ir_barrier&) override { print("(barrier)\n"); }
  void visit(ir_loop& loop) override { print("(loop (\n", loop.body_instructions, "))\n"); }

  void visit(ir_variable& variable) override {
    print("(declare (", qualifier_text(variable), ") ", variable.type, " ", display_name(variable), ")");
    // Either constant can be absent. If both are there, the initializer comes first, with no label
    // to tell them apart.
    for (ir_constant* constant : {variable.constant_initializer, variable.constant_value})
      if (constant) print(" ", constant);
  }

  void visit(ir_expression& expression) override {
    print("(expression ", expression.type, " ", ir_op_name(expression.operation), " ");
    for (ir_rvalue* operand : expression.used_operands()) print(operand);
    print(") ");
  }

  void visit(ir_swizzle& swizzle) override {
    print("(swiz ");
    for (unsigned component : swizzle.mask.used()) text += channel_letters[component];
    print(" ", swizzle.val, ")");
  }

  void visit(ir_assignment& assignment) override {
    print("(assign  (");
    // Bit 0 of the mask is x, so a mask of 0b0101 prints "xz" and a mask of 0 leaves the
    // parentheses empty.
    for (unsigned i = 0; i < channel_letters.size(); ++i)
      if (assignment.write_mask >> i & 1) text += channel_letters[i];
    print(") ", assignment.lhs, " ", assignment.rhs, ") ");
  }

  void visit(ir_constant& constant) override {
    print("(constant ", constant.type, " (");
    // The parts of arrays and structures are constants themselves and are printed recursively.
    // Those of a structure are in the order of its fields, as one index serves both.
    for (unsigned i = 0; i < constant.const_elements.size(); ++i) {
      if (constant.type->is_array())
        print(constant.const_elements[i]);
      else
        print("(", constant.type->fields()[i].name, " ", constant.const_elements[i], ")");
    }
    for (unsigned i = 0; i < constant.type->components(); ++i) print(i ? " " : "", component_text(constant, i));
    print(")) ");
  }

  void visit(ir_call& call) override {
    // `return_deref` is null for a call whose result is not stored, and then adds nothing.
    print("(call ", call.callee->function_name(), " ", call.return_deref, " (");
    for (ir_rvalue& argument : call.actual_parameters) print(&argument);
    print("))\n");
  }

  void visit(ir_if& branch) override {
    print("(if ", branch.condition, "(\n", branch.then_instructions, ")\n", indentation());
    if (branch.else_instructions.empty())
      print("())\n");
    else
      print("(\n", branch.else_instructions, "))\n");
  }

  void visit(ir_function& function) override {
    print("(", function.is_subroutine ? "subroutine" : "", " function ", function.name, "\n", function.signatures,
          ")\n\n");
  }

  void visit(ir_function_signature& signature) override {
    // Names first used inside the signature are released at its end, so a local `i` in the next
    // signature prints as plain "i" again. Names from outside remain taken, and a local that
    // clashes with one gets a suffix.
    const std::set<std::string> outer_names = names_in_scope_;
    ++depth_;
    print("(signature ", signature.return_type, "\n", indentation(), "(parameters\n", signature.parameters, ")\n");
    print(indentation(), "(\n", signature.body, "))\n");
    --depth_;
    names_in_scope_ = outer_names;
  }

  void visit(ir_texture& texture) override {
    using enum ir_texture_op;
    const ir_texture_op op = texture.op;
    print("(", ir_texture_opcode_name(&texture), " ");
    // This query prints no result type and has none of the operands below.
    if (op == samples_identical) return print(texture.sampler, " ", texture.coordinate, ")");

    print(texture.type, " ", texture.sampler, " ");
    // The size, level and sample count queries look at no texel, so they have neither a coordinate
    // nor an offset. Operands that are absent elsewhere print as "0", "1" or "()", which keeps the
    // later ones in position.
    if (op != txs && op != query_levels && op != texture_samples) {
      print(texture.coordinate, " ", op == lod ? "" : texture.is_sparse ? "1 " : "0 ");
      print(texture.offset ? "" : "0", texture.offset, " ");
    }
    // This depends on the order of the enumerators: those up to `txd`, and `lod`, print a
    // projector and a comparator. A new operation placed before `txd` would join them.
    if (op <= txd || op == lod) {
      print(texture.projector ? "" : "1", texture.projector, texture.shadow_comparator ? " " : " ()",
            texture.shadow_comparator);
      if (op != txl && op != lod) print(texture.clamp ? " " : " ()", texture.clamp);
    }
    if (op == txd)
      print(" (", texture.lod_info, " ", texture.dpdy, "))");
    else
      print(" ", texture.lod_info, ")");
  }

 private:
  // Parts are appended from left to right, but all arguments are evaluated before the first is
  // appended. Calls such as `indentation()` and `display_name()` thus see the state from before
  // any child node in the same call is printed.
  template <typename... Parts>
  void print(const Parts&... parts) {
    (append(parts), ...);
  }

  void append(std::string_view part) { text += part; }
  void append(const glsl_type* type) { text += type ? type_text(type) : "error"; }
  // A null node adds nothing, which lets the visits pass optional operands without a test.
  void append(ir_instruction* node) {
    if (node) node->accept(*this);
  }

  // Puts each node on its own line, one level deeper, and ends with the indentation of the outer
  // level, ready for the caller's closing bracket. An empty list gives only that indentation.
  template <typename Node>
  void append(const intrusive_list<Node>& list) {
    ++depth_;
    for (Node& node : list) print(indentation(), &node, "\n");
    --depth_;
    print(indentation());
  }

  std::string indentation() const { return std::string(2 * depth_, ' '); }

  // The first variable called `tmp` keeps the plain name, and a second one gets a suffix, as in
  // "tmp@2". The choice is remembered by the variable's address, so its declaration and later
  // references agree. Nameless variables are not remembered: each mention takes a new number.
  // Relaxed atomics are enough because the numbers need only be distinct, not ordered between
  // threads.
  std::string display_name(const ir_variable& variable) {
    if (!*variable.name)
      return string_printf("parameter@%u", generated_numbers.next_nameless.fetch_add(1, std::memory_order_relaxed));
    std::string& name = display_names_[&variable];
    if (name.empty())
      name = names_in_scope_.insert(variable.name).second
                 ? variable.name
                 : string_printf("%s@%u", variable.name,
                                 generated_numbers.last_suffix.fetch_add(1, std::memory_order_relaxed) + 1);
    return name;
  }

  std::unordered_map<const ir_variable*, std::string> display_names_;
  std::set<std::string> names_in_scope_;
  unsigned depth_ = 0;
};

}  // namespace

std::string ir_to_string(const ir_instruction& instruction) {
  ir_print_visitor printer;
  const_cast<ir_instruction&>(instruction).accept(printer);  // the printer changes nothing
  // A member of a local is not moved implicitly on return, so without `std::move` the whole text
  // would be copied.
  return std::move(printer.text);
}

std::string ir_to_string(const ir_list& instructions, std::span<const glsl_type* const> structures) {
  std::string text;
  for (const glsl_type* type : structures) {
    // The address after the name has the same form as in `type_text`, so a use of the type can be
    // matched to its listing.
    string_buffer_printf(text, "(structure (%s) (%s@%p) (%u) (\n", type->name, type->name,
                         static_cast<const void*>(type), type->length);
    for (const glsl_field_record& field : type->fields())
      string_buffer_printf(text, "\t((%s)(%s))\n", type_text(field.type).c_str(), field.name);
    text += ")\n";
  }
  text += "(\n";
  // Every instruction gets a new printer, so clashes are resolved within one top-level instruction
  // at a time. A function already ends with a blank line and needs no further newline.
  for (const ir_instruction& instruction : instructions)
    text += ir_to_string(instruction) + (instruction.is<ir_function>() ? "" : "\n");
  return text + ")\n";
}

void ir_print_instruction(const ir_instruction& instruction, std::FILE* stream) {
  std::fputs(ir_to_string(instruction).c_str(), stream);
}

void ir_print_program(std::FILE* stream, const ir_list& instructions, std::span<const glsl_type* const> structures) {
  std::fputs(ir_to_string(instructions, structures).c_str(), stream);
}

}  // namespace brelind
