/*
 * Walks a shader and gathers a line of text for each condition that fails; one entry point returns
 * the text, the other prints it and aborts. The work on a function goes from structure to content:
 * node lists first, then values and sources, then edges and use lists, and the instructions last.
 * Later stages follow pointers that earlier ones have checked, so a function is given up between
 * stages once there are errors. The sets filled on the way record what belongs to the shader, and
 * callees, variables and uses are looked up there before they are followed.
 */
#include "compiler/nir/core/validate.h"

#include <cstdlib>
#include <vector>

#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/print.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Records a failure under the text of its condition, and gives the condition.
#define EXPECT(condition) expect(bool(condition), #condition)

// Good for one run: the functions, globals and errors build up over the whole shader, while the
// sets about a body start afresh for each function.
class validator {
 public:
  std::string run(nir_shader* shader) {
    for (nir_variable& var : shader->variables) declare(var, false);
    // All functions are collected before the first body is checked, since a call may name a
    // function that stands later in the list.
    for (nir_function& function : shader->functions) {
      EXPECT(function.shader == shader);
      functions_.add(&function);
    }
    for (nir_function& function : shader->functions)
      if (function.impl && EXPECT(function.impl->function == &function)) check_impl(*function.impl);
    return std::move(errors_);
  }

 private:
  bool expect(bool holds, const char* condition) {
    if (holds) return true;
    string_buffer_printf(errors_, "expected %s", condition);
    if (instr_) errors_ += " in: " + nir_instr_to_string(instr_);
    errors_ += '\n';
    return false;
  }

  void declare(const nir_variable& var, bool is_local) {
    // Modes are bits, so that a lookup can take several at once, but a variable itself must have a
    // single one: 4 passes, 6 does not.
    EXPECT(var.type && is_power_of_two(unsigned(var.data.mode)));
    EXPECT((var.data.mode == nir_var_function_temp) == is_local);
    (is_local ? locals_ : globals_).add(&var);
  }

  void check_impl(nir_function_impl& impl) {
    impl_ = &impl;
    locals_.clear();
    blocks_.clear();
    loops_.clear();
    defs_.clear();
    sources_.clear();
    for (nir_variable& var : impl.locals) declare(var, true);

    // Each stage relies on the ones before it.
    check_list(impl.body, impl);
    // The text covers the whole shader, so a failure noted earlier, even in another function, also
    // ends the work on this one here.
    if (!errors_.empty()) return;
    collect_values();
    for (nir_block& block : impl.blocks()) check_edges(block);
    // The blocks were collected from the lists of the body, and an edge into the end block must
    // start at one of them.
    for (nir_block* pred : impl.end_block->predecessors) EXPECT(blocks_.contains(pred));
    check_use_lists();
    // The remaining checks read through the sources and edges, which must be known to stay within
    // this body.
    if (!errors_.empty()) return;
    check_metadata_and_instructions();
  }

  // The nesting is followed with a stack of our own, since a shader's author chooses it.
  void check_list(const nir_cf_node_list& outer, const nir_cf_node& outer_parent) {
    struct nested_list {
      const nir_cf_node_list* list;
      const nir_cf_node* parent;
      const nir_loop* loop;  // the innermost one around the list
    };
    for (std::vector<nested_list> lists = {{&outer, &outer_parent, nullptr}}; !lists.empty();) {
      const auto [list, parent, loop_around] = lists.back();
      lists.pop_back();
      // A list that is empty or does not end in a block is reported and not entered, so nothing
      // inside it is collected.
      if (!EXPECT(!list->empty() && list->last()->kind == nir_cf_node_block)) continue;
      bool block_expected = true;
      for (nir_cf_node& node : *list) {
        EXPECT(node.parent == parent);
        // In a structured body, blocks alternate with ifs and loops, starting with a block: block,
        // if, block, loop, block. Two blocks in a row fail, and so do two ifs. In an unstructured
        // body each node has to be a block.
        EXPECT((node.kind == nir_cf_node_block) == (block_expected || !impl_->structured));
        block_expected = !block_expected;
        if (auto* block = node.as<nir_block>()) {
          blocks_.add(block);
          // A block outside any loop gets no entry, which is how expected_successors() notices a
          // break or continue without a loop.
          if (loop_around) loops_.insert(block, loop_around);
        } else if (auto* branch = node.as<nir_if>()) {
          lists.push_back({&branch->then_list, &node, loop_around});
          lists.push_back({&branch->else_list, &node, loop_around});
        } else if (auto* loop = node.as<nir_loop>()) {
          lists.push_back({&loop->body, &node, loop});
          // Blocks of the continue list belong to the same loop as those of its body.
          if (loop->has_continue_construct()) lists.push_back({&loop->continue_list, &node, loop});
        }
      }
    }
  }

