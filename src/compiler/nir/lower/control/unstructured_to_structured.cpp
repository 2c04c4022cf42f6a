// The dominance tree decides what nests in what; dominance frontiers decide which blocks can be reached from which.
// A block is structured after everything that it dominates is organised into levels of sibling constructs; the
// routing records where control goes after the construct being built: on, out of the innermost loop, or into its
// next iteration. Forks are two-way selections held in SSA values or path variables.
//
// The work is a stack of tasks rather than recursion, since the dominance tree is as deep as the function is long.
#include "compiler/nir/lower/control/unstructured_to_structured.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"
#include "compiler/nir/lower/control/registers_to_ssa.h"
#include "compiler/nir/lower/repair_ssa.h"

namespace brelind {
namespace {

struct path_fork;

// Reaching any block of the set means that the path was taken; a path of several blocks selects one by its fork.
// Sets are shared between paths, so that they can be recognised again.
struct path {
  // Null for a route that does not exist, such as a break outside any loop; contains() then
  // answers false for each block.
  const nir_block_set* reachable = nullptr;
  path_fork* fork = nullptr;
};

// A node of a binary decision tree: each side is a path that may fork again. A variable is used
// where the selection is written in several places or read where a single value would not dominate
// it.
struct path_fork {
  nir_variable* var = nullptr;  // or, when null, the SSA value
  nir_def* ssa = nullptr;
  path paths[2];  // a true selection is path 1
};

struct routes {
  path regular, brk, cont;
  // The routes as they stood before the innermost loop was opened. The copy keeps its own
  // loop_backup, so nested loops unwind one at a time.
  routes* loop_backup = nullptr;
};

// Sibling blocks, of which control enters one at a time; an irreducible level is wrapped in a loop
// that selects again on each iteration.
struct level {
  nir_block_set blocks;
  // The regular route once the level is done, which is the way into the next level or past the
  // last one.
  path out_path;
  // Filled only for an irreducible level: the blocks that its loop can leave to.
  nir_block_set reach;
  // skip_start opens an if that lets control pass over the level, and skip_end closes that if
  // after this level or a later one than the one that opened it.
  bool skip_start = false, skip_end = false, irreducible = false;
};

bool contains(const path& p, const nir_block* block) { return p.reachable && p.reachable->contains(block); }

class structurizer {
 public:
  explicit structurizer(nir_function_impl* impl) : impl_(impl), b_(impl) {}

  void run(nir_block* first, routes* routing) {
    routing_ = routing;
    tasks_.push_back([this, first] { structurize(first); });
    while (!tasks_.empty()) {
      // Taken off the stack before it runs, because the task pushes new ones onto the same vector.
      std::function<void()> task = std::move(tasks_.back());
      tasks_.pop_back();
      task();
    }
  }

  void set_cursor(nir_cursor cursor) { b_.cursor = cursor; }

 private:
  const nir_block_set* new_set(nir_block_set set) { return &sets_.emplace_back(std::move(set)); }
  const nir_block_set* union_of(const nir_block_set* a, const nir_block_set* c) {
    nir_block_set set;
    if (a)
      for (nir_block* block : *a) set.add(block);
    if (c)
      for (nir_block* block : *c) set.add(block);
    return new_set(std::move(set));
  }

  path_fork* new_fork(bool needs_var, const char* name) {
    path_fork* fork = &forks_.emplace_back();
    if (needs_var) fork->var = nir_local_variable_create(impl_, glsl_bool_type, name);
    return fork;
  }

  void set_selection(path_fork* fork, nir_def* value) {
    if (fork->var)
      b_.store(b_.deref_var(fork->var), value, 1);
    else
      fork->ssa = value;
  }

  nir_def* fork_condition(path_fork* fork) { return fork->var ? b_.load(b_.deref_var(fork->var)) : fork->ssa; }

  // Walks down the fork tree to the target and records each turn. With {A, B} on path 0 and {C, D}
  // on path 1, target C stores true in the upper fork and false in the lower. A target missing
  // from path 0 is taken to be on path 1, so the caller must have found it in the path's set.
  void set_path_vars(path_fork* fork, const nir_block* target) {
    for (; fork;) {
      const unsigned i = contains(fork->paths[0], target) ? 0 : 1;
      set_selection(fork, b_.imm_bool(i == 1));
      fork = fork->paths[i].fork;
    }
  }

