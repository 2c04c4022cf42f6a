/*
 * Turns a shader into a compact byte stream. nir_serialize has a shader_writer fill a separate
 * payload, then puts the payload's size and hash in front of it. The writer goes from the shader's
 * info to variables, function headers and bodies, and replaces pointers by numbers given out as
 * objects are met, so an object has to be numbered before a reference to it is written. Small
 * numbers take fewer bytes, which is why values are stored as differences and distances.
 */
#include "compiler/nir/core/serialize.h"

#include <cstring>

#include "compiler/nir/core/stream_format.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/types/glsl_type_encoding.h"
#include "util/byte_stream.h"
#include "util/containers/hash_table.h"
#include "util/text/printf_info.h"

namespace brelind {

namespace {

class shader_writer {
 public:
  shader_writer(byte_writer& out, bool strip) : out_(out), strip_(strip) {}

  // Seven bits a byte, lowest first.
  void number(uint64_t value) {
    // 300 becomes 0xAC 0x02: the low seven bits, 0x2C, with the top bit set to say that more
    // follows, then 300 >> 7 = 2. A 64-bit value takes up to ten bytes.
    for (; value >= 0x80; value >>= 7) out_.write_uint8(uint8_t(value) | 0x80);
    out_.write_uint8(value);
  }
  void fields(auto... values) { (number(uint64_t(values)), ...); }
  void bounded(auto value, unsigned) { fields(value); }

  void write(const nir_shader& shader) {
    shader_info info;
    // The info goes out as raw bytes, so the two pointers, whose values differ from run to run,
    // are cleared in this copy and their strings written after it.
    std::memcpy(&info, &shader.info, sizeof info);
    info.name = info.label = nullptr;
    out_.write_object(info);
    name(shader.info.name);
    name(shader.info.label);
    nir_stream_shader(*this, shader);
    write(shader.variables);

    number(shader.functions.size());
    // All functions are numbered before the first body, since a call or a preamble may refer to a
    // function further on.
    for (const nir_function& function : shader.functions) write_header(function);
    for (const nir_function_impl& impl : shader.impls()) write(impl);

    number(shader.constant_data.size());
    out_.write_bytes(shader.constant_data.data(), shader.constant_data.size());
    number(shader.xfb_info != nullptr);
    if (shader.xfb_info) {
      number(shader.xfb_info->outputs.size());
      nir_stream_xfb(*this, *shader.xfb_info);
    }
    printf_info_serialize(out_, {shader.printf_records, shader.printf_record_count});
  }

 private:
  using numbering = hash_table<const void*, unsigned>;

  // From 1; 0 stands for null.
  static void add(numbering& objects, const void* object) { objects.insert(object, objects.size() + 1); }
  void reference(const numbering& objects, const void* object) { number(object ? objects.search_data(object) : 0); }

  void name(const char* text) {
    // A missing name and a stripped one both leave a plain 0, so names cannot make stripped
    // streams differ.
    number(text && !strip_);
    if (text && !strip_) out_.write_string(text);
  }

  // Only a type's first appearance spells it out.
  void type(const glsl_type* type) {
    reference(types_, type);
    if (type && types_.contains(type)) return;
    glsl_type_encode(out_, type);
    // Null and error types get no number and are encoded again at each appearance.
    if (type && !type->is_error()) add(types_, type);
  }

  void write(nir_variable_data data) {
    if (strip_ && !(data.mode & (nir_var_system_value | nir_var_shader_in | nir_var_shader_out))) data.location = 0;
    const auto words = std::bit_cast<nir_variable_words>(data);
    // Only the bits that differ from the variable or member written before remain: 0x1005 after
    // 0x1001 gives 4, and an unchanged word gives 0, one byte each.
    for (size_t i = 0; i < words.size(); i++) number(words[i] ^ previous_data_[i]);
    previous_data_ = words;
  }

