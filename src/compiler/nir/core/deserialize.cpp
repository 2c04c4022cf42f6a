/*
 * Rebuilds a shader from a byte stream that starts with its size and checksum. Once both hold, a
 * `shader_reader` goes through the payload in one pass: shader info, global variables, function
 * headers, bodies, then constant data, transform feedback and printf records. Objects are named by
 * their position in tables that grow during the pass, so the reading order is part of the format
 * and must match the writer's. A value that breaks a rule throws, and `nir_deserialize` turns that
 * into a failed reader and a null result.
 */
#include "compiler/nir/core/serialize.h"

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/stream_format.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/types/glsl_type_encoding.h"
#include "util/byte_stream.h"
#include "util/hash/hash.h"
#include "util/text/printf_info.h"

namespace brelind {

namespace {

struct damaged_stream {};

// Throws rather than asserts, since the condition depends on the bytes of the input and must hold
// in release builds too.
void require(bool condition) {
  if (!condition) throw damaged_stream();
}

// Serves one stream, because its tables and `previous_data_` carry state from one record to the
// next. The `nir_stream_` functions are handed the reader itself and work through its public
// members.
class shader_reader {
 public:
  explicit shader_reader(byte_span payload) : in_(payload) {}

  // Seven bits per byte, lowest first; a set top bit says that more follow. The bytes 0xAC 0x02
  // give 44 + (2 << 7) = 300. Ten bytes are the most accepted, as the eleventh would shift by 70.
  uint64_t number() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = in_.read_uint8();
      require(shift < 64 && !in_.overrun());
      value |= uint64_t(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
  }
  // The comma fold takes the numbers in argument order. The cast narrows without a check, so a
  // value that serves as an index or selects a case belongs in `bounded` or `below`.
  template <typename... T>
  void fields(T&... values) {
    ((values = T(number())), ...);
  }
  template <typename T>
  void bounded(T& value, unsigned count) {
    value = T(below(count));
  }

  tree_ptr<nir_shader> read(const void* mem_ctx, const nir_shader_compiler_options* options) {
    const auto info = in_.read_object<shader_info>();
    require(unsigned(info.stage) < VORL_ALL_SHADER_STAGES);
    // `shader_` merely borrows what the local pointer owns, so a throw further down releases the
    // half-built shader.
    tree_ptr<nir_shader> shader(shader_ = nir_shader_create(mem_ctx, info.stage, options, &info));
    // Replaces whatever pointers the raw info held with strings that belong to the new shader.
    shader->info.name = name(shader_);
    shader->info.label = name(shader_);
    nir_stream_shader(*this, *shader);
    read_variables(shader->variables);

    // Headers come before the first body because a call names its callee by index and takes its
    // number of parameters from it, even if the callee's body comes later.
    for (size_t left = count(); left; left--) read_function_header();
    for (nir_function_impl& impl : shader->impls()) read_body(impl);

    if (const size_t size = count()) {
      shader->constant_data = tree_new_array<std::byte>(shader_, size);
      in_.copy_bytes(shader->constant_data.data(), size);
    }
    if (number()) {
      shader->xfb_info = tree_new<nir_xfb_description>(shader_);
      shader->xfb_info->outputs.resize(count());
      nir_stream_xfb(*this, *shader->xfb_info);
    }
    if (const std::span records = printf_info_deserialize(shader_, in_); !records.empty()) {
      shader->printf_records = records.data();
      shader->printf_record_count = records.size();
    }
    // Left-over bytes are damage as well: reader and writer would have disagreed about some
    // record.
    require(!in_.overrun() && in_.at_end());
    return shader;
  }

 private:
  // Far beyond any real shader, and well within the stack.
  static constexpr unsigned max_depth = 2048;

  // A limit of 0 rejects every number, so choosing from an empty table throws. Callers that allow
  // the limit itself pass one more.
  uint64_t below(uint64_t limit) {
    const uint64_t value = number();
    require(value < limit);
    return value;
  }

  // Every element takes a byte at least, so damage cannot ask for a huge allocation.
  size_t count() { return below(in_.remaining().size() + 1); }

  template <typename T>
  std::span<T> array(const void* owner) {
    const size_t size = count();
    return size ? tree_new_array<T>(owner, size) : std::span<T>();
  }

  // 0 stands for null and n for entry n - 1: with three objects, 3 gives `objects[2]` and 4
  // throws.
  template <typename T>
  T* optional_reference(const std::vector<T*>& objects) {
    const size_t index = below(objects.size() + 1);
    return index ? objects[index - 1] : nullptr;
  }