  // While both targets lie on the same side, the fork gets a constant. The first fork that parts
  // them gets the condition, inverted if the then target is on path 0. The forks below are set on
  // both sides without a test, since the parting fork decides which side is read.
  void set_path_vars_cond(path_fork* fork, nir_def* condition, const nir_block* then_block,
                          const nir_block* else_block) {
    for (; fork;) {
      const unsigned i = contains(fork->paths[0], then_block) ? 0 : 1;
      if (contains(fork->paths[i], else_block)) {
        set_selection(fork, b_.imm_bool(i == 1));
        fork = fork->paths[i].fork;
        continue;
      }
      set_selection(fork, i == 1 ? condition : b_.inot(condition));
      set_path_vars(fork->paths[i].fork, then_block);
      set_path_vars(fork->paths[1 - i].fork, else_block);
      return;
    }
  }

  nir_loop* innermost_loop() const { return loops_.empty() ? nullptr : loops_.back(); }

  // The regular route is tried first because it needs no jump. Selections are stored before a
  // jump, as nothing may follow one in its block. A target on none of the three routes leaves the
  // function; the end block is kept out of the reach sets, so no fork is made to carry control
  // there through enclosing loops.
  void route_to(const nir_block* target) {
    if (contains(routing_->regular, target)) {
      set_path_vars(routing_->regular.fork, target);
    } else if (contains(routing_->brk, target)) {
      set_path_vars(routing_->brk.fork, target);
      b_.jump(nir_jump_break, innermost_loop());
    } else if (contains(routing_->cont, target)) {
      set_path_vars(routing_->cont.fork, target);
      b_.jump(nir_jump_continue, innermost_loop());
    } else {
      b_.jump(nir_jump_return);
    }
  }

  void route_to_cond(nir_def* condition, const nir_block* then_block, const nir_block* else_block) {
    const path* chosen = nullptr;
    nir_jump_type jump = nir_jump_return;
    if (contains(routing_->regular, then_block)) {
      chosen = &routing_->regular;
    } else if (contains(routing_->brk, then_block)) {
      chosen = &routing_->brk;
      jump = nir_jump_break;
    } else if (contains(routing_->cont, then_block)) {
      chosen = &routing_->cont;
      jump = nir_jump_continue;
    }
    // If both targets share a route, the condition can go straight into the forks and no if has to
    // be built.
    if (chosen && contains(*chosen, else_block)) {
      set_path_vars_cond(chosen->fork, condition, then_block, else_block);
      // Here nir_jump_return stands for the regular route, which takes no jump.
      if (jump != nir_jump_return) b_.jump(jump, innermost_loop());
      return;
    }
    nir_if* nif = nir_push_if(b_, condition);
    route_to(then_block);
    nir_push_else(b_, nif);
    route_to(else_block);
    nir_pop_if(b_, nif);
  }

  // The blocks of the loop that a loop head starts, sorted into those inside it and those outside.
  void inside_outside(nir_block* start, nir_block_set& loop_heads, nir_block_set& outside, nir_block_set& reach,
                      const path& brk) {
    struct item {
      nir_block* block;
      bool children_done;
    };
    // Walks the dominance tree with a stack that sees each inside block twice: first to sort the
    // children it dominates, then, after those kept inside, to collect its exits.
    std::vector<item> stack = {{start, false}};
    while (!stack.empty()) {
      const item it = stack.back();
      stack.pop_back();
      nir_block* x = it.block;
      if (it.children_done) {
        // The children kept inside have joined loop_heads by now, so the successors that remain
        // are ways out of the loop.
        for (nir_block* succ : x->successors)
          if (succ && succ != impl_->end_block && !loop_heads.contains(succ)) reach.add(succ);
        continue;
      }
      nir_block_set remaining;
      for (nir_block* child : x->dom_children)
        if (!contains(brk, child)) remaining.add(child);
      // A child is outside when its dominance frontier holds neither a block of the loop nor
      // another child still undecided. Moving one out can free another, hence the repeated sweeps:
      // if C's frontier is only B, and B's is empty, C may stay through the first sweep but
      // follows B out in the next.
      for (bool moved = true; !remaining.empty() && moved;) {
        moved = false;
        // The sweep runs over a copy, since blocks are removed from `remaining` on the way.
        const std::vector<nir_block*> sweep(remaining.begin(), remaining.end());
        for (nir_block* child : sweep) {
          bool inside = false;
          for (nir_block* f : child->dom_frontier)
            if (f != child && (remaining.contains(f) || loop_heads.contains(f))) {
              inside = true;
              break;
            }
          if (inside) continue;
          remaining.remove(child);
          outside.add(child);
          moved = true;
        }
      }
      for (nir_block* head : remaining) loop_heads.add(head);
      stack.push_back({x, true});
      for (nir_block* head : remaining) stack.push_back({head, false});
    }
  }