  void write(const nir_constant& constant) {
    // Zeros at the end are dropped and only the count tells of them: 5, 0, 7 followed by zeros is
    // stored as count 3 and three values.
    unsigned count = NIR_MAX_COMPONENTS;
    while (count && !constant.values[count - 1].as_uint64) count--;
    fields(constant.is_null_constant, count);
    for (unsigned i = 0; i < count; i++) number(constant.values[i].as_uint64);
    number(constant.elements.size());
    for (const nir_constant* element : constant.elements) write(*element);
  }

  void write(const intrusive_list<nir_variable>& variables) {
    number(variables.size());
    // Numbered in a pass of their own, as a pointer_initializer may name a variable later in the
    // list. Locals go on from the shader's variables, since the table is not cleared.
    for (const nir_variable& var : variables) add(variables_, &var);
    for (const nir_variable& var : variables) {
      type(var.type);
      type(var.interface_type);
      name(var.name);
      name(var.node_name);
      write(var.data);
      fields(var.members.size(), var.state_slots.size(), var.max_ifc_array_access.size());
      for (const nir_variable_data& member : var.members) write(member);
      for (const nir_state_token& token : var.state_slots) out_.write_object(token);
      for (int access : var.max_ifc_array_access) number(unsigned(access));
      reference(variables_, var.pointer_initializer);
      number(var.constant_initializer != nullptr);
      if (var.constant_initializer) write(*var.constant_initializer);
    }
  }

  void write_header(const nir_function& function) {
    add(functions_, &function);
    name(function.name);
    nir_stream_function(*this, function);
    fields(function.impl != nullptr, function.subroutine_types.size(), function.params.size());
    for (const glsl_type* subroutine : function.subroutine_types) type(subroutine);
    for (const nir_parameter& param : function.params) {
      nir_stream_parameter(*this, param);
      type(param.type);
      name(param.name);
    }
  }

  void write(const nir_function_impl& impl) {
    assert(impl.structured);
    reference(functions_, impl.preamble);
    write(impl.locals);
    // Values are renumbered in the order they are written, so gaps in the indices do not reach the
    // stream. Each index must be below ssa_alloc.
    value_numbers_.assign(impl.ssa_alloc, 0);
    value_count_ = 0;
    blocks_.clear();
    write(impl.body);

    // Phis may name values and blocks that come later.
    for (const nir_phi_instr& phi : impl.each<nir_phi_instr>()) {
      // By now value_count_ is the body's total: with 10 values, a source numbered 7 is written as
      // 3.
      number(phi.srcs.size());
      for (const nir_phi_src& source : phi.srcs) {
        reference(blocks_, source.pred);
        write(source.src);
      }
    }
  }

  // Each list is written whole where its if or loop stands, and ends in a mark. The nesting is followed with a stack
  // of our own, since a shader's author chooses it: each entry is the next node of a list being written.
  void write(const nir_cf_node_list& outer) {
    for (std::vector<const nir_cf_node*> lists = {&*outer.begin()}; !lists.empty();) {
      const nir_cf_node* node = lists.back();
      if (!node) {
        fields(nir_stream_node::end);
        lists.pop_back();
        continue;
      }
      // Moved on before the children are pushed, so that once their lists are popped, writing
      // resumes at the node after this one.
      lists.back() = node->next();
      if (auto* block = node->as<nir_block>()) {
        add(blocks_, block);
        // Blocks alternate with ifs and loops in structured control flow, so a block needs no mark
        // of its own.
        fields(block->divergent, block->instrs.size());
        for (nir_instr& instr : block->instrs) write(instr);
      } else if (auto* branch = node->as<nir_if>()) {
        fields(nir_stream_node::branch, branch->control);
        write(branch->condition);
        // Pushed in reverse, since the last list pushed is written first: then before else, and
        // below, a loop's body before its continue list.
        lists.push_back(&*branch->else_list.begin());
        lists.push_back(&*branch->then_list.begin());
      } else {
        const nir_loop& loop = node->to<nir_loop>();
        fields(loop.has_continue_construct() ? nir_stream_node::loop_with_continue : nir_stream_node::loop);
        nir_stream_loop(*this, loop);
        if (loop.has_continue_construct()) lists.push_back(&*loop.continue_list.begin());
        lists.push_back(&*loop.body.begin());
      }
    }
  }