  template <typename T>
  T* reference(const std::vector<T*>& objects) {
    T* object = optional_reference(objects);
    require(object);
    return object;
  }

  // The leading flag keeps a null name apart from an empty one.
  const char* name(const void* owner) { return number() ? tree_strdup(owner, in_.read_string()) : nullptr; }

  // A 0 announces an encoded type in place, which then joins the table; later uses give its
  // position. A null type gets no position, so the numbering counts real types alone.
  const glsl_type* type() {
    if (const glsl_type* known = optional_reference(types_)) return known;
    const glsl_type* type = glsl_type_decode(in_);
    if (type) types_.push_back(type);
    return type;
  }

  // Stored as the difference from the record read before, whether that was a variable or a member:
  // after a word of 5, a stored 3 gives 5 ^ 3 = 6. Equal words cost one zero byte, but skipping or
  // reordering a record would corrupt the ones after it.
  nir_variable_data variable_data() {
    for (uint32_t& word : previous_data_) word ^= number();
    return std::bit_cast<nir_variable_data>(previous_data_);
  }

  nir_constant* constant(const void* owner, unsigned depth) {
    require(depth < max_depth);
    auto* result = tree_new<nir_constant>(owner);
    fields(result->is_null_constant);
    for (nir_const_value& value : std::span(result->values, below(NIR_MAX_COMPONENTS + 1))) fields(value.as_uint64);
    result->elements = array<nir_constant*>(owner);
    for (nir_constant*& element : result->elements) element = constant(owner, depth + 1);
    return result;
  }

  // Creates the whole list before filling it in, so that a pointer initializer may name a variable
  // further down. The locals of a body are numbered on from the variables already in the table.
  void read_variables(intrusive_list<nir_variable>& list) {
    for (size_t left = count(); left; left--) list.push_back(*variables_.emplace_back(tree_new<nir_variable>(shader_)));
    for (nir_variable& var : list) {
      var.type = type();
      var.interface_type = type();
      var.name = name(&var);
      var.node_name = name(&var);
      var.data = variable_data();
      // The unary plus yields the plain integer that `has_single_bit` takes. A mode of 0 fails
      // here, and so does a combination such as `nir_var_mem_generic`.
      require(var.type && std::has_single_bit(+var.data.mode));
      var.members = array<nir_variable_data>(&var);
      var.state_slots = array<nir_state_token>(&var);
      var.max_ifc_array_access = array<int>(&var);
      for (nir_variable_data& member : var.members) member = variable_data();
      for (nir_state_token& token : var.state_slots) token = in_.read_object<nir_state_token>();
      for (int& access : var.max_ifc_array_access) fields(access);
      var.pointer_initializer = optional_reference(variables_);
      if (number()) var.constant_initializer = constant(&var, 0);
    }
  }

  void read_function_header() {
    nir_function* function = functions_.emplace_back(nir_function_create(shader_, nullptr));
    function->name = name(function);
    nir_stream_function(*this, *function);
    // An empty body is made now, so that `shader->impls()` finds it when the bodies are read.
    if (number()) nir_function_impl_create(function);
    function->subroutine_types = array<const glsl_type*>(function);
    function->params = array<nir_parameter>(function);
    for (const glsl_type*& subroutine : function->subroutine_types) subroutine = type();
    for (nir_parameter& param : function->params) {
      nir_stream_parameter(*this, param);
      param.type = type();
      param.name = name(function);
    }
  }

  // Values and blocks are numbered anew for each body, while types, variables and functions keep
  // their numbers throughout the shader.
  void read_body(nir_function_impl& impl) {
    impl_ = &impl;
    impl.preamble = optional_reference(functions_);
    read_variables(impl.locals);
    values_.clear();
    blocks_.clear();
    read_lists(impl.body);

    // Phi sources come after the whole body, since a loop's phi can name a block and a value from
    // further down. Sources that a phi gained while the control flow was built go first, leaving
    // just those of the stream.
    for (nir_phi_instr& phi : impl.each<nir_phi_instr>()) {
      for (nir_phi_src& placeholder : removable(phi.srcs)) nir_phi_instr_remove_src(&placeholder);
      for (size_t left = count(); left; left--) {
        nir_block* pred = reference(blocks_);
        nir_phi_instr_add_src(&phi, pred, value());
      }
    }
  }