  path_fork* select_fork(std::span<nir_block*> blocks, bool needs_var) {
    // A set of one block needs no selection; select_blocks takes a path without a fork to be that
    // one block.
    if (blocks.size() <= 1) return nullptr;
    // The depth is the logarithm of the number of blocks.
    path_fork* fork = new_fork(needs_var, "path_select");
    // Five blocks split into two and three, and the three into one and two, so at most three forks
    // are read to find a block.
    const size_t mid = blocks.size() / 2;
    const std::span<nir_block*> low = blocks.first(mid), high = blocks.subspan(mid);
    fork->paths[0] = {new_set(set_of(low)), select_fork(low, needs_var)};
    fork->paths[1] = {new_set(set_of(high)), select_fork(high, needs_var)};
    return fork;
  }

  static nir_block_set set_of(std::span<nir_block*> blocks) {
    nir_block_set set;
    for (nir_block* block : blocks) set.add(block);
    return set;
  }

  // Sorting by index makes the shape of the tree independent of the order in which the set yields
  // its blocks.
  path_fork* select_fork(const nir_block_set& blocks, bool needs_var) {
    std::vector<nir_block*> sorted(blocks.begin(), blocks.end());
    std::sort(sorted.begin(), sorted.end(), [](const nir_block* x, const nir_block* y) { return x->index < y->index; });
    return select_fork(std::span<nir_block*>(sorted), needs_var);
  }

  // The blocks through which a cycle among `remaining` is entered. From one block, each block whose dominance
  // frontier meets the set found so far joins it, until no more join: a block joins only when it has started the
  // search itself, and a new one starts it over. A single sweep would leave out a block that meets the set only
  // through a block added after it, and that block's part of the cycle would be built outside the loop.
  static nir_block_set cycle_entries(const nir_block_set& remaining) {
    nir_block_set started, entries;
    // The set must not be empty. The caller ensures this by asking only while blocks remain and
    // each is in another's frontier.
    nir_block* candidate = *remaining.begin();
    for (bool restart = true; restart;) {
      restart = false;
      // Each restart adds a new block here, so the search ends. With A and B in each other's
      // frontier, starting at A meets B and restarts from it; A has then been tried already, so it
      // joins and both are entries.
      started.add(candidate);
      entries.clear();
      entries.add(candidate);
      for (bool grew = true; grew && !restart;) {
        grew = false;
        for (nir_block* block : remaining) {
          if (entries.contains(block) ||
              std::ranges::none_of(block->dom_frontier, [&](nir_block* f) { return entries.contains(f); }))
            continue;
          if (!started.contains(block)) {
            candidate = block;
            restart = true;
            break;
          }
          entries.add(block);
          grew = true;
        }
      }
    }
    return entries;
  }

