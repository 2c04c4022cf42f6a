// A NIR shader, its functions and their structured control flow, with the ranges that walk them and the cursors
// that name places in them. Every control-flow list begins and ends with a block, and blocks alternate with ifs
// and loops. Everything but the instructions is a child of the shader in the tree allocator.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "compiler/nir/core/compiler_options.h"
#include "compiler/nir/core/instr.h"
#include "compiler/types/shader_info.h"
#include "util/containers/bitset.h"
#include "util/function_ref.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct gc_context;
struct nir_function_impl;
struct nir_loop;
struct nir_loop_info;
struct nir_xfb_description;
struct printf_info;

// A range that follows `Step` from a first element up to, but not including, a last one (null by default).
template <typename T, T* (*Step)(const T*)>
struct nir_walk {
  struct iterator {
    T* at;
    T& operator*() const { return *at; }
    iterator& operator++() {
      at = Step(at);
      return *this;
    }
    bool operator==(const iterator&) const = default;
  };

  T* first;
  T* stop = nullptr;
  iterator begin() const { return {first}; }
  iterator end() const { return {stop}; }
  bool empty() const { return first == stop; }
};

// The neighbours of a block in source order: then before else, a loop's body before its continue construct, and
// never back to a loop's header. Null at the ends of the function, whose end block is not visited.
nir_block* nir_block_cf_tree_next(const nir_block* block);
nir_block* nir_block_cf_tree_prev(const nir_block* block);

using nir_block_range = nir_walk<nir_block, nir_block_cf_tree_next>;
using nir_reverse_block_range = nir_walk<nir_block, nir_block_cf_tree_prev>;

// The instructions of type T in a run of blocks. The loop body may remove or move the current instruction and may
// insert code, even control flow, beside it; what it inserts is not visited. It must not remove the next instruction.
template <typename T>
class nir_instr_range {
 public:
  nir_instr_range(nir_block* first, nir_block* stop) : next_block_(first), stop_(stop) { ++*this; }

  nir_instr_range begin() const { return *this; }
  std::nullptr_t end() const { return nullptr; }
  bool operator==(std::nullptr_t) const { return !current_; }
  T& operator*() const { return static_cast<T&>(*current_); }
  nir_instr_range& operator++();

 private:
  nir_instr* current_ = nullptr;
  nir_instr* next_ = nullptr;
  nir_block* next_block_;
  nir_block* stop_;
};

enum nir_cf_node_type : uint8_t { nir_cf_node_block, nir_cf_node_if, nir_cf_node_loop, nir_cf_node_function };

struct nir_cf_node : list_node<> {
  nir_cf_node_type kind;
  nir_cf_node* parent = nullptr;  // null for a function body and at the top of a detached list

  // `as` gives null for another kind; `to` is for when the kind is known.
  template <typename T>
  T* as() const {
    return kind == T::static_kind ? &to<T>() : nullptr;
  }
  template <typename T>
  T& to() const {
    assert(kind == T::static_kind);
    return static_cast<T&>(const_cast<nir_cf_node&>(*this));
  }

  // Neighbours in the parent's list; null at its ends.
  nir_cf_node* next() const { return list_next(const_cast<nir_cf_node&>(*this)); }
  nir_cf_node* prev() const { return list_prev(const_cast<nir_cf_node&>(*this)); }

  // The blocks around an if or a loop.
  nir_block* block_before() const;
  nir_block* block_after() const;

  // The innermost loop that contains this node, or null.
  nir_loop* enclosing_loop() const;

  // All blocks within the node, at any depth, and their instructions: `impl.each<nir_tex_instr>()`.
  nir_block_range blocks() const;
  nir_reverse_block_range blocks_reversed() const;
  template <typename T = nir_instr>
  nir_instr_range<T> each() const {
    const nir_block_range range = blocks();
    return {range.first, range.stop};
  }

 protected:
  explicit nir_cf_node(nir_cf_node_type kind) : kind(kind) {}
};

template <nir_cf_node_type Kind>
struct nir_cf_node_of_kind : nir_cf_node {
  static constexpr nir_cf_node_type static_kind = Kind;
  nir_cf_node_of_kind() : nir_cf_node(Kind) {}
};

using nir_cf_node_list = intrusive_list<nir_cf_node>;