  // A list ends in an empty block, as it does again after each if or loop. The nesting is followed with a stack of
  // our own, since the stream chooses it; the continue construct of `continue_of` is made when its list starts.
  struct list_read {
    nir_cf_node_list* list;
    nir_loop* loop;  // the innermost one around the list
    nir_loop* continue_of = nullptr;
  };

  void read_lists(nir_cf_node_list& outer) {
    for (std::vector<list_read> lists = {{&outer, nullptr}}; !lists.empty();) {
      // Both are taken out of the stack entry here, because the pushes below may reallocate the
      // vector.
      nir_cf_node_list& list = *lists.back().list;
      nir_loop* const loop_around = lists.back().loop;
      // The exchange clears the request, so coming back to this list after a nested if or loop
      // does not add a second construct.
      if (nir_loop* loop = std::exchange(lists.back().continue_of, nullptr)) nir_loop_add_continue_block(loop);
      // After a nested node was inserted, the last block is the one behind it, so a list resumes
      // there. Blocks thus get their numbers in the order in which they are read.
      nir_block* block = blocks_.emplace_back(nir_last_block(list));
      fields(block->divergent);
      for (size_t left = count(); left; left--) read_instr(*block, loop_around);

      const auto next = nir_stream_node(below(unsigned(nir_stream_node::count)));
      if (next == nir_stream_node::end) {
        lists.pop_back();
      } else if (next == nir_stream_node::branch) {
        nir_if* branch = nir_if_create(shader_);
        fields(branch->control);
        branch->condition.ssa = value();
        nir_cf_node_insert(nir_after_cf_list(list), branch);
        // The stack is last in, first out: the else list goes in first so that the then list is
        // read first. A loop's continue list lies below its body for the same reason.
        lists.push_back({&branch->else_list, loop_around});
        lists.push_back({&branch->then_list, loop_around});
      } else {
        nir_loop* loop = nir_loop_create(shader_);
        nir_stream_loop(*this, *loop);
        nir_cf_node_insert(nir_after_cf_list(list), loop);
        if (next == nir_stream_node::loop_with_continue) lists.push_back({&loop->continue_list, loop, loop});
        lists.push_back({&loop->body, loop});
      }
    }
  }

  // Counts back from the newest value: with ten values, 0 gives `values_[9]` and 2 gives
  // `values_[7]`. Nearby values therefore take small numbers.
  nir_def* value() { return values_[values_.size() - 1 - below(values_.size())]; }

  // Sources are read before the instruction's own value joins the table, so it cannot name itself.
  // Swizzles and deref steps wait for the sources, as their limits come from the values used.
  void read_instr(nir_block& block, nir_loop* loop_around) {
    require(!block.jump());
    nir_instr* instr = create_instr(loop_around);
    nir_foreach_src(instr, [&](nir_src& src) { src.ssa = value(); });
    if (nir_def* def = nir_instr_def(instr)) read_value(*instr, *def);
    if (auto* alu = instr->as<nir_alu_instr>())
      for (unsigned i = 0; i < alu->src.size(); i++)
        for (uint8_t& component : std::span(alu->src[i].swizzle).first(nir_alu_instr_src_num_components(alu, i)))
          bounded(component, alu->src[i].ssa->num_components);
    if (auto* deref = instr->as<nir_deref_instr>()) check_step(*deref);
    nir_instr_insert(nir_after_block(&block), instr, impl_, loop_around);
  }

  // Accepts bit sizes that are powers of two from 1 to 64. `nir_def_init` overwrites the whole
  // def, so the flags must be set after it; the index follows at insertion.
  void read_value(nir_instr& instr, nir_def& def) {
    const unsigned components = below(NIR_MAX_COMPONENTS + 1), bit_size = below(64 + 1), flags = number();
    require(nir_num_components_valid(components) && std::has_single_bit(bit_size));
    // The values lie in an array sized at creation, so the def must not claim another width.
    if (auto* constant = instr.as<nir_load_const_instr>()) require(components == constant->value.size());
    nir_def_init(&instr, &def, components, bit_size);
    def.divergent = flags & 1;
    def.invariant_in_loop = flags & 2;
    values_.push_back(&def);
  }

  // Variables and casts may start a chain; other steps need a deref as parent. That parent was
  // read earlier and passed this same check, so its type is not null.
  static void check_step(const nir_deref_instr& deref) {
    require(deref.type);
    if (deref.deref_type == nir_deref_type_var || deref.deref_type == nir_deref_type_cast) return;
    const nir_deref_instr* parent = deref.parent_deref();
    require(parent && (deref.deref_type != nir_deref_type_struct || deref.field_index < parent->type->fields().size()));
  }

