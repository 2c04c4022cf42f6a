// The structured analysis of a function: block order, the construct tree, and the type of every edge. Every walk
// here iterates with explicit stacks or bounded parent walks, since a module's author chooses how deep its blocks
// nest.
#include "compiler/spirv/control_flow/structured_cfg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "compiler/spirv/types/types.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Lays out each function's reachable blocks in reverse post-order, so that a range of positions
// can stand for a construct. Merge instructions then yield constructs covering start up to but not
// including end, a replay of the order against a stack nests them, and comparing positions with
// the innermost constructs gives each edge its type. The steps communicate through the blocks'
// pos, parent and successors, and each relies on what the previous one left there, so their
// sequence in run() is fixed. Code after a vtn_fail_if relies on its condition being false.
vtn_block* block_of(spirv_translation_state& b, uint32_t id) { return vtn_block_of_id(b, id); }

vtn_words branch_of(spirv_translation_state& b, const vtn_block* block) { return vtn_instruction_at(b, block->branch); }

// Word 1 of both merge instructions is the merge block. OpLoopMerge also has the continue target,
// in word 2. The block must have a merge instruction.
vtn_block* merge_target(spirv_translation_state& b, const vtn_block* block) {
  return block_of(b, vtn_instruction_at(b, block->merge)[1]);
}

// The first word of a SPIR-V instruction holds the opcode in its low 16 bits and the word count in
// the high 16.
spv_op merge_op(const vtn_block* block) { return spv_op(block->merge[0] & 0xffff); }

// The entries start out zeroed, and one whose block stays null stands for leaving the function:
// classify_branches hands it to classify_exit.
std::span<vtn_block_successor> new_successors(spirv_translation_state& b, vtn_block* block, size_t count) {
  block->successors = vtn_zalloc_array<vtn_block_successor>(b, count);
  return block->successors;
}

// Made afresh for each function. Once order_blocks is done, `ordered` is indexed by position, so
// ordered[c->start_pos] is the block that opens construct c.
struct function_analysis {
  spirv_translation_state& b;
  vtn_function* func;
  std::vector<vtn_block*> ordered;
  std::vector<vtn_construct*> all;  // every construct made, for bounding parent walks

  // Walks up from `c` (itself included) to the first construct of the type; null when there is none.
  vtn_construct* find_up(vtn_construct* c, vtn_construct_type type) {
    for (size_t steps = 0; c; c = c->parent) {
      if (c->type == type) return c;
      // A chain without a cycle visits each construct at most once, so taking more steps than
      // there are constructs proves a repeat.
      vtn_fail_if(b, ++steps > all.size(), "The constructs' parents form a cycle");
    }
    return nullptr;
  }

  // The end is exclusive. Fields not set here stay zero until a later step fills them, and the
  // entry in `all` keeps the step limit of find_up large enough.
  vtn_construct* new_construct(vtn_construct_type type, uint32_t start, uint32_t end, vtn_construct* parent) {
    vtn_construct* c = vtn_zalloc<vtn_construct>(b);
    c->type = type;
    c->start_pos = start;
    c->end_pos = end;
    c->parent = parent;
    all.push_back(c);
    return c;
  }

  // The case that the default case's blocks fall into, if any.
  vtn_switch_case* default_fallthrough(vtn_block* start, const vtn_block* switch_merge) {
    std::vector<vtn_block*> pending = {start};
    std::vector<const vtn_block*> seen;
    while (!pending.empty()) {
      vtn_block* block = pending.back();
      pending.pop_back();
      // Blocks already visited by order_blocks end the path. The enclosing merge and continue
      // targets are among them, as they are walked before the terminator, so the search does not
      // leave the switch through them.
      while (block && !block->visited && block != switch_merge) {
        // Paths that rejoin or loop back are followed only once, which also makes the search end.
        if (std::find(seen.begin(), seen.end(), block) != seen.end()) break;
        seen.push_back(block);
        // The start block is itself a case, the default one, so only another block's case counts
        // as a fallthrough.
        if (block->switch_case && block != start) return block->switch_case;
        if (block->merge) {
          // A nested construct is stepped over by going straight to its merge block; its inside is
          // not searched.
          block = merge_target(b, block);
          continue;
        }
        vtn_fail_if(b, !block->branch, "branch");
        const vtn_words branch = branch_of(b, block);
        if (branch.opcode() == spv_op::OpBranch) {
          block = block_of(b, branch[1]);
        } else if (branch.opcode() == spv_op::OpBranchConditional) {
          // The true side is searched first, to its end, then the false side.
          pending.push_back(block_of(b, branch[3]));
          block = block_of(b, branch[2]);
        } else {
          // Other terminators, such as a return, end this path, and the search resumes with a
          // pending false side.
          block = nullptr;
        }
      }
    }
    return nullptr;
  }