// A few blocks in order of insertion, so that no result depends on addresses. A set that grows large (the block
// after a loop that every case of a long switch leaves) keeps an index of positions, so that looking a block up or
// removing it stays cheap; a removal there leaves a hole, which iteration skips.
class nir_block_set {
 public:
  class iterator {
   public:
    using value_type = nir_block*;
    using difference_type = std::ptrdiff_t;
    using reference = nir_block* const&;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    iterator(nir_block* const* at, nir_block* const* end) : at_(at), end_(end) { skip_holes(); }
    reference operator*() const { return *at_; }
    iterator& operator++() {
      ++at_;
      skip_holes();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void skip_holes() {
      while (at_ != end_ && !*at_) ++at_;
    }
    nir_block* const* at_ = nullptr;
    nir_block* const* end_ = nullptr;
  };

  nir_block_set() = default;
  nir_block_set(const nir_block_set& other) : blocks_(other.begin(), other.end()), size_(other.size_) {}
  nir_block_set(nir_block_set&& other) noexcept;
  nir_block_set& operator=(const nir_block_set& other);
  nir_block_set& operator=(nir_block_set&& other) noexcept;

  iterator begin() const { return {blocks_.data(), blocks_.data() + blocks_.size()}; }
  iterator end() const { return {blocks_.data() + blocks_.size(), blocks_.data() + blocks_.size()}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(const nir_block* block) const {
    return index_ || size_ > linear_search_limit ? indexed_contains(block)
                                                 : std::find(blocks_.begin(), blocks_.end(), block) != blocks_.end();
  }
  void add(nir_block* block);
  void remove(const nir_block* block);
  void clear();

 private:
  static constexpr size_t linear_search_limit = 16;
  struct position_index;
  struct index_deleter {
    void operator()(position_index* index) const;
  };

  // The index is built on first use once the set outgrows a linear search, and kept in step from then on; without
  // it, the blocks have no holes.
  position_index& index() const;
  bool indexed_contains(const nir_block* block) const;
  void close_holes();

  std::vector<nir_block*> blocks_;
  size_t size_ = 0;
  mutable std::unique_ptr<position_index, index_deleter> index_;
};

// Value indices in increasing order, so that a set costs what it holds rather than one bit for every value of the
// function in every block.
class nir_live_set {
 public:
  bool contains(uint32_t index) const { return std::ranges::binary_search(indices_, index); }
  // Adds a value not below any held; false when it is the last one added already.
  bool add_in_order(uint32_t index) {
    assert(indices_.empty() || indices_.back() <= index);
    if (!indices_.empty() && indices_.back() == index) return false;
    indices_.push_back(index);
    return true;
  }
  std::span<const uint32_t> indices() const { return indices_; }

 private:
  std::vector<uint32_t> indices_;
};

inline nir_phi_instr* nir_next_phi(const nir_phi_instr* phi) {
  nir_instr* next = phi->next();
  return next ? next->as<nir_phi_instr>() : nullptr;
}

struct nir_block : nir_cf_node_of_kind<nir_cf_node_block> {
  intrusive_list<nir_instr> instrs;  // phis first; a jump only last
  unsigned index = 0;                // valid under nir_metadata_block_index
  bool divergent = false;

  // Before an if: then, else. After goto_if: else target, target. Otherwise only the first is set.
  std::array<nir_block*, 2> successors = {};
  nir_block_set predecessors;

  // Valid under nir_metadata_dominance.
  nir_block* imm_dom = nullptr;  // null for the start block and for unreachable blocks
  std::vector<nir_block*> dom_children;
  nir_block_set dom_frontier;
  uint32_t dom_pre_index = 0;
  uint32_t dom_post_index = 0;

  // Valid under nir_metadata_instr_index.
  uint32_t start_ip = 0;
  uint32_t end_ip = 0;

  // By value index; valid under nir_metadata_live_defs.
  nir_live_set live_in;
  nir_live_set live_out;