  nir_instr* create_instr(const nir_loop* loop_around) {
    switch (number()) {
      case nir_instr_type_alu: return create_alu();
      case nir_instr_type_deref: return create_deref();
      case nir_instr_type_call: return nir_call_instr_create(shader_, reference(functions_));
      // The size is a placeholder that `read_value` overwrites, like the 32 bits given to
      // constants below.
      case nir_instr_type_undef: return nir_undef_instr_create(shader_, 1, 1);
      case nir_instr_type_phi: return nir_phi_instr_create(shader_);
      case nir_instr_type_debug_info: return create_debug_info();
      case nir_instr_type_tex: {
        nir_tex_instr* tex = nir_tex_instr_create(shader_, below(nir_num_tex_src_types + 1));
        nir_stream_tex(*this, *tex);
        return tex;
      }
      case nir_instr_type_intrinsic: {
        nir_intrinsic_instr* instr = nir_intrinsic_instr_create(shader_, nir_intrinsic_op(below(nir_num_intrinsics)));
        nir_stream_intrinsic(*this, *instr);
        return instr;
      }
      case nir_instr_type_load_const: {
        nir_load_const_instr* constant = nir_load_const_instr_create(shader_, below(NIR_MAX_COMPONENTS + 1), 32);
        for (nir_const_value& component : constant->value) fields(component.as_uint64);
        return constant;
      }
      case nir_instr_type_jump: {
        // Relies on the order of `nir_jump_type`: outside a loop return and halt pass, inside one
        // break and continue do too, and the gotos are refused in both.
        const unsigned first_invalid = loop_around ? nir_jump_goto : nir_jump_break;
        return nir_jump_instr_create(shader_, nir_jump_type(below(first_invalid)));
      }
      default: throw damaged_stream();
    }
  }

  nir_instr* create_alu() {
    nir_alu_instr* alu = nir_alu_instr_create(shader_, nir_op(below(nir_num_opcodes)));
    // Three single-bit flags with the math flags above them: 13 sets `exact` and
    // `no_unsigned_wrap`, and leaves 1 for `fp_fast_math`.
    const uint64_t flags = number();
    alu->exact = flags & 1;
    alu->no_signed_wrap = flags & 2;
    alu->no_unsigned_wrap = flags & 4;
    alu->fp_fast_math = flags >> 3;
    return alu;
  }

  nir_instr* create_deref() {
    nir_deref_instr* deref = nir_deref_instr_create(shader_, nir_deref_type(below(nir_deref_type_cast + 1)));
    nir_stream_deref(*this, *deref);
    deref->type = type();
    if (deref->deref_type == nir_deref_type_var) deref->var = reference(variables_);
    return deref;
  }

  nir_instr* create_debug_info() {
    const auto kind = nir_debug_info_type(below(nir_debug_info_string + 1));
    nir_debug_info_instr* debug = nir_debug_info_instr_create(shader_, kind, count());
    fields(debug->line, debug->column, debug->spirv_offset);
    in_.copy_bytes(debug->string.data(), debug->string.size());
    return debug;
  }

  byte_reader in_;
  nir_shader* shader_ = nullptr;
  nir_function_impl* impl_ = nullptr;  // whose body is being read
  std::vector<const glsl_type*> types_;
  std::vector<nir_variable*> variables_;
  std::vector<nir_function*> functions_;
  std::vector<nir_block*> blocks_;
  std::vector<nir_def*> values_;
  nir_variable_words previous_data_ = {};
};

}  // namespace

// The payload is taken from `reader` before it is checked, and overrun is tested before the hash
// touches the bytes. Just `damaged_stream` is caught; other exceptions pass to the caller.
nir_shader* nir_deserialize(const void* mem_ctx, const nir_shader_compiler_options* options, byte_reader& reader) {
  const uint32_t size = reader.read_uint32(), checksum = reader.read_uint32();
  const void* payload = reader.read_bytes(size);
  try {
    require(!reader.overrun() && hash_data(payload, size) == checksum);
    return shader_reader(bytes_at(payload, size)).read(mem_ctx, options).release();
  } catch (const damaged_stream&) {
    reader.fail();
    return nullptr;
  }
}

}  // namespace brelind