  // The blocks that a block's terminator leads to, in the order in which they are visited; fills its successors.
  std::vector<vtn_block*> terminator_children(vtn_block* block) {
    vtn_fail_if(b, !block->branch, "branch");
    const vtn_words branch = branch_of(b, block);
    switch (branch.opcode()) {
      case spv_op::OpBranch: {
        vtn_block* target = block_of(b, branch[1]);
        new_successors(b, block, 1)[0].block = target;
        return {target};
      }
      case spv_op::OpBranchConditional: {
        vtn_block* on_true = block_of(b, branch[2]);
        vtn_block* on_false = block_of(b, branch[3]);
        std::span<vtn_block_successor> successors = new_successors(b, block, 2);
        successors[0].block = on_true;
        successors[1].block = on_false;
        // The child visited last comes first in the final order, so normally the true side is
        // placed before the false side. If the true target is a switch case, it is visited first
        // instead, which puts the rest of the current case ahead of the case it jumps to.
        if (on_true->switch_case) return {on_true, on_false};
        return {on_false, on_true};
      }
      case spv_op::OpSwitch: {
        std::span<vtn_switch_case*> cases = vtn_collect_switch_cases(b, branch);
        vtn_fail_if(b, cases.empty() || !cases[0]->is_default, "default_case && default_case->is_default");
        std::vector<vtn_switch_case*> list(cases.begin(), cases.end());
        const vtn_block* merge = block->merge ? merge_target(b, block) : nullptr;
        // The default case has to sit directly before the case it falls into. Take the list
        // default, 1, 2, 3 with default falling into 2: left alone, the blocks of 1 would land
        // between them. Moved, the list is 1, 2, default, 3 and the visits go 3, default (which
        // reaches 2), 1, giving the order 1, default, 2, 3.
        if (vtn_switch_case* into = default_fallthrough(list[0]->block, merge)) {
          vtn_switch_case* first = list[0];
          list.erase(list.begin());
          list.insert(std::find(list.begin(), list.end(), into) + 1, first);
        }
        std::span<vtn_block_successor> successors = new_successors(b, block, list.size());
        std::vector<vtn_block*> children;
        for (size_t i = 0; i < list.size(); ++i) {
          // The targets are taken from the back of the list because the final reversal turns them
          // round again. The successors get this same order for now; build_switch sorts them by
          // position later.
          vtn_block* target = list[list.size() - 1 - i]->block;
          successors[i].block = target;
          children.push_back(target);
        }
        return children;
      }
      // A terminator without targets still gets one successor, with a null block, and
      // classify_exit insists on exactly one.
      default: new_successors(b, block, 1); return {};
    }
  }