  // Peels off, level by level, the blocks that no other remaining block has in its frontier, then
  // builds the routes from the last level back to the first. If B and C both lead to D, the levels
  // are {B, C} and {D}. On return the regular route leads into the first level. `reach` holds the
  // blocks control may go to from the code before it; `dominated` says that this code also
  // dominates the first selection, which can then be an SSA value.
  std::vector<level>* organize_levels(nir_block_set remaining, const nir_block_set& reach, bool dominated) {
    std::vector<level>& levels = level_lists_.emplace_back();
    nir_block_set skip_targets;
    while (!remaining.empty()) {
      nir_block_set frontier;
      for (nir_block* block : remaining)
        for (nir_block* f : block->dom_frontier)
          if (f != block) frontier.add(f);
      level lvl;
      for (nir_block* block : remaining)
        if (!frontier.contains(block)) lvl.blocks.add(block);
      for (nir_block* block : lvl.blocks) remaining.remove(block);

      // Each remaining block is in the frontier of another, so they form a cycle with no single
      // head. Its entries become a loop, and dominated blocks that lie outside it return to
      // `remaining` for later levels.
      if (lvl.blocks.empty()) {
        lvl.irreducible = true;
        lvl.blocks = cycle_entries(remaining);
        // A copy, because inside_outside adds inner blocks to it while the level must keep only
        // the entries.
        nir_block_set loop_heads = lvl.blocks;
        for (nir_block* block : lvl.blocks) remaining.remove(block);
        for (nir_block* block : lvl.blocks) inside_outside(block, loop_heads, remaining, lvl.reach, routing_->brk);
      }

      level* prev = levels.empty() ? nullptr : &levels.back();
      for (nir_block* block : lvl.blocks)
        if (skip_targets.contains(block)) {
          // The skip has arrived at its target, so the if around the skipped levels must close
          // just before this level.
          skip_targets.remove(block);
          if (prev) prev->skip_end = true;
        }
      lvl.skip_start = !skip_targets.empty();

      nir_block_set prev_frontier;
      if (!prev)
        prev_frontier = reach;
      else if (prev->irreducible)
        prev_frontier = prev->reach;
      for (nir_block* block : lvl.blocks)
        for (nir_block* f : block->dom_frontier) prev_frontier.add(f);

      const bool had_skip_targets = !skip_targets.empty();
      // A block beyond this level, in a later one or on the regular route after them all, calls
      // for a way past the level. Blocks on the break or continue route do not, since a jump takes
      // control there.
      for (nir_block* block : prev_frontier)
        if (remaining.contains(block) || (contains(routing_->regular, block) && !contains(routing_->brk, block) &&
                                          !contains(routing_->cont, block))) {
          skip_targets.add(block);
          lvl.skip_start = true;
          // A skip already open is closed before a new one starts, so the ifs follow each other
          // rather than overlap.
          if (had_skip_targets && prev) prev->skip_end = true;
        }
      lvl.skip_end = false;
      levels.push_back(std::move(lvl));
    }
    // Skips still pending lead past all the levels, so they end with the last one.
    if (!skip_targets.empty()) levels.back().skip_end = true;

    path after_skip;
    // Backwards, because the route out of a level is the route into the level after it.
    for (size_t i = levels.size(); i-- > 0;) {
      level& lvl = levels[i];
      // The selection of an irreducible level is read again on every iteration of its loop, after the blocks
      // inside have chosen the next one, so it cannot be a value fixed before the loop.
      const bool needs_var = !(dominated && i == 0) || lvl.irreducible;
      lvl.out_path = routing_->regular;
      // Where a skip ending here lands; kept until the walk comes to the level that opens the
      // skip.
      if (lvl.skip_end) after_skip = routing_->regular;
      routing_->regular = {new_set(lvl.blocks), select_fork(lvl.blocks, needs_var)};
      if (lvl.skip_start) {
        // For A that branches to B or D, with B leading on to D, the levels are {B} and {D}. The
        // fork before B has D on path 0 and B on path 1, so A's condition for B becomes the
        // selection directly.
        path_fork* fork = new_fork(needs_var, "path_conditional");
        fork->paths[0] = after_skip;
        fork->paths[1] = routing_->regular;
        routing_->regular = {union_of(after_skip.reachable, routing_->regular.reachable), fork};
      }
    }
    return &levels;
  }

  // Inside the new loop the regular and continue routes both lead to the next iteration, and a
  // break leads to the old regular route. Blocks formerly reached by break or continue now take a
  // break out of this loop and a second jump after it, chosen by the extra forks.
  void loop_routing_start(const path& loop_path, const nir_block_set& reach) {
    routes* saved = &saved_.emplace_back(*routing_);
    bool needs_break = false, needs_continue = false;
    for (nir_block* block : reach) {
      if (contains(loop_path, block) || contains(routing_->regular, block)) continue;
      if (contains(routing_->brk, block))
        needs_break = true;
      else
        needs_continue = true;
    }
    routing_->brk = saved->regular;
    routing_->cont = loop_path;
    routing_->regular = loop_path;
    routing_->loop_backup = saved;
    if (needs_break) {
      path_fork* fork = new_fork(true, "path_break");
      fork->paths[0] = routing_->brk;
      fork->paths[1] = saved->brk;
      routing_->brk = {union_of(fork->paths[0].reachable, fork->paths[1].reachable), fork};
    }
    // This fork wraps the one for breaks, so loop_routing_end has to take it off first.
    if (needs_continue) {
      path_fork* fork = new_fork(true, "path_continue");
      fork->paths[0] = routing_->brk;
      fork->paths[1] = saved->cont;
      routing_->brk = {union_of(fork->paths[0].reachable, fork->paths[1].reachable), fork};
    }
    loops_.push_back(nir_push_loop(b_));
  }