  nir_walk<nir_phi_instr, nir_next_phi> phis() const {
    return {instrs.empty() ? nullptr : instrs.first()->as<nir_phi_instr>()};
  }
  // The jump that ends the block, or null.
  nir_jump_instr* jump() const { return instrs.empty() ? nullptr : instrs.last()->as<nir_jump_instr>(); }
  bool ends_in(nir_jump_type type) const { return jump() && jump()->type == type; }
};

// The ends of a control-flow list that is not empty.
inline nir_block* nir_first_block(const nir_cf_node_list& list) { return &list.first()->to<nir_block>(); }
inline nir_block* nir_last_block(const nir_cf_node_list& list) { return &list.last()->to<nir_block>(); }

struct nir_if : nir_cf_node_of_kind<nir_cf_node_if> {
  nir_src condition;
  nir_selection_control control = nir_selection_control_none;
  nir_cf_node_list then_list;
  nir_cf_node_list else_list;

  nir_block* first_then_block() const { return nir_first_block(then_list); }
  nir_block* last_then_block() const { return nir_last_block(then_list); }
  nir_block* first_else_block() const { return nir_first_block(else_list); }
  nir_block* last_else_block() const { return nir_last_block(else_list); }
};

struct nir_loop : nir_cf_node_of_kind<nir_cf_node_loop> {
  nir_cf_node_list body;
  nir_cf_node_list continue_list;  // usually empty
  nir_loop_info* info = nullptr;   // a child of the loop; valid under nir_metadata_loop_analysis
  nir_loop_control control = nir_loop_control_none;
  bool partially_unrolled = false;
  bool has_divergent_continue = true;
  bool has_divergent_break = true;

  nir_block* header() const { return nir_first_block(body); }
  nir_block* last_body_block() const { return nir_last_block(body); }
  bool has_continue_construct() const { return !continue_list.empty(); }
  nir_block* continue_target() const { return has_continue_construct() ? nir_first_block(continue_list) : header(); }
};

struct nir_function_impl : nir_cf_node_of_kind<nir_cf_node_function> {
  nir_function* function = nullptr;
  nir_function* preamble = nullptr;
  nir_cf_node_list body;
  nir_block* end_block = nullptr;  // empty and outside `body`; the target of returns
  intrusive_list<nir_variable> locals;
  unsigned ssa_alloc = 0;   // the next value index
  unsigned num_blocks = 0;  // without the end block; valid under nir_metadata_block_index
  bool structured = true;   // otherwise `body` is a list of blocks that end in gotos
  nir_metadata valid_metadata = nir_metadata_none;

  // The arguments of the last loop analysis.
  nir_variable_mode loop_analysis_indirect_mask = nir_var_none;
  bool loop_analysis_force_unroll = false;

  nir_block* start_block() const { return nir_first_block(body); }
  nir_block* last_block() const { return nir_last_block(body); }
};

enum class nir_parameter_direction : uint8_t { in, out, inout };

struct nir_parameter {
  uint8_t num_components = 0;
  uint8_t bit_size = 0;
  bool is_return = false;
  bool no_implicit_conversion = false;
  bool param_convergent = false;
  nir_parameter_direction direction = nir_parameter_direction::in;
  const glsl_type* type = nullptr;
  const char* name = nullptr;
};

struct nir_function : list_node<> {
  const char* name = nullptr;
  nir_shader* shader = nullptr;
  std::span<nir_parameter> params;
  nir_function_impl* impl = nullptr;  // null for a declaration
  bool is_entrypoint = false;
  bool is_exported = false;
  bool should_inline = false;
  bool dont_inline = false;
  bool is_global_code_wrapper = false;  // holds the initialisers of a GLSL shader's globals
  bool is_subroutine = false;
  int subroutine_index = 0;
  std::span<const glsl_type*> subroutine_types;
  std::array<uint32_t, 3> workgroup_size = {};  // of a kernel entry point
};

// The next body of the shader, skipping declarations.
nir_function_impl* nir_next_impl(const nir_function_impl* impl);

// The variables of some modes in a list. The loop body may remove the current one.
class nir_variable_range {
 public:
  nir_variable_range(nir_variable* first, nir_variable_mode modes) : next_(first), modes_(modes) { ++*this; }

  nir_variable_range begin() const { return *this; }
  std::nullptr_t end() const { return nullptr; }
  bool operator==(std::nullptr_t) const { return !current_; }
  nir_variable& operator*() const { return *current_; }
  nir_variable_range& operator++() {
    do {
      current_ = next_;
      if (current_) next_ = list_next(*current_);
    } while (current_ && !(current_->data.mode & modes_));
    return *this;
  }

