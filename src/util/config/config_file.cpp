/*
 * Streams one XML file through Expat and writes the matching options into the caller's cache.
 * Expat calls the two tag handlers, which pass each tag to one parse state. That state counts the
 * nesting per kind of element and remembers the depth at which a device, application or engine
 * failed to match; options are applied only while no such mark is set. Attribute values live only
 * as long as the handler call, so matching and applying happen at once and no tree is built.
 * Changes therefore reach the cache in document order, and a later option replaces an earlier one.
 */
#include "util/config/config_file.h"

#include <expat.h>
#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "util/config/diagnostics.h"
#include "util/config/option_value.h"
#include "util/hash/digest.h"
#include "util/memory/out_of_memory.h"
#include "util/os/env_options.h"
#include "util/os/os_file.h"
#include "util/os/os_process.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Stands for the line and the column in messages.
constexpr int unknown_position = -1;

// Names and values in turn, ended by null.
using attribute_list = const char**;

// The static is set on the first call, so a later change of the environment variable has no effect
// in this process.
std::string_view executable_name() {
  static const char* const name = debug_get_option_cached("VORL_DRICONF_EXECUTABLE_OVERRIDE", process_name_cached());
  return name;
}

// Empty when the executable cannot be read.
std::string executable_sha1() {
  // Reads and hashes the whole executable on each call, which is why the digest is computed only
  // for an element that reaches its sha1 test.
  const std::optional path = os_get_exe_path();
  const std::optional content = path ? os_read_file(path->c_str()) : std::nullopt;
  return content ? sha1_format_hex(sha1_compute(content->data(), content->size())) : "";
}

// None for an invalid expression.
std::optional<bool> search_regex(const char* pattern, std::string_view subject) {
  // regexec needs a terminating null, which a string_view does not promise, hence the copy.
  const std::string terminated(subject);
  regex_t regex;
  // Without anchors the pattern may match anywhere: "foo" is found in "a-foo-b". REG_NOSUB
  // suffices because only yes or no is wanted. After a failed regcomp there is nothing to free.
  if (regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB) != 0) return std::nullopt;
  const bool found = regexec(&regex, terminated.c_str(), 0, nullptr, 0) == 0;
  regfree(&regex);
  return found;
}

// How deep the parser is in one kind of element, and from which depth on it is skipping one that did not match.
struct element_nesting {
  // Counts open elements, so 1 means inside one. This lets 0 in `ignored_from` mean that nothing
  // is skipped.
  unsigned depth = 0;
  unsigned ignored_from = 0;

  // Compares the depth before the decrement. A device that fails at depth 1 sets `ignored_from` to
  // 1; a device nested in it leaves at depth 2 and keeps the mark, and the outer one leaves at
  // depth 1 and clears it. Expat reports only balanced tags, so the depth does not fall below
  // zero.
  void leave() {
    if (depth-- == ignored_from) ignored_from = 0;
  }
};

// A faulty attribute draws a warning and, but for a malformed digest, does not exclude its element.
class driconf_parse_state {
 public:
  // Keeps references and the bare path pointer, so all three arguments must outlive the parse.
  driconf_parse_state(driconf_option_cache& cache, const driconf_target& target, const char* path)
      : cache_(cache), target_(target), path_(path) {}

  // `name` must end in a null, because the warnings print its data() with %s; Expat's names do.
  // Misplaced and nested elements draw a warning but are still counted and handled.
  void start_element(std::string_view name, attribute_list attributes) {
    // Taken before this tag changes any depth, so it describes the surroundings. Inside a skipped
    // element nothing is matched again, which keeps the mark at the outermost failing depth.
    const bool active = !device_.ignored_from && !application_.ignored_from;
    if (name == "driconf") {
      if (driconf_.depth++) warn("nested <driconf> elements.");
      if (*attributes) warn("attributes specified on <driconf> element.");
    } else if (name == "device") {
      if (!driconf_.depth) warn("<device> should be inside <driconf>.");
      if (device_.depth++) warn("nested <device> elements.");
      // The depth already includes this element, which is the value leave() will see at its end
      // tag.
      if (active && !device_matches(attributes)) device_.ignored_from = device_.depth;
    } else if (name == "application" || name == "engine") {
      // Applications and engines share one nesting counter, so one inside the other counts as
      // nested.
      if (!device_.depth) warn("<%s> should be inside <device>.", name.data());
      if (application_.depth++) warn("nested <application> or <engine> elements.");
      if (active && !(name == "engine" ? engine_matches(attributes) : application_matches(attributes)))
        application_.ignored_from = application_.depth;
    } else if (name == "option") {
      if (!application_.depth) warn("<option> should be inside <application>.");
      if (option_.depth++) warn("nested <option> elements.");
      if (active) apply_option(attributes);
    } else {
      warn("unknown element: %s.", name.data());
    }
  }