  void collect_values() {
    // One bit for each index that the function has handed out, to find two values that share a
    // number.
    dynamic_bitset indices(impl_->ssa_alloc);
    for (nir_block& block : impl_->blocks()) {
      for (nir_instr& instr : block.instrs) {
        EXPECT(instr.block == &block);
        nir_foreach_def(&instr, [&](nir_def& def) {
          EXPECT(def.parent_instr == &instr);
          EXPECT(nir_num_components_valid(def.num_components));
          // Leaves 1, 8, 16, 32 and 64 bits.
          EXPECT(def.bit_size == 1 || (is_power_of_two(def.bit_size) && def.bit_size >= 8 && def.bit_size <= 64));
          // The range is tested first, because the bitset has only ssa_alloc bits to look at or
          // set.
          if (EXPECT(def.index < impl_->ssa_alloc && !indices[def.index])) indices.set(def.index);
          defs_.add(&def);
        });
        nir_foreach_src(&instr, [&](nir_src& src) {
          EXPECT(src.parent_instr() == &instr);
          sources_.add(&src);
        });
      }
      // The condition of an if is a use as well, but it belongs to no instruction, so the walk
      // over sources above does not meet it.
      if (nir_if* branch = nir_block_following_if(&block)) {
        EXPECT(branch->condition.parent_if() == branch);
        sources_.add(&branch->condition);
      }
    }
  }

  // Checks the links between values and sources from both ends: each listed use must be a source
  // of this body that points back at the value, and each source must point at a value of this
  // body.
  void check_use_lists() {
    size_t listed_uses = 0;
    for (const nir_def* def : defs_) {
      for (const nir_src& use : def->uses) {
        const bool use_is_in_body = sources_.contains(&use);
        // Membership comes first, so that an unknown use is not read. The break also keeps the
        // loop from stepping on through its list links.
        if (!EXPECT(use_is_in_body && use.ssa == def)) break;
        listed_uses++;
      }
    }
    for (const nir_src* src : sources_) {
      const bool value_is_in_body = defs_.contains(src->ssa);
      EXPECT(value_is_in_body);
    }
    // A source that is missing from the list of its value passes both loops above, but leaves the
    // count short: four sources with three listed uses fail here.
    EXPECT(listed_uses == sources_.size());
  }

  // Derives the successors from the jump that ends the block or, without one, from its place in
  // the nesting. The order matters, as the result is compared slot by slot; an unused slot is
  // null.
  std::array<nir_block*, 2> expected_successors(const nir_block& block) {
    if (const nir_jump_instr* jump = block.jump()) {
      if (jump->type == nir_jump_return || jump->type == nir_jump_halt) return {impl_->end_block};
      if (jump->type == nir_jump_goto) return {jump->target};
      // The path taken when the condition is false comes first, the reverse of the order for an if
      // below.
      if (jump->type == nir_jump_goto_if) return {jump->else_target, jump->target};
      const nir_loop* loop = loops_.search_data(&block);
      if (!EXPECT(loop)) return {};
      return {jump->type == nir_jump_break ? loop->block_after() : loop->continue_target()};
    }
    if (const nir_if* branch = nir_block_following_if(&block))
      return {branch->first_then_block(), branch->first_else_block()};
    if (block.next()) return {nir_cf_node_cf_tree_first(block.next())};
    // At the end of a loop's body control goes on to the continue target; at the end of its
    // continue list it returns to the header.
    if (auto* loop = block.parent->as<nir_loop>())
      return {&block == loop->last_body_block() ? loop->continue_target() : loop->header()};
    // What is left is the end of the function body, or the end of a branch of an if, which goes on
    // to the block after that if.
    return {block.parent == impl_ ? impl_->end_block : block.parent->block_after()};
  }

  void check_edges(const nir_block& block) {
    EXPECT(block.successors == expected_successors(block));
    // Each edge is stored at both ends, so it is looked up from the successor here and from the
    // predecessor below.
    for (const nir_block* successor : block.successors) EXPECT(!successor || successor->predecessors.contains(&block));
    for (const nir_block* pred : block.predecessors)
      EXPECT(blocks_.contains(pred) && (pred->successors[0] == &block || pred->successors[1] == &block));
  }

