// The driver's views of a texture, which the texture keeps: one for each context that samples it, until something
// that the view depends on changes.
#pragma once

#include <vector>

#include "pipe/interface/resource.h"
#include "util/memory/prepaid_ref.h"

namespace brelind {

struct st_context;

// Guarded by the texture's validate_lock.
struct st_view_list {
  struct entry {
    st_context* owner;
    prepaid_ref<pipe_sampler_view> view;
  };

  std::vector<entry> entries;
};

}  // namespace brelind