  // Must count down the same kinds that start_element counts up, also for skipped elements, or the
  // mark would be cleared at the wrong tag.
  void end_element(std::string_view name) {
    if (name == "driconf") driconf_.leave();
    if (name == "device") device_.leave();
    if (name == "application" || name == "engine") application_.leave();
    if (name == "option") option_.leave();
  }

  // An exception must not unwind through the parser, which is C; it waits here until the parser has returned.
  std::exception_ptr failure;

 private:
  [[gnu::format(printf, 2, 3)]] void warn(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    driconf_message("Warning in %s line %d, column %d: %s", path_, unknown_position, unknown_position,
                    string_vprintf(format, args).c_str());
    va_end(args);
  }

  // The values of the `known` attributes, null where absent.
  template <size_t Count>
  std::array<const char*, Count> read_attributes(const char* element, attribute_list attributes,
                                                 const std::string_view (&known)[Count]) const {
    // Slots follow the order of `known`, so the callers' structured bindings must list their names
    // in that same order.
    std::array<const char*, Count> values{};
    for (; *attributes; attributes += 2) {
      // The string_view elements compare by content with the C string, not by address.
      if (const auto* found = std::ranges::find(known, attributes[0]); found != std::end(known))
        values[size_t(found - known)] = attributes[1];
      else
        warn("unknown %s attribute: %s.", element, attributes[0]);
    }
    return values;
  }

  // An absent pattern places no condition and an invalid one is treated the same after its
  // warning, so both return true.
  bool pattern_matches(const char* attribute, const char* pattern, std::string_view subject) const {
    const std::optional found = pattern ? search_regex(pattern, subject) : true;
    if (!found) warn("Invalid %s=\"%s\".", attribute, pattern);
    return found.value_or(true);
  }

  bool version_matches(const char* attribute, const char* text, uint32_t version) const {
    // A missing attribute gives the default range 0 to 0, whose equal ends allow every version.
    // With "2:5", versions 2 and 5 match and 6 does not.
    const std::optional range = text ? driconf_parse_range(text) : driconf_range();
    if (!range) warn("Failed to parse %s range=\"%s\".", attribute, text);
    return !range || range->allows(version);
  }

  bool sha1_matches(std::string_view digest) const {
    // Two hexadecimal digits stand for each byte. An unreadable executable yields an empty string,
    // which cannot equal a digest of the full length.
    if (digest.size() == 2 * sizeof(sha1_digest)) return digest == executable_sha1();
    warn("Incorrect sha1 application attribute");
    return false;
  }

  bool device_matches(attribute_list attributes) const {
    const auto [driver, kernel_driver, device, screen] =
        read_attributes("device", attributes, {"driver", "kernel_driver", "device", "screen"});
    // An absent attribute never differs. One that is present differs from an empty name of ours,
    // even if the attribute itself is empty.
    const auto differs = [](const char* wanted, std::string_view ours) {
      return wanted && (ours.empty() || wanted != ours);
    };
    if (differs(driver, target_.driver_name) || differs(kernel_driver, target_.kernel_driver_name) ||
        differs(device, target_.device_name))
      return false;
    if (!screen) return true;

    const std::optional number = driconf_parse_value(driconf_option_type::integer, screen);
    if (!number) warn("illegal screen number: %s.", screen);
    return !number || number->number == target_.screen;
  }

  bool application_matches(attribute_list attributes) const {
    // `title` is not used for matching; "name" is listed so that it draws no warning.
    const auto [title, executable, executable_pattern, sha1, name_pattern, versions] = read_attributes(
        "application", attributes,
        {"name", "executable", "executable_regexp", "sha1", "application_name_match", "application_versions"});

    bool identified;
    // A wrong executable name settles the matter. A right or absent one falls through, and then
    // just the first of executable_regexp, sha1 and application_name_match that is present is
    // tested. With none of them the last branch gets a null pattern and matches.
    if (executable && executable != executable_name())
      identified = false;
    else if (executable_pattern)
      identified = pattern_matches("executable_regexp", executable_pattern, executable_name());
    else if (sha1)
      identified = sha1_matches(sha1);
    else
      identified = pattern_matches("application_name_match", name_pattern, target_.application_name);
    // The version test stands first so that a malformed range is reported even when the
    // application is not the wanted one.
    return version_matches("application_versions", versions, target_.application_version) && identified;
  }