  // Recomputes block indices and dominance, comparing them with those that claim to be valid.
  void check_metadata_and_instructions() {
    const nir_metadata claimed = impl_->valid_metadata;
    std::vector<const nir_block*> old_dominators;
    for (const nir_block& block : impl_->blocks()) {
      // The number of blocks seen so far is the position of this one, so the indices must run 0,
      // 1, 2 and so on in walking order.
      EXPECT(!(claimed & nir_metadata_block_index) || block.index == old_dominators.size());
      old_dominators.push_back(block.imm_dom);
    }
    // With no claim left, the old results cannot pass for valid while dominance is rebuilt. The
    // claim is put back afterwards, and the old dominators were copied above because the rebuild
    // overwrites them.
    impl_->valid_metadata = nir_metadata_none;
    if (impl_->structured) nir_dominance_build(impl_);
    impl_->valid_metadata = claimed;

    for (nir_block& block : impl_->blocks()) {
      EXPECT(!(claimed & nir_metadata_dominance) || block.imm_dom == old_dominators[block.index]);
      for (nir_instr& instr : block.instrs) check_instr(instr);
      // Otherwise a failure about the condition of the if would be reported under the last
      // instruction of the block.
      instr_ = nullptr;
      if (nir_if* branch = nir_block_following_if(&block)) {
        EXPECT(branch->condition.ssa->num_components == 1);
        check_dominance(branch->condition);
      }
    }
  }

  // `defs_` holds the values that the walk has not reached yet.
  void check_dominance(const nir_src& src) {
    if (!impl_->structured) return;
    // Block dominance alone would accept a use that stands before its definition in the same
    // block. A phi is exempt, since its source may arrive over a loop's back edge from a value
    // further down.
    const bool is_defined_earlier = src.user<nir_phi_instr>() || !defs_.contains(src.ssa);
    EXPECT(is_defined_earlier && nir_block_dominance_test(src.ssa->block(), nir_src_use_block(&src)));
  }

  void check_instr(nir_instr& instr) {
    instr_ = &instr;
    if (auto* alu = instr.as<nir_alu_instr>())
      check(*alu);
    else if (auto* deref = instr.as<nir_deref_instr>())
      check(*deref);
    else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
      check(*intrinsic);
    else if (auto* tex = instr.as<nir_tex_instr>())
      check(*tex);
    else if (auto* call = instr.as<nir_call_instr>())
      check(*call);
    else if (auto* phi = instr.as<nir_phi_instr>())
      check(*phi);
    EXPECT(!instr.is<nir_jump_instr>() || !instr.next());
    // Sources are checked before the results leave the set, so an instruction other than a phi
    // that uses its own result fails.
    nir_foreach_src(&instr, [&](nir_src& src) { check_dominance(src); });
    nir_foreach_def(&instr, [&](nir_def& def) { defs_.remove_key(&def); });
  }

  void check(const nir_alu_instr& alu) {
    const nir_op_info& info = alu.info();
    if (!EXPECT(alu.src.size() == info.num_inputs)) return;
    EXPECT(!info.output_size || alu.def.num_components == info.output_size);
    const unsigned result_size = nir_alu_type_size(info.output_type);
    EXPECT(!result_size || alu.def.bit_size == result_size);

    // Operands without a fixed size must agree with each other, and with the result if that has no
    // fixed size either. For a comparison with a 1-bit result, the first open operand sets the
    // size: if it has 32 bits, a second one of 16 fails.
    unsigned open_size = result_size ? 0 : alu.def.bit_size;
    for (unsigned i = 0; i < info.num_inputs; i++) {
      const nir_def& value = *alu.src[i].ssa;
      const unsigned fixed_size = nir_alu_type_size(info.input_types[i]);
      if (!fixed_size && !open_size) open_size = value.bit_size;
      EXPECT(value.bit_size == (fixed_size ? fixed_size : open_size));
      // A mask with a bit beyond the value is larger than the full mask: reading the fourth
      // component of a vec3 gives 8, and the full mask is 7.
      EXPECT(nir_alu_instr_src_read_mask(&alu, i) <= nir_all_components(value.num_components));
    }
  }

  void check(const nir_deref_instr& deref) {
    if (deref.deref_type == nir_deref_type_var) {
      if (!EXPECT(globals_.contains(deref.var) || locals_.contains(deref.var))) return;
      EXPECT(deref.modes == deref.var->data.mode);
      EXPECT(deref.type == deref.var->type);
      return;
    }
    const nir_deref_instr* parent = deref.parent_deref();
    // A cast sets its own type and modes, so it needs no parent and is compared with none.
    if (deref.deref_type == nir_deref_type_cast || !EXPECT(parent)) return;
    EXPECT(deref.modes == parent->modes);
    EXPECT(!deref.has_index() || deref.array_index.ssa->num_components == 1);
    if (deref.deref_type == nir_deref_type_struct)
      EXPECT(deref.field_index < parent->type->fields().size() &&
             deref.type == glsl_struct_field_type_at(parent->type, deref.field_index));
    else
      EXPECT(deref.type ==
             (deref.deref_type == nir_deref_type_ptr_as_array ? parent->type : glsl_type_element(parent->type)));
  }