 private:
  nir_variable* current_ = nullptr;
  nir_variable* next_;
  nir_variable_mode modes_;
};

// Freed, with all that it holds, by tree_free. One thread at a time works on a shader.
struct nir_shader {
  gc_context* gc = nullptr;                              // the instruction allocator
  intrusive_list<nir_variable> variables;                // of every mode but function_temp
  const nir_shader_compiler_options* options = nullptr;  // never null
  shader_info info = {};
  intrusive_list<nir_function> functions;
  unsigned num_inputs = 0;  // slots handed out as driver locations
  unsigned num_uniforms = 0;
  unsigned num_outputs = 0;
  unsigned scratch_size = 0;  // bytes
  unsigned global_mem_size = 0;
  std::span<std::byte> constant_data;
  nir_xfb_description* xfb_info = nullptr;
  printf_info* printf_records = nullptr;
  unsigned printf_record_count = 0;
  // Holds the derived types that the shader uses: the scope current where it was made, or its original's.
  ref<glsl_type_scope> type_scope;

  nir_walk<nir_function_impl, nir_next_impl> impls() const;
  nir_variable_range variables_of(nir_variable_mode modes) const { return {variables.first(), modes}; }
};

inline nir_block* nir_cf_node::block_before() const { return &prev()->to<nir_block>(); }
inline nir_block* nir_cf_node::block_after() const { return &next()->to<nir_block>(); }

template <typename T>
nir_instr_range<T>& nir_instr_range<T>::operator++() {
  do {
    while (!next_ && next_block_ != stop_) {
      next_ = next_block_->instrs.first();
      next_block_ = nir_block_cf_tree_next(next_block_);
    }
    current_ = next_;
    if (current_) next_ = current_->next();
  } while (current_ && !current_->is<T>());
  return *this;
}

// Creation. Null options stand for the default ones. With `info`, which is copied, `stage` is not used.
nir_shader* nir_shader_create(const void* mem_ctx, gl_shader_stage stage, const nir_shader_compiler_options* options,
                              const shader_info* info = nullptr);
nir_function* nir_function_create(nir_shader* shader, const char* name);
nir_function_impl* nir_function_impl_create(nir_function* function);
nir_function_impl* nir_function_impl_create_bare(nir_shader* shader);
nir_block* nir_block_create(const void* mem_ctx);
nir_if* nir_if_create(nir_shader* shader);
nir_loop* nir_loop_create(nir_shader* shader);

// The body of the last function that is an entry point, or null.
nir_function_impl* nir_entrypoint_impl(const nir_shader* shader);
void nir_shader_remove_non_entrypoint_functions(nir_shader* shader);

// Variables. A function_temp variable belongs in a body's locals, so nir_shader_add_variable leaves it unlinked.
void nir_shader_add_variable(nir_shader* shader, nir_variable* var);
nir_variable* nir_variable_create(nir_shader* shader, nir_variable_mode mode, const glsl_type* type, const char* name);
nir_variable* nir_local_variable_create(nir_function_impl* impl, const glsl_type* type, const char* name);
nir_variable* nir_state_variable_create(nir_shader* shader, const glsl_type* type, const char* name,
                                        const nir_state_token& token);
// An input, an output or (for any other mode) a system value, named after its slot.
nir_variable* nir_variable_create_at_location(nir_shader* shader, nir_variable_mode mode, int location,
                                              const glsl_type* type);
// Creates the variable only if there is none.
nir_variable* nir_get_variable_at_location(nir_shader* shader, nir_variable_mode mode, int location,
                                           const glsl_type* type);
nir_variable* nir_find_variable_with_location(const nir_shader* shader, nir_variable_mode modes, int location);
nir_variable* nir_find_variable_with_driver_location(const nir_shader* shader, nir_variable_mode modes,
                                                     unsigned driver_location);
nir_variable* nir_find_state_variable(const nir_shader* shader, const nir_state_token& token);
nir_variable* nir_find_uniform_texture_variable_by_binding(const nir_shader* shader, unsigned index);
// Moves the variables of those modes to the end of the list, stably sorted.
void nir_sort_variables_with_modes(nir_shader* shader,
                                   function_ref<bool(const nir_variable&, const nir_variable&)> less,
                                   nir_variable_mode modes);

// Positions in control flow.
nir_function_impl* nir_cf_node_get_function_impl(const nir_cf_node* node);
// For checks of the function that a caller names: false only if `node` lies in another. Within a deep nest it
// answers true without looking, so that checking costs no more there than in a shallow one.
bool nir_cf_node_may_lie_in(const nir_cf_node* node, const nir_function_impl* impl);
// The same for the innermost loop around a node (null: none), for checks of the loop that a caller names.
bool nir_cf_node_may_lie_in_loop(const nir_cf_node* node, const nir_loop* loop);
// The loop that a break or continue in place leaves, read from where it goes rather than found by walking up.
nir_loop* nir_jump_loop(const nir_jump_instr& jump);
nir_block* nir_cf_node_cf_tree_first(const nir_cf_node* node);  // the first and last block within the node
nir_block* nir_cf_node_cf_tree_last(const nir_cf_node* node);
nir_block* nir_cf_node_cf_tree_next(const nir_cf_node* node);  // the first block after it and the last before it
nir_block* nir_cf_node_cf_tree_prev(const nir_cf_node* node);
nir_if* nir_block_following_if(const nir_block* block);
nir_loop* nir_block_following_loop(const nir_block* block);
// Where a use happens: for a phi in its predecessor, for a condition in the block before the if.
nir_block* nir_src_use_block(const nir_src* src);
// By block index, which must be valid.
std::vector<nir_block*> nir_block_get_predecessors_sorted(const nir_block* block);

// Numbering, from 0 in source order; each returns the count. For blocks and instructions see nir_metadata_require.
unsigned nir_impl_index_ssa_defs(nir_function_impl* impl);
unsigned nir_shader_index_vars(nir_shader* shader, nir_variable_mode modes);
unsigned nir_impl_index_local_variables(nir_function_impl* impl);
void nir_shader_clear_pass_flags(nir_shader* shader);

// A place between instructions.
struct nir_cursor {
  enum place : uint8_t { before_block, after_block, before_instr, after_instr };

