/*
 * Keeps the sample histories of the panes and picks the scale they are drawn with. A pane starts
 * with a scale maximum of 10; graphs are attached to it, and their values are clamped to the
 * pane's ceiling, written out if the graph has an output, and stored as vertices in a history of
 * fixed length. A push may raise the maximum that the pane's graphs share, and with a dynamic
 * ceiling may lower it again. Vertices hold unscaled values, so a new maximum leaves the history
 * as it is.
 */
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>

#include "pipe/hud/hud_private.h"

namespace brelind {
namespace {

constexpr std::array<std::array<float, 3>, 15> graph_colors = {{
    {0, 1, 0},
    {1, 0, 0},
    {0, 1, 1},
    {1, 0, 1},
    {1, 1, 0},
    {0.5f, 1, 0.5f},
    {1, 0.5f, 0.5f},
    {0.5f, 1, 1},
    {1, 0.5f, 1},
    {1, 1, 0.5f},
    {0, 0.5f, 0},
    {0.5f, 0, 0},
    {0, 0.5f, 0.5f},
    {0.5f, 0, 0.5f},
    {0.5f, 0.5f, 0},
}};

// Bytes count in steps of 1024 from the third power of ten on.
bool is_byte_step(pipe_driver_query_type kind, unsigned steps) {
  return kind == PIPE_DRIVER_QUERY_TYPE_BYTES && steps % 3 == 0;
}

void write_value(hud_graph_rec& graph, double value) {
  std::FILE* out = graph.output;
  if (out == stdout && !graph.separator) std::fprintf(out, "%s: ", graph.name.c_str());
  const double rounded = std::round(value);
  if (std::fabs(value - rounded) <= double(FLT_EPSILON))
    std::fprintf(out, "%" PRIu64, uint64_t(rounded));
  else
    std::fprintf(out, hud_value_precision(value), value);
  std::fputs(graph.separator ? graph.separator : "\n", out);
}

}  // namespace

hud_graph_rec::~hud_graph_rec() {
  if (output_is_file && output) std::fclose(output);
}

std::unique_ptr<hud_pane_rec> hud_pane_create(hud_state& hud, unsigned x1, unsigned y1, unsigned x2, unsigned y2,
                                              unsigned simple_y, uint64_t period, uint64_t ceiling,
                                              bool dynamic_ceiling, bool sort) {
  auto pane = std::make_unique<hud_pane_rec>();
  pane->hud = &hud;
  pane->x1 = x1, pane->y1 = y1, pane->x2 = x2, pane->y2 = y2;
  pane->simple_y = simple_y;
  // The arithmetic is unsigned, so x2 and y2 must exceed x1 and y1 by at least two, or the inner
  // size wraps around.
  pane->inner_x1 = x1 + 1, pane->inner_y1 = y1 + 1, pane->inner_x2 = x2 - 1, pane->inner_y2 = y2 - 1;
  pane->inner_width = pane->inner_x2 - pane->inner_x1;
  pane->inner_height = pane->inner_y2 - pane->inner_y1;
  // One vertex for every two pixels: a pane from x 10 to 210 keeps 101 of them, at x 0 to 200.
  pane->history_length = (x2 - x1 + 2) / 2;
  pane->ceiling = ceiling;
  pane->dynamic_ceiling = dynamic_ceiling;
  pane->sort = sort;
  pane->period = period;
  pane->initial_max = 10;
  hud_pane_set_scale_max(*pane, 10);
  return pane;
}

hud_graph_rec& hud_pane_attach_graph(hud_pane_rec& pane, std::string_view name, std::unique_ptr<hud_source> source) {
  auto graph = std::make_unique<hud_graph_rec>();
  graph->name = name.substr(0, hud_max_graph_name);
  std::ranges::replace(graph->name, '-', ' ');
  graph->source = std::move(source);
  graph->history.resize(pane.history_length);
  graph->color = graph_colors[pane.next_color % graph_colors.size()];
  graph->pane = &pane;
  pane.graphs.push_back(std::move(graph));
  ++pane.next_color;
  return *pane.graphs.back();
}

void hud_pane_set_scale_max(hud_pane_rec& pane, uint64_t value) {
  const pipe_driver_query_type kind = pane.display_kind;
  uint64_t exp10 = 1;
  unsigned steps = 0;
  // Finds the power of ten that leaves a leading figure of at most 9. For a count of 250 it stops
  // at 100, the leading figure rounds up to 3, and the switch picks 2.5, which gives a maximum of
  // 250 with 5 intervals.
  while (9 * exp10 < value) {
    exp10 *= 10;
    if (is_byte_step(kind, ++steps)) exp10 = exp10 / 1000 * 1024;
    // Stops before another multiplication by ten could overflow.
    if (exp10 > UINT64_MAX / 11) break;
  }

  const uint64_t leading = value / exp10 + (value % exp10 != 0);  // rounded up, without overflow near 2^64
  const double v = double(value), e = double(exp10);
  double max = double(leading) * e;
  unsigned lines = pane.line_count;
  const auto pick = [&](double factor, unsigned count) { max = factor * e, lines = count; };
  switch (leading) {
    case 1: pick(1, 5); break;
    case 2:
      if (v <= 1.2 * e)
        pick(1.2, 6);
      else if (v <= 1.4 * e)
        pick(1.4, 7);
      else if (v <= 1.6 * e)
        pick(1.6, 8);
      else
        pick(2, 8);
      break;
    case 3:
      if (v <= 2.5 * e)
        pick(2.5, 5);
      else
        pick(3, 6);
      break;
    case 4:
      if (v <= 3.5 * e)
        pick(3.5, 7);
      else
        pick(4, 8);
      break;
    case 5:
    case 6:
    case 7:
    case 8: lines = unsigned(leading); break;
    case 9:
      // Moves on to the next power: 850 gives 1000 for a count but 1024 for bytes.
      max = is_byte_step(kind, steps + 1) ? 10 * e / 1000 * 1024 : 10 * e;
      lines = 5;
      break;
    // A value of 0 ends here: the maximum stays 0 and the grid keeps its old interval count.
    default: break;
  }
  pane.scale_max = uint64_t(max);
  pane.line_count = lines;
  // A maximum of 0 (":0") draws every value on the bottom line instead of at infinity.
  pane.vertical_scale = pane.scale_max ? -float(pane.inner_height) / float(pane.scale_max) : 0;
}

void hud_graph_push_value(hud_graph_rec& graph, double value) {
  hud_pane_rec& pane = *graph.pane;
  graph.current_value = value;
  value = std::min(double(pane.ceiling), value);
  if (graph.output) write_value(graph, value);

  if (graph.history.empty()) return;
  const unsigned length = pane.history_length;
  // A full history restarts at the left. The last value is copied to x 0 so that the new line
  // joins on, and the next sample goes to slot 1; older vertices stay until they are overwritten.
  if (graph.index == length) {
    graph.history[0] = {0, graph.history[length - 1][1]};
    graph.index = 1;
  }
  graph.history[graph.index] = {float(2 * graph.index), float(value)};
  ++graph.index;
  if (graph.vertex_count < length) ++graph.vertex_count;

  // Graphs that advance together share an index, so the first push of a round rescans and the
  // others skip it. The result does not fall below initial_max.
  if (pane.dynamic_ceiling && pane.last_rescan_index != graph.index) {
    float highest = 0;
    for (const auto& other : pane.graphs)
      for (unsigned i = 0; i < other->vertex_count; ++i) highest = std::max(highest, other->history[i][1]);
    hud_pane_set_scale_max(pane, uint64_t(std::ceil(std::max(highest, float(pane.initial_max)))));
  }
  pane.last_rescan_index = graph.index;

  // Rounded up, so that a value a fraction above a round maximum (10.5 over 10) is not drawn above the pane.
  if (value > double(pane.scale_max)) hud_pane_set_scale_max(pane, uint64_t(std::ceil(value)));
}

// A single bubble pass: values 1, 2, 3 become 2, 3, 1, so full order can take several calls.
void hud_pane_sort_pass(hud_pane_rec& pane) {
  auto& graphs = pane.graphs;
  for (size_t i = 0; i + 1 < graphs.size(); ++i)
    if (graphs[i + 1]->current_value > graphs[i]->current_value) std::swap(graphs[i], graphs[i + 1]);
}

hud_settings& hud_global_settings() {
  static hud_settings settings;
  return settings;
}

}  // namespace brelind