  void check(const nir_intrinsic_instr& instr) {
    const nir_intrinsic_info& info = instr.info();
    if (!EXPECT(instr.src.size() == info.num_srcs)) return;
    for (unsigned i = 0; i < info.num_srcs; i++)
      EXPECT(instr.src[i].ssa->num_components == nir_intrinsic_src_components(&instr, i));
    if (info.has_dest) {
      EXPECT(instr.def.num_components == nir_intrinsic_result_num_components(&instr));
      // Sizes are powers of two and can be combined as bits: 32 and 64 allowed make 96, and 96 &
      // 16 is 0. A field of zero allows any size.
      EXPECT(!info.dest_bit_sizes || (info.dest_bit_sizes & instr.def.bit_size));
      EXPECT(info.bit_size_src < 0 || instr.def.bit_size == instr.src[info.bit_size_src].ssa->bit_size);
    }
    EXPECT(!instr.has_write_mask() || instr.write_mask() <= nir_all_components(instr.num_components));
    if (instr.intrinsic == nir_intrinsic_quad_swizzle_amd)
      EXPECT(instr.swizzle_mask() < nir_quad_swizzle_layout.limit());
    if (instr.intrinsic == nir_intrinsic_masked_swizzle_amd)
      EXPECT(instr.swizzle_mask() < nir_masked_swizzle_layout.limit());
    EXPECT(!instr.has_align_mul() || (is_power_of_two(instr.align_mul()) && instr.align_offset() < instr.align_mul()));
    // Loads and stores move one vector or scalar, or a subroutine value; whole arrays and structs
    // do not pass here.
    if (instr.intrinsic == nir_intrinsic_load_deref || instr.intrinsic == nir_intrinsic_store_deref)
      EXPECT(instr.deref() &&
             (glsl_type_is_vector_or_scalar(instr.deref()->type) || instr.deref()->type->is_subroutine()) &&
             instr.num_components == instr.deref()->type->vector_elements);
    if (instr.intrinsic == nir_intrinsic_copy_deref) EXPECT(instr.deref(0) && instr.deref(1));
  }

  void check(const nir_tex_instr& tex) {
    for (unsigned i = 0; i < tex.src.size(); i++) {
      // The lookup gives one position for a type, so if the same type stands at 0 and 2, at least
      // one of them fails.
      const bool is_only_source_of_its_type = tex.src_index(tex.src[i].src_type) == int(i);
      EXPECT(is_only_source_of_its_type);
      const unsigned components = nir_tex_instr_src_num_components(&tex, i);
      EXPECT(!components || tex.src[i].ssa->num_components == components);
    }
  }

  void check(const nir_call_instr& call) {
    // The callee is looked up before its parameters are read, and a differing count returns before
    // the loop can index past either list.
    if (!EXPECT(functions_.contains(call.callee) && call.params.size() == call.callee->params.size())) return;
    for (size_t i = 0; i < call.params.size(); i++) {
      const nir_parameter& param = call.callee->params[i];
      EXPECT(call.params[i].ssa->num_components == param.num_components &&
             call.params[i].ssa->bit_size == param.bit_size);
    }
  }

  void check(const nir_phi_instr& phi) {
    EXPECT(!phi.prev() || phi.prev()->is<nir_phi_instr>());
    // The count and the lookup work together. For predecessors A and B, two sources that both name
    // A have the right count, but the lookup for B finds nothing.
    EXPECT(phi.srcs.size() == phi.block->predecessors.size());
    for (const nir_block* pred : phi.block->predecessors) EXPECT(phi.src_from(pred));
    for (const nir_phi_src& source : phi.srcs)
      EXPECT(source.src.ssa->num_components == phi.def.num_components && source.src.ssa->bit_size == phi.def.bit_size);
  }

  std::string errors_;
  nir_function_impl* impl_ = nullptr;
  // Set only while an instruction is being checked; null means that a failure names none.
  const nir_instr* instr_ = nullptr;
  hash_set<const nir_function*> functions_;
  hash_set<const nir_variable*> globals_;
  hash_set<const nir_variable*> locals_;
  hash_set<const nir_block*> blocks_;
  hash_table<const nir_block*, const nir_loop*> loops_;  // the innermost one around each block in a loop
  // Complete while the use lists are checked, then emptied value by value as the walk over the
  // instructions passes each definition.
  hash_set<const nir_def*> defs_;
  hash_set<const nir_src*> sources_;
};

}  // namespace

std::string nir_validation_errors(nir_shader* shader) { return validator().run(shader); }

void nir_validate_or_abort(nir_shader* shader, std::source_location where) {
  const std::string errors = nir_validation_errors(shader);
  if (errors.empty()) return;
  // The errors go first, because a broken shader may not be printable.
  log_level(log_severity::error, log_default_tag, "invalid NIR at %s:%u\n%s", where.file_name(), unsigned(where.line()),
            errors.c_str());
  nir_print_shader(shader, log_get_file());
  abort();
}

}  // namespace brelind