  void loop_routing_end() {
    routes* saved = routing_->loop_backup;
    // Every construct opened in the body must be closed by now, or popping the loop would leave
    // the cursor in the wrong place.
    assert(b_.cursor.current_block()->parent == loops_.back());
    nir_pop_loop(b_, loops_.back());
    loops_.pop_back();
    for (auto [set, jump] :
         {std::pair{saved->cont.reachable, nir_jump_continue}, std::pair{saved->brk.reachable, nir_jump_break}}) {
      path_fork* fork = routing_->brk.fork;
      // Path 1 of an added fork shares its set with the saved route, so comparing pointers is
      // enough to tell which forks this loop added.
      if (!fork || fork->paths[1].reachable != set) continue;
      // The loop is already off the stack, so this second jump acts on the loop around it.
      b_.if_then(fork_condition(fork), [&] { b_.jump(jump, innermost_loop()); });
      routing_->brk = fork->paths[0];
    }
    *routing_ = *saved;
  }

  // Runs the tasks in this order, after those that the running task has pushed.
  void then(std::initializer_list<std::function<void()>> sequence) {
    // The last task pushed runs first, so the sequence is pushed in reverse.
    for (auto it = std::rbegin(sequence); it != std::rend(sequence); ++it) tasks_.push_back(*it);
  }

  // Turns the fork tree into nested ifs, path 1 in the then list and path 0 in the else list, down
  // to single blocks. Opening the else list and closing the if are tasks too, because the cursor
  // may move on only when everything planted in a branch is complete.
  void select_blocks(path p) {
    if (!p.fork) {
      nir_block* block = *p.reachable->begin();
      then({[this, block] { structurize(block); }});
      return;
    }
    nir_if* nif = nir_push_if(b_, fork_condition(p.fork));
    then({[this, p] { select_blocks(p.fork->paths[1]); }, [this, nif] { nir_push_else(b_, nif); },
          [this, p] { select_blocks(p.fork->paths[0]); }, [this, nif] { nir_pop_if(b_, nif); }});
  }

  void plant_level(std::vector<level>* levels, size_t i) {
    level& lvl = (*levels)[i];
    if (lvl.skip_start) {
      // The outermost fork of the route is the one organize_levels added last for this level. Its
      // if stays open until a level with skip_end closes it.
      path_fork* fork = routing_->regular.fork;
      nir_push_if(b_, fork_condition(fork));
      routing_->regular = fork->paths[1];
    }
    const path in_path = routing_->regular;
    // Blocks in the level must route to what comes after it, so the way in is kept aside first. An
    // irreducible level then builds its loop routes on top of this.
    routing_->regular = lvl.out_path;
    if (lvl.irreducible) loop_routing_start(in_path, lvl.reach);
    then({[this, in_path] { select_blocks(in_path); },
          [this, levels, i] {
            const level& done = (*levels)[i];
            // The loop was opened inside the skip's if, so it is closed first. Closing it also
            // restores the route into the next level.
            if (done.irreducible) loop_routing_end();
            if (done.skip_end) nir_pop_if(b_, nullptr);
            if (i + 1 < levels->size()) then({[this, levels, i] { plant_level(levels, i + 1); }});
          }});
  }

  void plant_levels(std::vector<level>* levels) {
    if (!levels->empty()) plant_level(levels, 0);
  }

