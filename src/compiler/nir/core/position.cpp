/*
 * Finds its way through the tree of control flow: the neighbours of a block in source order, the
 * loop or body around a node, and the cursors that stand for a place in a block. Stepping forward
 * and stepping back mirror each other, and the block ranges are built on them. The steps lean on
 * the shape of the tree, where a list begins and ends with a block and an if or loop has a block
 * on either side.
 */
#include "compiler/nir/core/shader.h"

namespace brelind {
namespace {

// An if has two lists and a loop may have; the other nodes with a list have one.
struct child_lists {
  const nir_cf_node_list& first;
  const nir_cf_node_list& last;
};

// A block has no lists, so callers must deal with blocks first. A loop without a continue
// construct gives its body twice, which makes it a node with one list.
child_lists lists_of(const nir_cf_node* node) {
  if (auto* branch = node->as<nir_if>()) return {branch->then_list, branch->else_list};
  if (auto* loop = node->as<nir_loop>())
    return {loop->body, loop->has_continue_construct() ? loop->continue_list : loop->body};
  const nir_cf_node_list& body = node->to<nir_function_impl>().body;
  return {body, body};
}

// False for a block directly in the body of a function and for one without a parent, where a walk
// ends.
bool is_nested(const nir_block* block) { return block->parent && block->parent->kind != nir_cf_node_function; }

}  // namespace

nir_block* nir_cf_node_cf_tree_first(const nir_cf_node* node) {
  auto* block = node->as<nir_block>();
  return block ? block : nir_first_block(lists_of(node).first);
}

nir_block* nir_cf_node_cf_tree_last(const nir_cf_node* node) {
  auto* block = node->as<nir_block>();
  return block ? block : nir_last_block(lists_of(node).last);
}

nir_block* nir_block_cf_tree_next(const nir_block* block) {
  if (!block) return nullptr;
  if (nir_cf_node* next = block->next()) return nir_cf_node_cf_tree_first(next);
  if (!is_nested(block)) return nullptr;
  const nir_cf_node_list& last = lists_of(block->parent).last;
  // The last block of the then list leads to the first of the else list, and the last of the else
  // list to the block after the if. The end of a loop leads out, not back to its start.
  return block == last.last() ? block->parent->block_after() : nir_first_block(last);
}

nir_block* nir_block_cf_tree_prev(const nir_block* block) {
  if (!block) return nullptr;
  if (nir_cf_node* prev = block->prev()) return nir_cf_node_cf_tree_last(prev);
  if (!is_nested(block)) return nullptr;
  const nir_cf_node_list& first = lists_of(block->parent).first;
  return block == first.first() ? block->parent->block_before() : nir_last_block(first);
}

nir_block* nir_cf_node_cf_tree_next(const nir_cf_node* node) {
  return nir_block_cf_tree_next(nir_cf_node_cf_tree_last(node));
}

nir_block* nir_cf_node_cf_tree_prev(const nir_cf_node* node) {
  return nir_block_cf_tree_prev(nir_cf_node_cf_tree_first(node));
}

nir_block_range nir_cf_node::blocks() const {
  // The end is the block after the node's last one and isn't part of the range; for a whole body
  // it is null.
  return {nir_cf_node_cf_tree_first(this), nir_cf_node_cf_tree_next(this)};
}

nir_reverse_block_range nir_cf_node::blocks_reversed() const {
  return {nir_cf_node_cf_tree_last(this), nir_cf_node_cf_tree_prev(this)};
}

nir_loop* nir_cf_node::enclosing_loop() const {
  for (nir_cf_node* node = parent; node; node = node->parent)
    if (auto* loop = node->as<nir_loop>()) return loop;
  return nullptr;
}

namespace {

// Deeper than this, the checks of what a caller names take the answer on trust.
constexpr unsigned levels_checked = 32;

}  // namespace

bool nir_cf_node_may_lie_in(const nir_cf_node* node, const nir_function_impl* impl) {
  for (unsigned level = 0; node && level < levels_checked; ++level, node = node->parent)
    if (node->kind == nir_cf_node_function) return node == impl;
  // Still having a node means that the limit was reached, and the answer is yes. Running out of
  // parents means a detached tree, which matches a null impl alone.
  return node || !impl;
}

bool nir_cf_node_may_lie_in_loop(const nir_cf_node* node, const nir_loop* loop) {
  node = node ? node->parent : nullptr;
  for (unsigned level = 0; node && level < levels_checked; ++level, node = node->parent) {
    if (node->kind == nir_cf_node_loop) return node == loop;
    if (node->kind == nir_cf_node_function) return !loop;
  }
  return node || !loop;
}

// Reads the loop off the jump's edge and not off the parents, so the edge must already be linked.
nir_loop* nir_jump_loop(const nir_jump_instr& jump) {
  const nir_block* target = jump.block->successors[0];
  // A break goes to the block after its loop; a continue to the first block of the body or the continue list.
  nir_loop& loop = jump.type == nir_jump_break ? target->prev()->to<nir_loop>() : target->parent->to<nir_loop>();
  assert((jump.type == nir_jump_break || jump.type == nir_jump_continue) &&
         nir_cf_node_may_lie_in_loop(jump.block, &loop));
  return &loop;
}

nir_function_impl* nir_cf_node_get_function_impl(const nir_cf_node* node) {
  while (node && node->kind != nir_cf_node_function) node = node->parent;
  return node ? &node->to<nir_function_impl>() : nullptr;
}

nir_if* nir_block_following_if(const nir_block* block) {
  return list_is_linked(*block) && block->next() ? block->next()->as<nir_if>() : nullptr;
}

nir_loop* nir_block_following_loop(const nir_block* block) {
  return list_is_linked(*block) && block->next() ? block->next()->as<nir_loop>() : nullptr;
}

// A phi reads its source at the end of the predecessor, and an if reads its condition at the end
// of the block before it.
nir_block* nir_src_use_block(const nir_src* src) {
  if (src->is_if()) return src->parent_if()->block_before();
  return src->user<nir_phi_instr>() ? nir_phi_src::of(*src).pred : src->parent_instr()->block;
}

// Sorted so that the order doesn't hang on the container's own; block indices must be up to date.
std::vector<nir_block*> nir_block_get_predecessors_sorted(const nir_block* block) {
  std::vector<nir_block*> sorted(block->predecessors.begin(), block->predecessors.end());
  std::sort(sorted.begin(), sorted.end(), [](const nir_block* a, const nir_block* b) { return a->index < b->index; });
  return sorted;
}

nir_cursor nir_before_cf_node(nir_cf_node* node) {
  auto* block = node->as<nir_block>();
  return block ? nir_before_block(block) : nir_after_block(node->block_before());
}

nir_cursor nir_after_cf_node(nir_cf_node* node) {
  auto* block = node->as<nir_block>();
  return block ? nir_after_block(block) : nir_before_block(node->block_after());
}

nir_cursor nir_after_phis(nir_block* block) {
  nir_cursor cursor = nir_before_block(block);
  for (nir_phi_instr& phi : block->phis()) cursor = nir_after_instr(&phi);
  return cursor;
}

nir_cursor nir_after_block_before_jump(nir_block* block) {
  // A jump has to stay last in its block.
  return block->jump() ? nir_before_instr(block->jump()) : nir_after_block(block);
}

nir_cursor nir_after_def(const nir_def* def) {
  // Phis stay together at the head of a block, so code that uses one goes after the last of them.
  return def->as<nir_phi_instr>() ? nir_after_phis(def->block()) : nir_after_instr(def->parent_instr);
}

nir_cursor nir_before_src(const nir_src* src) {
  if (src->is_if() || src->user<nir_phi_instr>()) return nir_after_block_before_jump(nir_src_use_block(src));
  return nir_before_instr(src->parent_instr());
}

// Gives one form to each place: in a block of a and b, before b and after a both become after a,
// and after b becomes the end of the block. An empty block has just the end.
nir_cursor nir_cursor_normalize(nir_cursor cursor) {
  switch (cursor.option) {
    case nir_cursor::before_instr:
      return cursor.instr->prev() ? nir_after_instr(cursor.instr->prev()) : nir_before_block(cursor.instr->block);
    case nir_cursor::after_instr: return cursor.instr->next() ? cursor : nir_after_block(cursor.instr->block);
    case nir_cursor::before_block: return cursor.block->instrs.empty() ? nir_after_block(cursor.block) : cursor;
    default: return cursor;
  }
}

bool nir_cursors_equal(nir_cursor a, nir_cursor b) {
  a = nir_cursor_normalize(a);
  b = nir_cursor_normalize(b);
  return a.option == b.option && a.block == b.block && a.instr == b.instr;
}

}  // namespace brelind