  bool engine_matches(attribute_list attributes) const {
    const auto [title, name_pattern, versions] =
        read_attributes("engine", attributes, {"name", "engine_name_match", "engine_versions"});
    // Without a name pattern any engine matches, also an empty engine name, and only the versions
    // can exclude it.
    const bool identified = pattern_matches("engine_name_match", name_pattern, target_.engine_name);
    return version_matches("engine_versions", versions, target_.engine_version) && identified;
  }

  void apply_option(attribute_list attributes) {
    const auto [name, text] = read_attributes("option", attributes, {"name", "value"});
    // Both attributes are checked before giving up, so an option that lacks both draws two
    // warnings.
    if (!name) warn("name attribute missing in option.");
    if (!text) warn("value attribute missing in option.");

    // The files hold the options of every driver, so an unknown one is no mistake.
    auto* option = name && text ? cache_.options.search(name) : nullptr;
    if (!option) return;
    // The cache already had its chance to take the environment's value when the defaults were
    // made. Checking here again keeps every file from replacing it.
    if (os_getenv(name))
      driconf_attention("option value of option %s ignored.", name);
    else if (std::optional value = driconf_parse_value(option->data.type, text))
      option->data.value = std::move(*value);
    else
      warn("illegal option value: %s.", text);
  }

  driconf_option_cache& cache_;
  const driconf_target& target_;
  const char* path_;
  element_nesting driconf_, device_, application_, option_;
};

// Expat hands back the pointer given to XML_SetUserData, which has to be the parse state itself.
void XMLCALL on_start_tag(void* data, const char* name, attribute_list attributes) {
  auto& state = *static_cast<driconf_parse_state*>(data);
  try {
    state.start_element(name, attributes);
  } catch (const std::bad_alloc&) {
    // Parsing goes on after this; the failure is raised once feed_parser has returned.
    state.failure = std::current_exception();
  }
}

// Needs no try block, since end_element only compares names and changes counters.
void XMLCALL on_end_tag(void* data, const char* name) { static_cast<driconf_parse_state*>(data)->end_element(name); }

// Expat keeps its state between pieces, so a tag may be split across two reads. Each failure is
// reported and ends the loop, leaving the cache as it is by then.
void feed_parser(XML_Parser parser, int file, const char* path) {
  constexpr int piece_size = 4096;
  for (bool at_end = false; !at_end;) {
    void* buffer = XML_GetBuffer(parser, piece_size);
    if (!buffer) return driconf_message("Can't allocate parser buffer.");
    // A read interrupted by a signal is repeated and does not count as an error.
    const ssize_t size = TEMP_FAILURE_RETRY(read(file, buffer, piece_size));
    if (size < 0) return driconf_message("Error reading from configuration file %s: %s.", path, std::strerror(errno));
    at_end = size == 0;
    // The read of size 0 is still passed on, marked as final. Only then can Expat report a
    // document that ends with elements open.
    if (XML_ParseBuffer(parser, int(size), at_end) == XML_STATUS_ERROR)
      return driconf_message("Error in %s line %d, column %d: %s.", path, unknown_position, unknown_position,
                             XML_ErrorString(XML_GetErrorCode(parser)));
  }
}

}  // namespace

void driconf_apply_file(driconf_option_cache& cache, const driconf_target& target, const char* path) {
  const unique_fd file = os_open(path, O_RDONLY);
  if (!file) return driconf_message("Can't open configuration file %s: %s.", path, std::strerror(errno));

  // Declared before the parser and so destroyed after it, because the parser holds a pointer to
  // it.
  driconf_parse_state state(cache, target, path);
  const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(allocated_or_throw(XML_ParserCreate(nullptr)),
                                                                       XML_ParserFree);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start_tag, on_end_tag);
  feed_parser(parser.get(), file.get(), path);
  // Here no C frame is left between the exception and the caller.
  if (state.failure) std::rethrow_exception(state.failure);
}

}  // namespace brelind