  // Emits the block at the cursor, followed by everything it dominates. Its instructions and
  // selections come first and the ifs that read the selections are planted by later tasks.
  // Children on the break route are left out, since they belong after an enclosing loop.
  void structurize(nir_block* block) {
    nir_block_set remaining;
    for (nir_block* child : block->dom_children)
      if (!contains(routing_->brk, child)) remaining.add(child);

    // A block in its own dominance frontier can be reached again from blocks it dominates, so it
    // heads a loop.
    const bool looped = block->dom_frontier.contains(block);
    std::vector<level>* outside_levels = nullptr;
    if (looped) {
      nir_block_set loop_heads, outside, reach;
      loop_heads.add(block);
      inside_outside(block, loop_heads, outside, reach, routing_->brk);
      for (nir_block* b : outside) remaining.remove(b);
      // Organised before the loop's routes are set up, so that a break out of the loop leads to
      // these levels.
      outside_levels = organize_levels(outside, reach, false);
      nir_block_set own;
      own.add(block);
      loop_routing_start({new_set(std::move(own)), nullptr}, reach);
    }

    nir_block_set reach;
    for (nir_block* succ : block->successors)
      if (succ && succ != impl_->end_block) reach.add(succ);
    // For a loop head this comes after loop_routing_start, so the routes out of the inner levels
    // lead to the next iteration.
    std::vector<level>* levels = organize_levels(remaining, reach, true);

    nir_jump_instr* jump = block->jump();
    assert(jump && "an unstructured block ends in a jump");
    // Collected first, because moving an instruction would disturb a walk over the block's own
    // list.
    std::vector<nir_instr*> body;
    for (nir_instr& instr : block->instrs)
      if (&instr != jump) body.push_back(&instr);
    for (nir_instr* instr : body) {
      nir_instr_remove(instr);
      nir_instr_insert(b_.cursor, instr, impl_);
      b_.cursor = nir_after_instr(instr);
    }
    if (jump->type == nir_jump_goto_if)
      route_to_cond(jump->condition.ssa, jump->target, jump->else_target);
    else
      route_to(block->successors[0]);

    // The levels inside must be complete before the loop is closed, and those outside are planted
    // once its old routes are back.
    if (looped)
      then({[this, levels] { plant_levels(levels); }, [this] { loop_routing_end(); },
            [this, outside_levels] { plant_levels(outside_levels); }});
    else
      then({[this, levels] { plant_levels(levels); }});
  }

  nir_function_impl* impl_;
  std::vector<nir_loop*> loops_;  // the loops built around the cursor, innermost last
  nir_builder b_;
  // Describes the ways out of the place at the cursor, so it has to change in step with each
  // construct opened or closed.
  routes* routing_ = nullptr;
  std::vector<std::function<void()>> tasks_;
  // Stable storage for everything that paths and tasks point at, freed with the pass.
  std::deque<nir_block_set> sets_;
  std::deque<path_fork> forks_;
  std::deque<routes> saved_;
  std::deque<std::vector<level>> level_lists_;
};

bool structurize_impl(nir_function_impl& impl) {
  if (impl.structured) return true;
  // The nesting and the levels are read from the dominance tree and frontiers, so both must be
  // current before the body is taken apart.
  nir_metadata_require(&impl, nir_metadata_dominance);
  nir_dominance_frontiers_build(&impl);
  for (nir_block& block : impl.blocks()) nir_block_ssa_rewrite_helper(&block, &impl);

  nir_cf_list detached;
  nir_cf_list_extract_all(&detached, impl.body, &impl);
  impl.structured = true;
  nir_block* first = &detached.list.first()->to<nir_block>();

  structurizer pass(&impl);
  pass.set_cursor(nir_before_impl(&impl));
  // At the outermost level the only route is the regular one to the end block; break and continue
  // stay empty until a loop is opened.
  nir_block_set ends;
  ends.add(impl.end_block);
  routes routing;
  routing.regular.reachable = &ends;
  pass.run(first, &routing);

  // Sets and tasks point at the old blocks, so these can be deleted only after the run has moved
  // out their instructions.
  nir_cf_list_delete(&detached);
  nir_metadata_preserve(&impl, nir_metadata_none);
  // Moved instructions may no longer dominate their uses, so SSA form is repaired before the
  // registers are turned back into values.
  nir_impl_repair_ssa(&impl);
  nir_lower_reg_intrinsics_to_ssa_impl(&impl);
  return true;
}

}  // namespace

bool nir_lower_unstructured_to_structured_cf(nir_shader* shader) {
  for (nir_function_impl& impl : shader->impls()) structurize_impl(impl);
  return true;
}

}  // namespace brelind
