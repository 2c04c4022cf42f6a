/*
 * Checks how HUD description strings become panes and graphs, how panes scale and keep samples,
 * and how values, help text and error texts are formatted. The parsing tests build a fresh
 * hud_state from a string and inspect the panes or the text it prints. The pane tests skip the
 * parser, create a pane directly, attach graphs with a source that does nothing and push values by
 * hand, so that no frame is drawn. The toggle signal test works on process-wide state, the signal
 * handler and the global visible flag, and puts the flag back.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "pipe/hud/hud_private.h"

namespace brelind {
namespace {

using namespace std::string_literals;

// The result of parsing one description into a fresh state. There is no driver behind the screen,
// so a name that matches no built-in source is unknown.
struct parsed {
  hud_state hud;
  pipe_screen screen{};

  explicit parsed(const std::string& description, uint64_t period = 500000) {
    hud_parse_description(hud, description.c_str(), screen, period);
  }
  // at() throws for a missing pane, which fails the running test instead of reading past the
  // vector.
  hud_pane_rec& pane(size_t i) { return *hud.panes.at(i); }
};

// What a row expects of one pane. The defaults are those of a description without options:
// UINT64_MAX stands for no ceiling, and 10 is the text position of the first pane.
struct expected_pane {
  unsigned x1, y1, x2, y2;
  std::vector<std::string> graphs;
  uint64_t ceiling = UINT64_MAX;
  bool dynamic_ceiling = false;
  unsigned simple_y = 10;
};

// Each row is parsed on its own, and its panes are compared in the order the description made
// them.
TEST(hud_description, lays_out_panes_by_the_grammar) {
  struct row {
    std::string description;
    std::vector<expected_pane> panes;
  };
  const std::string long_name(300, 'a');
  // A pane started by ";" begins 72 pixels right of the last one: 261 + 72 = 333, or 410 + 72 =
  // 482 after .w400. One started by "," goes below by three text lines of 14 pixels: 110 + 42 =
  // 152. Sizes have a lower bound, so .w50 gives 80 pixels and .h10 gives 50. A position given
  // after "+" does not move the pane already begun, and "=foo" renames the last graph made, here
  // fps, because cpu99999 made none.
  const row rows[] = {
      {"fps", {{10, 10, 261, 110, {"fps"}}}},
      // "stdout" makes no graph, so "fps" lands in the same pane.
      {"stdout,fps", {{10, 10, 261, 110, {"fps"}}}},
      {"fps+frametime", {{10, 10, 261, 110, {"fps", "frametime (ms)"}}}},
      // Below: 100 pixels and the legend of one graph and two more lines.
      {"fps,frametime", {{10, 10, 261, 110, {"fps"}}, {10, 152, 261, 252, {"frametime (ms)"}, UINT64_MAX, false, 38}}},
      {"fps;frametime", {{10, 10, 261, 110, {"fps"}}, {333, 10, 584, 110, {"frametime (ms)"}}}},
      {".w50fps", {{10, 10, 90, 110, {"fps"}}}},
      {".h10fps", {{10, 10, 261, 60, {"fps"}}}},
      {".c5fps", {{10, 10, 261, 110, {"fps"}, 10}}},
      {".x20.y30.w100.h60.c1000.dfps", {{20, 30, 120, 90, {"fps"}, 1000, true}}},
      {"fps+.x500frametime", {{10, 10, 261, 110, {"fps", "frametime (ms)"}}}},
      {".w400fps;frametime", {{10, 10, 410, 110, {"fps"}}, {482, 10, 733, 110, {"frametime (ms)"}}}},
      {"fps=my-frames", {{10, 10, 261, 110, {"my frames"}}}},
      {"fps+cpu99999=foo", {{10, 10, 261, 110, {"foo"}}}},
      {"cpu99999", {}},
      {"fps:abc", {{10, 10, 261, 110, {"fps"}}}},
      {"fps,,frametime", {{10, 10, 261, 110, {"fps"}}}},
      {"no-such-query", {}},
      // Names too long for any source end the description.
      {"fps," + long_name + ",frametime", {{10, 10, 261, 110, {"fps"}}}},
      {"fps+nic-rx-" + std::string(64, 'e'), {{10, 10, 261, 110, {"fps"}}}},
  };
  for (const row& row : rows) {
    parsed p(row.description);
    // The count has to match before the loop below indexes both lists; a mismatch ends the test at
    // this row.
    ASSERT_EQ(p.hud.panes.size(), row.panes.size()) << row.description;
    for (size_t i = 0; i < row.panes.size(); ++i) {
      const expected_pane& want = row.panes[i];
      const hud_pane_rec& pane = p.pane(i);
      // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
      EXPECT_EQ((std::array{pane.x1, pane.y1, pane.x2, pane.y2}), (std::array{want.x1, want.y1, want.x2, want.y2}))
          << row.description << " pane " << i;
      // The border takes a pixel on each side: 261 - 10 - 2 = 249 for the default pane.
      EXPECT_EQ(pane.inner_width, want.x2 - want.x1 - 2) << row.description;
      // Samples lie two pixels apart, so the default pane of 251 pixels holds (251 + 2) / 2 = 126
      // of them, the division rounding down.
      EXPECT_EQ(pane.history_length, (want.x2 - want.x1 + 2) / 2) << row.description;
      EXPECT_EQ(pane.ceiling, want.ceiling) << row.description;
      EXPECT_EQ(pane.dynamic_ceiling, want.dynamic_ceiling) << row.description;
      EXPECT_EQ(pane.simple_y, want.simple_y) << row.description;
      // These are the names as displayed, after renaming, added units such as " (ms)" and the
      // change of "-" to a space.
      std::vector<std::string> names;
      for (const auto& graph : pane.graphs) names.push_back(graph->name);
      EXPECT_EQ(names, want.graphs) << row.description;
    }
  }
}

// Descriptions made of random pieces of the language parse without harm, and leave only panes that have graphs.
TEST(hud_description, random_descriptions) {
  const char* pieces[] = {"fps",
                          "frametime",
                          "cpu",
                          "cpu0",
                          "cpu99",
                          "stdout",
                          "csv",
                          "+",
                          ",",
                          ";",
                          ":",
                          "=",
                          "10",
                          "abc",
                          ".",
                          ".x",
                          ".y",
                          ".w",
                          ".h",
                          ".c",
                          ".d",
                          ".r",
                          ".s",
                          ".q",
                          "40000000000",
                          "-",
                          "nic-rx-",
                          "diskstat-rd-",
                          "cpufreq-cur-cpu",
                          "sensors_temp_cu-",
                          "samples-passed",
                          "main-thread-busy",
                          "API-thread-busy",
                          "API-thread-num-syncs",
                          "a name too long"};
  // The pieces are copied into strings so that the last one can be replaced by a name of 300
  // characters, longer than a graph may have.
  std::vector<std::string> stored(std::begin(pieces), std::end(pieces));
  stored.back() = std::string(300, 'x');
  // A fixed seed gives the same descriptions on each run, so a failure can be repeated. The
  // generator relies on 32-bit unsigned arithmetic wrapping around.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525 + 1013904223; };
  for (unsigned round = 0; round < 2000; ++round) {
    std::string description;
    // Takes 0 to 11 pieces, so the empty description is tried as well.
    for (unsigned n = next() % 12; n--;) description += stored[next() % stored.size()];
    parsed p(description, next() % 2 ? 0 : 500000);
    // Done before the pushes, since descriptions with "stdout" or "csv" give their graphs an
    // output here.
    hud_setup_outputs(p.hud, nullptr);
    for (const auto& pane : p.hud.panes) {
      ASSERT_FALSE(pane->graphs.empty()) << description;
      for (const auto& graph : pane->graphs) {
        EXPECT_LE(graph->name.size(), hud_max_graph_name);
        EXPECT_EQ(graph->history.size(), pane->history_length);
        // Enough to wrap a default pane's history twice: the first lap takes 126 values and each
        // later one 125, because a wrap repeats the last value in slot 0.
        for (unsigned i = 0; i < 300; ++i) {
          graph->output = nullptr;  // keep the test's output quiet
          hud_graph_push_value(*graph, double(next() % 100000));
        }
        EXPECT_LE(graph->vertex_count, pane->history_length);
      }
    }
  }
}

// Colours go by a graph's position, not its name: the third graph is cyan although it shows fps
// like the first. ".r" acts on the graph it precedes, so the fourth starts again at green.
TEST(hud_description, colours_follow_the_table_and_restart) {
  parsed p("fps+frametime+fps+.rfps");
  const auto& graphs = p.pane(0).graphs;
  ASSERT_EQ(graphs.size(), 4u);
  EXPECT_EQ(graphs[0]->color, (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(graphs[1]->color, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(graphs[2]->color, (std::array<float, 3>{0, 1, 1}));
  EXPECT_EQ(graphs[3]->color, (std::array<float, 3>{0, 1, 0}));
}

TEST(hud_description, scale_values_and_outputs) {
  // 250 is already a round maximum and is kept as given, both as the current scale and as the
  // floor a dynamic ceiling may fall back to.
  parsed fixed("fps:250");
  EXPECT_EQ(fixed.pane(0).scale_max, 250u);
  EXPECT_EQ(fixed.pane(0).initial_max, 250u);
  // A maximum of 0 is accepted, and the vertical scale is then 0 instead of the result of a
  // division by zero.
  parsed zero("fps:0");
  EXPECT_EQ(zero.pane(0).scale_max, 0u);
  EXPECT_EQ(zero.pane(0).line_count, 5u);
  EXPECT_EQ(zero.pane(0).vertical_scale, 0);
  // Without a number after ":" the pane keeps the default maximum of 10.
  parsed bad("fps:abc");
  EXPECT_EQ(bad.pane(0).scale_max, 10u);
  EXPECT_EQ(parsed("fps").pane(0).period, 500000u);

  // "csv" makes no graph itself but turns on standard output too. The separator follows the place
  // in the pane: ", " after fps, and a newline after frametime, the last of its pane, even though
  // ",cpu" follows.
  parsed csv("csv,fps+frametime,cpu");
  EXPECT_TRUE(csv.hud.wants_csv && csv.hud.wants_stdout);
  hud_setup_outputs(csv.hud, nullptr);
  EXPECT_STREQ(csv.pane(0).graphs[0]->separator, ", ");
  EXPECT_STREQ(csv.pane(0).graphs[1]->separator, "\n");
  EXPECT_EQ(csv.pane(0).graphs[0]->output, stdout);
}

// The maximum is rounded up so that the grid lines fall on round steps: 110 becomes 120 in 6 steps
// of 20, 190 becomes 200 in 8 steps of 25. Bytes round to binary sizes, 2000 to 2048 in 8 steps of
// 256. The last row checks that a huge value rounds up to 10^19, which still fits 64 bits.
TEST(hud_pane, rounds_the_scale_maximum_up) {
  struct row {
    uint64_t value;
    pipe_driver_query_type kind;
    uint64_t scale_max;
    unsigned lines;
  };
  constexpr auto counts = PIPE_DRIVER_QUERY_TYPE_UINT64, bytes = PIPE_DRIVER_QUERY_TYPE_BYTES;
  const row rows[] = {
      {10, counts, 10, 5},
      {95, counts, 100, 5},
      {110, counts, 120, 6},
      {130, counts, 140, 7},
      {150, counts, 160, 8},
      {190, counts, 200, 8},
      {250, counts, 250, 5},
      {290, counts, 300, 6},
      {340, counts, 350, 7},
      {390, counts, 400, 8},
      {700, counts, 700, 7},
      {9, counts, 10, 5},
      {2000, bytes, 2048, 8},
      {1000, bytes, 1024, 5},
      {100, counts, 100, 5},
      {3000000, counts, 3000000, 6},
      {UINT64_MAX / 2, counts, 10000000000000000000u, 5},
  };
  for (const row& row : rows) {
    hud_state hud;
    auto pane = hud_pane_create(hud, 10, 10, 261, 110, 10, 0, UINT64_MAX, false, false);
    // Set before the maximum, because the kind decides between decimal and binary rounding.
    pane->display_kind = row.kind;
    hud_pane_set_scale_max(*pane, row.value);
    EXPECT_EQ(pane->scale_max, row.scale_max) << row.value;
    EXPECT_EQ(pane->line_count, row.lines) << row.value;
    // The pane is 100 pixels high, 98 within its border. The factor is negative because y grows
    // downwards: at a maximum of 100, each unit moves the line up by 0.98 pixels.
    EXPECT_FLOAT_EQ(pane->vertical_scale, -98.0f / float(row.scale_max)) << row.value;
  }
}

// Satisfies the need for a source while leaving the graph untouched, so the pushed values are the
// only ones.
struct fixed_source final : hud_source {
  void sample(hud_graph_rec&, pipe_context&) override {}
};

TEST(hud_pane, history_wraps_and_the_scale_follows_the_values) {
  hud_state hud;
  auto pane = hud_pane_create(hud, 10, 10, 261, 110, 10, 0, UINT64_MAX, false, false);
  hud_graph_rec& graph = hud_pane_attach_graph(*pane, "a-b", std::make_unique<fixed_source>());
  EXPECT_EQ(graph.name, "a b");
  ASSERT_EQ(graph.history.size(), 126u);
  // Values 0 to 125 fill the 126 slots. The 127th push wraps: slot 0 repeats 125 at x = 0 so that
  // the line stays joined, 126 goes to slot 1 at x = 2, and the next write goes to slot 2.
  for (unsigned i = 0; i < 127; ++i) hud_graph_push_value(graph, i);
  EXPECT_EQ(graph.vertex_count, 126u);
  EXPECT_EQ(graph.index, 2u);
  EXPECT_EQ(graph.history[0], (std::array<float, 2>{0, 125}));
  EXPECT_EQ(graph.history[1], (std::array<float, 2>{2, 126}));
  EXPECT_EQ(graph.history[125], (std::array<float, 2>{250, 125}));
  EXPECT_EQ(pane->scale_max, 140u);  // grown at once

  // A ceiling clamps what is drawn, not what is shown; a dynamic ceiling also follows the values down.
  auto capped = hud_pane_create(hud, 10, 10, 261, 110, 10, 0, 1000, true, false);
  hud_graph_rec& high = hud_pane_attach_graph(*capped, "high", std::make_unique<fixed_source>());
  hud_graph_push_value(high, 5000);
  EXPECT_EQ(high.current_value, 5000);
  EXPECT_EQ(high.history[0][1], 1000);
  EXPECT_EQ(capped->scale_max, 1000u);
  // 126 pushes are just enough to be rid of the high value in slot 0: 125 fill the other slots,
  // and the last one wraps and overwrites it. One push fewer would keep the scale at 1000.
  for (unsigned i = 0; i < 126; ++i) hud_graph_push_value(high, 30);
  EXPECT_EQ(capped->scale_max, 30u);
  for (unsigned i = 0; i < 126; ++i) hud_graph_push_value(high, 1);
  EXPECT_EQ(capped->scale_max, 10u);  // not below the initial maximum
}

// A value a fraction above a round maximum (an fps of 10.5 over a scale of 10) grows the scale past it, so that the
// graph stays inside its pane; the rescan of a dynamic ceiling keeps it there.
TEST(hud_pane, fractional_values_stay_below_the_scale_maximum) {
  for (const bool dynamic : {false, true})
    for (const double value : {10.5, 12.25, 100.75, 250.5}) {
      hud_state hud;
      auto pane = hud_pane_create(hud, 10, 10, 261, 110, 10, 0, UINT64_MAX, dynamic, false);
      hud_graph_rec& graph = hud_pane_attach_graph(*pane, "fps", std::make_unique<fixed_source>());
      // The first value still fits the scale, 9.5 under 10, so the second has to make it grow.
      // Cutting 10.5 down to 10 before the comparison would leave the maximum too low.
      hud_graph_push_value(graph, value - 1);
      hud_graph_push_value(graph, value);
      EXPECT_GE(double(pane->scale_max), value) << value << (dynamic ? " dynamic" : "");
      // Pushes the same value again, now that it is also in the history, to check that the maximum
      // is not lowered beneath it.
      hud_graph_push_value(graph, value);
      EXPECT_GE(double(pane->scale_max), value) << value << (dynamic ? " dynamic" : "");
    }
}

TEST(hud_pane, sorting_moves_larger_values_up_a_place_a_frame) {
  hud_state hud;
  auto pane = hud_pane_create(hud, 10, 10, 261, 110, 10, 0, UINT64_MAX, false, true);
  for (const char* name : {"a", "b", "c"}) hud_pane_attach_graph(*pane, name, std::make_unique<fixed_source>());
  // Sets a, b and c to 0, 1 and 2 directly, the reverse of the order wanted.
  for (unsigned i = 0; i < 3; ++i) pane->graphs[i]->current_value = i;
  const auto order = [&] {
    std::string names;
    for (const auto& graph : pane->graphs) names += graph->name;
    return names;
  };
  // One pass compares neighbours from the front and swaps when the later one is larger: abc
  // becomes bac, then bca. The smallest value sinks to the end at once, while a larger one climbs
  // a single place.
  hud_pane_sort_pass(*pane);
  EXPECT_EQ(order(), "bca");
  hud_pane_sort_pass(*pane);
  EXPECT_EQ(order(), "cba");
  // A list already in order has to stay as it is.
  hud_pane_sort_pass(*pane);
  EXPECT_EQ(order(), "cba");
}

TEST(hud_numbers, precision_and_units) {
  struct precision_row {
    double value;
    const char* format;
  };
  // Larger values get fewer decimals, from three for 1.2345 to none for 1500.5, and whole numbers
  // get none. 0.9999 counts as whole because it rounds to 1.000 at three decimals. 1e300 is beyond
  // any integer type, and a negative value is judged by its magnitude.
  for (const auto& [value, format] :
       {precision_row{12.34, "%.2f"}, precision_row{1.2345, "%.3f"}, precision_row{1500.5, "%.0f"},
        precision_row{150.25, "%.1f"}, precision_row{3, "%.0f"}, precision_row{2.5, "%.1f"},
        precision_row{0.9999, "%.0f"}, precision_row{1e300, "%.0f"}, precision_row{-12.34, "%.2f"}})
    EXPECT_STREQ(hud_value_precision(value), format) << value;

  struct unit_row {
    pipe_driver_query_type kind;
    double value;
    const char* text;
  };
  // Bytes step up by 1024, the other scaled kinds by 1000, and only when the value exceeds the
  // step: 1000 stays, 1001 becomes "1.001 k". The largest unit takes whatever is left, so 5e9
  // microseconds are "5000 s". Volts, amps and watts come in thousandths, and plain floats are not
  // scaled.
  const unit_row rows[] = {
      {PIPE_DRIVER_QUERY_TYPE_BYTES, 1536, "1.5 KB"},        {PIPE_DRIVER_QUERY_TYPE_BYTES, 2097152, "2 MB"},
      {PIPE_DRIVER_QUERY_TYPE_UINT64, 999, "999"},           {PIPE_DRIVER_QUERY_TYPE_UINT64, 1001, "1.001 k"},
      {PIPE_DRIVER_QUERY_TYPE_UINT64, 1000, "1000"},         {PIPE_DRIVER_QUERY_TYPE_UINT, 2500000, "2.5 M"},
      {PIPE_DRIVER_QUERY_TYPE_FLOAT, 123456, "123456"},      {PIPE_DRIVER_QUERY_TYPE_PERCENTAGE, 42.5, "42.5%"},
      {PIPE_DRIVER_QUERY_TYPE_MICROSECONDS, 2500, "2.5 ms"}, {PIPE_DRIVER_QUERY_TYPE_MICROSECONDS, 5e9, "5000 s"},
      {PIPE_DRIVER_QUERY_TYPE_HZ, 1.5e9, "1.5 GHz"},         {PIPE_DRIVER_QUERY_TYPE_DBM, 60, "60 (-dBm)"},
      {PIPE_DRIVER_QUERY_TYPE_TEMPERATURE, 45, "45 C"},      {PIPE_DRIVER_QUERY_TYPE_VOLTS, 1200, "1.2 V"},
      {PIPE_DRIVER_QUERY_TYPE_AMPS, 500, "500 mA"},          {PIPE_DRIVER_QUERY_TYPE_WATTS, 15000, "15 W"},
  };
  for (const unit_row& row : rows) EXPECT_EQ(hud_format_value(row.kind, row.value), row.text) << row.value;
}

// An angle that is no right angle is told on standard error, as the text stands.
TEST(hud_settings, rotation_is_a_right_angle) {
  // Angles are brought into 0 to 270, so -90 gives 270 and 450 gives 90. Others, such as 45 and
  // 181, give 0 and a message.
  for (const auto& [value, degrees] :
       {std::pair<int64_t, unsigned>{0, 0}, {90, 90}, {-90, 270}, {450, 90}, {45, 0}, {-720, 0}, {181, 0}}) {
    // Captured anew for each row, so that a message is matched to its own value and right angles
    // are seen to print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(hud_rotation_from_value(value), degrees) << value;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              value % 90 ? "brelind_hud: rotation must be a multiple of 90. Falling back to 0.\n" : "")
        << value;
  }
}

// Syntax errors go to standard error as their texts stand, with no tag or level, and parsing goes on.
TEST(hud_description, syntax_errors_are_told_bare_on_standard_error) {
  // In "fps:abc" the text after ":" is read first, and the character reported is the one that
  // follows it: "+" with its code 43, or the terminating null. That null is part of the message,
  // hence the s suffix, without which the expected string would stop there. In ".qfps" the unknown
  // option is reported, then the whole word is looked up as a query.
  const std::pair<const char*, std::string> cases[] = {
      {"fps:abc+cpu", "brelind_hud: syntax error: unexpected '+' (43) after ':'\n"},
      {"fps:abc", "brelind_hud: syntax error: unexpected '\0' (0) after ':'\n"s},
      {"fps+:", "brelind_hud: syntax error: unexpected ':' (58) while parsing a string\n"},
      {".qfps", "brelind_hud: syntax error: unexpected 'q'\nbrelind_hud: unknown driver query '.qfps'\n"},
      {"no-such-query", "brelind_hud: unknown driver query 'no-such-query'\n"},
  };
  for (const auto& [description, message] : cases) {
    testing::internal::CaptureStderr();
    // Built only for what the parsing in its constructor prints.
    const parsed hud(description);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << description;
  }
}

// The help goes to standard output as the lines stand; a run of queries kept out of the list shows as one "...".
TEST(hud_settings, help_lists_the_names_on_standard_output) {
  // Static, so that the lambda below can use it without a capture; a lambda with captures would
  // not convert to the screen's function pointer.
  static constexpr pipe_driver_query_info queries[] = {{.name = "first-query"},
                                                       {.name = "hidden-a", .unlisted = true},
                                                       {.name = "hidden-b", .unlisted = true},
                                                       {.name = "last-query"}};
  pipe_screen screen{};
  screen.get_driver_query_info = [](pipe_screen*, unsigned index, pipe_driver_query_info* info) {
    // A null info asks for the number of queries. Otherwise the return value is 1 with info filled
    // in, or 0 for an index past the end.
    if (!info) return int(std::size(queries));
    if (index >= std::size(queries)) return 0;
    *info = queries[index];
    return 1;
  };
  testing::internal::CaptureStdout();
  hud_print_help(screen);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(text.starts_with("Syntax: BRELIND_HUD=name1[+name2][...][:value1][,nameI...][;nameJ...]\n\n")) << text;
  EXPECT_NE(text.find("\n    fps\n    frametime\n    cpu\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("    first-query\n    ...\n    last-query\n\n")) << text;
}

// A context created without a toggle signal leaves the handler to a later one that names a signal.
TEST(hud_settings, the_toggle_signal_is_installed_by_the_first_creation_that_names_one) {
  // If this call used up the one installation, the next would do nothing and the check of the
  // flags below would fail.
  hud_install_toggle_signal(0);
  hud_install_toggle_signal(SIGUSR2);
  // Only reads the current action, since no new one is passed. SIGUSR2 ends the process by
  // default, so the handler has to be confirmed before the signal is raised.
  struct sigaction current{};
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &current), 0);
  ASSERT_TRUE(current.sa_flags & SA_SIGINFO);  // raising it without the handler would end the test program
  std::atomic<bool>& visible = hud_global_settings().visible;
  const bool before = visible.load();
  // raise() returns after the handler has run in this thread, so the flag can be read at once. The
  // second signal restores the global value for the tests that follow.
  ASSERT_EQ(raise(SIGUSR2), 0);
  EXPECT_NE(visible.load(), before);
  ASSERT_EQ(raise(SIGUSR2), 0);
  EXPECT_EQ(visible.load(), before);
}

}  // namespace
}  // namespace brelind
