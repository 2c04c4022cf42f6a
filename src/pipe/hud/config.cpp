/*
 * Turns the option text into panes of graphs, and creates, shares and releases the HUD state that
 * holds them. Setup reads the environment, makes the state with its font, lets the parser fill the
 * pane list, and last gives output streams to the graphs found there. Further contexts can join
 * the same state, where one context records queries and one draws, both chosen by joining index.
 * Joining, releasing and setting the monitored queue hold the state's mutex, while visibility,
 * opacity, scale and rotation are process-wide, so a later creation overwrites them.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/hud/devices.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The minimums bind only values given by modifiers: ".w20" gives a pane 80 wide and ".c3" a
// ceiling of 10. Without a modifier the defaults stand, and there is no ceiling.
constexpr unsigned default_width = 251, default_height = 100, min_width = 80, min_height = 50, min_ceiling = 10;
constexpr unsigned margin = 10;
// The highest signal number on common Linux targets, where the real-time signals end at 64.
constexpr unsigned max_signal = 64;

constexpr const char* help_lines[] = {
    "Syntax: BRELIND_HUD=name1[+name2][...][:value1][,nameI...][;nameJ...]",
    "",
    "  Names are identifiers of data sources which will be drawn as graphs",
    "  in panes. Multiple graphs can be drawn in the same pane.",
    "  There can be multiple panes placed in rows and columns.",
    "",
    "  '+' separates names which will share a pane.",
    "  ':[value]' specifies the initial maximum value of the Y axis",
    "             for the given pane.",
    "  ',' creates a new pane below the last one.",
    "  ';' creates a new pane at the top of the next column.",
    "  '=' followed by a string, changes the name of the last data source",
    "      to that string",
    "",
    "  Example: BRELIND_HUD=\"cpu,fps;primitives-generated\"",
    "",
    "  Additionally, by prepending '.[identifier][value]' modifiers to",
    "  a name, it is possible to explicitly set the location and size",
    "  of a pane, along with limiting overall maximum value of the",
    "  Y axis and activating dynamic readjustment of the Y axis.",
    "  Several modifiers may be applied to the same pane simultaneously.",
    "",
    "  'x[value]' sets the location of the pane on the x axis relative",
    "             to the upper-left corner of the viewport, in pixels.",
    "  'y[value]' sets the location of the pane on the y axis relative",
    "             to the upper-left corner of the viewport, in pixels.",
    "  'w[value]' sets width of the graph pixels.",
    "  'h[value]' sets height of the graph in pixels.",
    "  'c[value]' sets the ceiling of the value of the Y axis.",
    "             If the graph needs to draw values higher than",
    "             the ceiling allows, the value is clamped.",
    "  'd' activates dynamic Y axis readjustment to set the value of",
    "      the Y axis to match the highest value still visible in the graph.",
    "  'r' resets the color counter (the next color will be green)",
    "  's' sort items below graphs in descending order",
    "",
    "  If 'c' and 'd' modifiers are used simultaneously, both are in effect:",
    "  the Y axis does not go above the restriction imposed by 'c' while",
    "  still adjusting the value of the Y axis down when appropriate.",
    "",
    "  You can change behavior of the whole HUD by adding these options at",
    "  the beginning of the environment variable:",
    "  'simple,' disables all the fancy stuff and only draws text.",
    "",
    "  Example: BRELIND_HUD=\".w256.h64.x1600.y520.d.c1000fps+cpu,.datom-count\"",
    "",
    "  Available names:",
    "    stdout (prints the counters value to stdout)",
    "    csv (prints the counter values to stdout as CSV, use + to separate names)",
    "    fps",
    "    frametime",
    "    cpu",
};

// The position of a name is the index that install passes with the pipeline statistics query, so
// the order is part of the meaning: "ps-invocations" asks for index 7. Inserting or sorting
// entries would make names report other counters.
constexpr const char* statistics_names[] = {
    "ia-vertices",
    "ia-primitives",
    "vs-invocations",
    "gs-invocations",
    "gs-primitives",
    "clipper-invocations",
    "clipper-primitives-generated",
    "ps-invocations",
    "hs-invocations",
    "ds-invocations",
    "cs-invocations",
};

// Here too the position is handed on, as the counter number for hud_worker_counter_install.
constexpr const char* worker_counter_names[] = {"API-thread-offloaded-slots", "API-thread-direct-slots",
                                                "API-thread-num-syncs", "API-thread-num-batches"};

// One family of names made of a fixed prefix and a device name. The display kind goes to the pane
// before the installer runs, and the installer gets only what follows the prefix.
struct device_pattern {
  const char* prefix;
  pipe_driver_query_type display_kind;
  void (*install)(hud_pane_rec& pane, std::string_view device);
};

// Builds the device list at its first use, then installs from it.
template <auto list, auto install, auto mode>
void install_device(hud_pane_rec& pane, std::string_view device) {
  // Null builds the list without collecting names, where hud_print_help passes its text instead.
  list().once(nullptr);
  install(pane, list(), device, mode);
}

// None of these prefixes begins another, so the first match is the only one and the order is free.
// "nic-rx-eth0" matches the first entry and leaves "eth0" as the device. The prefixes have to
// agree with what the listing methods of the device entries print, or the help would offer names
// that are not accepted.
constexpr device_pattern device_patterns[] = {
    {"nic-rx-", PIPE_DRIVER_QUERY_TYPE_UINT64, install_device<hud_nic_list, hud_nic_install, hud_nic_mode::receive>},
    {"nic-tx-", PIPE_DRIVER_QUERY_TYPE_UINT64, install_device<hud_nic_list, hud_nic_install, hud_nic_mode::transmit>},
    {"nic-rssi-", PIPE_DRIVER_QUERY_TYPE_DBM,
     install_device<hud_nic_list, hud_nic_install, hud_nic_mode::signal_strength>},
    {"diskstat-rd-", PIPE_DRIVER_QUERY_TYPE_BYTES,
     install_device<hud_disk_list, hud_disk_install, hud_disk_mode::read>},
    {"diskstat-wr-", PIPE_DRIVER_QUERY_TYPE_BYTES,
     install_device<hud_disk_list, hud_disk_install, hud_disk_mode::write>},
    {"sensors_temp_cu-", PIPE_DRIVER_QUERY_TYPE_TEMPERATURE,
     install_device<hud_sensor_list, hud_sensor_install, hud_sensor_mode::temperature>},
    {"sensors_temp_cr-", PIPE_DRIVER_QUERY_TYPE_TEMPERATURE,
     install_device<hud_sensor_list, hud_sensor_install, hud_sensor_mode::critical_temperature>},
    {"sensors_volt_cu-", PIPE_DRIVER_QUERY_TYPE_VOLTS,
     install_device<hud_sensor_list, hud_sensor_install, hud_sensor_mode::voltage>},
    {"sensors_curr_cu-", PIPE_DRIVER_QUERY_TYPE_AMPS,
     install_device<hud_sensor_list, hud_sensor_install, hud_sensor_mode::current>},
    {"sensors_pow_cu-", PIPE_DRIVER_QUERY_TYPE_WATTS,
     install_device<hud_sensor_list, hud_sensor_install, hud_sensor_mode::power>},
};

// Kept apart from the device table because a number follows the prefix and not a device name:
// "cpufreq-cur-cpu3" leaves "3", which is matched as a CPU number.
constexpr struct {
  const char* prefix;
  hud_cpufreq_mode mode;
} cpufreq_patterns[] = {{"cpufreq-min-cpu", hud_cpufreq_mode::minimum},
                        {"cpufreq-cur-cpu", hud_cpufreq_mode::current},
                        {"cpufreq-max-cpu", hud_cpufreq_mode::maximum}};

// The terminator counts as a separator, which is what ends the scan in read_token at the end of
// the text.
bool is_separator(char c) { return c == '\0' || std::strchr("+,:;=", c); }

// Copies a name or a number up to the next separator. Nothing is read when the token is empty, or too long to be
// any name; both are syntax errors unless the text has ended.
std::optional<std::string> read_token(const char*& text) {
  size_t length = 0;
  while (!is_separator(text[length])) ++length;
  // The text stays where it was, so a caller that went on would meet the same token again. The
  // parser stops instead.
  if (length > hud_max_token) {
    print_message(message_stream::standard_error, "brelind_hud: syntax error: a name of more than %u characters\n",
                  hud_max_token);
    return std::nullopt;
  }
  // An empty token is still returned, and the text does not move. In "fps,,cpu" the second comma
  // is reported here and parsing ends with the fps pane alone, while the end of "fps," passes
  // without a message.
  if (length == 0 && *text)
    print_message(message_stream::standard_error,
                  "brelind_hud: syntax error: unexpected '%c' (%i) while parsing a string\n", *text, *text);
  std::string token(text, length);
  text += length;
  return token;
}

// Moves the text past the digits. Without digits the value is 0 and the text stays, so ".x" means
// 0 and ".w" is raised to the minimum width.
unsigned decimal(const char*& text) {
  char* end;
  const unsigned value = unsigned(std::strtoul(text, &end, 10));
  text = end;
  return value;
}

// What the modifiers of one token set for that token alone. Position and height live in the parser
// instead, because the placing of later panes is computed from them. Width, ceiling, readjustment
// and sorting reach a pane only when the token creates it; on a later graph of the same pane the
// width still widens the column.
struct item_settings {
  unsigned width = default_width;
  uint64_t ceiling = UINT64_MAX;
  bool dynamic_ceiling = false, reset_colors = false, sort = false;
};

// A single pass over the description with at most one pane open. Tokens add graphs to the open
// pane, and separators decide whether it is closed and where the next one starts.
class description_parser {
 public:
  description_parser(hud_state& hud, pipe_screen& screen, uint64_t period)
      : hud_(hud), screen_(screen), period_(period) {}

  void parse(const char* text) {
    while (*text) {
      const std::optional<std::string> token = read_token(text);
      // A syntax error ends the parsing but not the HUD: the panes finished so far stay, and the
      // open one is still closed after the loop.
      if (!token || token->empty()) break;

      item_settings item;
      // The name points into the token's own buffer and runs to its terminator. The number scan in
      // install relies on that terminator, so the token has to outlive the call.
      const char* name = read_modifiers(token->c_str(), item);
      // The column is as wide as its widest pane and never narrower than the default, so that a
      // pane in the next column starts to the right of it.
      column_width_ = std::max(column_width_, item.width);
      // The pane has to exist before install, which adds the graph to it. A token that adds none
      // leaves an empty pane, which the next graph uses or finish_pane drops.
      if (!pane_) {
        pane_ = hud_pane_create(hud_, x_, y_, x_ + item.width, y_ + height_, simple_y_, period_, item.ceiling,
                                item.dynamic_ceiling, item.sort);
      } else if (item.reset_colors) {
        pane_->next_color = 0;
      }
      // Remembered for the label below: after an unknown name the last graph belongs to an earlier
      // token and must keep its name.
      const bool accepted = install(name);

      // Read after install because installers set a scale of their own, 100 for a disk for
      // instance, and the value given by the user has to come last. It also has to stand before a
      // label: in "fps=rate:50" the colon reaches separate, which reports it.
      if (*text == ':') {
        ++text;
        const std::optional<std::string> value = read_token(text);
        unsigned maximum;
        if (value && !value->empty() && std::sscanf(value->c_str(), "%u", &maximum) == 1) {
          hud_pane_set_scale_max(*pane_, maximum);
          pane_->initial_max = maximum;
        } else {
          print_message(message_stream::standard_error, "brelind_hud: syntax error: unexpected '%c' (%i) after ':'\n",
                        *text, *text);
        }
      }
      if (*text == '=') {
        ++text;
        const std::optional<std::string> label = read_token(text);
        if (label && accepted && !pane_->graphs.empty()) {
          std::string& graph_name = pane_->graphs.back()->name;
          graph_name = label->substr(0, hud_max_graph_name);
          // A dash in a label stands for a space, so "=gpu-load" shows as "gpu load".
          std::ranges::replace(graph_name, '-', ' ');
        }
      }
      // At the end of the text there is no separator to handle, and separate would report the
      // terminator as an unexpected character.
      if (!*text) break;
      separate(text);
    }
    finish_pane();
  }

 private:
  // The modifiers at the start of the token, and the source name after them.
  const char* read_modifiers(const char* token, item_settings& item) {
    // The name moves forward only past a modifier that was understood. At an unknown letter the
    // result therefore starts with that modifier's dot, and install looks it up as it stands.
    // ".w256.h64.dfps" gives width 256, height 64, readjustment and the name "fps".
    const char* name = token;
    const char* p = token;
    while (*p == '.') {
      const char letter = p[1];
      // After a lone "." the letter is the terminator and this passes the end of the token, which
      // is why the default case returns without reading there.
      p += 2;
      switch (letter) {
        // An explicit position moves the parser itself, so later panes of the column follow below
        // the new place and not below the old one.
        case 'x': x_ = decimal(p); break;
        case 'y': y_ = decimal(p); break;
        case 'w': item.width = std::max(decimal(p), min_width); break;
        case 'h': height_ = std::max(decimal(p), min_height); break;
        case 'c': item.ceiling = std::max(decimal(p), min_ceiling); break;
        case 'd': item.dynamic_ceiling = true; break;
        case 'r': item.reset_colors = true; break;
        case 's': item.sort = true; break;
        default:
          print_message(message_stream::standard_error, "brelind_hud: syntax error: unexpected '%c'\n", letter);
          return name;
      }
      name = p;
    }
    return name;
  }

  // Whether the name means something, a driver query that the screen lacks being the only one that does not.
  bool install(std::string_view name) {
    // Built-in names are tried before the driver's, so a driver query with the same name is not
    // reached. A built-in name whose capability is absent falls through to the driver lookup and,
    // if that fails too, to the message. The view must end at a terminator.
    hud_pane_rec& pane = *pane_;
    const screen_caps& caps = screen_.caps;
    unsigned cpu;
    if (name == "fps") return hud_fps_install(pane), true;
    if (name == "frametime") return hud_frametime_install(pane), true;
    if (name == "cpu") return hud_cpu_install(pane, "", -1), true;
    // The remainder must be digits only, or names such as "cpufreq-cur-cpu0" would be taken here.
    // "cpu12" gives 12, where plain "cpu" passes -1.
    if (name.starts_with("cpu") && name.size() > 3 &&
        name.find_first_not_of("0123456789", 3) == std::string_view::npos &&
        std::sscanf(name.data() + 3, "%u", &cpu) == 1)
      return hud_cpu_install(pane, "", int(cpu)), true;
    if (name == "API-thread-busy") return hud_thread_load_install(pane, name, false), true;
    for (unsigned i = 0; i < std::size(worker_counter_names); ++i)
      if (name == worker_counter_names[i]) return hud_worker_counter_install(pane, name, i), true;
    if (name == "main-thread-busy") return hud_thread_load_install(pane, name, true), true;
    for (const device_pattern& pattern : device_patterns)
      if (name.starts_with(pattern.prefix)) {
        pane.display_kind = pattern.display_kind;
        const std::string_view device = name.substr(std::strlen(pattern.prefix));
        if (device.size() > hud_max_device_name)
          print_message(message_stream::standard_error,
                        "brelind_hud: syntax error: a device name of more than %u characters\n", hud_max_device_name);
        else
          pattern.install(pane, device);
        // The name was understood even if no such device exists, so the driver is not asked and
        // nothing is reported as unknown.
        return true;
      }
    for (const auto& pattern : cpufreq_patterns)
      if (name.starts_with(pattern.prefix)) {
        pane.display_kind = PIPE_DRIVER_QUERY_TYPE_HZ;
        // Without a number after the prefix no graph is added, yet the name still counts as
        // understood.
        if (std::sscanf(std::string(name.substr(std::strlen(pattern.prefix))).c_str(), "%u", &cpu) == 1) {
          hud_cpufreq_list().once(nullptr);
          hud_cpufreq_install(pane, hud_cpufreq_list(), cpu, pattern.mode);
        }
        return true;
      }
    if (name == "samples-passed" && caps.occlusion_query) return add_query(name, PIPE_QUERY_OCCLUSION_COUNTER, 0);
    if (name == "primitives-generated" && caps.max_stream_output_buffers)
      return add_query(name, PIPE_QUERY_PRIMITIVES_GENERATED, 0);
    // Changes only the output and adds no graph. The assignment yields true, which is also the
    // result; csv implies stdout in the same way.
    if (name == "stdout") return hud_.wants_stdout = true;
    if (name == "csv") return hud_.wants_stdout = hud_.wants_csv = true;
    if (caps.pipeline_statistics_query)
      for (unsigned i = 0; i < std::size(statistics_names); ++i)
        if (name == statistics_names[i]) return add_query(name, PIPE_QUERY_PIPELINE_STATISTICS, i);
    if (hud_driver_query_lookup(pane, screen_, name)) return true;
    print_message(message_stream::standard_error, "brelind_hud: unknown driver query '%.*s'\n", int(name.size()),
                  name.data());
    return false;
  }

  // The result lets install end with this call; a query added here counts as a known name.
  bool add_query(std::string_view name, pipe_query_type type, unsigned index) {
    hud_query_graph_add(*pane_, name, type, index, 0, PIPE_DRIVER_QUERY_TYPE_UINT64, PIPE_DRIVER_QUERY_RESULT_AVERAGE,
                        false);
    return true;
  }

  // Needs an open pane and a character other than the terminator, both of which parse ensures.
  void separate(const char*& text) {
    switch (*text) {
      case '+': ++text; break;
      case ',': {
        ++text;
        // Counted first, because finish_pane gives the pane away. The next pane leaves room for a
        // text line per graph and two more: with height 100 and three graphs, y grows by 100 plus
        // five glyph heights. The text-only layout has no graph area and grows by four.
        const unsigned graphs = unsigned(pane_->graphs.size());
        y_ += height_ + (graphs + 2) * hud_glyph_height;
        simple_y_ += (graphs + 1) * hud_glyph_height;
        height_ = default_height;
        // A pane without graphs stays open, so in "stdout,fps" the fps graph lands in the pane
        // created for "stdout", at that pane's position.
        if (graphs) finish_pane();
        break;
      }
      case ';':
        ++text;
        // Nine glyph widths separate the columns. The rows start again at the margin, for the
        // graph layout and the text-only one alike.
        x_ += column_width_ + 9 * hud_glyph_width;
        y_ = simple_y_ = margin;
        height_ = default_height;
        column_width_ = default_width;
        if (!pane_->graphs.empty()) finish_pane();
        break;
      // The character is not skipped, so the next read_token finds an empty token there, reports
      // it as well, and the parsing ends. "fps=a=b" arrives here with the second "=".
      default:
        print_message(message_stream::standard_error, "brelind_hud: syntax error: unexpected '%c'\n", *text);
        break;
    }
  }

  // Moving the pane into the list leaves the pointer null, and the reset then matters only for a
  // pane without graphs, which it destroys. With no pane open this does nothing, so the final call
  // in parse may follow a separator.
  void finish_pane() {
    if (pane_ && !pane_->graphs.empty()) hud_.panes.push_back(std::move(pane_));
    pane_.reset();
  }

  hud_state& hud_;
  pipe_screen& screen_;
  const uint64_t period_;
  // Null between panes; parse creates the next one when the first token after a separator arrives.
  std::unique_ptr<hud_pane_rec> pane_;
  // Where the next pane goes. The simple position advances beside the normal one, so a pane knows
  // its place in both layouts whichever is drawn.
  unsigned x_ = margin, y_ = margin, height_ = default_height, column_width_ = default_width, simple_y_ = margin;
};

// Runs as a signal handler, so it must touch nothing but the atomic flag: no locks, allocation or
// printing. Relaxed order is enough since no other data is published through the flag.
void toggle_visibility(int, siginfo_t*, void*) {
  std::atomic<bool>& visible = hud_global_settings().visible;
  visible.store(!visible.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace

// A creation without a signal leaves the handler to a later one that names one.
void hud_install_toggle_signal(unsigned signal) {
  static std::atomic<bool> installed = false;
  // The zero test comes first so that a creation without a signal does not use up the single
  // installation. The first nonzero number does use it, even if it is then refused.
  if (!signal || installed.exchange(true)) return;
  if (signal > max_signal) {
    print_message(message_stream::standard_error, "brelind_hud: invalid signal %u\n", signal);
  } else {
    struct sigaction action{};
    action.sa_sigaction = toggle_visibility;
    // Selects the three-argument form of the handler, which has to match the field set above.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(int(signal), &action, nullptr) < 0)
      print_message(message_stream::standard_error, "brelind_hud: unable to set handler for signal %u\n", signal);
  }
}

namespace {

// A slash in a graph name would be read as a directory: "sda-Read-MB/s" becomes the file
// "sda-Read-MB_s".
std::string dump_file_name(const char* directory, std::string_view graph_name) {
  std::string name(graph_name);
  std::ranges::replace(name, ' ', '_');
  std::ranges::replace(name, '/', '_');
  return std::string(directory) + "/" + name;
}

}  // namespace

void hud_parse_description(hud_state& hud, const char* description, pipe_screen& screen, uint64_t period) {
  description_parser(hud, screen, period).parse(description);
}

void hud_setup_outputs(hud_state& hud, const char* dump_dir) {
  // A directory that is absent or not writable counts as none given, and the graphs then use
  // stdout if it was asked for.
  const bool dumps = dump_dir && access(dump_dir, W_OK) == 0;
  for (const auto& pane : hud.panes) {
    for (const auto& graph : pane->graphs) {
      if (dumps) {
        // Append mode keeps the values of earlier runs. If the file cannot be opened the graph has
        // no output, without falling back to stdout.
        graph->output = std::fopen(dump_file_name(dump_dir, graph->name).c_str(), "a+");
        graph->output_is_file = graph->output != nullptr;
      } else if (hud.wants_stdout) {
        graph->output = stdout;
      }
      // Line buffering lets a reader that follows the output see a row as soon as it is complete.
      if (graph->output) setvbuf(graph->output, nullptr, _IOLBF, 0);
      // A pane makes one row: "fps+cpu" has ", " after the first value and a line break after the
      // last.
      if (hud.wants_csv) graph->separator = graph == pane->graphs.back() ? "\n" : ", ";
    }
  }
}

void hud_print_help(pipe_screen& screen) {
  std::string text;
  for (const char* line : help_lines) string_buffer_printf(text, "%s\n", line);
  const unsigned cpus = hud_count_cpus("");
  for (unsigned i = 0; i < cpus; ++i) string_buffer_printf(text, "    cpu%u\n", i);
  const screen_caps& caps = screen.caps;
  if (caps.occlusion_query) text += "    samples-passed\n";
  if (caps.max_stream_output_buffers) text += "    primitives-generated\n";
  if (caps.pipeline_statistics_query)
    for (const char* name : statistics_names) string_buffer_printf(text, "    %s\n", name);
  hud_disk_list().once(&text);
  hud_nic_list().once(&text);
  hud_cpufreq_list().once(&text);
  hud_sensor_list().once(&text);
  if (screen.get_driver_query_info) {
    // With a null record the driver returns the number of its queries.
    const int count = screen.get_driver_query_info(&screen, 0, nullptr);
    bool skipping = false;
    for (int i = 0; i < count; ++i) {
      pipe_driver_query_info info{};
      if (!screen.get_driver_query_info(&screen, unsigned(i), &info)) continue;
      if (info.unlisted) {
        // A run of unlisted queries prints one "...": a listed query, two unlisted ones and
        // another listed one give three lines.
        if (!std::exchange(skipping, true)) text += "    ...\n";
        continue;
      }
      skipping = false;
      string_buffer_printf(text, "    %s\n", info.name);
    }
  }
  text += "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Seconds in, microseconds out: 0.5 becomes 500000. A negative value or a NaN keeps the default,
// while text that is no number reads as 0, a period without waiting.
uint64_t hud_period_from_env(double default_seconds) {
  float seconds = float(default_seconds);
  if (const char* text = os_getenv("BRELIND_HUD_PERIOD")) {
    const float value = float(std::strtod(text, nullptr));
    if (value >= 0) seconds = value;
  }
  return uint32_t(seconds * 1000 * 1000);
}

unsigned hud_rotation_from_value(int64_t value) {
  constexpr int64_t full_turn = 360, right_angle = 90;
  // The remainder of a negative number is negative in C++, so a full turn is added before the
  // second remainder: -90 becomes 270, and 450 becomes 90.
  const int64_t degrees = (value % full_turn + full_turn) % full_turn;
  if (degrees % right_angle == 0) return unsigned(degrees);
  print_message(message_stream::standard_error, "brelind_hud: rotation must be a multiple of 90. Falling back to 0.\n");
  return 0;
}

hud_state::~hud_state() = default;

void ref_acquire(const hud_state* hud) { hud->reference.acquire(); }

void ref_release(const hud_state* hud) {
  if (!hud->reference.release()) return;
  // Owns the state from here and destroys it at the end of the function, once the last reference
  // is gone.
  const std::unique_ptr<const hud_state> last(hud);
}

ref<hud_state> hud_setup_from_options(cso_binding_context& cso, hud_state* share, void* st,
                                      hud_invalidate_callback invalidate) {
  pipe_context& pipe = cso.pipe;
  unsigned record_index = 0, draw_index = 0;
  const char* share_option = debug_get_option("BRELIND_HUD_SHARE", nullptr);
  const int scanned = share_option ? std::sscanf(share_option, "%u,%u", &record_index, &draw_index) : 0;
  if (scanned < 2) draw_index = 0;
  // Joining needs both numbers and a state to share; otherwise this context creates its own.
  if (scanned == 2 && share) {
    std::lock_guard lock(share->mutex);
    // The count is read before the new reference is taken. With "0,1" the creating context has
    // index 0 and records, and the next one sees a count of 1 and draws.
    const unsigned index = unsigned(share->reference.count());  // contexts that joined before this one
    if (index == record_index) share->record_pipe = &pipe;
    // The state tracker to tell is the drawing context's.
    if (index == draw_index) {
      hud_unbind_draw_context(*share);
      hud_bind_draw_context(*share, cso);
      share->st = st, share->invalidate = invalidate;
    }
    return ref(share);  // the joining context's, which it gives back through hud_release
  }

  unsigned show_fps = 0;
  // Whole seconds, kept as milliseconds: "1" gives 1000, which makes the default description
  // "stdout,fps", the period one second and the HUD hidden at first. "0" leaves all three as they
  // are.
  if (const char* text = os_getenv("LIBGL_SHOW_FPS")) show_fps = uint32_t(std::strtol(text, nullptr, 10) * 1000);
  const char* description = debug_get_option("BRELIND_HUD", show_fps ? "stdout,fps" : nullptr);
  const int64_t signal = debug_get_int_option("BRELIND_HUD_TOGGLE_SIGNAL", 0);
  hud_settings& settings = hud_global_settings();
  settings.visible = debug_get_bool_option("BRELIND_HUD_VISIBLE", !show_fps);
  settings.opacity = float(debug_get_int_option("BRELIND_HUD_OPACITY", 66)) / 100;
  settings.scale = int(debug_get_int_option("BRELIND_HUD_SCALE", 1));
  settings.rotation = hud_rotation_from_value(debug_get_int_option("BRELIND_HUD_ROTATION", 0));

  // The settings above are stored even when no HUD results.
  if (!description || !*description) return nullptr;
  if (std::strcmp(description, "help") == 0) {
    hud_print_help(*pipe.screen);
    return nullptr;
  }

  ref<hud_state> hud = make_ref<hud_state>();
  if (!hud_font_texture_create(pipe, 0, hud->font)) return nullptr;
  hud_setup_drawing_state(*hud, *pipe.screen);
  // A negative number becomes 0, which installs nothing, and one too large stays large enough to
  // be refused.
  hud_install_toggle_signal(unsigned(std::clamp<int64_t>(signal, 0, UINT32_MAX)));

  // The creating context has index 0. For another index the role stays empty until the context
  // with that index joins.
  if (record_index == 0) hud->record_pipe = &pipe;
  if (draw_index == 0) {
    hud_bind_draw_context(*hud, cso);
    hud->st = st, hud->invalidate = invalidate;
  }

  constexpr std::string_view simple_prefix = "simple,";
  if (std::string_view(description).starts_with(simple_prefix)) {
    // The prefix is cut off because the parser would take "simple" for the name of a data source.
    hud->simple = true;
    description += simple_prefix.size();
  }
  const uint64_t period = hud_period_from_env(show_fps ? show_fps / 1000.0 : 0.5);
  hud_parse_description(*hud, description, *pipe.screen, period);
  // Value files hold what the graphs show, so a program with more rights than its user writes none.
  hud_setup_outputs(*hud, process_is_privileged() ? nullptr : os_getenv("BRELIND_HUD_DUMP_DIR"));
  return hud;
}

void hud_release(ref<hud_state> hud, cso_binding_context* cso) {
  if (!hud) return;
  // The reference goes once the lock has.
  std::lock_guard lock(hud->mutex);
  pipe_context* record = hud->record_pipe;
  // The sources are released with the context that recorded them, so another context's release
  // leaves the panes alone. A null context stands for whichever contexts are bound and releases
  // both roles.
  if (record && (!cso || &cso->pipe == record)) {
    for (const auto& pane : hud->panes)
      for (const auto& graph : pane->graphs)
        if (graph->source) graph->source->release(record);
    // Only after the sources have given back what they hold through the context, since clearing
    // destroys the graphs that own them.
    hud->panes.clear();
    hud_batch_release(hud->batch, record);
    hud->record_pipe = nullptr;
  }
  // Checked apart from recording, since the two roles may belong to different contexts. One that
  // has both gives up both here.
  if (!cso || cso == hud->draw_cso) hud_unbind_draw_context(*hud);
}

void hud_set_monitored_queue(hud_state* hud, queue_monitor* monitor) {
  if (!hud) return;
  std::lock_guard lock(hud->mutex);
  hud->monitored_queue = monitor;
}

}  // namespace brelind