  // A depth-first walk that appends each block after everything it leads to, merge and continue targets first.
  void order_blocks() {
    struct frame {
      vtn_block* block;
      std::vector<vtn_block*> children;
      size_t next = 0;
      bool expanded = false;
    };
    std::vector<frame> stack;
    auto visit = [&](vtn_block* block) {
      if (block->visited) return;
      // Marking on entry rather than on completion makes a back edge to a block still on the stack
      // do nothing.
      block->visited = true;
      frame f{block, {}};
      if (block->merge) {
        // What is visited first ends up last. For a loop with header H, body B, continue target C
        // and merge M, the blocks finish as M, C, B, H, and the reversal gives H, B, C, M at
        // positions 0 to 3. The ranges of the constructs depend on this. A merge block also gets a
        // position when no branch reaches it.
        f.children.push_back(merge_target(b, block));
        if (merge_op(block) == spv_op::OpLoopMerge)
          f.children.push_back(block_of(b, vtn_instruction_at(b, block->merge)[2]));
      }
      stack.push_back(std::move(f));
    };
    visit(func->start_block);
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next < top.children.size()) {
        // Pushing a frame can move the stack's storage, so `top` must not be used after this call;
        // the loop fetches it again.
        visit(top.children[top.next++]);
        continue;
      }
      // The terminator is read only after the merge and continue targets are finished, since
      // default_fallthrough stops at visited blocks.
      if (!top.expanded) {
        top.expanded = true;
        std::vector<vtn_block*> more = terminator_children(top.block);
        top.children.insert(top.children.end(), more.begin(), more.end());
        continue;
      }
      ordered.push_back(top.block);
      stack.pop_back();
    }
    std::reverse(ordered.begin(), ordered.end());
    func->ordered_blocks = vtn_zalloc_array<vtn_block*>(b, ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i) {
      func->ordered_blocks[i] = ordered[i];
      ordered[i]->pos = uint32_t(i);
    }
  }

  // `m` is the position of the merge block. The parents set here are provisional: nest_constructs
  // replaces those of the headers' constructs, but needs the links from block to construct to find
  // them.
  void build_loop(vtn_block* block, uint32_t m) {
    vtn_construct* loop = new_construct(vtn_construct_type_loop, block->pos, m, block->parent);
    block->parent = loop;
    vtn_block* continue_target = block_of(b, vtn_instruction_at(b, block->merge)[2]);
    loop->continue_pos = continue_target->pos;
    // A loop whose continue target is its own header consists of one block and gets no continue
    // construct.
    if (loop->continue_pos != loop->start_pos)
      continue_target->parent = new_construct(vtn_construct_type_continue, loop->continue_pos, m, loop);
    if (branch_of(b, block).opcode() != spv_op::OpBranchConditional) return;
    vtn_fail_if(b, block->successors.size() != 2, "block->successors_count == 2");
    const vtn_block* on_true = block->successors[0].block;
    const vtn_block* on_false = block->successors[1].block;
    // Strictly between header and continue target, so a branch that continues, breaks or returns
    // to the header does not count.
    auto inside = [&](const vtn_block* target) {
      return target && target->pos > loop->start_pos && target->pos < loop->continue_pos;
    };
    if (!inside(on_true) || !inside(on_false)) return;
    vtn_log_warning(b,
                    "An OpSelectionMerge instruction is required to precede an OpBranchConditional instruction that "
                    "has different True Label and False Label operands where neither are declared merge blocks or "
                    "Continue Targets.");
    // When both sides stay in the body, the header acts as an if as well as a loop. With the
    // header at 0, targets 1 and 2, continue target 4 and merge 5, the loop is 0 to 5 and this
    // selection 0 to 4. The header's parent becomes the selection, whose parent is the loop, and
    // nest_constructs expects that shape.
    vtn_construct* selection = new_construct(vtn_construct_type_selection, loop->start_pos, loop->continue_pos, loop);
    selection->then_pos = on_true->pos;
    selection->else_pos = on_false->pos;
    block->parent = selection;
  }

  void build_switch(vtn_block* block, uint32_t m) {
    vtn_fail_if(b, merge_op(block) != spv_op::OpSelectionMerge, "merge_op == SpvOpSelectionMerge");
    vtn_construct* swtch = new_construct(vtn_construct_type_switch, block->pos, m, block->parent);
    block->parent = swtch;
    for (vtn_switch_case* cse : vtn_collect_switch_cases(b, branch_of(b, block))) {
      vtn_block* case_block = cse->block;
      if (case_block->pos < m) {
        // Each case first reaches to the end of the switch and is cut short below. A case that
        // targets the merge block directly has no blocks of its own and gets no construct.
        vtn_construct* c = new_construct(vtn_construct_type_case, case_block->pos, m, swtch);
        vtn_fail_if(b, case_block->parent && case_block->parent != swtch,
                    "case_block->parent == NULL || case_block->parent == swtch");
        case_block->parent = c;
      } else {
        vtn_fail_if(b, case_block->pos != m, "cse->block->pos == end_pos");
      }
    }
    // With the targets sorted, each case ends where the next begins. Cases at 1, 3 and 5 with the
    // merge at 8 become 1 to 3, 3 to 5 and 5 to 8; the last keeps its end because no target before
    // the merge follows it.
    std::sort(block->successors.begin(), block->successors.end(),
              [](const vtn_block_successor& x, const vtn_block_successor& y) { return x.block->pos < y.block->pos; });
    for (size_t i = 0; i + 1 < block->successors.size(); ++i) {
      const vtn_block* next = block->successors[i + 1].block;
      if (next->pos >= m) continue;
      vtn_construct* prev_cse = find_up(block->successors[i].block->parent, vtn_construct_type_case);
      vtn_fail_if(b, !prev_cse, "prev_cse");
      prev_cse->end_pos = next->pos;
    }
  }

  void build_selection(vtn_block* block, uint32_t m) {
    vtn_fail_if(b, merge_op(block) != spv_op::OpSelectionMerge, "merge_op == SpvOpSelectionMerge");
    vtn_fail_if(b, branch_of(b, block).opcode() != spv_op::OpBranchConditional, "branch_op == SpvOpBranchConditional");
    vtn_construct* selection = new_construct(vtn_construct_type_selection, block->pos, m, block->parent);
    block->parent = selection;
    vtn_fail_if(b, block->successors.size() != 2, "block->successors_count == 2");
    // The first successor is the true side and the second the false side, as terminator_children
    // stored them.
    selection->then_pos = block->successors[0].block ? block->successors[0].block->pos : 0;
    selection->else_pos = block->successors[1].block ? block->successors[1].block->pos : 0;
  }

  void build_constructs() {
    // Going by position handles an outer header before the ones inside it, so a block that starts
    // a case or continue construct and is also a header finds that construct as its parent and
    // nests its own below it.
    for (vtn_block* block : ordered) {
      if (!block->merge) continue;
      const uint32_t m = merge_target(b, block)->pos;
      if (merge_op(block) == spv_op::OpLoopMerge)
        build_loop(block, m);
      else if (branch_of(b, block).opcode() == spv_op::OpSwitch)
        build_switch(block, m);
      else
        build_selection(block, m);
    }
  }

  bool is_successor(const vtn_block* header, const vtn_block* block) {
    for (const vtn_block_successor& s : header->successors)
      if (s.block == block) return true;
    return false;
  }

  // Replays the block order with a stack of the constructs open at each block, whose top becomes
  // the block's parent. `list` records the constructs as they open, so parents come before their
  // children.
  void nest_constructs(vtn_construct* function) {
    std::vector<vtn_construct*> stack = {function};
    std::vector<vtn_construct*> list = {function};
    auto push = [&](vtn_construct* c) {
      list.push_back(c);
      stack.push_back(c);
    };
    // Several constructs may end at the same block, so all of them are popped before anything
    // opens. The function's end is the number of blocks, which no position equals, so it stays at
    // the bottom.
    for (vtn_block* block : ordered) {
      while (stack.back()->end_pos == block->pos) stack.pop_back();
      vtn_construct* top = stack.back();
      if (top->type == vtn_construct_type_loop && !vtn_is_single_block_loop(top) && block->pos == top->continue_pos) {
        // The continue target may be the header of a construct of its own, in which case its
        // parent is that inner construct and the continue construct lies further up.
        vtn_construct* c = find_up(block->parent, vtn_construct_type_continue);
        vtn_fail_if(b, !c, "c");
        vtn_fail_if(b, c->parent != top, "c->parent == top_construct(&stack)");
        push(c);
      }
      top = stack.back();
      // The previous case ended exactly at this block, so the switch is on top again and the next
      // case opens beside it, not inside it.
      if (top->type == vtn_construct_type_switch && is_successor(ordered[top->start_pos], block)) {
        vtn_construct* c = find_up(block->parent, vtn_construct_type_case);
        vtn_fail_if(b, !c, "c");
        vtn_fail_if(b, c->parent != top, "c->parent == top_construct(&stack)");
        push(c);
      }
      // A continue or case construct may just have been pushed, and the block's own construct must
      // go inside it.
      top = stack.back();
      if (block->merge && merge_op(block) == spv_op::OpLoopMerge) {
        vtn_construct* c = block->parent;
        vtn_fail_if(b, !c, "c");
        vtn_construct* selection = c->type == vtn_construct_type_selection ? c : nullptr;
        vtn_construct* loop = selection ? selection->parent : c;
        vtn_fail_if(b, !loop || loop->type != vtn_construct_type_loop, "loop->type == vtn_construct_type_loop");
        loop->parent = top;
        push(loop);
        // The selection ends at the continue position, so it is popped just before the continue
        // target is checked and leaves the loop on top there.
        if (selection) push(selection);
      } else if (block->merge) {
        vtn_construct* c = block->parent;
        vtn_fail_if(b, !c || (c->type != vtn_construct_type_selection && c->type != vtn_construct_type_switch),
                    "c->type == vtn_construct_type_selection || c->type == vtn_construct_type_switch");
        c->parent = top;
        push(c);
      }
      // From here on the parent is the innermost open construct, which for a header is its own.
      // The provisional link is gone.
      block->parent = stack.back();
    }
    // A construct whose end was not met while it was on top is still on the stack, which means the
    // constructs overlap instead of nesting.
    vtn_fail_if(b, stack.size() != 1, "count_construct_stack(&stack) == 1");
    vtn_fail_if(b, stack.back()->type != vtn_construct_type_function,
                "top_construct(&stack)->type == vtn_construct_type_function");
    func->constructs = vtn_zalloc_array<vtn_construct*>(b, list.size());
    std::copy(list.begin(), list.end(), func->constructs.begin());
  }

  void check_constructs() {
    for (uint32_t i = 0; i < func->constructs.size(); ++i) {
      vtn_construct* c = func->constructs[i];
      c->index = i;
      if (c->type == vtn_construct_type_function) {
        vtn_fail_if(b, c->parent != nullptr, "c->parent == NULL");
        // The function keeps null for its innermost loop, switch and case, and its children
        // inherit these.
        continue;
      }
      vtn_fail_if(b, !c->parent, "c->parent");
      if (c->type == vtn_construct_type_continue)
        vtn_fail_if(b, c->parent->type != vtn_construct_type_loop, "c->parent->type == vtn_construct_type_loop");
      if (c->type == vtn_construct_type_case)
        vtn_fail_if(b, c->parent->type != vtn_construct_type_switch, "c->parent->type == vtn_construct_type_switch");
      // Parents come earlier in the list, so theirs are already set.
      c->innermost_loop = c->type == vtn_construct_type_loop ? c : c->parent->innermost_loop;
      c->innermost_switch = c->type == vtn_construct_type_switch ? c : c->parent->innermost_switch;
      c->innermost_case = c->type == vtn_construct_type_case ? c : c->parent->innermost_case;
      // The inherited values are compared with a real walk up the parents.
      vtn_fail_if(b, find_up(c, vtn_construct_type_loop) != c->innermost_loop,
                  "vtn_find_innermost(vtn_construct_type_loop, c) == c->innermost_loop");
      vtn_fail_if(b, find_up(c, vtn_construct_type_switch) != c->innermost_switch,
                  "vtn_find_innermost(vtn_construct_type_switch, c) == c->innermost_switch");
      vtn_fail_if(b, find_up(c, vtn_construct_type_case) != c->innermost_case,
                  "vtn_find_innermost(vtn_construct_type_case, c) == c->innermost_case");
    }
    // By default a construct merges where it ends. find_early_merges then moves this forward for
    // some selections, so it has to run afterwards.
    for (vtn_construct* c : func->constructs) c->merge_pos = c->end_pos;
  }

  void find_early_merges() {
    for (vtn_block* block : ordered) {
      vtn_construct* s = block->parent;
      if (!block->merge || block->successors.size() != 2 || s->type != vtn_construct_type_selection) continue;
      // Looks through the side that comes first for a branch to a block past the start of the
      // second side but before the end. With sides at 1 and 3 and the end at 6, a branch from 2 to
      // 5 means the sides already join at 5, so merge_pos becomes 5. An if without an else has its
      // end as `hi`, leaving no such block.
      const uint32_t lo = std::min(s->then_pos, s->else_pos), hi = std::max(s->then_pos, s->else_pos);
      for (uint32_t pos = lo; pos < hi; ++pos) {
        unsigned found = 0;
        uint32_t q = 0;
        for (const vtn_block_successor& succ : ordered[pos]->successors)
          if (succ.block && succ.block->pos >= hi && succ.block->pos < s->end_pos) {
            ++found;
            q = succ.block->pos;
          }
        vtn_fail_if(b, found > 1, "A single selection construct cannot have multiple early merges");
        if (found == 1) {
          s->merge_pos = q;
          break;
        }
      }
    }
  }

  // Sets the flag on `from` and each ancestor below `stop`.
  template <typename Flag>
  void mark_up_to(vtn_construct* from, const vtn_construct* stop, Flag flag) {
    for (vtn_construct* c = from; c && c != stop; c = c->parent) c->*flag = true;
  }

  void log_construct(const char* role, const vtn_construct* c) {
    vtn_log_info(b, spirv_message_level::error, 0, "    %s construct '%s': %u -> %u  (merge=%u then=%u else=%u)", role,
                 vtn_construct_type_name(c->type), c->start_pos, c->end_pos, c->merge_pos, c->then_pos, c->else_pos);
  }

  // The tests go from loop to switch to selection, and the first match wins, so a jump that leaves
  // a loop from inside an if counts as a loop break and not an if break. Besides returning the
  // type, this sets the needs_ flags on the constructs the jump crosses.
  vtn_branch_type classify(vtn_block* block, vtn_block* target_block) {
    const uint32_t p = block->pos, t = target_block->pos;
    vtn_construct* inner = block->parent;
    vtn_fail_if(b, !inner, "inner");
    if (vtn_construct* loop = inner->innermost_loop) {
      // In a single-block loop the continue position equals the start, and the jump to it must be
      // found as a back edge below.
      if (!vtn_is_single_block_loop(loop) && t == loop->continue_pos) {
        mark_up_to(inner, loop, &vtn_construct::needs_continue_propagation);
        return vtn_branch_type_loop_continue;
      }
      if (t == loop->end_pos) {
        mark_up_to(inner, loop, &vtn_construct::needs_break_propagation);
        return vtn_branch_type_loop_break;
      }
      if (t == loop->start_pos) {
        vtn_fail_if(b, inner->type != vtn_construct_type_continue && !vtn_is_single_block_loop(loop),
                    "inner->type == vtn_construct_type_continue || vtn_is_single_block_loop(innermost_loop)");
        return vtn_branch_type_loop_back_edge;
      }
    }
    if (vtn_construct* swtch = inner->innermost_switch) {
      if (t == swtch->end_pos) {
        vtn_construct* cse = inner->innermost_case;
        // A break from the last block of a case leaves it anyway. An earlier one skips the blocks
        // in between: in a case from 3 to 6, block 5 needs nothing, but block 3 sets needs_nloop
        // on the case and break propagation on the constructs inside it that hold the block.
        if (cse && cse->end_pos != p + 1) {
          cse->needs_nloop = true;
          mark_up_to(inner, cse, &vtn_construct::needs_break_propagation);
        }
        return vtn_branch_type_switch_break;
      }
      // The header's own edges to its cases are not fallthroughs; they go on to the forward result
      // at the end.
      if (inner != swtch) {
        vtn_construct* innermost_cse = inner->innermost_case;
        vtn_fail_if(b, !innermost_cse, "innermost_cse");
        vtn_fail_if(b, innermost_cse->parent != swtch, "innermost_cse->parent == innermost_switch");
        if (target_block->switch_case) {
          vtn_construct* target_cse = find_up(target_block->parent, vtn_construct_type_case);
          vtn_fail_if(b, !target_cse || target_cse->parent != swtch, "target_cse->parent == innermost_switch");
          // The flag goes on the case that is entered, not on the one that falls into it.
          target_cse->needs_fallthrough = true;
          return vtn_branch_type_switch_fallthrough;
        }
      }
    }
    if (inner->type == vtn_construct_type_selection) {
      // The header's edges select a side, and even one straight to the end, as in an if without an
      // else, is forward and no break.
      if (block->merge) return vtn_branch_type_forward;
      if (t == inner->end_pos) {
        // Once an early exit needs the loop, a later if_break does not take it away.
        const bool needs =
            t != p + 1 && !(std::max(inner->then_pos, inner->else_pos) == p + 1 && inner->merge_pos == t);
        // No loop is needed if the jump skips nothing that would otherwise run. With sides at 1
        // and 3 and the end at 5, block 4 goes to the next block, and block 2 closes the first
        // side; block 1 jumping to 5 would skip block 2 and needs one. If the sides join before
        // the end, block 2 needs one too, since it skips the joined part.
        inner->needs_nloop = inner->needs_nloop || needs;
        return vtn_branch_type_if_break;
      }
    }
    // Reaching or passing the end of the innermost construct without matching an exit above is not
    // structured control flow, and the translation stops.
    if (t >= inner->end_pos) {
      vtn_log_info(b, spirv_message_level::error, 0,
                   "SPIR-V parsing FAILED:\n    Unrecognized branch from block pos %u (id=%u) to block pos %u (id=%u)",
                   p, block->label[1], t, target_block->label[1]);
      log_construct("Inner", inner);
      if (inner->parent) log_construct("Outer", inner->parent);
      vtn_abort_translation(b, "Unable to identify branch type");
    }
    return vtn_branch_type_forward;
  }

  vtn_branch_type classify_exit(vtn_block* block) {
    vtn_fail_if(b, block->successors.size() != 1, "block->successors_count == 1");
    switch (branch_of(b, block).opcode()) {
      case spv_op::OpIgnoreIntersectionKHR: return vtn_branch_type_ignore_intersection;
      case spv_op::OpTerminateRayKHR: return vtn_branch_type_terminate_ray;
      case spv_op::OpEmitMeshTasksEXT: return vtn_branch_type_emit_mesh_tasks;
      case spv_op::OpTerminateInvocation:
        return b.options.terminate_invocation_flag ? vtn_branch_type_discard : vtn_branch_type_terminate_invocation;
      case spv_op::OpKill: return vtn_branch_type_discard;
      // The remaining terminators count as a return, OpUnreachable included.
      default: return vtn_branch_type_return;
    }
  }

  void classify_branches() {
    for (vtn_block* block : ordered)
      for (vtn_block_successor& succ : block->successors)
        succ.branch_type = succ.block ? classify(block, succ.block) : classify_exit(block);
  }

  // Prints the block order and the construct tree, one line each, on standard output.
  void print() {
    std::string text;
    string_buffer_printf(text, "\nBLOCKS (%u):\n", unsigned(ordered.size()));
    for (const vtn_block* block : ordered) {
      string_buffer_printf(text, "[id=%-6u] %4u", block->label[1], block->pos);
      if (!block->successors.empty()) string_buffer_printf(text, " ->");
      for (const vtn_block_successor& succ : block->successors) {
        string_buffer_printf(text, " ");
        if (succ.block) string_buffer_printf(text, "%u/", succ.block->pos);
        string_buffer_printf(text, "%s", vtn_branch_type_name(succ.branch_type));
      }
      string_buffer_printf(text, "\n");
    }
    string_buffer_printf(text, "\nCONSTRUCTS (%u):\n", unsigned(func->constructs.size()));
    for (const vtn_construct* c : func->constructs) {
      // One indent for each ancestor, which shows the nesting.
      for (const vtn_construct* p = c->parent; p; p = p->parent) string_buffer_printf(text, "    ");
      string_buffer_printf(text, "C%u/%s ", c->index, vtn_construct_type_name(c->type));
      string_buffer_printf(text, "  %u->%u", c->start_pos, c->end_pos);
      // A position of zero is taken as unset and left out.
      if (c->merge_pos) string_buffer_printf(text, "  merge=%u", c->merge_pos);
      if (c->then_pos) string_buffer_printf(text, "  then=%u", c->then_pos);
      if (c->else_pos) string_buffer_printf(text, "  else=%u", c->else_pos);
      if (c->needs_nloop) string_buffer_printf(text, "  nloop");
      if (c->needs_break_propagation) string_buffer_printf(text, "  break_prop");
      if (c->needs_continue_propagation) string_buffer_printf(text, "  continue_prop");
      if (c->type == vtn_construct_type_loop) {
        if (vtn_is_single_block_loop(c))
          string_buffer_printf(text, "  single_block_loop");
        else
          string_buffer_printf(text, "  cont=%u", c->continue_pos);
      }
      if (c->type == vtn_construct_type_case) {
        const vtn_switch_case* cse = ordered[c->start_pos]->switch_case;
        if (cse && cse->is_default) {
          string_buffer_printf(text, " [default]");
        } else if (cse) {
          string_buffer_printf(text, " [values:");
          for (uint64_t value : cse->values) string_buffer_printf(text, " %lu", static_cast<unsigned long>(value));
          string_buffer_printf(text, "]");
        }
      }
      string_buffer_printf(text, "\n");
    }
    text += "\n";
    // The text is passed as an argument and not as the format, so a percent sign in it would be
    // printed as it is.
    print_message(message_stream::standard_output, "%s", text.c_str());
  }

  void run() {
    order_blocks();
    build_constructs();
    // Created after the others, which therefore have no parent at the top level until
    // nest_constructs gives them this one.
    vtn_construct* function = new_construct(vtn_construct_type_function, 0, uint32_t(ordered.size()), nullptr);
    nest_constructs(function);
    check_constructs();
    find_early_merges();
    classify_branches();
    if (b.debug_structured) print();
  }
};

}  // namespace

const char* vtn_construct_type_name(vtn_construct_type type) {
  // Indexed by the enum's value, so the names must stay in the enum's order. Values past the end
  // give "unknown".
  constexpr const char* names[] = {"function", "selection", "loop", "continue", "switch", "case"};
  return type < std::size(names) ? names[type] : "unknown";
}

const char* vtn_branch_type_name(vtn_branch_type type) {
  constexpr const char* names[] = {"none",
                                   "forward",
                                   "if_break",
                                   "switch_break",
                                   "switch_fallthrough",
                                   "loop_break",
                                   "loop_continue",
                                   "loop_back_edge",
                                   "discard",
                                   "terminate_invocation",
                                   "ignore_intersection",
                                   "terminate_ray",
                                   "emit_mesh_tasks",
                                   "return"};
  return type < std::size(names) ? names[type] : "unknown";
}

void vtn_analyse_structured_cfg(spirv_translation_state& b) {
  for (vtn_function* func : b.functions) {
    // Names the function being analysed for as long as run() works on it, and is cleared after the
    // last one. Positions and construct indexes start again at 0 in each function.
    b.func = func;
    function_analysis{b, func}.run();
  }
  b.func = nullptr;
}

}  // namespace brelind