  place option = before_block;
  nir_block* block = nullptr;  // one of the two, by `option`
  nir_instr* instr = nullptr;

  nir_block* current_block() const { return instr ? instr->block : block; }
};

inline nir_cursor nir_before_block(nir_block* block) { return {nir_cursor::before_block, block}; }
inline nir_cursor nir_after_block(nir_block* block) { return {nir_cursor::after_block, block}; }
inline nir_cursor nir_before_instr(nir_instr* instr) { return {nir_cursor::before_instr, nullptr, instr}; }
inline nir_cursor nir_after_instr(nir_instr* instr) { return {nir_cursor::after_instr, nullptr, instr}; }
inline nir_cursor nir_before_cf_list(const nir_cf_node_list& list) { return nir_before_block(nir_first_block(list)); }
inline nir_cursor nir_after_cf_list(const nir_cf_node_list& list) { return nir_after_block(nir_last_block(list)); }
inline nir_cursor nir_before_impl(const nir_function_impl* impl) { return nir_before_cf_list(impl->body); }
inline nir_cursor nir_after_impl(const nir_function_impl* impl) { return nir_after_cf_list(impl->body); }
nir_cursor nir_before_cf_node(nir_cf_node* node);
nir_cursor nir_after_cf_node(nir_cf_node* node);
nir_cursor nir_after_phis(nir_block* block);
nir_cursor nir_after_block_before_jump(nir_block* block);
// The first place where the value can be used, and the last place from which code can feed the source.
nir_cursor nir_after_def(const nir_def* def);
nir_cursor nir_before_src(const nir_src* src);

// One form for all the cursors that name a place.
nir_cursor nir_cursor_normalize(nir_cursor cursor);
bool nir_cursors_equal(nir_cursor a, nir_cursor b);

// Links the instruction, enters its sources on their use lists and numbers its value. A jump rewires the block.
void nir_instr_insert(nir_cursor cursor, nir_instr* instr);
// False when the instruction is already there. Without `impl`, the function is found by walking up the nesting; both
// places must lie in it.
bool nir_instr_move(nir_cursor cursor, nir_instr* instr);
bool nir_instr_move(nir_cursor cursor, nir_instr* instr, nir_function_impl* impl);
// Also removes, and frees, the instructions that only this one used, all in `impl`. Returns the place where it stood.
nir_cursor nir_instr_remove_and_dce(nir_instr* instr, nir_function_impl* impl);

}  // namespace brelind
