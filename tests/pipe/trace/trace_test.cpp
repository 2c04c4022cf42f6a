/*
 * Checks the trace layer, which records calls on screens and contexts as XML, together with the
 * writer and the value printers beneath it. Scenarios that write run in a forked child through
 * run_traced; they report by exit status, and the parent then searches the text that the child
 * left. Fake drivers made of small lambdas isolate what is recorded, while spanpipe behind
 * driver_rig shows that real drawing is unchanged. The fakes keep what they saw in static members,
 * which a child changes in its own copy only, so no scenario sees another's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/tgsi/text.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/auxiliary/trace_hooks.h"
#include "pipe/trace/operation_text.h"
#include "pipe/trace/trace.h"
#include "pipe/trace/values.h"
#include "pipe/trace/writer.h"
#include "support/pipe/driver_rig.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// The writer is one per process, so each scenario runs in a child of its own, with the trace in a file of its own.
// The child's exit status is the scenario's own verdict, for checks that cannot wait for the parent.
struct traced_run {
  // The whole trace file, read after the child has ended; empty when the child wrote nothing to
  // it.
  std::string text;
  // The child's exit code, or -1 when it did not exit by itself, for instance when a signal ended
  // it.
  int status;
};

// Reserves a file name, forks, lets the child run the scenario with BRELIND_TRACE set to that
// name, then waits, reads the file and removes it. Variables that the scenario captures by
// reference are the child's copies: what it assigns to them never reaches the parent, which learns
// only the status and the text.
traced_run run_traced(const std::function<int()>& scenario,
                      std::vector<std::pair<const char*, const char*>> environment = {}) {
  char path[] = "/tmp/trace_test_XXXXXX";
  // mkstemp creates the file and puts the chosen name into `path`. The descriptor is not needed,
  // since the child is told the name only.
  const int fd = mkstemp(path);
  close(fd);
  const pid_t child = fork();
  if (child == 0) {
    // Set before the scenario runs, so that the first question to the trace layer in this process
    // already finds it.
    setenv("BRELIND_TRACE", path, 1);
    // These come after BRELIND_TRACE and overwrite, so a caller could replace that too. The pairs
    // hold bare pointers, whose text must live until run_traced has forked.
    for (auto [name, value] : environment) setenv(name, value, 1);
    // std::exit runs exit handlers and static destructors, so whatever finishes the trace at
    // process end still happens. It also keeps the child from returning into the parent's test and
    // running the rest of it a second time.
    std::exit(scenario());
  }
  int status = 0;
  // The file is read only after the child is gone; earlier, its last calls could be absent.
  waitpid(child, &status, 0);
  std::stringstream text;
  // Streaming an empty file puts nothing in and sets the stream's fail bit, but str() still gives
  // the empty string that the test with tracing off expects.
  text << std::ifstream(path).rdbuf();
  unlink(path);
  return {text.str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Steps on by one character after each hit, so overlapping occurrences count separately: "aa"
// stands twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// Every one of the pieces stands somewhere in the text.
void expect_pieces(const std::string& text, std::initializer_list<std::string_view> pieces) {
  // Each search starts at the beginning, so neither the order nor the number of occurrences is
  // checked. The piece is added to the message to tell which one was not found.
  for (std::string_view piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

// The numbers in the order in which their elements stand in the file, which need not be rising if
// calls were written out of turn. Tests compare the list with the exact numbers or check that each
// is one more than the last.
std::vector<unsigned long> call_numbers(const std::string& text) {
  std::vector<unsigned long> numbers;
  const std::regex call("<call no='([0-9]+)'");
  // The iterator and its matches point into `text`, so each number is converted while the string
  // is still there.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
    numbers.push_back(std::stoul((*it)[1]));
  return numbers;
}

// xmllint is installed by tools/setup.
bool well_formed(const std::string& text) {
  // xmllint takes a file, so the text goes into a temporary one, which is removed before
  // returning.
  char path[] = "/tmp/trace_check_XXXXXX";
  const int fd = mkstemp(path);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns bool.
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  // Only the syntax is checked, not the format's own rules. Any nonzero status gives false, also
  // that of a shell which finds no xmllint, and the tool's own messages are discarded.
  const bool parses = std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str()) == 0;
  unlink(path);
  return parses;
}

// Drives the writer directly, without a screen or context in between. `arguments` runs while the
// call element is open, so it may write args and then a ret, but must close whatever it opens. By
// default the call has no arguments.
void write_call(const char* method, const std::function<void()>& arguments = [] {}) {
  trace_begin_call("pipe_context", method);
  arguments();
  trace_end_call();
}

TEST(trace_writer, writes_values_as_the_format_says) {
  const traced_run run = run_traced([] {
    // Scenarios that use the writer without a trace screen ask this first, so that a trace that
    // did not start gives status 1 instead of a puzzling empty text.
    if (!trace_enabled()) return 1;
    write_call("values", [] {
      trace_begin_arg("text");
      // Holds characters that would end or open markup; the expected text below has each of them
      // as an entity.
      trace_write_string("<a'>&");
      trace_end_arg();
      trace_begin_arg("bytes");
      // A control character and a byte above ASCII must come out as numeric references. The &#255;
      // expected below also shows that the byte is taken as unsigned: a signed char would give -1.
      trace_write_string("\t\xff");
      trace_end_arg();
      trace_begin_arg("null");
      trace_write_ptr(nullptr);
      trace_end_arg();
      trace_begin_arg("pointer");
      // Never read through, only printed: pointers are filled up to eight hexadecimal digits, so
      // 0x1234 becomes 0x00001234.
      trace_write_ptr(reinterpret_cast<void*>(0x1234));
      trace_end_arg();
      // The return value follows the arguments inside the same call element.
      trace_begin_ret();
      trace_write_int(-1);
      trace_end_ret();
    });
    write_call("second");
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(
      run.text.starts_with("<?xml version='1.0' encoding='UTF-8'?>\n"
                           "<?xml-stylesheet type='text/xsl' href='trace.xsl'?>\n<trace version='0.1'>\n"));
  // The file ends with its root closed once the child has exited, which is what makes it parse as
  // XML.
  EXPECT_TRUE(run.text.ends_with("\t</call>\n</trace>\n"));
  // The expected text stops inside the time element, because the time that follows differs from
  // run to run.
  EXPECT_NE(run.text.find("\t<call no='1' class='pipe_context' method='values'>\n"
                          "\t\t<arg name='text'><string>&lt;a&apos;&gt;&amp;</string></arg>\n"
                          "\t\t<arg name='bytes'><string>&#9;&#255;</string></arg>\n"
                          "\t\t<arg name='null'><null/></arg>\n"
                          "\t\t<arg name='pointer'><ptr>0x00001234</ptr></arg>\n"
                          "\t\t<ret><int>-1</int></ret>\n\t\t<time><int>"),
            std::string::npos)
      << run.text;
  // Numbering starts at 1 and goes up by one for each call.
  EXPECT_EQ(call_numbers(run.text), (std::vector<unsigned long>{1, 2}));
  EXPECT_TRUE(well_formed(run.text));
}

TEST(trace_writer, dumps_buffer_bytes_but_no_texture_data) {
  const traced_run run = run_traced([] {
    if (!trace_enabled()) return 1;
    // Sixteen bytes, since the box is four texels wide and the format has four bytes to a texel.
    // The first four cover a leading zero and both ends of the hexadecimal digits.
    const uint8_t data[16] = {0x00, 0x01, 0xab, 0xff, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    pipe_resource buffer{};
    buffer.target = PIPE_BUFFER;
    buffer.format = PIPE_FORMAT_R8G8B8A8_UNORM;
    // A copy of the buffer's record, so that the target is the only thing that differs between the
    // two writes.
    pipe_resource texture = buffer;
    texture.target = PIPE_TEXTURE_2D;
    write_call("buffer_subdata", [&] { trace_write_box_bytes(data, buffer, box_1d(0, 4), 0, 0); });
    write_call("texture_subdata", [&] { trace_write_box_bytes(data, texture, box_1d(0, 4), 16, 16); });
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.text.find("<bytes>0001ABFF0405060708090A0B0C0D0E0F</bytes>"), std::string::npos) << run.text;
  // The texture's write leaves an empty bytes element rather than none, and the buffer's write
  // leaves no empty one.
  EXPECT_EQ(count(run.text, "<bytes></bytes>"), 1u);
}

// While dumping is suspended, as around an unbinding of every state, calls are neither written nor numbered; those
// of other threads, which the suspension is not about, still are.
TEST(trace_writer, suspended_calls_leave_no_trace) {
  const traced_run run = run_traced([] {
    if (!trace_enabled() || !trace_is_dumping()) return 1;
    write_call("before");
    // From here to the resume, this thread's write_call runs in full but must leave neither text
    // nor a used number.
    trace_suspend_dumping();
    if (trace_is_dumping()) return 2;
    write_call("unbinding");
    // Joined before dumping resumes, so the other thread's call falls wholly within the
    // suspension.
    std::thread([] { write_call("elsewhere"); }).join();
    trace_resume_dumping();
    if (!trace_is_dumping()) return 3;
    write_call("after");
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(count(run.text, "method='unbinding'"), 0u) << run.text;
  EXPECT_NE(run.text.find("<call no='2' class='pipe_context' method='elsewhere'>"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("<call no='3' class='pipe_context' method='after'>"), std::string::npos) << run.text;
  // "before" is 1, "elsewhere" is 2 and "after" is 3; had the unbinding call taken a number, there
  // would be a gap.
  EXPECT_EQ(call_numbers(run.text), (std::vector<unsigned long>{1, 2, 3}));
  EXPECT_TRUE(well_formed(run.text));
}

// Each trigger file lets one frame through: from the end-of-frame flush that consumed it to the next one.
TEST(trace_writer, trigger_file_captures_single_frames) {
  char trigger[] = "/tmp/trace_trigger_XXXXXX";
  // Creating the file and removing it again gives a name that is not in use, so the gate starts
  // closed.
  close(mkstemp(trigger));
  unlink(trigger);
  const std::string trigger_path = trigger;
  const traced_run run = run_traced(
      [&] {
        if (!trace_enabled()) return 1;
        write_call("before");
        // With no trigger file present this end of frame changes nothing, and the next call stays
        // unwritten as well.
        trace_check_trigger();
        write_call("still_before");
        // The temporary stream closes the file at the end of the statement, so it is there for the
        // check on the next line.
        std::ofstream(trigger_path).put('x');
        trace_check_trigger();
        // The check has to do both: remove the file, so that it counts for one frame only, and
        // open the gate.
        if (access(trigger_path.c_str(), F_OK) == 0 || !trace_trigger_active()) return 2;
        write_call("captured");
        // No new file has been put down, so this end of frame closes the gate again.
        trace_check_trigger();
        write_call("after");
        return 0;
      },
      {{"BRELIND_TRACE_TRIGGER", trigger}});
  ASSERT_EQ(run.status, 0);
  // This search also covers "still_before".
  EXPECT_EQ(run.text.find("before"), std::string::npos);
  EXPECT_EQ(run.text.find("after"), std::string::npos);
  // Calls outside the captured frame are left out but still numbered: "before" took 1 and
  // "still_before" 2, so the captured one is 3. Suspended calls, by contrast, take no number.
  EXPECT_EQ(call_numbers(run.text), (std::vector<unsigned long>{3}));
  EXPECT_TRUE(well_formed(run.text));
}

// A trigger file that may be written but not removed, as in a folder that others own, keeps the gate closed and says
// so on standard error, as the text stands, at each step that tries.
TEST(trace_writer, a_trigger_file_that_cannot_be_removed_is_told) {
  char folder[] = "/tmp/trace_trigger_folder_XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string trigger = std::string(folder) + "/trigger";
  std::ofstream(trigger).put('x');
  // The file itself may be written by everybody, so that removing it is the only step that can be
  // refused.
  chmod(trigger.c_str(), 0666);
  // mkdtemp gives a folder that only its owner may enter. With 0755 others can see the file in it
  // but not delete entries, which needs write permission on the folder.
  chmod(folder, 0755);
  const traced_run run = run_traced(
      [&] {
        if (!trace_enabled()) return 1;
        // The folder's owner may remove anything in it, so a superuser gives up being one.
        constexpr uid_t nobody = 65534;
        // The group is changed first, because a process that has given up the superuser's identity
        // may no longer change its group.
        if (getuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return 2;
        testing::internal::CaptureStderr();
        // Two checks in a row: the message must come at each of them, and the failure of the first
        // must not open the gate.
        trace_check_trigger();
        trace_check_trigger();
        const std::string told = testing::internal::GetCapturedStderr();
        if (trace_trigger_active()) return 3;
        // The whole captured text is compared, so an extra or shortened message fails as well.
        return told == "error removing trigger file\nerror removing trigger file\n" ? 0 : 4;
      },
      {{"BRELIND_TRACE_TRIGGER", trigger.c_str()}});
  // The parent has kept its identity, so it can still remove what it made in the folder.
  unlink(trigger.c_str());
  rmdir(folder);
  EXPECT_EQ(run.status, 0);
}

// Shader text stays inside its call and its CDATA section, whatever it holds, and obeys the budget and the gate.
TEST(trace_writer, shader_text_keeps_the_file_well_formed) {
  // Writes the same small shader as often as asked, each time as the argument of a call of its
  // own. It runs in the child, so both runs below start with a full budget.
  auto write_shaders = [](int shaders) {
    if (!trace_enabled()) return 1;
    // The smart pointer frees the shader on return, after the last call has written it.
    tree_ptr<nir_shader> shader(nir_shader_create(nullptr, VORL_SHADER_FRAGMENT, nullptr));
    // The name contains "]]>", which ends a CDATA section, so writing it as it stands would spoil
    // the file.
    nir_function_create(shader.get(), "ends]]>here");
    for (int i = 0; i < shaders; ++i)
      write_call("create_fs_state", [&] {
        trace_begin_arg("state");
        trace_write_nir(shader.get());
        trace_end_arg();
      });
    return 0;
  };
  // Three shaders with a budget of two: the first two are written in full, and the third leaves
  // only "..." in its place.
  const traced_run budgeted = run_traced([&] { return write_shaders(3); }, {{"BRELIND_TRACE_NIR", "2"}});
  ASSERT_EQ(budgeted.status, 0);
  EXPECT_EQ(count(budgeted.text, "<string><![CDATA["), 2u);
  // The section is ended between "]]" and ">" and a new one is opened, so a reader that joins the
  // sections gets "]]>" back: "ends]]" closes with "]]>", then "<![CDATA[" goes on with ">here".
  EXPECT_EQ(count(budgeted.text, "ends]]]]><![CDATA[>here"), 2u) << budgeted.text;
  EXPECT_EQ(count(budgeted.text, "<string>...</string>"), 1u);
  EXPECT_TRUE(well_formed(budgeted.text));

  // No file ever appears at this path, so the gate stays closed for the whole run and the shader
  // text must be held back with its call.
  const traced_run gated =
      run_traced([&] { return write_shaders(1); }, {{"BRELIND_TRACE_TRIGGER", "/nonexistent/trigger"}});
  ASSERT_EQ(gated.status, 0);
  EXPECT_EQ(gated.text.find("CDATA"), std::string::npos) << gated.text;
  EXPECT_TRUE(well_formed(gated.text));
}

// A driver with few operations, whose modifier query fills as many entries as it claims, up to what it is given.
struct dmabuf_screen : pipe_screen {
  // The number of modifiers that the driver says it has. Static, because the operation is a plain
  // function pointer whose lambda cannot capture, and because the scenario changes it between
  // calls.
  static inline unsigned claimed = 0;

  dmabuf_screen() {
    destroy = [](pipe_screen* screen) {
      // Owns the screen until the end of the lambda, and so deletes it as its real type.
      const std::unique_ptr<dmabuf_screen> destroyed(static_cast<dmabuf_screen*>(screen));
    };
    get_name = [](pipe_screen*) { return "dmabuf"; };
    query_dmabuf_modifiers = [](pipe_screen*, pipe_format, std::span<uint64_t> modifiers, unsigned* external_only) {
      // Fills no more than the caller has room for but returns the full claim, as a driver that
      // has more than fits: with a claim of 10 and room for 4, it writes 4 entries and returns 10.
      for (size_t i = 0; i < std::min<size_t>(claimed, modifiers.size()); ++i) {
        modifiers[i] = 100 + i;
        // A caller may leave this array out, so it is written only when given.
        if (external_only) external_only[i] = 1;
      }
      return claimed;
    };
  }
};

TEST(trace_screen, wraps_only_what_the_driver_has) {
  const traced_run run = run_traced([] {
    pipe_screen* driver = new dmabuf_screen;
    pipe_screen* screen = trace_screen_create(driver);
    if (screen == driver) return 1;
    // Operations that the driver leaves null must be null in the trace screen as well, since
    // callers decide by the pointer whether they may call.
    if (screen->get_compute_param || screen->get_video_param || screen->context_create) return 2;
    if (std::string_view(screen->get_name(screen)) != "dmabuf") return 3;
    uint64_t modifiers[4];
    // Starts at zero so that entries the driver does not touch are known; the first query is
    // expected to write them as 0.
    unsigned external_only[4] = {};
    // First a claim below the room of four, then one above it, to show that the recorded list is
    // cut at the smaller of the two.
    for (unsigned claimed : {2u, 10u}) {
      dmabuf_screen::claimed = claimed;
      if (screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, modifiers, external_only) != claimed)
        return 4;
    }
    // Asks for the count only: without room or flags, both arrays are recorded as null rather than
    // as empty lists.
    screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, {}, nullptr);
    screen->destroy(screen);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // Creating the trace screen is itself the first call of the trace, with an empty class.
  EXPECT_NE(run.text.find("<call no='1' class='' method='pipe_screen_create'>"), std::string::npos);
  const std::string two = "<elem><uint>100</uint></elem><elem><uint>101</uint></elem>";
  const std::string four = two + "<elem><uint>102</uint></elem><elem><uint>103</uint></elem>";
  const std::string one = "<elem><uint>1</uint></elem>", zero = "<elem><uint>0</uint></elem>";
  // The external-only flags are written for the caller's whole room.
  EXPECT_NE(
      run.text.find("<arg name='modifiers'><array>" + two + "</array></arg>\n\t\t<arg name='external_only'><array>" +
                    one + one + zero + zero + "</array></arg>\n\t\t<ret><uint>2</uint></ret>"),
      std::string::npos)
      << run.text;
  // Four modifiers are written although the return value is 10: the record must not read beyond
  // the caller's room. The flags are now all ones, two from the first query's run and all four
  // written by the second.
  EXPECT_NE(
      run.text.find("<arg name='modifiers'><array>" + four + "</array></arg>\n\t\t<arg name='external_only'><array>" +
                    one + one + one + one + "</array></arg>\n\t\t<ret><uint>10</uint></ret>"),
      std::string::npos);
  EXPECT_NE(run.text.find("<arg name='max'><int>0</int></arg>\n\t\t<arg name='modifiers'><null/></arg>\n\t\t<arg "
                          "name='external_only'><null/></arg>"),
            std::string::npos);
  EXPECT_TRUE(well_formed(run.text));
}

TEST(trace_screen, tracing_off_leaves_the_screen) {
  const traced_run run = run_traced([] {
    // run_traced has just set the variable, so this scenario takes it away again before the screen
    // is made.
    unsetenv("BRELIND_TRACE");
    pipe_screen* driver = new dmabuf_screen;
    pipe_screen* screen = trace_screen_create(driver);
    const bool same = screen == driver;
    // No trace screen is expected, so the driver's own operation is used for the end of it.
    driver->destroy(driver);
    return same ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  // run_traced has already created the file, so what is checked is that nothing was written to it.
  EXPECT_EQ(run.text, "");
}

// With the loader's override set to zarn, the switch chooses whether zarn's screen or every other screen is traced.
TEST(trace_screen, the_zarn_override_chooses_which_screens_are_traced) {
  const struct {
    // `override` has a special meaning only after a member function's declarator, so it may name a
    // field.
    const char* override;
    const char* others_switch;
    bool zarn_traced, others_traced;
  } cases[] = {
      {"zarn", "false", true, false},
      {"zarn", "true", false, true},
      {"lanepipe", "true", true, true},
  };
  for (const auto& c : cases) {
    // Each case runs in a fresh child with its own two variables, and the expected answers go in
    // as copies.
    const traced_run run = run_traced(
        [zarn_traced = c.zarn_traced, others_traced = c.others_traced] {
          // Makes one fake driver, offers it to the trace and reports whether something else came
          // back. Destroying the returned screen works in both cases, because it is either the
          // driver or its owner.
          const auto traced = [](const char* name) {
            auto* driver = new dmabuf_screen;
            // get_name is a plain function pointer, so a lambda for it cannot capture `name`. The
            // choice between two fixed names is made here instead, by the first letter.
            driver->get_name =
                name[0] == 'z' ? [](pipe_screen*) { return "zarn (CPU)"; } : [](pipe_screen*) { return "dmabuf"; };
            pipe_screen* screen = trace_screen_create(driver);
            const bool wrapped = screen != driver;
            screen->destroy(screen);
            return wrapped;
          };
          return traced("zarn") == zarn_traced && traced("other") == others_traced ? 0 : 1;
        },
        {{"VORL_LOADER_DRIVER_OVERRIDE", c.override}, {"ZARN_TRACE_TORVANE", c.others_switch}});
    EXPECT_EQ(run.status, 0) << c.override << ", " << c.others_switch;
  }
}

pipe_screen* traced_spanpipe(soft_winsys& winsys) { return trace_screen_create(spanpipe_create_screen(winsys)); }

// The driver's screen is first made to give out threaded contexts and then traced. Whether the
// trace ends up above or beneath the threaded context is settled later, when a context is created,
// and depends on BRELIND_TRACE_TC.
pipe_screen* traced_threaded_spanpipe(soft_winsys& winsys) {
  pipe_screen* screen = spanpipe_create_screen(winsys);
  tc_wrap_screen_contexts(*screen);
  return trace_screen_create(screen);
}

// The same screen without the trace, to compare pixels with.
pipe_screen* threaded_spanpipe(soft_winsys& winsys) {
  pipe_screen* screen = spanpipe_create_screen(winsys);
  tc_wrap_screen_contexts(*screen);
  return screen;
}

// Fills the target, draws a triangle, draws it again with indices and additive blending, and
// returns the pixels read back. The result depends only on what was drawn, so traced and untraced
// screens can be compared through it.
std::vector<vec4> draw_scene(driver_rig::screen_creator create) {
  driver_rig rig(create);
  rig.fill({0, 0, 0.5f, 1});
  const rig_vertex triangle[] = {
      {{1, 1, 0.5f, 1}, {1, 0, 0, 1}}, {{15, 2, 0.5f, 1}, {0, 1, 0, 1}}, {{3, 14, 0.5f, 1}, {0, 0, 1, 1}}};
  rig.draw(VORL_PRIM_TRIANGLES, triangle);
  // The same triangle with its corners taken in the opposite order, so the indices really have to
  // be used.
  const uint16_t indices[] = {2, 1, 0};
  // Adds the new colour to the one already there, so this draw depends on the pixels of the
  // earlier two. Alpha is source times one plus target times zero, that is, simply replaced.
  rig.blend.rt[0] = {.blend_enable = true,
                     .rgb_func = PIPE_BLEND_ADD,
                     .rgb_src_factor = PIPE_BLENDFACTOR_ONE,
                     .rgb_dst_factor = PIPE_BLENDFACTOR_ONE,
                     .alpha_func = PIPE_BLEND_ADD,
                     .alpha_src_factor = PIPE_BLENDFACTOR_ONE,
                     .alpha_dst_factor = PIPE_BLENDFACTOR_ZERO,
                     .colormask = PIPE_MASK_RGBA};
  rig.draw_indexed(VORL_PRIM_TRIANGLES, triangle, indices);
  return rig.read(*rig.color);
}

// The trace stands between the caller and the driver without changing what is drawn, also beneath a threaded
// context, where the driver thread's calls are the ones traced.
TEST(trace_context, same_pixels_with_the_trace_on_and_off) {
  struct row {
    driver_rig::screen_creator plain, traced;
    bool threaded;
  };
  // Each row pairs a traced screen with the untraced one of the same kind, so that only the trace
  // differs between the two scenes.
  for (const row& row :
       {row{spanpipe_create_screen, traced_spanpipe, false}, row{threaded_spanpipe, traced_threaded_spanpipe, true}}) {
    // Both scenes are drawn in one child, the untraced one leaving no calls in the file. That is
    // why one scene's worth of draws is expected although two were drawn.
    const traced_run run =
        run_traced([&] { return draw_scene(row.plain) == draw_scene(row.traced) ? 0 : 1; }, {{"BRELIND_THREAD", "1"}});
    EXPECT_EQ(run.status, 0) << "threaded: " << row.threaded;
    EXPECT_EQ(count(run.text, "method='draw_vbo'"), 3u);  // the fill, the triangle and the indexed one
    // Mode 4 is how the trace writes VORL_PRIM_TRIANGLES: as a number, not by name.
    expect_pieces(run.text, {"<member name='mode'><uint>4</uint></member>", "method='create_blend_state'"});
    EXPECT_TRUE(well_formed(run.text));
    const std::vector<unsigned long> numbers = call_numbers(run.text);
    // Neighbours in the file must differ by exactly one: a lost call, a number used twice or two
    // records in the wrong order would show here.
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

TEST(trace_context, calls_from_two_threads_stay_whole) {
  const traced_run run = run_traced([] {
    // Each thread writes only its own entry, and both are read after the joins, so no lock is
    // needed.
    std::vector<vec4> results[2];
    // Both scenes have their own screen and context but share the one writer of the process, which
    // is what this scenario puts under strain.
    std::thread first([&] { results[0] = draw_scene(traced_spanpipe); });
    std::thread second([&] { results[1] = draw_scene(traced_threaded_spanpipe); });
    first.join();
    second.join();
    // The two traced scenes must agree with each other and with one drawn without a trace.
    return results[0] == results[1] && results[0] == draw_scene(spanpipe_create_screen) ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  // Three draws from each of the two traced scenes; the untraced one adds none.
  EXPECT_EQ(count(run.text, "method='draw_vbo'"), 6u);
  EXPECT_TRUE(well_formed(run.text));
  const std::vector<unsigned long> numbers = call_numbers(run.text);
  ASSERT_FALSE(numbers.empty());
  // Numbers that rise by one in file order show that a call keeps the number and the place it got,
  // even when two threads write at once.
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

// A captured frame shows its whole state: bound templates in full, and the framebuffer it draws into once.
TEST(trace_context, captured_frames_write_their_state) {
  char trigger[] = "/tmp/trace_trigger_XXXXXX";
  close(mkstemp(trigger));
  // Only the name is needed for now; the scenario puts the file down itself when the first frame
  // is over.
  unlink(trigger);
  const std::string trigger_path = trigger;
  const traced_run run = run_traced(
      [&] {
        driver_rig rig(traced_spanpipe);
        const rig_vertex triangle[] = {
            {{1, 1, 0.5f, 1}, {1, 0, 0, 1}}, {{15, 2, 0.5f, 1}, {0, 1, 0, 1}}, {{3, 14, 0.5f, 1}, {0, 0, 1, 1}}};
        // Sets the framebuffer and the other state while the gate is closed, so none of this is in
        // the file when the capture starts.
        rig.draw(VORL_PRIM_TRIANGLES, triangle);
        // This end of frame finds no trigger file, and so the gate stays closed.
        rig.pipe->flush(rig.pipe, nullptr, PIPE_FLUSH_END_OF_FRAME);
        std::ofstream(trigger_path).put('x');
        // Consumes the trigger file and opens the gate for the two draws that follow.
        rig.pipe->flush(rig.pipe, nullptr, PIPE_FLUSH_END_OF_FRAME);
        // Changing the colour mask makes the next draw bind another blend state, so that a binding
        // falls within the captured frame.
        rig.blend.rt[0].colormask = PIPE_MASK_R;
        rig.draw(VORL_PRIM_TRIANGLES, triangle);
        rig.draw(VORL_PRIM_TRIANGLES, triangle);
        // Closes the gate, so the last draw is not written.
        rig.pipe->flush(rig.pipe, nullptr, PIPE_FLUSH_END_OF_FRAME);
        rig.draw(VORL_PRIM_TRIANGLES, triangle);
        return 0;
      },
      {{"BRELIND_TRACE_TRIGGER", trigger}});
  ASSERT_EQ(run.status, 0);
  // Four triangles are drawn, and only the two between the second and the third flush are
  // recorded.
  EXPECT_EQ(count(run.text, "method='draw_vbo'"), 2u) << run.text;
  // The framebuffer was set before the capture, so the trace has to add it itself: once for the
  // frame, not once for each draw, and before the first draw so that a reader knows the target.
  EXPECT_EQ(count(run.text, "method='current_framebuffer_state'"), 1u);
  EXPECT_LT(run.text.find("method='current_framebuffer_state'"), run.text.find("method='draw_vbo'"));
  // The argument's name is itself escaped, so "he->data" stands in the file with &gt;. Its struct
  // shows the template's contents where a bare handle would tell a reader nothing.
  expect_pieces(run.text, {"<member name='cbufs'><array><elem><struct name='pipe_surface'>",
                           "method='bind_blend_state'>\n\t\t<arg name='pipe'>",
                           "<arg name='he-&gt;data'><struct name='pipe_blend_state'>"});
  EXPECT_TRUE(well_formed(run.text));
}

// A write mapping's data reaches the trace when it ends, as the update that it made.
TEST(trace_context, write_maps_become_updates) {
  const traced_run run = run_traced([] {
    driver_rig rig(traced_spanpipe);
    ref<pipe_resource> buffer = rig.buffer(8);
    // The same buffer is mapped twice, first for writing and then for reading; only the first may
    // lead to an update in the trace.
    for (uint32_t usage : {uint32_t(PIPE_MAP_WRITE), uint32_t(PIPE_MAP_READ)}) {
      pipe_transfer* transfer = nullptr;
      auto* bytes =
          static_cast<uint8_t*>(rig.pipe->buffer_map(rig.pipe, buffer.get(), 0, usage, box_1d(0, 8), &transfer));
      if (!bytes) return 1;
      // The bytes written are A0 to A7, which the recorded update must contain in this order.
      if (usage & PIPE_MAP_WRITE)
        for (uint8_t i = 0; i < 8; ++i) bytes[i] = 0xa0 + i;
      rig.pipe->buffer_unmap(rig.pipe, transfer);
    }
    const uint8_t data[4] = {1, 2, 3, 4};
    // The caller's own update, of four bytes from offset 4, to tell apart from the one that the
    // mapping adds.
    rig.pipe->buffer_subdata(rig.pipe, buffer.get(), PIPE_MAP_WRITE, 4, 4, data);
    // Word 1 is the bytes at offsets 4 to 7; read as a little-endian number, 1, 2, 3, 4 give
    // 0x04030201. So the traced update really reached the driver.
    return rig.word(*buffer, 1) == 0x04030201 ? 0 : 2;
  });
  ASSERT_EQ(run.status, 0);
  // Each search starts from the hit before it, so the order map, unmap, update is checked too. A
  // failed search gives npos, from which the next finds nothing either, so one assertion on the
  // last covers all three.
  const size_t map = run.text.find("method='buffer_map'");
  const size_t unmap = run.text.find("method='transfer_unmap'", map);
  const size_t update = run.text.find("method='buffer_subdata'", unmap);
  ASSERT_NE(update, std::string::npos) << run.text;
  EXPECT_NE(run.text.find("<arg name='data'><bytes>A0A1A2A3A4A5A6A7</bytes></arg>", update), std::string::npos);
  EXPECT_NE(run.text.find("<arg name='data'><bytes>01020304</bytes></arg>"), std::string::npos);
  // The read mapping adds no update: one from the write mapping, one of the caller's own.
  EXPECT_EQ(count(run.text, "method='buffer_subdata'"), 2u);
  EXPECT_TRUE(well_formed(run.text));
}

// A clear value is written as what it means in the resource's format: its channels, or its depth and stencil.
TEST(trace_context, clear_texture_values_are_decoded) {
  const traced_run run = run_traced([] {
    driver_rig rig(traced_spanpipe);
    ref<pipe_resource> color = rig.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 4, 4);
    ref<pipe_resource> depth = rig.texture(PIPE_FORMAT_Z24_UNORM_S8_UINT, 4, 4);
    const uint8_t red[4] = {255, 0, 0, 255};
    // The low 24 bits are the depth, here the largest value and so 1.0; the top 8 bits are the
    // stencil value, 5.
    const uint32_t far_and_five = 0x05ffffff;
    rig.pipe->clear_texture(rig.pipe, color.get(), 0, box_2d(0, 0, 4, 4), red);
    rig.pipe->clear_texture(rig.pipe, depth.get(), 0, box_2d(0, 0, 4, 4), &far_and_five);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // The channels are written as the bits of their floats: 1065353216 is 0x3f800000, which is 1.0.
  // The bytes 255, 0, 0, 255 therefore appear as 1.0, 0, 0, 1.0.
  EXPECT_NE(run.text.find("<arg name='color.ui'><array><elem><uint>1065353216</uint></elem><elem><uint>0</uint></elem>"
                          "<elem><uint>0</uint></elem><elem><uint>1065353216</uint></elem></array></arg>"),
            std::string::npos)
      << run.text;
  const size_t depth = run.text.find("<arg name='depth'><float>1</float></arg>");
  ASSERT_NE(depth, std::string::npos) << run.text;
  // Searched from the depth onwards, so the stencil must follow it.
  EXPECT_NE(run.text.find("<arg name='stencil'><uint>5</uint></arg>", depth), std::string::npos);
  EXPECT_TRUE(well_formed(run.text));
}

// The caller's queries are the trace's, which write their results by type; the driver sees its own, also beneath a
// threaded context, which keeps the trace's as its own.
TEST(trace_context, query_results_are_written_by_type) {
  // The creator is captured by value, since the loop's variable is only read in the child.
  for (driver_rig::screen_creator create : {traced_spanpipe, traced_threaded_spanpipe}) {
    const traced_run run = run_traced([create] {
      driver_rig rig(create);
      query_object* samples = rig.pipe->create_query(rig.pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
      query_object* statistics = rig.pipe->create_query(rig.pipe, PIPE_QUERY_PIPELINE_STATISTICS, 0);
      // The index picks one counter out of the statistics, here the vertex shader's invocations,
      // and the result is then a single number instead of the whole record.
      query_object* single =
          rig.pipe->create_query(rig.pipe, PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, PIPE_STAT_QUERY_VS_INVOCATIONS);
      // All three queries run at once over the same draw, so each of them sees the same work.
      for (query_object* query : {samples, statistics, single})
        if (!query || !rig.pipe->begin_query(rig.pipe, query)) return 1;
      // Two triangles that together cover the 16 by 16 target: 256 samples pass, and six vertices
      // go in.
      const rig_vertex quad[] = {{{0, 0, 0, 1}, {1, 0, 0, 1}},   {{16, 0, 0, 1}, {1, 0, 0, 1}},
                                 {{0, 16, 0, 1}, {1, 0, 0, 1}},  {{16, 0, 0, 1}, {1, 0, 0, 1}},
                                 {{16, 16, 0, 1}, {1, 0, 0, 1}}, {{0, 16, 0, 1}, {1, 0, 0, 1}}};
      rig.draw(VORL_PRIM_TRIANGLES, quad);
      query_result result{};
      for (query_object* query : {samples, statistics, single}) {
        // Ended, read with waiting, and destroyed one after the other; `result` is reused, so
        // after the loop it holds what the last query gave.
        rig.pipe->end_query(rig.pipe, query);
        if (!rig.pipe->get_query_result(rig.pipe, query, true, &result)) return 2;
        rig.pipe->destroy_query(rig.pipe, query);
      }
      // The last query is the single counter, so the plain number must be the six vertex shader
      // runs.
      return result.u64 == 6 ? 0 : 3;
    });
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("<arg name='result'><uint>256</uint></arg>"), std::string::npos) << run.text;
    // The first piece is the full statistics record, which starts with its vertex count. In the
    // second the closing of the struct follows at once, so the single query's record has exactly
    // one member.
    expect_pieces(run.text, {"<arg name='result'><struct name='pipe_query_data_pipeline_statistics'><member "
                             "name='ia_vertices'><uint>6</uint></member>",
                             "<arg name='result'><struct name='pipe_query_data_pipeline_statistics'><member "
                             "name='vs_invocations'><uint>6</uint></member></struct></arg>"});
    EXPECT_TRUE(well_formed(run.text));
  }
}

// A driver that references the views it is lent, and notes when one is destroyed.
struct view_driver {
  // Static because the driver's operations are plain function pointers, whose lambdas cannot
  // capture. Counting starts at zero in each child.
  static inline int destroyed_views = 0, destroyed_surfaces = 0;
  // A real reference, held as a driver holds a bound view: the view cannot be destroyed until
  // something else is bound.
  static inline ref<pipe_sampler_view> bound;
  // Only compared and never read through, since the surface may be gone by the time the scenario
  // looks.
  static inline pipe_surface* cleared = nullptr;

  // A view or surface as its template gives it, of the context, with one reference and no texture to hold.
  template <class View>
  static View* made(pipe_context* pipe, const View& templ) {
    auto* view = new View(templ);
    // The template's count came along with the copy and says nothing about the new object, which
    // has one owner: whoever asked for it.
    view->reference.reset(1);
    // With no texture reference on the driver's side, the texture's count later shows only what
    // the test and the trace hold.
    view->texture = nullptr;
    view->context = pipe;
    return view;
  }

  struct screen : pipe_screen {
    screen() {
      destroy = [](pipe_screen* screen) {
        const std::unique_ptr<view_driver::screen> destroyed(static_cast<view_driver::screen*>(screen));
      };
      // The context gets only the operations that the scenario calls; the rest stay null.
      context_create = [](pipe_screen* screen, void*, uint32_t) {
        auto* pipe = new pipe_context{};
        pipe->screen = screen;
        pipe->destroy = [](pipe_context* pipe) { const std::unique_ptr<pipe_context> destroyed(pipe); };
        pipe->create_sampler_view = [](pipe_context* pipe, pipe_resource*, const pipe_sampler_view& templ) {
          return made(pipe, templ);
        };
        pipe->sampler_view_destroy = [](pipe_context*, pipe_sampler_view* view) {
          ++destroyed_views;
          const std::unique_ptr<pipe_sampler_view> destroyed(view);
        };
        // Keeps the first view and lets go of the previous one. An empty list binds nothing, which
        // is how the scenario makes the driver release its view.
        pipe->set_sampler_views = [](pipe_context*, gl_shader_stage, unsigned,
                                     std::span<pipe_sampler_view* const> views,
                                     unsigned) { bound.reset(views.empty() ? nullptr : views[0]); };
        pipe->create_surface = [](pipe_context* pipe, pipe_resource*, const pipe_surface& templ) {
          return made(pipe, templ);
        };
        pipe->surface_destroy = [](pipe_context*, pipe_surface* surface) {
          ++destroyed_surfaces;
          const std::unique_ptr<pipe_surface> destroyed(surface);
        };
        // Notes which surface arrived, to show that the trace handed over the driver's and not its
        // own.
        pipe->clear_render_target = [](pipe_context*, pipe_surface* dst, const color_union&, unsigned, unsigned,
                                       unsigned, unsigned, bool) { cleared = dst; };
        return pipe;
      };
      // Reached when the last reference to the texture goes, by way of the screen that the texture
      // names.
      resource_destroy = [](pipe_screen*, pipe_resource* resource) {
        const std::unique_ptr<pipe_resource> destroyed(resource);
      };
    }
  };
};

// The caller's views and surfaces are the trace's and name its context; the driver gets its own, and each is
// destroyed once the caller and the driver have let it go.
TEST(trace_context, views_and_surfaces_come_back_to_the_driver) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new view_driver::screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    // Made by hand rather than by the screen, and adopted with its first reference. The test is
    // then the only holder, which the count at the end relies on.
    ref<pipe_resource> texture = ref<pipe_resource>::adopt(
        new pipe_resource{.target = PIPE_TEXTURE_2D, .format = PIPE_FORMAT_R8G8B8A8_UNORM, .width0 = 4});
    // The last reference is given back through this screen, whose resource_destroy passes on to
    // the driver's.
    texture->screen = screen;
    {
      ref<pipe_sampler_view> view = ref<pipe_sampler_view>::adopt(
          pipe->create_sampler_view(pipe, texture.get(), {.format = PIPE_FORMAT_R8G8B8A8_UNORM}));
      // What the caller gets must name the trace's context, so that its later use and destruction
      // pass through the trace, and it must name the texture, though the driver's own view does
      // not.
      if (view->context != pipe || view->texture != texture.get()) return 1;
      // Binding the same view three times must not pile up references to the driver's one; a
      // single leftover would keep it alive past the unbinding below.
      for (int i = 0; i < 3; ++i) pipe->set_sampler_views(pipe, VORL_SHADER_FRAGMENT, 0, std::array{view.get()}, 0);
      if (view_driver::bound == view.get() || !view_driver::bound) return 2;  // the driver's own
      view = nullptr;
      // The caller's view is gone, but the driver's is still bound, so nothing may have been
      // destroyed yet.
      if (view_driver::destroyed_views != 0) return 3;  // the driver still holds it
      // An empty list with one trailing slot to unbind: the driver drops its reference, which is
      // the last, and so the view goes now.
      pipe->set_sampler_views(pipe, VORL_SHADER_FRAGMENT, 0, {}, 1);
      if (view_driver::destroyed_views != 1) return 4;
    }
    ref<pipe_surface> surface =
        ref<pipe_surface>::adopt(pipe->create_surface(pipe, texture.get(), {.format = PIPE_FORMAT_R8G8B8A8_UNORM}));
    pipe->clear_render_target(pipe, surface.get(), {}, 0, 0, 4, 4, false);
    if (view_driver::cleared == surface.get() || !view_driver::cleared) return 5;
    // The driver keeps no reference to the surface, so the caller's release must destroy it at
    // once.
    surface = nullptr;
    // A count of 1 is the test's own reference: the trace has given back those that its view and
    // its surface took.
    if (view_driver::destroyed_surfaces != 1 || texture->reference.count() != 1) return 6;
    // The texture goes before the screen, because its destruction calls the screen's
    // resource_destroy.
    texture = nullptr;
    pipe->destroy(pipe);
    screen->destroy(screen);
    return 0;
  });
  EXPECT_EQ(run.status, 0);
  expect_pieces(run.text, {"method='sampler_view_destroy'", "method='surface_destroy'"});
  EXPECT_TRUE(well_formed(run.text));
}

// No driver here decodes video, so a fake one stands in: its codec answers with results of its own and checks that
// it is given its own buffers.
struct video_driver {
  // The buffer as the driver made it. The codec compares what it is given with this, and the
  // scenario checks that the caller got something else.
  static inline pipe_video_buffer* made_buffer = nullptr;
  // Set by the driver's own destroy functions, so they tell that the trace passed both
  // destructions on.
  static inline bool destroyed_codec = false, destroyed_buffer = false;

  struct screen : pipe_screen {
    screen() {
      destroy = [](pipe_screen* screen) {
        const std::unique_ptr<video_driver::screen> destroyed(static_cast<video_driver::screen*>(screen));
      };
      context_create = [](pipe_screen* screen, void*, uint32_t) {
        auto* pipe = new pipe_context{};
        pipe->screen = screen;
        pipe->destroy = [](pipe_context* pipe) { const std::unique_ptr<pipe_context> destroyed(pipe); };
        // The codec keeps the template's values and has only the operations set here; flush and
        // begin_frame stay null, and the trace's codec must leave them null too.
        pipe->create_video_codec = [](pipe_context* pipe, const pipe_video_codec& templ) {
          auto* codec = new pipe_video_codec(templ);
          codec->context = pipe;
          codec->destroy = [](pipe_video_codec* codec) {
            destroyed_codec = true;
            const std::unique_ptr<pipe_video_codec> destroyed(codec);
          };
          // Answers 7 only when it receives the driver's own buffer; 100 means that the caller's
          // reached it unchanged.
          codec->process_frame = [](pipe_video_codec*, pipe_video_buffer* source, const pipe_vpp_desc*) {
            return source == made_buffer ? 7 : 100;
          };
          // A negative answer, so that a result changed or dropped on its way back is noticed.
          codec->end_frame = [](pipe_video_codec*, pipe_video_buffer* target, pipe_picture_desc*) {
            return target == made_buffer ? -1 : 100;
          };
          return codec;
        };
        pipe->create_video_buffer = [](pipe_context* pipe, const pipe_video_buffer& templ) {
          made_buffer = new pipe_video_buffer(templ);
          made_buffer->context = pipe;
          // Buffers and codecs carry their own destroy, unlike queries, which the context
          // destroys.
          made_buffer->destroy = [](pipe_video_buffer* buffer) {
            destroyed_buffer = true;
            const std::unique_ptr<pipe_video_buffer> destroyed(buffer);
          };
          return made_buffer;
        };
        return pipe;
      };
    }
  };
};

// The capability that get_video_param asks for is written by its name.
TEST(trace_video, capabilities_are_named) {
  const traced_run run = run_traced([] {
    auto* driver = new video_driver::screen;
    // Twice the capability's number, so that each answer tells which number was asked for.
    driver->get_video_param = [](pipe_screen*, pipe_video_profile, pipe_video_entrypoint, unsigned param) {
      return int(param) * 2;
    };
    pipe_screen* screen = trace_screen_create(driver);
    int sum = 0;
    // Of these four numbers two have names and two do not; the text below must hold each name and
    // the unknown one twice.
    for (unsigned param : {2u, 33u, 54u, 55u})
      sum += screen->get_video_param(screen, PIPE_VIDEO_PROFILE_HEVC_MAIN, PIPE_VIDEO_ENTRYPOINT_BITSTREAM, param);
    screen->destroy(screen);
    // The sum holds only if capabilities without a name were passed to the driver like the others.
    return sum == 2 * (2 + 33 + 54 + 55) ? 0 : 1;
  });
  ASSERT_EQ(run.status, 0);
  for (const char* name : {"MAX_WIDTH", "UNKNOWN", "VPP_SUPPORT_HDR_OUTPUT"})
    EXPECT_NE(run.text.find(std::string("<arg name='param'><enum>PIPE_VIDEO_CAP_") + name + "</enum></arg>"),
              std::string::npos)
        << name;
  EXPECT_EQ(count(run.text, "<enum>PIPE_VIDEO_CAP_UNKNOWN</enum>"), 2u);
  // 110 is the answer for 55: the call is recorded with its result although the capability has no
  // name.
  EXPECT_NE(run.text.find("<ret><int>110</int></ret>"), std::string::npos);
  EXPECT_TRUE(well_formed(run.text));
}

// Each enumeration names a value without a row of its own by its own fallback, which the state dumps do not share.
TEST(trace_values, values_without_a_name_take_their_enumerations_fallback) {
  // Each row casts a number that its enumeration has no name for, next to a few that have one. Two
  // map flags together are no single enumerator and so count as unknown, while no flags at all
  // have a name of their own. No child is needed, as names are looked up without writing a trace.
  const struct {
    const char* written;
    const char* expected;
  } cases[] = {
      {trace_enum_name(PIPE_MAX_TEXTURE_TYPES), "PIPE_MAX_TEXTURE_TYPES"},
      {trace_enum_name(pipe_texture_target(10)), "PIPE_TEXTURE_TARGET_UNKNOWN"},
      {trace_enum_name(PIPE_TEXTURE_CUBE_ARRAY), "PIPE_TEXTURE_CUBE_ARRAY"},
      {trace_enum_name(pipe_blendfactor(0)), "PIPE_BLENDFACTOR_UNKNOWN"},
      {trace_enum_name(pipe_blendfactor(22)), "PIPE_BLENDFACTOR_UNKNOWN"},
      {trace_enum_name(PIPE_BLENDFACTOR_ONE), "PIPE_BLENDFACTOR_ONE"},
      {trace_enum_name(pipe_blend_func(5)), "PIPE_BLEND_FUNC_UNKNOWN"},
      {trace_enum_name(pipe_logicop(16)), "PIPE_LOGICOP_UNKNOWN"},
      {trace_enum_name(pipe_video_profile(0)), "PIPE_VIDEO_PROFILE_UNKNOWN"},
      {trace_enum_name(pipe_video_entrypoint(0)), "PIPE_VIDEO_ENTRYPOINT_UNKNOWN"},
      {trace_enum_name(pipe_video_vpp_orientation(3)), "PIPE_VIDEO_VPP_ORIENTATION_UNKNOWN"},
      {trace_enum_name(pipe_video_vpp_blend_mode(2)), "PIPE_VIDEO_VPP_BLEND_MODE_UNKNOWN"},
      {trace_enum_name(pipe_shader_ir(3)), "PIPE_SHADER_IR_UNKNOWN"},
      {trace_enum_name(pipe_fd_type(3)), "PIPE_FD_TYPE_UNKNOWN"},
      {trace_enum_name(pipe_map_flags(PIPE_MAP_READ | PIPE_MAP_DIRECTLY)), "PIPE_MAP_FLAGS_UNKNOWN"},
      {trace_enum_name(pipe_map_flags(0)), "PIPE_MAP_NONE"},
  };
  // Compares the characters and not the pointers, so it does not matter where the texts are kept.
  for (const auto& c : cases) EXPECT_STREQ(c.written, c.expected);
  // The state dumps keep their own text for the values of their tables.
  EXPECT_STREQ(pipe_enum_name(pipe_blendfactor(22)), pipe_unnamed_enum);
}

TEST(trace_video, codecs_pass_on_the_drivers_results) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new video_driver::screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    pipe_video_codec codec_template{};
    codec_template.profile = PIPE_VIDEO_PROFILE_HEVC_MAIN;
    codec_template.entrypoint = PIPE_VIDEO_ENTRYPOINT_PROCESSING;
    pipe_video_codec* codec = pipe->create_video_codec(pipe, codec_template);
    pipe_video_buffer* buffer = pipe->create_video_buffer(pipe, pipe_video_buffer{.width = 64, .height = 32});
    // The codec must name the trace's context, the buffer must be the trace's and not the
    // driver's, and operations that the driver's codec lacks must be absent.
    if (codec->context != pipe || buffer == video_driver::made_buffer || codec->flush || codec->begin_frame) return 1;
    const pipe_vpp_desc properties{.orientation = PIPE_VIDEO_VPP_ROTATION_90};
    pipe_picture_desc picture{PIPE_VIDEO_PROFILE_HEVC_MAIN, PIPE_VIDEO_ENTRYPOINT_PROCESSING};
    // Only the driver's own buffer gives 7, so this checks the unwrapping and the passed result in
    // one step.
    if (codec->process_frame(codec, buffer, &properties) != 7) return 2;
    if (codec->end_frame(codec, buffer, &picture) != -1) return 3;
    // Codec and buffer go before the context that made them, and the context before its screen.
    codec->destroy(codec);
    buffer->destroy(buffer);
    pipe->destroy(pipe);
    screen->destroy(screen);
    return video_driver::destroyed_codec && video_driver::destroyed_buffer ? 0 : 4;
  });
  ASSERT_EQ(run.status, 0);
  // Calls on a codec are recorded under the codec's class, not the context's.
  for (const char* method : {"process_frame", "end_frame", "destroy"})
    EXPECT_NE(run.text.find(std::string("class='pipe_video_codec' method='") + method + "'"), std::string::npos);
  // The description is written member by member, with the rotation by its name.
  EXPECT_NE(run.text.find("<member name='orientation'><enum>PIPE_VIDEO_VPP_ROTATION_90</enum></member>"),
            std::string::npos)
      << run.text;
  expect_pieces(run.text, {"<member name='profile'><enum>PIPE_VIDEO_PROFILE_HEVC_MAIN</enum></member>",
                           "class='pipe_video_buffer' method='destroy'"});
  EXPECT_TRUE(well_formed(run.text));
}

// A driver that counts the contexts and queries that it destroys.
struct counting_driver {
  // Counts rather than flags, so that an object destroyed twice is seen as well as one that is
  // never destroyed.
  static inline int destroyed_contexts = 0, destroyed_queries = 0;

  struct screen : pipe_screen {
    screen() {
      destroy = [](pipe_screen* screen) {
        const std::unique_ptr<counting_driver::screen> destroyed(static_cast<counting_driver::screen*>(screen));
      };
      context_create = [](pipe_screen* screen, void*, uint32_t) {
        auto* pipe = new pipe_context{};
        pipe->screen = screen;
        pipe->destroy = [](pipe_context* pipe) {
          ++destroyed_contexts;
          const std::unique_ptr<pipe_context> destroyed(pipe);
        };
        // Every query is an allocation of its own, released only by destroy_query below.
        pipe->create_query = [](pipe_context*, pipe_query_type, unsigned) { return new query_object; };
        // Batch queries come from another operation but go through the same destroy_query.
        pipe->create_batch_query = [](pipe_context*, std::span<const pipe_query_type>) { return new query_object; };
        pipe->destroy_query = [](pipe_context*, query_object* query) {
          ++destroyed_queries;
          const std::unique_ptr<query_object> destroyed(query);
        };
        return pipe;
      };
    }
  };
};

// Each of the driver's queries goes once, with the caller's, and its context with the trace context; both
// destructions are written with the driver's objects.
TEST(trace_context, the_drivers_context_and_queries_go_once_with_the_callers) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new counting_driver::screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    // The driver's context behind the trace's, to make sure that there really are two.
    pipe_context* driver = trace_unwrap_context(pipe);
    const pipe_query_type types[] = {PIPE_QUERY_OCCLUSION_COUNTER, PIPE_QUERY_TIMESTAMP};
    // One query of each kind, since the trace has to wrap both and both end in destroy_query.
    query_object* queries[] = {pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0),
                               pipe->create_batch_query(pipe, types)};
    if (driver == pipe || !queries[0] || !queries[1]) return 1;
    // `destroyed` goes up with the queries: after the first destruction the driver must have
    // counted 1, after the second 2. Late or repeated destruction fails at once.
    for (int destroyed = 1; query_object * query : queries) {
      pipe->destroy_query(pipe, query);
      if (counting_driver::destroyed_queries != destroyed++) return 2;
    }
    pipe->destroy(pipe);
    // The count of queries must still be 2: destroying the context may not destroy again what the
    // caller has already given back.
    if (counting_driver::destroyed_contexts != 1 || counting_driver::destroyed_queries != 2) return 3;
    screen->destroy(screen);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // One for the single query and one for the batch, both under the context's class.
  EXPECT_EQ(count(run.text, "class='pipe_context' method='destroy_query'"), 2u);
  EXPECT_EQ(count(run.text, "class='pipe_context' method='destroy'"), 1u);
  EXPECT_TRUE(well_formed(run.text));
}

// The state cache's unbinding of everything answers no call of its caller's, so it writes none; writing goes on after.
// Beneath a threaded context the unbinding reaches the trace on the driver thread, after the state cache has
// returned; above one, the pause's own callbacks pass through the trace context.
TEST(trace_context, the_state_cache_unbinds_out_of_the_trace) {
  struct row {
    const char* name;
    driver_rig::screen_creator create;
    const char* trace_threaded_context;
  };
  // The same scenario without a threaded context, then with one above the trace and with one
  // beneath it. In each of them the unbinding has to stay out of the file, though it takes another
  // path through the threads.
  for (const row& row :
       {row{"direct", traced_spanpipe, "0"}, row{"beneath a threaded context", traced_threaded_spanpipe, "0"},
        row{"above a threaded context", traced_threaded_spanpipe, "1"}}) {
    const traced_run run = run_traced(
        [&] {
          driver_rig rig(row.create);
          rig.fill({0, 0, 0.5f, 1});
          // Markers that pass through the context in order with the unbinding.
          rig.pipe->set_blend_color(rig.pipe, {{0.25f, 0, 0, 0}});
          rig.cso->unbind_all();
          // The pause must be over for the calling thread when unbind_all returns, wherever the
          // state changes themselves run.
          if (!trace_is_dumping()) return 1;
          rig.pipe->set_blend_color(rig.pipe, {{0.75f, 0, 0, 0}});
          return 0;
        },
        {{"BRELIND_THREAD", "1"}, {"BRELIND_TRACE_TC", row.trace_threaded_context}});
    ASSERT_EQ(run.status, 0) << row.name;
    // The first marker is found from the front and the last from the back. If they are the same
    // place, one of the markers was lost.
    const size_t before = run.text.find("method='set_blend_color'"), after = run.text.rfind("method='set_blend_color'");
    ASSERT_NE(before, std::string::npos) << row.name << run.text;
    ASSERT_NE(after, before) << row.name << run.text;
    // Only the opening of the second marker's own element lies between the two.
    EXPECT_EQ(count(run.text.substr(before, after - before), "<call "), 1u)
        << row.name << run.text.substr(before, after - before);
    EXPECT_NE(run.text.find("<float>0.75</float>", after), std::string::npos) << row.name;
    // The fill has bound its states before the first marker, so their absence would mean that
    // bindings are never recorded and the check above proves nothing.
    EXPECT_NE(run.text.find("method='bind_blend_state'"), std::string::npos) << row.name;  // binding itself is traced
    // The pause travels through the context as callbacks, which must not show up as calls of their
    // own.
    EXPECT_EQ(count(run.text, "method='callback'"), 0u) << row.name;
    EXPECT_TRUE(well_formed(run.text)) << row.name;
  }
}

// A threaded context runs a batch on the calling thread when that waits for it, so a pause that its driver thread
// began may end on the calling thread: the driver thread then writes again.
TEST(trace_context, a_pause_ended_on_another_thread_releases_the_one_that_began_it) {
  const traced_run run = run_traced([] {
    if (!trace_enabled()) return 1;
    // Static, so that the callback's lambda, which cannot capture, can reach it.
    static std::vector<std::pair<void (*)(void*), void*>> recorded;
    // A bare context that stores callbacks instead of running them, as a threaded context does
    // with its batches. The scenario can then choose the thread on which each one runs.
    pipe_context recording{};
    recording.callback = [](pipe_context*, void (*function)(void*), void* data, bool) {
      recorded.emplace_back(function, data);
    };
    {
      // Starting the pause and ending it each send one callback, so the block leaves two records:
      // the first begins the pause and the second ends it.
      const trace_pause pause(recording);
      // Neither callback has run yet, and still this call must not be written: the pause also
      // holds on the thread that started it.
      write_call("paused_where_recorded");
    }
    if (recorded.size() != 2) return 2;
    std::promise<void> suspended, lifted;
    std::thread driver([&] {
      // Replays the start of the pause on this thread, so that its next call must be hidden.
      recorded[0].first(recorded[0].second);
      write_call("paused_where_replayed");
      // The two promises fix the order: the main thread ends the pause only after this point, and
      // this thread writes again only after the pause has ended.
      suspended.set_value();
      lifted.get_future().wait();
      write_call("after_on_the_driver_thread");
    });
    suspended.get_future().wait();
    // The end runs on the main thread although the start ran on the other. A pause that only
    // cleared its own thread's mark would leave the other one silent for good.
    recorded[1].first(recorded[1].second);
    lifted.set_value();
    driver.join();
    write_call("after_on_the_calling_thread");
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // Both calls made during the pause, on either thread, must be absent, and the two made
  // afterwards must each be there once.
  for (const char* hidden : {"paused_where_recorded", "paused_where_replayed"})
    EXPECT_EQ(count(run.text, hidden), 0u) << hidden;
  for (const char* shown : {"after_on_the_driver_thread", "after_on_the_calling_thread"})
    EXPECT_EQ(count(run.text, shown), 1u) << shown;
}

// The operations that the accepting driver ran while their record was still open.
std::vector<std::string_view> run_inside_a_record;

// A driver whose context accepts every operation and does nothing, so that each record can be looked at alone.
template <auto Operation, class Signature = decltype(Operation)>
struct accepts;
// Takes an operation's type apart: a member of the interface that is a function pointer with the
// interface as its first parameter. This gives a stub of exactly the same signature, which can be
// assigned to the operation without a cast.
template <auto Operation, class Interface, class Result, class... Arguments>
struct accepts<Operation, Result (*Interface::*)(Interface*, Arguments...)> {
  static Result call(Interface*, Arguments...) {
    // The driver is called either while the trace still has the call's element open or after it
    // was closed. Names are noted only in the first case, so the list tells the two groups apart.
    if (trace_call_in_progress()) run_inside_a_record.push_back(operation_text<Operation>::method);
    // The answer is the type's empty value: false, zero or a null handle.
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
};

struct accepting_screen : pipe_screen {
  // The state that last reached the driver, kept for the test that looks at the colour buffers
  // which the trace passed on.
  static inline pipe_framebuffer_state framebuffer{};

  accepting_screen() {
    destroy = [](pipe_screen* screen) {
      const std::unique_ptr<accepting_screen> destroyed(static_cast<accepting_screen*>(screen));
    };
    resource_destroy = [](pipe_screen*, pipe_resource* resource) {
      const std::unique_ptr<pipe_resource> gone(resource);
    };
    context_create = [](pipe_screen* screen, void*, uint32_t) {
      auto* pipe = new pipe_context{};
      pipe->screen = screen;
      // Every operation first gets a stub. The assignments further down replace some of them, so
      // they have to come after this.
      for_each_context_operation(
          [&]<auto Operation, operation_presence>(const char*) { pipe->*Operation = accepts<Operation>::call; });
      pipe->set_framebuffer_state = [](pipe_context*, const pipe_framebuffer_state& state) { framebuffer = state; };
      // A query that never has a result.
      pipe->create_query = [](pipe_context* pipe, pipe_query_type type, unsigned index) {
        accepts<&pipe_context::create_query>::call(pipe, type, index);
        // Serves only as an address that is not null. All queries may share it, because nothing in
        // this driver reads through the handle.
        static char query;
        return reinterpret_cast<query_object*>(&query);
      };
      // The info is an out-parameter, and the 64 must turn up in the record, which shows that it
      // is written after the driver has filled it in.
      pipe->get_compute_state_info = [](pipe_context*, compute_handle, pipe_compute_state_object_info* info) {
        *info = {.max_threads = 64};
      };
      // Each 32-bit offset becomes an address, here the offset and 0x100.
      pipe->set_global_binding = [](pipe_context*, unsigned, std::span<pipe_resource* const>,
                                    std::span<uint32_t* const> handles) {
        // An offset of 4 becomes 260 and one of 8 becomes 264, so the values before and after the
        // call can be told apart in the record.
        for (uint32_t* handle : handles) *handle |= 0x100;
      };
      // A stub here would leave the context allocated.
      pipe->destroy = [](pipe_context* pipe) { const std::unique_ptr<pipe_context> destroyed(pipe); };
      return pipe;
    };
  }
};

// The argument names of the call element of `method`, in order, and whether it holds a ret element before them
// all but the first.
std::string record_of(const std::string& text, const std::string& method) {
  // Takes the first call of that method. Tests that make several such calls describe the first one
  // in their tables.
  const size_t call = text.find("method='" + method + "'>");
  if (call == std::string::npos) return "missing";
  // Cut at the element's end, so that arguments of later calls do not count.
  const std::string element = text.substr(call, text.find("</call>", call) - call);
  std::string names;
  // Matches an argument, whose name is the first group, or the opening of a return value, which
  // leaves that group empty.
  const std::regex part("<arg name='([^']*)'>|<ret>");
  for (auto it = std::sregex_iterator(element.begin(), element.end(), part); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[0] == "<ret>" ? "<ret>" : (*it)[1].str();
    // Undoes the escapes that names contain, one of each kind: "color-&gt;ui" becomes "color->ui"
    // and "&amp;state" becomes "&state".
    for (auto [escaped, plain] : {std::pair{"&gt;", ">"}, {"&amp;", "&"}})
      if (const size_t at = name.find(escaped); at != std::string::npos) name.replace(at, strlen(escaped), plain);
    names += (names.empty() ? "" : " ") + name;
  }
  return names;
}

// The text without the line breaks and indentation between elements.
std::string flattened(std::string text) {
  // Line breaks inside recorded strings are written as &#10; and so survive; only the layout goes.
  // This lets one expected text span several elements.
  std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
  return text;
}

// The trace of calls made on a context of the accepting screen.
traced_run trace_accepting_context(const std::function<void(pipe_context*)>& calls) {
  // `calls` runs in the child between the creation and the destruction of the context. It returns
  // nothing, so a scenario that finds something wrong has to call std::exit with its own status.
  return run_traced([&] {
    pipe_screen* screen = trace_screen_create(new accepting_screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    calls(pipe);
    pipe->destroy(pipe);
    screen->destroy(screen);
    return 0;
  });
}

// Other tools read the file, so each record has the format's argument names, order and counts, not the operation's
// own parameter list.
TEST(trace_context, records_follow_the_file_format) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new accepting_screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    // Two draws whose contents do not matter; their number must appear in the record as num_draws.
    const std::array<pipe_draw_start_count_bias, 2> draws{};
    pipe_draw_info indexed{.index_size = 2, .has_user_indices = true};
    // A made-up address that nothing reads, as the driver does no drawing. It is looked for below
    // under the name of the union's other member.
    indexed.index.user = reinterpret_cast<const void*>(0x80);
    pipe->draw_vbo(pipe, indexed, 0, nullptr, draws);
    const std::array<pipe_viewport_state, 3> viewports{};
    pipe->set_viewport_states(pipe, 1, viewports);
    const std::array<pipe_scissor_state, 2> scissors{};
    pipe->set_scissor_states(pipe, 0, scissors);
    // No views but three trailing slots to unbind, to show that the two numbers are recorded
    // separately as 0 and 3.
    pipe->set_sampler_views(pipe, VORL_SHADER_FRAGMENT, 2, {}, 3);
    const std::array<pipe_vertex_buffer, 2> buffers{};
    pipe->set_vertex_buffers(pipe, buffers);
    const std::array<float, 4> outer{};
    const std::array<float, 2> inner{};
    pipe->set_tess_state(pipe, outer, inner);
    pipe->set_patch_vertices(pipe, 3);
    pipe->bind_sampler_states(pipe, VORL_SHADER_VERTEX, 0, {});
    pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, {}, 0, 1);
    pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, {}, 2);
    pipe->set_stream_output_targets(pipe, {}, {}, {});
    pipe->set_stencil_ref(pipe, {});
    pipe->set_blend_color(pipe, {});
    pipe->destroy_query(pipe, pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0));
    pipe->clear(pipe, 0, nullptr, {}, 1.0, 0);
    pipe->blit(pipe, {});
    pipe->memory_barrier(pipe, 0);
    pipe->delete_texture_handle(pipe, 0x40);
    pipe->make_image_handle_resident(pipe, 0x40, 0, true);
    pipe->set_debug_callback(pipe, nullptr);
    fence_handle* fence = nullptr;
    pipe->create_fence_fd(pipe, &fence, 3, PIPE_FD_TYPE_NATIVE_SYNC);
    pipe_resource buffer{.target = PIPE_BUFFER, .format = PIPE_FORMAT_R8_UNORM};
    pipe->buffer_subdata(pipe, &buffer, PIPE_MAP_WRITE, 0, 0, nullptr);
    static const float constants[4] = {};
    // One constant buffer in user memory and then one that is empty, which the record shows as a
    // struct and as null.
    pipe->set_constant_buffer(pipe, VORL_SHADER_VERTEX, 1, {.buffer_size = 16, .user_buffer = constants});
    pipe->set_constant_buffer(pipe, VORL_SHADER_VERTEX, 2, {});
    pipe_compute_state_object_info info{};
    pipe->get_compute_state_info(pipe, {}, &info);
    // The handles point into this array, so the driver's changes are made here, in the caller's
    // memory, and both values of each entry must be in the record.
    uint32_t offsets[2] = {4, 8};
    const std::array<uint32_t*, 2> handles{&offsets[0], &offsets[1]};
    const std::array<pipe_resource*, 2> resources{};
    pipe->set_global_binding(pipe, 1, resources, handles);
    // Resources without handles: the same arguments, but null for the handles both before and
    // after the call.
    pipe->set_global_binding(pipe, 0, resources, {});
    const std::array<shader_handle, VORL_SHADER_STAGES> linked{};
    pipe->link_shader(pipe, linked);
    pipe->flush(pipe, nullptr, 0);
    static const uint32_t clear_value = 7;
    pipe->clear_buffer(pipe, &buffer, 0, 4, &clear_value, sizeof clear_value);
    query_object* query = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
    // The driver's stub answers false, so the record must say that there is no result and not
    // write this zero as if it were one.
    query_result result{};
    pipe->get_query_result(pipe, query, true, &result);
    pipe->destroy_query(pipe, query);
    pipe->destroy(pipe);
    screen->destroy(screen);
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // For each method, the names of its record's elements in order. Some differ from the operation's
  // parameters, several have no entry for a parameter that the caller passed, and <ret> stands
  // where a return value is written.
  const std::pair<const char*, const char*> table[] = {
      {"draw_vbo", "pipe info drawid_offset indirect draws num_draws"},
      {"set_viewport_states", "pipe start_slot num_viewports states"},
      {"set_scissor_states", "pipe start_slot num_scissors states"},
      {"set_sampler_views", "pipe shader start num unbind_num_trailing_slots take_ownership views"},
      {"set_vertex_buffers", "pipe num_buffers buffers"},
      {"set_tess_state", "context default_outer_level default_inner_level"},
      {"set_patch_vertices", "context patch_vertices"},
      {"bind_sampler_states", "pipe shader start num_states states"},
      {"set_shader_buffers", "context shader start buffers writable_bitmask"},
      {"set_shader_images", "context shader start images unbind_num_trailing_slots"},
      {"set_stream_output_targets", "pipe num_targets tgs offsets output_prim"},
      {"set_stencil_ref", "pipe &state"},
      {"set_blend_color", "pipe state"},
      {"create_query", "pipe query_type index <ret>"},
      {"clear", "pipe buffers scissor_state color->ui depth stencil"},
      {"blit", "pipe _info"},
      {"memory_barrier", "context flags"},
      {"delete_texture_handle", "pipe <ret>"},
      {"make_image_handle_resident", "pipe <ret> access resident"},
      {"set_debug_callback", "context"},
      {"create_fence_fd", "pipe fd type <ret>"},
      {"buffer_subdata", "context resource usage offset size data"},
      {"set_constant_buffer", "pipe shader index take_ownership constant_buffer"},
      {"get_compute_state_info", "pipe cso <ret>"},
      {"set_global_binding", "pipe first count resources handles <ret>"},
      {"link_shader", "pipe shaders"},
      {"flush", "pipe flags"},
      {"clear_buffer", "pipe res offset size clear_value clear_value_size"},
      {"get_query_result", "pipe query wait result <ret>"},
  };
  for (auto [method, arguments] : table) EXPECT_EQ(record_of(run.text, method), arguments) << method;
  // Counts are the lists' lengths; a list of states writes its first state only.
  expect_pieces(run.text,
                {"<arg name='num_draws'><uint>2</uint></arg>", "<arg name='num_viewports'><uint>3</uint></arg>",
                 "<arg name='num_buffers'><uint>2</uint></arg>", "<arg name='num'><uint>0</uint></arg>",
                 "<arg name='unbind_num_trailing_slots'><uint>3</uint></arg>",
                 "<arg name='take_ownership'><bool>0</bool></arg>", "<arg name='scissor_state'><null/></arg>"});
  // Six shader stages whatever is linked; the clear value by its address; a failed query result is null.
  const size_t link = run.text.find("method='link_shader'");
  // Counted only up to the end of this call, since later calls have lists too. Every stage is
  // there although no shader was linked.
  EXPECT_EQ(count(run.text.substr(link, run.text.find("</call>", link) - link), "<elem>"), VORL_SHADER_STAGES);
  EXPECT_NE(run.text.find("<arg name='clear_value'><ptr>0x"), std::string::npos);
  // Looked for in the flattened text, because a line break stands between the argument and the
  // return value.
  EXPECT_NE(flattened(run.text).find("<arg name='result'><null/></arg><ret><bool>0</bool></ret>"), std::string::npos);
  expect_pieces(run.text, {"<ret><ptr>0x00000040</ptr></ret>", "<arg name='usage'><enum>"});
  // A constant buffer is its record, without the user-memory pointer.
  EXPECT_NE(
      run.text.find("<arg name='constant_buffer'><struct name='pipe_constant_buffer'><member name='buffer'><null/>"
                    "</member><member name='buffer_offset'><uint>0</uint></member><member "
                    "name='buffer_size'><uint>16</uint></member></struct></arg>"),
      std::string::npos);
  EXPECT_NE(run.text.find("<arg name='constant_buffer'><null/></arg>"), std::string::npos);
  EXPECT_NE(
      run.text.find("<ret><struct name='pipe_compute_state_object_info'><member name='max_threads'><uint>64</uint>"
                    "</member>"),
      std::string::npos);
  // The handles are what their pointers point to, before the driver's call and after it; none give null.
  const std::string flat = flattened(run.text);
  // 4 and 8 are the caller's offsets, 260 and 264 the same with the driver's 0x100 added. The list
  // before the call and the one after it must therefore be read at different moments.
  expect_pieces(flat, {"<arg name='handles'><array><elem><uint>4</uint></elem><elem><uint>8</uint></elem></array>"
                       "</arg><ret><array><elem><uint>260</uint></elem><elem><uint>264</uint></elem></array></ret>",
                       "<arg name='handles'><null/></arg><ret><null/></ret>"});
  // The index union is one pointer, whichever member it holds.
  EXPECT_NE(run.text.find("<member name='index.resource'><ptr>0x00000080</ptr></member></struct>"), std::string::npos);
  EXPECT_EQ(run.text.find("index.user"), std::string::npos);
  const size_t viewport = run.text.find("method='set_viewport_states'");
  // Three viewports were set, but only the first is written out, while num_viewports above still
  // says 3.
  EXPECT_EQ(count(run.text.substr(viewport, run.text.find("</call>", viewport) - viewport), "pipe_viewport_state"), 1u);
  EXPECT_TRUE(well_formed(run.text));
}

// The operations that the format marks as running after their record reach the driver once it is closed, outside the
// call lock, so that they may call traced operations themselves; the rest run inside it.
TEST(trace_context, some_operations_reach_the_driver_after_their_record) {
  // The first group of calls must reach the driver with no record open. The two calls after the
  // check must reach it with one open, which shows that the note-taking works at all.
  const traced_run run = trace_accepting_context([](pipe_context* pipe) {
    pipe->render_condition(pipe, nullptr, false, PIPE_RENDER_COND_WAIT);
    pipe->render_condition_mem(pipe, nullptr, 0, false);
    pipe->get_query_result_resource(pipe, nullptr, 0, PIPE_QUERY_TYPE_U32, 0, nullptr, 0);
    const std::array<float, 4> outer{};
    const std::array<float, 2> inner{};
    pipe->set_tess_state(pipe, outer, inner);
    pipe->set_patch_vertices(pipe, 3);
    pipe->set_debug_callback(pipe, nullptr);
    pipe->set_shader_buffers(pipe, VORL_SHADER_COMPUTE, 0, {}, 0, 0);
    pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, {}, 0);
    pipe->set_context_param(pipe, pipe_context_param(0), 0);
    pipe->invalidate_resource(pipe, nullptr);
    pipe->texture_barrier(pipe, 0);
    pipe->memory_barrier(pipe, 0);
    pipe->resource_commit(pipe, nullptr, 0, {}, true);
    pipe->delete_texture_handle(pipe, 0x40);
    pipe->make_texture_handle_resident(pipe, 0x40, true);
    pipe->delete_image_handle(pipe, 0x40);
    pipe->make_image_handle_resident(pipe, 0x40, 0, true);
    // Prints the offenders before it ends the child, as the parent sees only the status.
    if (!run_inside_a_record.empty()) {
      for (std::string_view method : run_inside_a_record)
        std::fprintf(stderr, "inside: %.*s\n", int(method.size()), method.data());
      std::exit(1);
    }
    pipe->set_blend_color(pipe, {});
    query_object* query = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0);
    // The exact list, in order: both operations ran inside their records, and nothing else was
    // added in between.
    if (run_inside_a_record != std::vector<std::string_view>{"set_blend_color", "create_query"}) std::exit(2);
    pipe->destroy_query(pipe, query);
  });
  EXPECT_EQ(run.status, 0);
  // A record closed before a call that returns a value has no ret element.
  EXPECT_EQ(record_of(run.text, "resource_commit"), "context resource level box commit");
  EXPECT_TRUE(well_formed(run.text));
}

// The names of the members of the first struct element named `name` after `from`, at its own level only, each
// followed by the kind of its value when asked.
std::string members_of(const std::string& text, const std::string& name, size_t from = 0, bool with_kinds = false) {
  // The first such struct at or after `from`; a struct nested in another one is found in the same
  // way.
  const size_t start = text.find("<struct name='" + name + "'>", from);
  if (start == std::string::npos) return "missing";
  std::string names;
  // The kind of a member's value is only looked at and not consumed, so that a struct which is the
  // value is matched next as a token of its own and counted in the depth.
  const std::regex part("<struct name='[^']*'>|</struct>|<member name='([^']*)'>(?=<(\\w+))");
  // 1 within the struct asked for, more within structs nested in it. Members at deeper levels are
  // passed over, and the search stops when the depth is back at 0.
  int depth = 0;
  for (auto it = std::sregex_iterator(text.begin() + ptrdiff_t(start), text.end(), part); it != std::sregex_iterator();
       ++it) {
    const std::string element = (*it)[0];
    if (element.starts_with("<struct")) {
      ++depth;
    } else if (element == "</struct>") {
      if (--depth == 0) break;
    } else if (depth == 1) {
      // Gives a list such as "mode:enum global_alpha:float" with kinds, or the bare names without
      // them.
      names += (names.empty() ? "" : " ") + (*it)[1].str() + (with_kinds ? ":" + (*it)[2].str() : "");
    }
  }
  return names;
}

// The records whose members the trace writes with kinds of the format's own: numbers where the state text names the
// enumerators, records where it has none.
TEST(trace_values, records_write_the_formats_members_and_kinds) {
  const traced_run run = run_traced([] {
    if (!trace_enabled()) return 1;
    // Puts any record into a call of its own under the argument name "record". No driver is
    // involved, so only the printing of the value is tested.
    const auto write = [](const char* method, const auto& record) {
      write_call(method, [&] {
        trace_begin_arg("record");
        trace_write_value(record);
        trace_end_arg();
      });
    };
    write("stencil", pipe_depth_stencil_alpha_state{});
    write("sampler", pipe_sampler_state{.border_color_format = PIPE_FORMAT_R8_UNORM});
    // Sets the mode so that it can be recognised: it is written as the number 4 and not by name.
    write("draw", pipe_draw_info{.mode = VORL_PRIM_TRIANGLES});
    write("vertex_state", pipe_draw_vertex_state_info{.mode = VORL_PRIM_LINES});
    // Two chroma formats, one with a name and one without, which must be written with the fallback
    // text.
    write("codec", pipe_video_codec{.chroma_format = 1});
    write("other_codec", pipe_video_codec{.chroma_format = 4});
    write("picture", pipe_picture_desc{});
    write("processing", pipe_vpp_desc{.blend_mode = PIPE_VIDEO_VPP_BLEND_MODE_GLOBAL_ALPHA, .global_alpha = 0.5f});
    // Only the modifier is set; the record must still list every member of the format.
    write("handle", winsys_handle{.modifier = PIPE_MODIFIER_INVALID});
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  // Name and kind of each member in order. A member that became a name instead of a number, or the
  // other way round, fails here even though the member itself is there.
  const std::pair<const char*, const char*> lists[] = {
      {"pipe_stencil_state",
       "enabled:bool func:uint fail_op:uint zpass_op:uint zfail_op:uint valuemask:uint writemask:uint"},
      {"pipe_sampler_state",
       "wrap_s:uint wrap_t:uint wrap_r:uint min_img_filter:uint min_mip_filter:uint mag_img_filter:uint "
       "compare_mode:uint compare_func:uint unnormalized_coords:bool max_anisotropy:uint seamless_cube_map:bool "
       "lod_bias:float min_lod:float max_lod:float border_color.f:array border_color_format:enum"},
      {"pipe_draw_info",
       "index_size:uint has_user_indices:uint mode:uint start_instance:uint instance_count:uint min_index:uint "
       "max_index:uint primitive_restart:bool restart_index:uint index.resource:null"},
      {"pipe_draw_vertex_state_info", "mode:uint take_vertex_state_ownership:uint"},
      {"pipe_video_codec",
       "profile:enum level:uint entrypoint:enum chroma_format:enum width:uint height:uint max_references:uint "
       "expect_chunked_decode:bool"},
      {"pipe_picture_desc", "profile:enum entry_point:enum"},
      {"pipe_vpp_desc", "orientation:enum blend:struct"},
      {"pipe_vpp_blend", "mode:enum global_alpha:float"},
      {"winsys_handle",
       "type:uint layer:uint plane:uint handle:uint stride:uint offset:uint format:enum modifier:uint size:uint"},
  };
  for (auto [name, members] : lists) EXPECT_EQ(members_of(run.text, name, 0, true), members) << name;
  // The backslashes only keep the question marks from being read as a trigraph; the text looked
  // for ends in three plain question marks.
  expect_pieces(run.text, {"<member name='chroma_format'><enum>PIPE_VIDEO_CHROMA_FORMAT_420</enum>",
                           "<member name='chroma_format'><enum>PIPE_VIDEO_CHROMA_FORMAT_?\?\?</enum>",
                           "<member name='mode'><uint>4</uint>"});
  EXPECT_TRUE(well_formed(run.text));
}

// The state templates, surfaces and views carry the format's members in its order, whatever the shared field lists
// hold.
TEST(trace_context, state_records_write_the_formats_member_lists) {
  const traced_run run = trace_accepting_context([](pipe_context* pipe) {
    // Default templates are enough here, as it is the list of members that counts and not their
    // values.
    pipe->create_rasterizer_state(pipe, {});
    pipe->create_blend_state(pipe, {});
    pipe->create_depth_stencil_alpha_state(pipe, {});
    const pipe_vertex_element element{};
    pipe->create_vertex_elements_state(pipe, std::span(&element, 1));
    pipe_resource texture{.target = PIPE_TEXTURE_2D_ARRAY, .format = PIPE_FORMAT_R8G8B8A8_UNORM};
    pipe_surface level{.format = PIPE_FORMAT_R8G8B8A8_UNORM};
    // The texture is an array, so the level and the layers are the part of the union that is in
    // use. The three numbers differ, to show that none is written under another's name.
    level.u.tex = {.level = 2, .first_layer = 1, .last_layer = 3};
    pipe->create_surface(pipe, &texture, level);
    pipe_resource buffer{.target = PIPE_BUFFER, .format = PIPE_FORMAT_R32_UINT};
    pipe_surface elements{.format = PIPE_FORMAT_R32_UINT};
    // The buffer selects the other part of the union, the range of elements.
    elements.u.buf = {.first_element = 4, .last_element = 9};
    pipe->create_surface(pipe, &buffer, elements);
    pipe_sampler_view layers{.format = PIPE_FORMAT_R8G8B8A8_UNORM, .target = PIPE_TEXTURE_2D_ARRAY};
    // Sampler views keep their layers before their levels, unlike surfaces, which put the level
    // first.
    layers.u.tex = {.first_layer = 1, .last_layer = 2, .first_level = 0, .last_level = 3};
    pipe->create_sampler_view(pipe, &texture, layers);
    // The image view owns its buffer, so the buffer is allocated and adopted and goes when the
    // view does.
    pipe_image_view range{.resource = ref<pipe_resource>::adopt(new pipe_resource{.target = PIPE_BUFFER}),
                          .format = PIPE_FORMAT_R32_UINT,
                          .access = 3};
    // Needed for that release: the last reference calls resource_destroy of the screen that the
    // resource names.
    range.resource->screen = pipe->screen;
    range.u.buf = {.offset = 16, .size = 64};
    pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 0, std::span(&range, 1), 0);
  });
  ASSERT_EQ(run.status, 0);
  const std::pair<const char*, const char*> lists[] = {
      {"pipe_rasterizer_state",
       "flatshade light_twoside clamp_vertex_color clamp_fragment_color front_ccw cull_face fill_front fill_back "
       "offset_point offset_line offset_tri scissor poly_smooth poly_stipple_enable point_smooth sprite_coord_mode "
       "point_quad_rasterization point_size_per_vertex multisample no_ms_sample_mask_out force_persample_interp "
       "line_smooth line_rectangular line_stipple_enable line_last_pixel flatshade_first half_pixel_center "
       "bottom_edge_rule rasterizer_discard depth_clamp depth_clip_near depth_clip_far clip_halfz clip_plane_enable "
       "line_stipple_factor line_stipple_pattern sprite_coord_enable line_width point_size offset_units offset_scale "
       "offset_clamp"},
      {"pipe_blend_state",
       "independent_blend_enable logicop_enable logicop_func dither alpha_to_coverage alpha_to_coverage_dither "
       "alpha_to_one max_rt advanced_blend_func rt"},
      {"pipe_depth_stencil_alpha_state",
       "depth_enabled depth_writemask depth_func stencil alpha_enabled alpha_func alpha_ref_value"},
      {"pipe_vertex_element", "src_offset vertex_buffer_index instance_divisor dual_slot src_format src_stride"},
      {"pipe_surface", "format texture width height target u"},
      {"pipe_sampler_view", "format target texture u swizzle_r swizzle_g swizzle_b swizzle_a"},
      {"pipe_image_view", "resource format access u"},
  };
  // Only the names are compared here; the kinds of these members are not part of the test.
  for (auto [name, members] : lists) EXPECT_EQ(members_of(run.text, name), members) << name;
  // The union holds the member that the resource's target selects, as a struct without a name.
  const std::string flat = flattened(run.text);
  // The pieces start at the target or at the access, so they also show that the union stands right
  // behind it, with only the selected part inside.
  expect_pieces(flat, {"<member name='target'><enum>PIPE_TEXTURE_2D_ARRAY</enum></member><member name='u'><struct "
                       "name=''><member name='tex'><struct name=''><member name='level'><uint>2</uint></member><member "
                       "name='first_layer'><uint>1</uint></member><member name='last_layer'><uint>3</uint></member>",
                       "<member name='target'><enum>PIPE_BUFFER</enum></member><member name='u'><struct "
                       "name=''><member name='buf'><struct name=''><member name='first_element'><uint>4</uint>"
                       "</member><member name='last_element'><uint>9</uint></member>",
                       "<member name='u'><struct name=''><member name='tex'><struct name=''><member "
                       "name='first_layer'><uint>1</uint></member><member name='last_layer'><uint>2</uint></member>"
                       "<member name='first_level'><uint>0</uint></member><member name='last_level'><uint>3</uint>",
                       "<member name='access'><uint>3</uint></member><member name='u'><struct name=''><member "
                       "name='buf'><struct name=''><member name='offset'><uint>16</uint></member><member "
                       "name='size'><uint>64</uint></member>"});
  EXPECT_TRUE(well_formed(run.text));
}

// A blit, an indirect draw and a vertex-state draw write their records member by member, not as addresses, and a
// launch its shared memory.
TEST(trace_context, blits_and_indirect_draws_write_their_records) {
  const traced_run run = trace_accepting_context([](pipe_context* pipe) {
    const std::array<pipe_draw_start_count_bias, 1> draws{};
    const pipe_draw_indirect_info indirect{.offset = 16, .stride = 20, .draw_count = 3};
    // The indirect record must appear as a struct with its members, not as the address of this
    // local.
    pipe->draw_vbo(pipe, {}, 0, &indirect, draws);
    pipe->draw_vertex_state(pipe, nullptr, 1, {.mode = VORL_PRIM_TRIANGLES}, draws);
    pipe_blit_info color{.mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_LINEAR, .swizzle_enable = true};
    // The level is set so that the destination's record shows more than its defaults.
    color.dst.level = 2;
    // The trace writes these four as letters: X, Y and Z become R, G and B, and the constant stays
    // 1, which gives RGB1.
    color.swizzle[0] = FORMAT_SWIZZLE_X, color.swizzle[1] = FORMAT_SWIZZLE_Y, color.swizzle[2] = FORMAT_SWIZZLE_Z,
    color.swizzle[3] = FORMAT_SWIZZLE_1;
    pipe->blit(pipe, color);
    // The mask text has six places, one for each channel and then depth and stencil, with a dash
    // for those left out: RGBA-- for the first blit and ----ZS for this one.
    pipe->blit(pipe, {.mask = PIPE_MASK_ZS});
    // A launch with a share of variable memory, which has a member of its own in the record.
    pipe->launch_grid(pipe, {.variable_shared_mem = 64, .work_dim = 3});
  });
  ASSERT_EQ(run.status, 0);
  const std::string flat = flattened(run.text);
  const char* expected[] = {
      "<arg name='indirect'><struct name='pipe_draw_indirect_info'><member name='offset'><uint>16</uint></member>"
      "<member name='stride'><uint>20</uint></member><member name='draw_count'><uint>3</uint></member>"
      "<member name='indirect_draw_count_offset'><uint>0</uint></member><member name='buffer'><null/></member>"
      "<member name='indirect_draw_count'><null/></member><member name='count_from_stream_output'><null/></member>"
      "</struct></arg>",
      "<arg name='info'><struct name='pipe_draw_vertex_state_info'><member name='mode'><uint>4</uint></member>"
      "<member name='take_vertex_state_ownership'><uint>0</uint></member></struct></arg>",
      "<arg name='_info'><struct name='pipe_blit_info'><member name='dst'><struct name='dst'><member "
      "name='resource'><null/></member><member name='level'><uint>2</uint></member><member name='format'>",
      "<member name='mask'><string>RGBA--</string></member><member name='filter'><uint>1</uint></member>"
      "<member name='scissor_enable'><bool>0</bool></member><member name='scissor'><struct "
      "name='pipe_scissor_state'>",
      "<member name='swizzle_enable'><bool>1</bool></member><member name='swizzle'><string>RGB1</string></member>",
      "<member name='mask'><string>----ZS</string></member>",
      "<member name='input'><null/></member><member name='variable_shared_mem'><uint>64</uint></member><member "
      "name='block'>",
  };
  for (const char* text : expected) EXPECT_NE(flat.find(text), std::string::npos) << text;
  EXPECT_TRUE(well_formed(run.text));
}

// Shader templates carry their TGSI as text, cut at the limit; NIR goes through the writer, but never a compute
// program's.
TEST(trace_context, shader_templates_write_their_text) {
  std::string long_text = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n";
  // Each of these lines is 18 characters long, so 4000 of them make 72000, more than the 65535 at
  // which the trace cuts a shader's text.
  for (int i = 0; i < 4000; ++i) long_text += "MOV OUT[0], IN[0]\n";
  long_text += "END\n";
  const tgsi_tokens tokens = tgsi_assembled("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\nEND\n");
  const tgsi_tokens long_tokens = tgsi_assembled(long_text);
  // Empty tokens would mean that the assembler rejected the text, and the rest would then compare
  // nothing.
  ASSERT_FALSE(tokens.empty() || long_tokens.empty());
  const traced_run run = trace_accepting_context([&](pipe_context* pipe) {
    // The template only points at the tokens, which belong to the test and outlive the call.
    pipe_shader_state vertex{.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data()};
    vertex.stream_output.num_outputs = 1;
    // Only the third buffer has a stride, so the recorded array must read 0, 0, 4, 0.
    vertex.stream_output.stride[2] = 4;
    // Every field has a value of its own or differs from its neighbour, so that members written in
    // the wrong order are noticed. As num_outputs is 1, only this entry of the output array may be
    // written.
    vertex.stream_output.output[0] = {.register_index = 3,
                                      .start_component = 1,
                                      .num_components = 2,
                                      .output_buffer = 2,
                                      .dst_offset = 5,
                                      .stream = 1};
    // The template is moved because it may own a shader, as the fragment one below does.
    pipe->create_vs_state(pipe, std::move(vertex));
    pipe->create_gs_state(pipe, {.type = PIPE_SHADER_IR_TGSI, .tokens = long_tokens.data()});
    pipe_shader_state fragment{.type = PIPE_SHADER_IR_NIR};
    // Hands the new shader to the template, which passes it on with the move.
    fragment.ir.reset(nir_shader_create(nullptr, VORL_SHADER_FRAGMENT, nullptr));
    pipe->create_fs_state(pipe, std::move(fragment));
    pipe_compute_state compute{.ir_type = PIPE_SHADER_IR_NIR, .static_shared_mem = 32};
    // This shader must not be written: for compute the program is recorded as null when it is NIR.
    compute.ir.reset(nir_shader_create(nullptr, VORL_SHADER_COMPUTE, nullptr));
    pipe->create_compute_state(pipe, std::move(compute));
    pipe->create_compute_state(pipe, {.ir_type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data(), .req_input_mem = 8});
  });
  ASSERT_EQ(run.status, 0);
  const std::string flat = flattened(run.text);
  // The shader's text is the dump of the tokens, not the text they were made from, so the
  // instructions carry numbers. Type 0 is TGSI and type 2 is NIR.
  const char* expected[] = {
      "<struct name='pipe_shader_state'><member name='type'><uint>0</uint></member><member name='tokens'>"
      "<string>VERT&#10;DCL IN[0]&#10;DCL OUT[0], POSITION&#10;  0: MOV OUT[0], IN[0]&#10;  1: END&#10;</string>"
      "</member>"
      "<member name='ir'><null/></member><member name='stream_output'><struct name='pipe_stream_output_info'>"
      "<member name='num_outputs'><uint>1</uint></member><member name='stride'><array><elem><uint>0</uint></elem>"
      "<elem><uint>0</uint></elem><elem><uint>4</uint></elem><elem><uint>0</uint></elem></array></member>"
      "<member name='output'><array><elem><struct name=''><member name='register_index'><uint>3</uint></member>"
      "<member name='start_component'><uint>1</uint></member><member name='num_components'><uint>2</uint>"
      "</member><member name='output_buffer'><uint>2</uint></member><member name='dst_offset'><uint>5</uint>"
      "</member><member name='stream'><uint>1</uint></member></struct></elem></array></member></struct>"
      "</member></struct>",
      "<struct name='pipe_shader_state'><member name='type'><uint>2</uint></member><member name='tokens'><null/>"
      "</member><member name='ir'><string><![CDATA[",
      "<member name='num_outputs'><uint>0</uint></member><member name='stride'>",
      "<member name='output'><array></array></member>",
      "<struct name='pipe_compute_state'><member name='ir_type'><uint>2</uint></member><member name='prog'><null/>"
      "</member><member name='static_shared_mem'><uint>32</uint></member><member name='req_input_mem'><uint>0"
      "</uint></member></struct>",
      "<struct name='pipe_compute_state'><member name='ir_type'><uint>0</uint></member><member name='prog'>"
      "<string>VERT",
  };
  for (const char* text : expected) EXPECT_NE(flat.find(text), std::string::npos) << text;
  // The one section is the fragment shader's.
  EXPECT_EQ(count(run.text, "CDATA"), 1u) << "a compute program's NIR is written";
  const size_t geometry = run.text.find("method='create_gs_state'");
  // The first string after the geometry shader's call is that of its tokens.
  const size_t begin = run.text.find("<string>", geometry) + strlen("<string>");
  std::string cut = run.text.substr(begin, run.text.find("</string>", begin) - begin);
  // Turns the escaped line breaks back; each round removes one, so the loop ends when none is
  // left.
  for (size_t at; (at = cut.find("&#10;")) != std::string::npos;) cut.replace(at, strlen("&#10;"), "\n");
  // The limit counts characters before they are escaped, so the text has exactly this length only
  // once it has been turned back.
  EXPECT_EQ(cut.size(), 65535u);
  // The cut is made at the end and leaves the rest as it is: what stands in the file is the
  // beginning of the full dump.
  EXPECT_EQ(cut, tgsi_dump_to_string(long_tokens.data()).substr(0, 65535));
  EXPECT_TRUE(well_formed(run.text));
}

// A screen that answers every operation with nothing, and writes its out-parameters.
struct accepting_driver_screen : pipe_screen {
  accepting_driver_screen() {
    // Stubs for all operations first; the ones below that have to write something or return text
    // replace them.
    for_each_screen_operation(
        [&]<auto Operation, operation_presence>(const char*) { this->*Operation = accepts<Operation>::call; });
    destroy = [](pipe_screen* screen) {
      const std::unique_ptr<accepting_driver_screen> destroyed(static_cast<accepting_driver_screen*>(screen));
    };
    get_name = [](pipe_screen*) { return "accepting"; };
    // Writes through the out-parameter and reports success, so that both the value and the result
    // can be looked for in the record.
    resource_get_param = [](pipe_screen*, pipe_context*, pipe_resource*, unsigned, unsigned, unsigned,
                            pipe_resource_param, uint32_t, uint64_t* value) {
      *value = 77;
      return true;
    };
    // Sixteen bytes without a zero among them, then what lies past the identifier.
    get_driver_uuid = [](pipe_screen*, char* uuid) { std::memcpy(uuid, "0123456789abcdefPAST", 20); };
    // Eight bytes with a zero in the middle: the record must stop there and show "luid" only.
    get_device_luid = [](pipe_screen*, char* luid) { std::memcpy(luid, "luid\0xyz", 8); };
    resource_get_info = [](pipe_screen*, pipe_resource*, uint32_t* stride, uint32_t* offset) {
      *stride = 64;
      *offset = 8;
    };
    // Two entries, whatever the room.
    query_compression_rates = [](pipe_screen*, pipe_format, std::span<uint32_t> rates) {
      // Writes no more than two entries, and fewer if there is less room, but always reports two.
      for (uint32_t& rate : rates.first(std::min<size_t>(rates.size(), 2))) rate = 5;
      return 2u;
    };
    // Reports two entries without writing any, as for a caller that only asks how many there are.
    query_compression_modifiers = [](pipe_screen*, pipe_format, uint32_t, std::span<uint64_t>) { return 2u; };
    // Here the flags are written without a test for null, so whoever gives room for modifiers must
    // also give the flags.
    query_dmabuf_modifiers = [](pipe_screen*, pipe_format, std::span<uint64_t> modifiers, unsigned* external_only) {
      for (size_t i = 0; i < std::min<size_t>(modifiers.size(), 2); ++i) {
        modifiers[i] = 7;
        external_only[i] = 1;
      }
      return 2u;
    };
  }
};

TEST(trace_screen, records_follow_the_file_format) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new accepting_driver_screen);
    screen->is_format_supported(screen, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_TEXTURE_2D, 1, 1, 0);
    uint64_t value = 0;
    screen->resource_get_param(screen, nullptr, nullptr, 0, 0, 0, PIPE_RESOURCE_PARAM_STRIDE, 0, &value);
    uint32_t stride = 0, offset = 0;
    screen->resource_get_info(screen, nullptr, &stride, &offset);
    screen->flush_frontbuffer(screen, nullptr, nullptr, 0, 0, nullptr, {});
    fence_handle* held = nullptr;
    screen->fence_reference(screen, &held, nullptr);
    screen->fence_finish(screen, nullptr, nullptr, 0);
    screen->free_memory(screen, nullptr);
    int x = 0, z = 0;
    // The y size is not asked for, so its pointer is null and must be recorded as null while x and
    // z are written.
    screen->get_sparse_texture_virtual_page_size(screen, PIPE_TEXTURE_2D, false, PIPE_FORMAT_R8_UNORM, 0, 1, &x,
                                                 nullptr, &z);
    screen->driver_thread_add_job(screen, nullptr, nullptr, nullptr, nullptr, 0);
    uint64_t size = 0;
    // The record has two return values: the resource, and the size that comes back through the
    // pointer.
    screen->resource_create_unbacked(screen, {}, &size);
    pipe_memory_info memory{};
    screen->query_memory_info(screen, &memory);
    // Larger than the twenty bytes that the driver copies, and zeroed.
    char uuid[32] = {}, luid[8] = {};
    screen->get_driver_uuid(screen, uuid);
    screen->get_device_luid(screen, luid);
    const pipe_vertex_buffer vertex_buffer{};
    screen->create_vertex_state(screen, vertex_buffer, {}, nullptr, 1);
    screen->memobj_create_from_handle(screen, winsys_handle{}, true);
    std::array<uint32_t, 4> rates{};
    screen->query_compression_rates(screen, PIPE_FORMAT_R8G8B8A8_UNORM, rates);
    std::array<uint64_t, 4> modifiers{};
    // An empty span that still points at an array. It is recorded as an empty list, whereas the
    // span without any data in the dmabuf test is recorded as null.
    screen->query_compression_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, 5, std::span(modifiers).first(0));
    std::array<unsigned, 4> external_only{};
    screen->query_dmabuf_modifiers(screen, PIPE_FORMAT_R8G8B8A8_UNORM, modifiers, external_only.data());
    screen->destroy(screen);
    // Values that the driver wrote must have reached the caller through the trace, besides being
    // in the record.
    return value == 77 && stride == 64 ? 0 : 1;
  });
  ASSERT_EQ(run.status, 0);
  // A star in front of a name marks an argument recorded by the value that its pointer leads to.
  // Operations that return something but have no <ret> here are recorded without it.
  const std::pair<const char*, const char*> table[] = {
      {"is_format_supported", "screen format target sample_count storage_sample_count tex_usage <ret>"},
      {"resource_get_param", "screen resource plane layer level param handle_usage *value <ret>"},
      {"resource_get_info", "screen resource *stride *offset"},
      {"flush_frontbuffer", "screen resource level layer"},
      {"fence_reference", "screen dst src"},
      {"fence_finish", "screen ctx fence timeout <ret>"},
      {"free_memory", "screen pmem"},
      {"get_sparse_texture_virtual_page_size", "screen target format offset size *x y *z <ret>"},
      {"driver_thread_add_job", "screen data fence"},
      {"resource_create_unbacked", "screen templat <ret> <ret>"},
      {"query_memory_info", "screen <ret>"},
      {"get_driver_uuid", "screen <ret>"},
      {"create_vertex_state",
       "screen buffer->buffer.resource buffer elements num_elements indexbuf full_velem_mask <ret>"},
      {"memobj_create_from_handle", "screen handle dedicated <ret>"},
      {"query_compression_rates", "screen format max rates <ret>"},
      {"query_compression_modifiers", "screen format rate max modifiers <ret>"},
      {"query_dmabuf_modifiers", "screen format max modifiers external_only <ret>"},
  };
  for (auto [method, arguments] : table) EXPECT_EQ(record_of(run.text, method), arguments) << method;
  expect_pieces(run.text, {"<arg name='*value'><uint>77</uint></arg>", "<arg name='*stride'><uint>64</uint></arg>",
                           "<ret><string>0123456789abcdef</string></ret>", "<ret><string>luid</string></ret>",
                           "<arg name='y'><null/></arg>",
                           "<ret><struct name='pipe_memory_info'><member name='total_device_memory'><uint>"});
  // The handle is passed as a record, but the format has only its address for this call.
  EXPECT_EQ(run.text.find("winsys_handle"), std::string::npos) << "the handle record is not written";
  // A list holds the entries that the driver wrote, none when the caller asked for the count only; the external-only
  // flags fill the caller's room.
  const std::string flat = flattened(run.text);
  // The rates have room for four but two entries in the list, since the driver returned two. The
  // modifiers had no room, so their list is empty whatever the driver claimed.
  expect_pieces(flat, {"<arg name='max'><int>4</int></arg><arg name='rates'><array><elem><uint>5</uint></elem>"
                       "<elem><uint>5</uint></elem></array></arg><ret><uint>2</uint></ret>",
                       "<arg name='max'><int>0</int></arg><arg name='modifiers'><array></array></arg>"});
  // The caller's room is four, so four flags are written: the driver's two ones and the two zeros
  // that were there before.
  EXPECT_NE(run.text.find("<arg name='external_only'><array><elem><uint>1</uint></elem><elem><uint>1</uint></elem>"
                          "<elem><uint>0</uint></elem><elem><uint>0</uint></elem></array></arg>"),
            std::string::npos);
  EXPECT_TRUE(well_formed(run.text));
}

// Only the colour buffers that the state counts are the caller's surfaces; the driver sees the rest empty, whatever
// the caller left in them.
TEST(trace_context, framebuffer_entries_past_the_count_reach_the_driver_empty) {
  const traced_run run = run_traced([] {
    pipe_screen* screen = trace_screen_create(new accepting_screen);
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    pipe_surface stale{};  // the test keeps its first reference, so the entries never destroy it
    // One buffer is counted, and that one is left empty; the entries after it are the ones that
    // must not get through.
    pipe_framebuffer_state state{.width = 4, .height = 4, .nr_cbufs = 1};
    // reset takes a reference of its own for each entry, on top of the first one that the surface
    // starts with.
    for (ref<pipe_surface>& entry : std::span(state.cbufs).subspan(1)) entry.reset(&stale);
    pipe->set_framebuffer_state(pipe, state);
    pipe->destroy(pipe);
    screen->destroy(screen);
    // Looks at what the driver received: all entries must be empty, the counted one because it was
    // so from the start and the others because the trace cleared them.
    return std::ranges::all_of(accepting_screen::framebuffer.cbufs, [](const ref<pipe_surface>& s) { return !s; }) ? 0
                                                                                                                   : 1;
  });
  EXPECT_EQ(run.status, 0);
}

TEST(trace_context, unwraps_only_trace_contexts) {
  const traced_run run = run_traced([] {
    driver_rig rig(traced_spanpipe);
    pipe_context* driver = trace_unwrap_context(rig.pipe);
    // Unwrapping a context that is not the trace's gives the same context back, and null stays
    // null, so callers need not know what they hold.
    if (driver == rig.pipe || trace_unwrap_context(driver) != driver || trace_unwrap_context(nullptr)) return 1;
    // The trace context offers what the driver offers, no more.
    if ((rig.pipe->create_video_codec == nullptr) != (driver->create_video_codec == nullptr)) return 2;
    if ((rig.pipe->draw_mesh_tasks == nullptr) != (driver->draw_mesh_tasks == nullptr)) return 3;
    return 0;
  });
  EXPECT_EQ(run.status, 0);
}

// Beneath a threaded context by default, so that the caller keeps the threaded context; above it on request.
TEST(trace_context, stands_beneath_the_threaded_context) {
  struct row {
    const char* trace_threaded_context;
    bool traced_from_above;
  };
  // The variable set to "0" must give the default place, beneath; "1" asks for the trace on the
  // outside.
  for (const row& row : {row{"0", false}, row{"1", true}}) {
    const traced_run run = run_traced(
        [&] {
          driver_rig rig(traced_threaded_spanpipe);
          // The trace is outside if the caller's context is no threaded one but unwrapping it
          // uncovers one. In the default case the caller holds the threaded context itself, so the
          // first half is already false.
          const bool above = !tc_is_wrapper(rig.pipe) && tc_is_wrapper(trace_unwrap_context(rig.pipe));
          return above == row.traced_from_above ? 0 : 1;
        },
        {{"BRELIND_THREAD", "1"}, {"BRELIND_TRACE_TC", row.trace_threaded_context}});
    EXPECT_EQ(run.status, 0) << row.trace_threaded_context;
    // Calls must be recorded wherever the trace stands, so a trace that was left out altogether
    // fails here.
    EXPECT_NE(run.text.find("method='set_framebuffer_state'"), std::string::npos);
  }
}

}  // namespace
}  // namespace brelind
