/*
 * Moves scenes round a cycle: drawing fills the open one, submit hands it to the workers, and once
 * its job is done it is reset and kept as a spare for the next opening. Submitting is what stamps
 * a scene's serial on all that it uses, so a wait submits any conflicting open scene before it
 * looks at a serial.
 */
#include "drivers/lanepipe/raster/scene_queue.h"

namespace brelind {

lp_scene& lp_scene_queue::open_another() {
  // With 64 scenes in flight the oldest is waited for, so the reclaim below surely yields one to
  // reuse.
  if (submitted_.size() == max_scenes) workers_.wait(submitted_.front()->serial());
  reclaim_finished();
  if (spare_.empty()) spare_.push_back(std::make_unique<lp_scene>());
  std::unique_ptr<lp_scene> scene = std::move(spare_.back());
  spare_.pop_back();
  scene->begin(framebuffer_, workers_.thread_count() + 1, out_of_memory_);
  ++generation_;
  return *(open_ = std::move(scene));
}

void lp_scene_queue::submit(lp_worker_pool::caller next) {
  if (!open_) return;
  before_submit_();
  lp_scene& scene = *submitted_.emplace_back(std::move(open_));
  workers_.submit(scene, next, [&](uint64_t serial) { scene.stamp(serial); });
  reclaim_finished();
}

void lp_scene_queue::reclaim_finished() {
  while (!submitted_.empty() && workers_.is_done(submitted_.front()->serial())) {
    submitted_.front()->reset();
    spare_.push_back(std::move(submitted_.front()));
    submitted_.pop_front();
  }
}

void lp_scene_queue::finish() {
  submit(lp_worker_pool::caller::waits);
  if (!submitted_.empty()) workers_.wait(submitted_.back()->serial());
  reclaim_finished();
}

void lp_scene_queue::wait_for_submitted() {
  if (!submitted_.empty()) workers_.wait(submitted_.back()->serial());
  reclaim_finished();
}

void lp_scene_queue::feed_idle_workers() {
  // Some thousands of triangles: enough to outweigh waking the threads and visiting the tiles once more.
  constexpr size_t worthwhile_size = 1 << 20;
  if (open_ && open_->arena().size() >= worthwhile_size && workers_.is_idle()) flush();
}

void lp_scene_queue::wait_for(const lanepipe_resource& resource, lp_access access) {
  if (resource.handles.load(std::memory_order_relaxed)) return finish();
  // A read then waits for the last write alone, but a write for the last use of either kind.
  if (open_conflicts_with(resource, access)) submit(lp_worker_pool::caller::waits);
  workers_.wait(blocking_job(resource, access));
}

bool lp_scene_queue::settle(const lp_tally& tally, bool wait) {
  // This has to precede the reads of last_scene, which would otherwise still name an earlier
  // scene.
  if (tally.is_in_open_scene) submit(wait ? lp_worker_pool::caller::waits : lp_worker_pool::caller::goes_on);
  if (wait) workers_.wait(tally.last_scene);
  return workers_.is_done(tally.last_scene);
}

}  // namespace brelind