  // As the distance back from the newest value, which is usually short.
  void write(const nir_src& src) { number(value_count_ - value_numbers_[src.ssa->index]); }

  void write(nir_instr& instr) {
    const nir_def* value = nir_instr_def(&instr);
    fields(instr.kind);
    write_fields(instr);
    if (!instr.is<nir_phi_instr>()) nir_foreach_src(&instr, [&](const nir_src& src) { write(src); });
    if (!value) return;
    fields(value->num_components, value->bit_size, value->divergent | value->invariant_in_loop << 1);
    value_numbers_[value->index] = ++value_count_;
    // The swizzles follow the value's size because a source of many operations reads as many
    // components as the value has.
    if (auto* alu = instr.as<nir_alu_instr>())
      for (unsigned i = 0; i < alu->src.size(); i++)
        out_.write_bytes(alu->src[i].swizzle.data(), nir_alu_instr_src_num_components(alu, i));
  }

  void write_fields(const nir_instr& instr) {
    // Parallel copies have no form in the stream and must be gone by now.
    assert(!instr.is<nir_parallel_copy_instr>());
    if (auto* alu = instr.as<nir_alu_instr>()) {
      // Exact and no_unsigned_wrap with an fp_fast_math of 2 give 1 + 4 + 16 = 21.
      fields(alu->op, alu->exact | alu->no_signed_wrap << 1 | alu->no_unsigned_wrap << 2 | alu->fp_fast_math << 3);
    } else if (auto* deref = instr.as<nir_deref_instr>()) {
      fields(deref->deref_type);
      nir_stream_deref(*this, *deref);
      type(deref->type);
      if (deref->deref_type == nir_deref_type_var) reference(variables_, deref->var);
    } else if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
      fields(intrinsic->intrinsic);
      nir_stream_intrinsic(*this, *intrinsic);
    } else if (auto* constant = instr.as<nir_load_const_instr>()) {
      number(constant->value.size());
      for (unsigned i = 0; i < constant->value.size(); i++) number(constant->def.const_uint(i));
    } else if (auto* tex = instr.as<nir_tex_instr>()) {
      number(tex->src.size());
      nir_stream_tex(*this, *tex);
    } else if (auto* jump = instr.as<nir_jump_instr>()) {
      fields(jump->type);
    } else if (auto* call = instr.as<nir_call_instr>()) {
      assert(!call->indirect_callee.ssa);
      reference(functions_, call->callee);
    } else if (auto* debug = instr.as<nir_debug_info_instr>()) {
      fields(debug->type, debug->string.size(), debug->line, debug->column, debug->spirv_offset);
      out_.write_bytes(debug->string.data(), debug->string.size());
    }
  }

  byte_writer& out_;
  bool strip_;
  numbering types_, variables_, functions_, blocks_;
  std::vector<unsigned> value_numbers_;  // by value index
  unsigned value_count_ = 0;
  nir_variable_words previous_data_ = {};
};

}  // namespace

bool nir_serialize(byte_writer& writer, const nir_shader* shader, bool strip) {
  byte_writer payload;
  shader_writer(payload, strip).write(*shader);
  // Checked before anything goes to the caller's writer, so a payload that ran out of memory
  // leaves it untouched.
  if (payload.out_of_memory()) return false;
  writer.write_uint32(payload.size());
  writer.write_uint32(hash_data(payload.data(), payload.size()));
  return writer.write_bytes(payload.bytes());
}

}  // namespace brelind
