/*
 * Feeds graphs from driver queries without waiting for results. These may arrive some frames late,
 * so queries go round a ring of hud_query_ring_size slots: one is begun, ended at the next sample,
 * and read once its result is ready. A query that is not batched belongs to its own source, while
 * batch-capable ones share the HUD's hud_batch_rec, where each query type has one position in the
 * results. hud_batch_update has to run before the sources sample, since it fetches what they add
 * up, and hud_batch_begin after it, since it begins the query that the update has prepared.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "pipe/hud/hud_private.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

unsigned next_slot(unsigned slot) { return (slot + 1) % hud_query_ring_size; }

// Float counters are kept in thousandths, so that they add up as integers.
constexpr double float_scale = 1000.0;

class query_source final : public hud_source {
 public:
  query_source(hud_batch_rec* batch, pipe_query_type type, unsigned result_index, pipe_driver_query_type display,
               pipe_driver_query_result_type kind)
      : batch_(batch), type_(type), result_index_(result_index), display_(display), kind_(kind) {}

  void begin(pipe_context& pipe) override {
    // There is no query until the first sample has created one.
    if (!batch_ && queries_[head_]) pipe.begin_query(&pipe, queries_[head_]);
  }

  void sample(hud_graph_rec& graph, pipe_context& pipe) override {
    if (batch_)
      gather_batch();
    else
      gather_single(pipe);

    const uint64_t now = hud_now_us();
    if (!last_time_) {
      last_time_ = now;
      return;
    }
    // Results keep adding up until the period has passed. The count test also prevents a division
    // by zero below.
    if (result_count_ == 0 || now < last_time_ + graph.pane->period) return;
    uint64_t value = accumulated_;
    // Three results of 10, 20 and 30 give 60 when cumulative and 20 otherwise.
    if (kind_ != PIPE_DRIVER_QUERY_RESULT_CUMULATIVE) value /= result_count_;
    hud_graph_push_value(graph, display_ == PIPE_DRIVER_QUERY_TYPE_FLOAT ? double(value) / float_scale : double(value));
    last_time_ = now;
    accumulated_ = 0;
    result_count_ = 0;
  }

  void release(pipe_context* pipe) override {
    // Batch queries belong to hud_batch_rec, and hud_batch_release destroys them. A source that
    // was not sampled has created no query.
    if (!pipe || batch_ || !sampled_) return;
    if (queries_[head_]) pipe->end_query(pipe, queries_[head_]);
    for (query_object*& query : queries_)
      if (query) pipe->destroy_query(pipe, std::exchange(query, nullptr));
  }

 private:
  uint64_t value_of(const pipe_counter_value& value) const {
    return display_ == PIPE_DRIVER_QUERY_TYPE_FLOAT ? uint64_t(value.f * float_scale) : value.u64;
  }

  void gather_batch() {
    for (unsigned i = 0; i < batch_->results_read; ++i) {
      const unsigned slot = (batch_->head + hud_query_ring_size - 1 - i) % hud_query_ring_size;
      if (result_index_ < batch_->results[slot].size()) accumulated_ += value_of(batch_->results[slot][result_index_]);
    }
    result_count_ += batch_->results_read;
  }

  void gather_single(pipe_context& pipe) {
    if (!sampled_) {
      sampled_ = true;
      queries_[head_] = pipe.create_query(&pipe, type_, 0);
      return;
    }
    if (queries_[head_]) pipe.end_query(&pipe, queries_[head_]);
    // Reads from the oldest query on, without waiting. If it gets as far as head_, the return
    // leaves that query to be begun again; if one is still busy, the code below finds a query for
    // the next frame.
    for (;;) {
      query_object* query = queries_[tail_];
      query_result result{};
      if (!query || !pipe.get_query_result(&pipe, query, false, &result)) break;
      if (display_ == PIPE_DRIVER_QUERY_TYPE_FLOAT) {
        accumulated_ += uint64_t(result.f * float_scale);
      } else {
        uint64_t word = 0;
        // result_index_ counts 64-bit words of the result: index 2 copies bytes 16 to 23. An index
        // past the end adds 0.
        if (result_index_ < sizeof result / sizeof word)
          std::memcpy(&word, reinterpret_cast<const char*>(&result) + result_index_ * sizeof word, sizeof word);
        accumulated_ += word;
      }
      ++result_count_;
      if (tail_ == head_) return;
      tail_ = next_slot(tail_);
    }
    // The ring is full, so the newest query is given up and replaced, while the older ones stay
    // queued.
    if (next_slot(head_) == tail_) {
      print_message(message_stream::standard_error,
                    "brelind_hud: all queries are busy after %i frames, can't add another query\n",
                    int(hud_query_ring_size));
      if (queries_[head_]) pipe.destroy_query(&pipe, queries_[head_]);
      queries_[head_] = pipe.create_query(&pipe, type_, 0);
    } else {
      head_ = next_slot(head_);
      if (!queries_[head_]) queries_[head_] = pipe.create_query(&pipe, type_, 0);
    }
  }

  hud_batch_rec* const batch_;
  const pipe_query_type type_;
  const unsigned result_index_;
  const pipe_driver_query_type display_;
  const pipe_driver_query_result_type kind_;
  std::array<query_object*, hud_query_ring_size> queries_{};
  // head_ is the query being measured and tail_ the oldest one not yet read; when they are equal,
  // one query is in use.
  unsigned head_ = 0, tail_ = 0;
  bool sampled_ = false;
  uint64_t last_time_ = 0;
  uint64_t accumulated_ = 0;
  uint32_t result_count_ = 0;
};

}  // namespace

void hud_query_graph_add(hud_pane_rec& pane, std::string_view name, pipe_query_type type, unsigned result_index,
                         uint64_t max_value, pipe_driver_query_type display, pipe_driver_query_result_type result_kind,
                         bool batch) {
  hud_batch_rec* batch_record = nullptr;
  if (batch) {
    std::unique_ptr<hud_batch_rec>& slot = pane.hud->batch;
    if (!slot) slot = std::make_unique<hud_batch_rec>();
    auto& types = slot->types;
    const auto found = std::ranges::find(types, type);
    // The position in types replaces the caller's index. It is computed before push_back, which
    // may invalidate the iterator; for a new type it is the old size, which is where push_back
    // puts it.
    result_index = unsigned(found - types.begin());
    if (found == types.end()) types.push_back(type);
    batch_record = slot.get();
  }
  hud_pane_attach_graph(pane, name,
                        std::make_unique<query_source>(batch_record, type, result_index, display, result_kind));
  // Set before the scale, whose steps depend on it: a maximum of 2000 becomes 2048 for bytes. The
  // last query graph added decides the kind for the whole pane.
  pane.display_kind = display;
  if (pane.scale_max < max_value) hud_pane_set_scale_max(pane, max_value);
}

bool hud_driver_query_lookup(hud_pane_rec& pane, pipe_screen& screen, std::string_view name) {
  if (!screen.get_driver_query_info) return false;
  const int count = screen.get_driver_query_info(&screen, 0, nullptr);
  for (int i = 0; i < count; ++i) {
    pipe_driver_query_info info{};
    if (!screen.get_driver_query_info(&screen, unsigned(i), &info) || !info.name || name != info.name) continue;
    hud_query_graph_add(pane, info.name, info.query_type, 0, info.max_value.u64, info.type, info.result_type,
                        info.batch);
    return true;
  }
  return false;
}

void hud_batch_update(hud_batch_rec* batch, pipe_context& pipe) {
  if (!batch || batch->failed) return;
  if (query_object* query = batch->queries[batch->head]) pipe.end_query(&pipe, query);
  batch->results_read = 0;
  while (batch->pending) {
    // The oldest unread slot: head 5 with 3 pending gives slot 3, then 4 and 5 as pending falls.
    const unsigned slot = (batch->head + hud_query_ring_size - batch->pending + 1) % hud_query_ring_size;
    std::vector<pipe_counter_value>& results = batch->results[slot];
    // The query result is written straight into this vector, so it needs room for each type first.
    if (results.size() != batch->types.size()) {
      try {
        results.resize(batch->types.size());
      } catch (const std::bad_alloc&) {
        print_message(message_stream::standard_error, "brelind_hud: out of memory.\n");
        batch->failed = true;
        return;
      }
    }
    query_object* query = batch->queries[slot];
    if (!query || !pipe.get_query_result(&pipe, query, false, reinterpret_cast<query_result*>(results.data()))) break;
    ++batch->results_read;
    --batch->pending;
  }
  batch->head = next_slot(batch->head);
  // All slots are busy, and the new head is the oldest of them. It is destroyed so that a fresh
  // query takes its slot, and pending drops to 7 before it is raised again.
  if (batch->pending == hud_query_ring_size) {
    print_message(message_stream::standard_error, "brelind_hud: all queries busy after %i frames, dropping data.\n",
                  int(hud_query_ring_size));
    if (query_object* oldest = std::exchange(batch->queries[batch->head], nullptr)) pipe.destroy_query(&pipe, oldest);
    --batch->pending;
  }
  ++batch->pending;
  if (!batch->queries[batch->head]) {
    batch->queries[batch->head] = pipe.create_batch_query ? pipe.create_batch_query(&pipe, batch->types) : nullptr;
    if (!batch->queries[batch->head]) {
      print_message(message_stream::standard_error,
                    "brelind_hud: create_batch_query failed. You may have selected too many or incompatible "
                    "queries.\n");
      batch->failed = true;
    }
  }
}

void hud_batch_begin(hud_batch_rec* batch, pipe_context& pipe) {
  if (!batch || batch->failed || !batch->queries[batch->head]) return;
  if (!pipe.begin_query(&pipe, batch->queries[batch->head])) {
    print_message(message_stream::standard_error,
                  "brelind_hud: could not begin batch query. You may have selected too many or incompatible "
                  "queries.\n");
    batch->failed = true;
  }
}

void hud_batch_release(std::unique_ptr<hud_batch_rec>& batch, pipe_context* pipe) {
  // Moved out first, so the HUD has no batch left even when there is no context. Sources keep a
  // raw pointer to the record and must not sample after this.
  const std::unique_ptr<hud_batch_rec> record = std::move(batch);
  if (!record || !pipe) return;
  if (!record->failed && record->queries[record->head]) pipe->end_query(pipe, record->queries[record->head]);
  for (query_object* query : record->queries)
    if (query) pipe->destroy_query(pipe, query);
}

}  // namespace brelind
