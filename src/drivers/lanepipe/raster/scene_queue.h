// The scenes of one context: the open one that drawing goes into, those that the workers have, and spare ones.
// It also keeps everything else that touches a resource in step with them.
#pragma once

#include <deque>
#include <functional>

#include "drivers/lanepipe/raster/scene.h"

namespace brelind {

class lp_scene_queue {
 public:
  // The framebuffer only changes while no scene is open. The scenes set `out_of_memory` as lp_scene::begin says.
  // `before_submit` runs on the calling thread before the open scene is handed on, for what refers to the scene's
  // memory and must outlast it.
  lp_scene_queue(lp_worker_pool& workers, const pipe_framebuffer_state& framebuffer, std::atomic<bool>& out_of_memory,
                 std::function<void()> before_submit)
      : workers_(workers),
        framebuffer_(framebuffer),
        out_of_memory_(out_of_memory),
        before_submit_(std::move(before_submit)) {}
  ~lp_scene_queue() { finish(); }

  lp_scene& open() { return open_ ? *open_ : open_another(); }
  bool is_open() const { return open_ != nullptr; }
  // Differs between any two scenes that `open` gives.
  uint64_t generation() const { return generation_; }

  // Hands the open scene to the workers.
  void flush() { submit(lp_worker_pool::caller::goes_on); }
  void finish();
  // Waits for the scenes that the workers have, and leaves the open one open.
  void wait_for_submitted();
  // Flushes if idle workers could be drawing a fair amount while the rest of the frame is binned.
  void feed_idle_workers();

  // Whether the calling thread would have to wait before it accesses the resource so, and that wait.
  bool is_busy(const lanepipe_resource& resource, lp_access access) const {
    if (resource.handles.load(std::memory_order_relaxed)) [[unlikely]]
      return open_ || !workers_.is_done(workers_.last_submitted());
    return open_conflicts_with(resource, access) || !workers_.is_done(blocking_job(resource, access));
  }
  void synchronise(const lanepipe_resource& resource, lp_access access) {
    if (is_busy(resource, access)) [[unlikely]]
      wait_for(resource, access);
  }
  // Enough for an access by later scenes, which run in order but each in any order of tiles.
  void order_before_later_scenes(const lanepipe_resource& resource, lp_access access) {
    if (open_conflicts_with(resource, access) || resource.handles.load(std::memory_order_relaxed)) flush();
  }

  // Whether the tally is final. It will become so, even if that is not waited for.
  bool settle(const lp_tally& tally, bool wait);

 private:
  static constexpr size_t max_scenes = 64;

  static uint64_t blocking_job(const lanepipe_resource& resource, lp_access access) {
    return access == lp_access::write ? resource.last_use : resource.last_write;
  }
  bool open_conflicts_with(const pipe_resource& resource, lp_access access) const {
    return open_ && open_->conflicts_with(resource, access);
  }
  void wait_for(const lanepipe_resource& resource, lp_access access);
  lp_scene& open_another();
  void submit(lp_worker_pool::caller next);
  void reclaim_finished();

  lp_worker_pool& workers_;
  const pipe_framebuffer_state& framebuffer_;
  std::atomic<bool>& out_of_memory_;
  std::function<void()> before_submit_;
  std::unique_ptr<lp_scene> open_;
  uint64_t generation_ = 0;
  std::deque<std::unique_ptr<lp_scene>> submitted_;  // the oldest first
  std::vector<std::unique_ptr<lp_scene>> spare_;
};

}  // namespace brelind
