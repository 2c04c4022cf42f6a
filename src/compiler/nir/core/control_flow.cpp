#include "compiler/nir/core/control_flow.h"

#include <optional>

#include "compiler/nir/core/metadata.h"

namespace brelind {
namespace {

void link_blocks(nir_block* pred, nir_block* first, nir_block* second = nullptr) {
  pred->successors = {first, second};
  for (nir_block* successor : pred->successors)
    if (successor) successor->predecessors.add(pred);
}

// Leaves the phis of the former successors alone.
void unlink_successors(nir_block* block) {
  for (nir_block* successor : std::exchange(block->successors, {}))
    if (successor) successor->predecessors.remove(block);
}

void unlink_successors_and_phis(nir_block* block) {
  for (nir_block* successor : block->successors)
    if (successor) nir_phi_srcs_remove_pred(successor, block);
  unlink_successors(block);
}

void relink_unless_jumping(nir_block* block, nir_block* first, nir_block* second = nullptr) {
  if (block->jump()) return;
  unlink_successors(block);
  link_blocks(block, first, second);
}

void move_predecessors(nir_block* from, nir_block* to, const nir_block* except = nullptr) {
  for (nir_block* pred : nir_block_set(from->predecessors)) {
    if (pred == except) continue;
    std::replace(pred->successors.begin(), pred->successors.end(), from, to);
    from->predecessors.remove(pred);
    to->predecessors.add(pred);
  }
}

void move_successors(nir_block* from, nir_block* to) {
  const auto successors = from->successors;
  unlink_successors(from);
  for (nir_block* successor : successors)
    if (successor) nir_phi_srcs_rename_pred(successor, from, to);
  unlink_successors(to);
  link_blocks(to, successors[0], successors[1]);
}

// Gives a block without successors those that it falls through to.
void link_by_position(nir_block* block) {
  if (nir_if* branch = nir_block_following_if(block)) {
    link_blocks(block, branch->first_then_block(), branch->first_else_block());
  } else if (nir_cf_node* next = block->next()) {
    link_blocks(block, nir_cf_node_cf_tree_first(next));
  } else if (!block->parent) {
    return;  // the end of a detached list
  } else if (auto* loop = block->parent->as<nir_loop>()) {
    link_blocks(block, block == loop->last_body_block() ? loop->continue_target() : loop->header());
  } else if (auto* impl = block->parent->as<nir_function_impl>()) {
    link_blocks(block, impl->end_block);
  } else {
    link_blocks(block, block->parent->block_after());
  }
  for (nir_block* successor : block->successors)
    if (successor) nir_phi_add_undef_srcs(successor, block);
}

nir_block* create_sibling(nir_block* block) {
  nir_block* sibling = nir_block_create(tree_parent(block));
  sibling->parent = block->parent;
  return sibling;
}

// The halves of a block. `before` has the predecessors and the phis; the two are not linked to each other.
struct split_block {
  nir_block* before;
  nir_block* after;
};

// Moves the instructions ahead of `stop` (null: none but the phis) to a new block in front.
split_block split_off_front(nir_block* block, const nir_instr* stop) {
  nir_block* front = create_sibling(block);
  list_insert_before(*block, *front);
  move_predecessors(block, front);

  bool reached_stop = !stop;
  for (nir_instr& instr : removable(block->instrs)) {
    reached_stop |= &instr == stop;
    if (reached_stop && !instr.is<nir_phi_instr>()) break;
    list_remove(instr);
    instr.block = front;
    front->instrs.push_back(instr);
  }
  return {front, block};
}

split_block split_at_end(nir_block* block) {
  nir_block* back = create_sibling(block);
  list_insert_after(*block, *back);
  if (block->jump())
    link_by_position(back);
  else
    move_successors(block, back);
  return {block, back};
}

split_block split_at_cursor(nir_cursor cursor) {
  nir_block* block = cursor.current_block();
  switch (cursor.option) {
    case nir_cursor::before_block: return split_off_front(block, nullptr);
    case nir_cursor::before_instr: return split_off_front(block, cursor.instr);
    case nir_cursor::after_instr:
      if (nir_instr* next = cursor.instr->next()) return split_off_front(block, next);
      break;
    case nir_cursor::after_block: break;
  }
  return split_at_end(block);
}

// The instruction that code inserted at the cursor goes in front of, past the phis; null at the end of the block.
nir_instr* instr_after(nir_cursor cursor) {
  nir_instr* next = nullptr;
  switch (cursor.option) {
    case nir_cursor::before_block: next = cursor.block->instrs.first(); break;
    case nir_cursor::before_instr: next = cursor.instr; break;
    case nir_cursor::after_instr: next = cursor.instr->next(); break;
    case nir_cursor::after_block: break;
  }
  while (next && next->is<nir_phi_instr>()) next = next->next();
  return next;
}

// Moves `first` and the instructions after it to a new block behind, which takes the successors.
split_block split_off_back(nir_block* block, nir_instr* first) {
  nir_block* back = create_sibling(block);
  list_insert_after(*block, *back);
  move_successors(block, back);
  for (nir_instr* instr = first; instr;) {
    nir_instr* next = instr->next();
    list_remove(*instr);
    instr->block = back;
    back->instrs.push_back(*instr);
    instr = next;
  }
  return {block, back};
}

// Whether fewer instructions lie ahead of `instr` than from it to the end of its block; found in time that follows
// the smaller count.
bool fewer_ahead(const nir_instr& instr) {
  const nir_instr *ahead = instr.prev(), *behind = instr.next();
  while (ahead && behind) ahead = ahead->prev(), behind = behind->next();
  return !ahead;
}

// Whether `a` holds fewer instructions than `b`; found in time that follows the smaller count.
bool is_shorter(const nir_block& a, const nir_block& b) {
  const nir_instr *in_a = a.instrs.first(), *in_b = b.instrs.first();
  while (in_a && in_b) in_a = in_a->next(), in_b = in_b->next();
  return !in_a && in_b;
}

// split_at_cursor, moving whichever part of the block is shorter, so that pasting into the middle of a long block
// costs what the shorter part holds.
split_block split_at_cursor_cheaply(nir_cursor cursor) {
  nir_instr* first = instr_after(cursor);
  if (!first || fewer_ahead(*first)) return split_at_cursor(cursor);
  return split_off_back(cursor.current_block(), first);
}

// Merges two adjacent blocks into the first, and returns the seam.
nir_cursor stitch_blocks(nir_block* before, nir_block* after) {
  list_remove(*after);
  if (before->jump()) {
    assert(after->instrs.empty());
    unlink_successors_and_phis(after);
    return nir_after_block(before);
  }
  nir_instr* last = before->instrs.last();
  move_successors(after, before);
  for (nir_instr& instr : after->instrs) instr.block = before;
  before->instrs.splice_back(after->instrs);
  return last ? nir_after_instr(last) : nir_before_block(before);
}

// stitch_blocks, keeping whichever block is longer and moving the other's instructions into it. `after` has no
// predecessors, as after a split or at the head of a cut-out list.
nir_cursor stitch_blocks_cheaply(nir_block* before, nir_block* after) {
  if (before->jump() || !is_shorter(*before, *after)) return stitch_blocks(before, after);
  nir_instr* last = before->instrs.last();
  list_remove(*before);
  unlink_successors(before);
  move_predecessors(before, after);
  for (nir_instr& instr : before->instrs) instr.block = after;
  after->instrs.splice_front(before->instrs);
  return last ? nir_after_instr(last) : nir_before_block(after);
}

nir_def* undef_at_start(nir_function_impl* impl, const nir_def& like) {
  // A body that is still being cloned has no function yet, so the shader is found as its owner.
  auto* shader = impl->function ? impl->function->shader : static_cast<nir_shader*>(tree_parent(impl));
  nir_undef_instr* undef = nir_undef_instr_create(shader, like.num_components, like.bit_size);
  nir_instr_insert(nir_before_impl(impl), undef);
  return &undef->def;
}

nir_block_range blocks_of(const nir_cf_list* list) { return {nir_first_block(list->list)}; }

// A list of one block that ends in no jump and is the shorter joins the block at the cursor without splitting it, in
// time that follows the list's length alone: inlining a chain of calls pastes each callee into the one block that grows
// with the chain. None when the list has another shape, is the longer (then the cursor's block is split and joined
// around it, moving the shorter parts: a nest of loops laid out in place pastes each level's body, which holds all the
// levels within, around the few instructions of the level), or the cursor lies after a jump.
std::optional<nir_cursor> splice_single_block(nir_cf_list* list, nir_cursor cursor) {
  nir_block* source = nir_first_block(list->list);
  nir_block* block = cursor.current_block();
  nir_instr* next = instr_after(cursor);
  if (!list->list.is_singular() || source->jump() || (!next && block->jump()) || !is_shorter(*source, *block))
    return std::nullopt;

  nir_instr* last = source->instrs.last();
  for (nir_instr& instr : source->instrs) instr.block = block;
  if (next)
    source->instrs.move_before(*next);
  else
    block->instrs.splice_back(source->instrs);
  unlink_successors(source);
  list->list.clear();
  return last ? nir_after_instr(last) : cursor;
}

}  // namespace

void nir_phi_add_undef_srcs(nir_block* block, nir_block* pred) {
  for (nir_phi_instr& phi : block->phis())
    nir_phi_instr_add_src(&phi, pred, undef_at_start(nir_cf_node_get_function_impl(block), phi.def));
}

void nir_phi_srcs_remove_pred(nir_block* block, const nir_block* pred) {
  for (nir_phi_instr& phi : block->phis())
    while (nir_phi_src* source = phi.src_from(pred)) nir_phi_instr_remove_src(source);
}

void nir_phi_srcs_rename_pred(nir_block* block, const nir_block* old_pred, nir_block* new_pred) {
  for (nir_phi_instr& phi : block->phis())
    if (nir_phi_src* source = phi.src_from(old_pred)) source->pred = new_pred;
}

void nir_block_jump_inserted(nir_block* block, nir_function_impl* impl, nir_loop* loop) {
  const nir_jump_instr* jump = block->jump();
  if (jump->type == nir_jump_break || jump->type == nir_jump_continue) {
    if (!loop) loop = block->enclosing_loop();
    assert(nir_cf_node_may_lie_in_loop(block, loop));
  }
  unlink_successors_and_phis(block);
  nir_metadata_preserve(impl, nir_metadata_none);
  switch (jump->type) {
    case nir_jump_return:
    case nir_jump_halt: link_blocks(block, impl->end_block); break;
    case nir_jump_break: link_blocks(block, loop->block_after()); break;
    case nir_jump_continue: link_blocks(block, loop->continue_target()); break;
    case nir_jump_goto: link_blocks(block, jump->target); break;
    case nir_jump_goto_if: link_blocks(block, jump->else_target, jump->target); break;
  }
}

void nir_block_jump_removed(nir_block* block, nir_function_impl* impl) {
  unlink_successors_and_phis(block);
  link_by_position(block);
  if (impl) nir_metadata_preserve(impl, nir_metadata_none);
}

void nir_cf_node_insert(nir_cursor cursor, nir_cf_node* node) {
  const auto [before, after] = split_at_cursor(cursor);
  list_insert_after(*before, *node);
  node->parent = before->parent;

  if (auto* block = node->as<nir_block>()) {
    if (block->jump()) nir_block_jump_inserted(block, nir_cf_node_get_function_impl(block));
    stitch_blocks(block, after);
    stitch_blocks(before, block);
  } else if (auto* branch = node->as<nir_if>()) {
    branch->condition.set_parent(branch);
    branch->condition.ssa->uses.push_back(branch->condition);
    relink_unless_jumping(before, branch->first_then_block(), branch->first_else_block());
    relink_unless_jumping(branch->last_then_block(), after);
    relink_unless_jumping(branch->last_else_block(), after);
  } else {
    relink_unless_jumping(before, node->to<nir_loop>().header());
  }
}

nir_cursor nir_cf_list_extract(nir_cf_list* out, nir_cursor begin, nir_cursor end, nir_function_impl* impl) {
  *out = {};
  if (nir_cursors_equal(begin, end)) return begin;

  auto [before, first] = split_at_cursor(begin);
  // Splitting at the end of a block leaves that block in front of the stretch.
  if (end.option == nir_cursor::after_block && end.block == before) end.block = first;
  const auto [last, after] = split_at_cursor(end);
  if (first == after) first = last;

  assert(nir_cf_node_may_lie_in(first, impl));
  out->impl = impl;
  nir_metadata_preserve(out->impl, nir_metadata_none);
  while (before->next() != after) {
    nir_cf_node* node = before->next();
    list_remove(*node);
    node->parent = nullptr;
    out->list.push_back(*node);
  }
  return stitch_blocks(before, after);
}

nir_cursor nir_cf_list_extract_all(nir_cf_list* out, const nir_cf_node_list& list, nir_function_impl* impl) {
  return nir_cf_list_extract(out, nir_before_cf_list(list), nir_after_cf_list(list), impl);
}

nir_cursor nir_cf_list_reinsert(nir_cf_list* list, nir_cursor cursor, nir_function_impl* impl) {
  if (list->list.empty()) return cursor;

  assert(nir_cf_node_may_lie_in(cursor.current_block(), impl));
  if (impl != list->impl) {
    for (nir_block& block : blocks_of(list)) {
      if (!block.ends_in(nir_jump_halt)) continue;
      unlink_successors(&block);
      link_blocks(&block, impl->end_block);
    }
  }

  if (const std::optional end = splice_single_block(list, cursor)) return *end;

  const auto [before, after] = split_at_cursor_cheaply(cursor);
  for (nir_cf_node& node : list->list) node.parent = before->parent;
  list->list.move_before(*after);
  stitch_blocks_cheaply(before, before->block_after());
  return stitch_blocks_cheaply(after->block_before(), after);
}

void nir_cf_list_delete(nir_cf_list* list) {
  if (list->list.empty()) return;

  // Uses inside the list go first, so that only values that are used outside it need an undef.
  for (nir_block& block : blocks_of(list)) {
    unlink_successors_and_phis(&block);
    for (nir_instr& instr : block.instrs) nir_foreach_src(&instr, [](nir_src& src) { list_remove(src); });
    if (nir_if* branch = nir_block_following_if(&block)) list_remove(branch->condition);
  }
  for (nir_block& block : blocks_of(list)) {
    while (nir_instr* instr = block.instrs.pop_front())
      nir_foreach_def(instr, [&](nir_def& def) {
        if (!def.is_unused()) nir_def_rewrite_uses(&def, undef_at_start(list->impl, def));
      });
  }
  list->list.clear();
}

void nir_cf_node_remove(nir_cf_node* node, nir_function_impl* impl) {
  nir_cf_list list;
  nir_cf_list_extract(&list, nir_before_cf_node(node), nir_after_cf_node(node), impl);
  nir_cf_list_delete(&list);
}

void nir_loop_add_continue_block(nir_loop* loop) {
  assert(!loop->has_continue_construct());
  nir_block* header = loop->header();
  nir_block* block = create_sibling(header);
  loop->continue_list.push_back(*block);
  move_predecessors(header, block, loop->block_before());
  link_blocks(block, header);
}

void nir_loop_remove_continue_block(nir_loop* loop) {
  nir_block* block = loop->continue_target();
  assert(loop->continue_list.is_singular());
  unlink_successors(block);
  move_predecessors(block, loop->header());
  list_remove(*block);
}

}  // namespace brelind
