// A record-and-replay ring: batches of 8-byte slots that one thread fills with records and hands in turn to the single
// worker of a work queue, which replays them in order. The owner writes and reads its records; the ring keeps the
// batches, their hand-over and the counts that the heads-up display reads through its queue monitor.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/threads/queue_fence.h"
#include "util/threads/work_queue.h"

namespace brelind {

using record_slot = uint64_t;
inline constexpr unsigned record_slot_bytes = sizeof(record_slot);

// What the ring needs of a batch; an owner's batch derives from it and adds its own fields.
template <unsigned Slots>
struct record_batch {
  static constexpr unsigned slot_count = Slots;

  // Signalled while the batch is free, being filled or replayed by the thread that filled it; unsignalled from its
  // submission until the worker has replayed it.
  queue_fence done;
  // Slots that hold records. The replay resets it.
  uint32_t used_slots = 0;
  alignas(record_slot_bytes) record_slot slots[Slots];
};

// `init` and `destroy` belong to the owner, and everything else to the thread that fills the batches, but for the
// counters, which the worker adds to as well and the heads-up display reads and zeroes from any thread.
template <class Batch, unsigned Count>
struct record_ring {
  static_assert(Count >= 2, "one batch is filled while another is replayed");

  work_queue queue;
  queue_monitor stats;
  std::array<Batch, Count> batches;
  uint32_t last = 0;  // submitted most recently
  uint32_t next = 0;  // being filled

  // Starts the worker, behind which at most `max_queued` batches wait. False when it cannot be had.
  bool init(const char* name, unsigned max_queued) {
    if (!queue.init(name, max_queued, 1)) return false;
    stats.queue = &queue;
    return true;
  }

  Batch& current() { return batches[next]; }
  Batch& last_submitted() { return batches[last]; }
  uint32_t index_of(const Batch& batch) const { return uint32_t(&batch - batches.data()); }
  // The batch that follows the current one, which is filled once it is submitted.
  Batch& following() { return batches[(next + 1) % Count]; }

  // Hands the current batch, whose records end in the owner's end marker, to the worker, which runs `replay` on it,
  // and moves on to the next batch. The queue blocks while it is full. False when the queue has stopped and dropped
  // the batch: its records are then not replayed, and the caller replays them itself.
  bool submit(queue_job_function replay) {
    Batch& batch = current();
    stats.offloaded_slots.fetch_add(batch.used_slots, std::memory_order_relaxed);
    const bool queued = queue.add_job(&batch, &batch.done, replay);
    last = next;
    next = (next + 1) % Count;
    return queued;
  }

  bool last_is_replayed() { return last_submitted().done.is_signalled(); }

  // Once the process has begun to exit, the queue takes no more batches and drops those it held, signalled but not
  // replayed. They still hold their records, which the filling thread hands to `replay` in ring order, oldest first,
  // before anything newer; `first` is the step past the batch being filled at which the walk starts. A batch that is
  // signalled and not being filled holds records only when it was dropped, since a replay empties the batch before
  // it is signalled.
  template <class Replay>
  void replay_dropped(unsigned first, Replay&& replay) {
    for (unsigned step = first; step < Count; ++step) {
      Batch& batch = batches[(next + step) % Count];
      if (batch.done.is_signalled() && batch.used_slots) replay(batch);
    }
  }

  // Waits for the worker to replay the batch submitted last, and with it all before. True when it had to wait.
  bool wait_for_last() {
    if (last_is_replayed()) return false;
    last_submitted().done.wait();
    return true;
  }

  // The filling thread replays the current batch itself, of `slots` slots.
  void count_direct(uint32_t slots) { stats.direct_slots.fetch_add(slots, std::memory_order_relaxed); }
  // The filling thread caught up with the worker: waited for it, replayed the rest itself, or both.
  void count_sync() { stats.sync_count.fetch_add(1, std::memory_order_relaxed); }
  // On whichever thread replayed the batch.
  void count_replayed() { stats.executed_batches.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace brelind
