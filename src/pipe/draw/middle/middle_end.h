// A middle end takes the runs of the front end from vertex fetch to the back end or the stages.
#pragma once

#include <memory>

#include "pipe/draw/context.h"
#include "pipe/draw/vertex.h"

namespace brelind {

// This many entries may be read behind the last of draw_fetch_info::elts.
inline constexpr unsigned DRAW_FETCH_PADDING = 8;

// The vertices to shade.
struct draw_fetch_info {
  const uint32_t* elts = nullptr;  // null: those from `start` on
  uint32_t start = 0;
  uint32_t count = 0;

  uint32_t vertex_at(unsigned position) const { return elts ? elts[position] : start + position; }
};

// What prepare gives for a middle end that takes runs of any length.
inline constexpr unsigned DRAW_ANY_RUN_LENGTH = ~0u;

class draw_middle_end {
 public:
  virtual ~draw_middle_end() = default;

  // Holds until the state or the type changes. Gives the most vertices that a run may fetch, 0 if it cannot run.
  virtual unsigned prepare(vorl_prim prim) = 0;
  // `prims` counts within the fetched vertices.
  virtual void run(const draw_fetch_info& fetch, const draw_prim_info& prims) = 0;
};

// Interprets the shaders.
std::unique_ptr<draw_middle_end> draw_fpme_create(draw_module_state& draw);
// Calls generated code.
std::unique_ptr<draw_middle_end> draw_llvm_middle_end_create(draw_module_state& draw);

}  // namespace brelind
