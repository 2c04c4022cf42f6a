// The errors of query, transform feedback, sampler and external-memory objects, each with the text that our debug
// output gives for it, and the results and bindings that the refused calls leave alone.

#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "conformance_context.h"

namespace brelind {
namespace {

// The contexts that a row of calls runs on.
// Transform feedback objects, pause and resume need OpenGL 4.0, OpenGL ES 3.0 or GL_ARB_transform_feedback2.
enum class where { all, desktop, compatibility, core_or_es, es, desktop_45, feedback_objects };

// Public, for the rows' calls.
class object_errors : public on_each_context {
 public:
  using on_each_context::capturing_program;
  using on_each_context::covering_program;
  using on_each_context::shader_header;

  // Prepares the capture of debug messages on which `check` rests. Without GL_KHR_debug there
  // would be no text to compare, so the whole suite is skipped there, including the tests that
  // look only at state.
  void SetUp() override {
    // Returns at once if the base fixture failed fatally, so that no GL call below is made after a
    // failed set-up.
    ASSERT_NO_FATAL_FAILURE(on_each_context::SetUp());
    if (!has_extension("GL_KHR_debug")) GTEST_SKIP() << "no debug output";
    // Synchronous output runs the callback inside the GL call that caused the message, on the same
    // thread. That lets `check` read last_message_ straight after a call, with no wait and no
    // lock.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Contexts not created as debug contexts start with debug output disabled.
    glEnable(GL_DEBUG_OUTPUT);
    // Each message overwrites the one before, so after a row the string holds the last message of
    // all its calls. The lambda captures nothing, as it must to become a plain function pointer,
    // and reaches the fixture through the user pointer; GL passes that as const void*, hence the
    // const_cast.
    glDebugMessageCallback([](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text,
                              const void* log) { *static_cast<std::string*>(const_cast<void*>(log)) = text; },
                           &last_message_);
  }

  // Turns a row's `where` into a yes or no for the running context. The switch has no default, so
  // a compiler that warns about unhandled enumerators can point out one added without a case.
  bool runs_on(where place) const {
    switch (place) {
      case where::all: return true;
      case where::desktop: return !kind().is_es();
      case where::compatibility: return kind().profile == gl_profile::compatibility;
      // Groups the contexts that refuse names never generated, and old values such as GL_CLAMP. ES
      // contexts pass because their profile is not the compatibility one either.
      case where::core_or_es: return kind().profile != gl_profile::compatibility;
      case where::es: return kind().is_es();
      case where::desktop_45: return !kind().is_es() && kind().version >= 45;
      case where::feedback_objects:
        // A desktop 3.3 context passes only through the extension, while 4.0 and ES 3.0 have these
        // calls of their own.
        return kind().is_es() || kind().version >= 40 || has_extension("GL_ARB_transform_feedback2");
    }
    return false;
  }

  // The error of a call and the debug message that came with it; the message holds the error's name first.
  struct row {
    // Shown by SCOPED_TRACE with each failure of the row, including failures of the expectations
    // inside its call.
    const char* what;
    where place;
    // Compared with the first error that glGetError returns after the call, whereas the text is
    // compared with the last message. A row should therefore raise exactly one error, and calls
    // that set up or clean up must succeed.
    GLenum error;
    // Makes what the refused call needs, makes the call, and returns the text that its message must end with.
    std::string (*call)(object_errors& test);
    // Null when `place` alone decides.
    const char* extension = nullptr;  // that the row needs
  };

  // Runs the rows in order on one context. Each goes through the same steps: drain old errors,
  // forget the old message, make the call, compare error and text, and reset the state. The rows
  // depend on that last step, as many of them leave a query or a recording running on purpose.
  void check(std::span<const row> rows) {
    for (const row& row : rows) {
      // The null test has to stand before has_extension, since most rows name no extension.
      if (!runs_on(row.place) || (row.extension && !has_extension(row.extension))) continue;
      SCOPED_TRACE(row.what);
      // Only errors raised by this row may reach the comparison below.
      while (glGetError() != GL_NO_ERROR) {
      }
      // `reset` itself provokes errors when nothing is running, and their messages, such as that
      // of an end without a begin, would otherwise still be here. A call that gives no message now
      // leaves an empty string, which fails the check.
      last_message_.clear();
      // The text is returned only after the call, because some rows build it from names and limits
      // that they learn on the way.
      const std::string expected = row.call(*this);
      EXPECT_EQ(GLenum(glGetError()), row.error) << std::hex << row.error;
      // The " in " anchors the start of the text, so that the whole of it must match and not
      // merely its tail. Being a match at the end, it is strict about a final newline: the texts
      // for sampler parameters have one and most others do not.
      EXPECT_TRUE(last_message_.ends_with(" in " + expected)) << "got \"" << last_message_ << "\"";
      // Runs after failed expectations too, as the EXPECT macros do not return, so one bad row
      // does not spoil the next.
      reset();
    }
  }

  // Ends whatever a row may have left running.
  void reset() {
    // Has to be first: while feedback is recording, neither the program nor the feedback object
    // may be changed. It also ends a paused recording, but only that of the object bound now, so a
    // row that binds another object must bind the recording one again before it returns.
    glEndTransformFeedback();
    glUseProgram(0);
    // These are the targets that rows leave running; the conservative occlusion target shares the
    // first one's slot. A row that leaves a query of another target running needs that target
    // added here.
    for (GLenum target : {GL_ANY_SAMPLES_PASSED, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN}) glEndQuery(target);
    // Back to the default object, so that the next row does not record into an object of this one.
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    // Follows glUseProgram(0), since GL only marks a current program for deletion and keeps it
    // until it is no longer in use.
    for (GLuint name : programs_) glDeleteProgram(name);
    // Prevents a second deletion, and lets a row find its first program at programs_[0].
    programs_.clear();
    // Swallows the errors of the ends above, which are refused when there was nothing to end.
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // Yields a name alone. It becomes a query object, and takes on a target, when it is first begun,
  // which the rows on unused names rely on.
  GLuint gen_query() {
    GLuint query;
    glGenQueries(1, &query);
    return query;
  }
  // A query that has counted nothing, and ended.
  GLuint ended_query() {
    // Beginning the query ties it to GL_ANY_SAMPLES_PASSED for good. Rows use this to provoke
    // target mismatches, or to have a query whose result may be read.
    const GLuint query = gen_query();
    glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
    glEndQuery(GL_ANY_SAMPLES_PASSED);
    return query;
  }
  // Leaves the new buffer bound to GL_ARRAY_BUFFER, and callers build on that: glBufferSubData can
  // follow without another bind. The contents are undefined until written.
  GLuint gen_buffer(GLsizeiptr size) {
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_STATIC_DRAW);
    return buffer;
  }
  // Unlike a query name, a generated sampler name is accepted by the parameter calls at once,
  // without being bound first.
  GLuint gen_sampler() {
    GLuint sampler;
    glGenSamplers(1, &sampler);
    return sampler;
  }
  // A program that captures `captured` (a vertex output of the shader), current until the row ends.
  GLuint use_capturing(const char* captured = "position") {
    // The shader writes both outputs, so either name can be captured. Two programs that differ
    // only in this are enough to test a resume under the wrong one.
    const GLuint program = capturing_program(shader_header(), R"(
out vec4 position;
out vec4 other;
void main() { position = vec4(gl_VertexID); other = position * 2.0; gl_Position = position; })",
                                             captured);
    // Registered so that `reset` deletes it; callers need not.
    programs_.push_back(program);
    glUseProgram(program);
    return program;
  }
  // Recording into a fresh buffer at binding 0.
  void begin_capture() {
    // The program and the buffer must be in place before the begin, which is refused without
    // either. The 64 bytes would hold four vec4 positions, though the rows draw nothing.
    use_capturing();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, gen_buffer(64));
    // Left recording on purpose, for the row to misuse and for `reset` to end.
    glBeginTransformFeedback(GL_POINTS);
  }
  GLint limit(GLenum name) const {
    // Stays 0 if the context refuses the name.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }

  // Written by the debug callback through a raw pointer, so the fixture must not move or go away
  // while messages can still arrive.
  std::string last_message_;
  // Programs for `reset` to delete. A row that creates one by itself either adds it here or
  // deletes it before returning.
  std::vector<GLuint> programs_;
};

// In these rows the call under test is arranged to be wrong in one respect, with valid names and
// targets around it, so that the text shows which rule was broken.
TEST_P(object_errors, queries_name_their_misuse) {
  static const row rows[] = {
      {"another occlusion target begun while one runs", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         glBeginQuery(GL_ANY_SAMPLES_PASSED, t.gen_query());
         // The two occlusion targets share one slot, so the second begin is refused although its
         // own target and query are unused.
         glBeginQuery(GL_ANY_SAMPLES_PASSED_CONSERVATIVE, t.gen_query());
         return "glBeginQuery{Indexed}(target=GL_ANY_SAMPLES_PASSED_CONSERVATIVE is active)";
       }},
      {"another occlusion target ended while one runs", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         glBeginQuery(GL_ANY_SAMPLES_PASSED, t.gen_query());
         // The message names both targets, the one asked for and the one that really runs, which
         // sets this case apart from an end with nothing running.
         glEndQuery(GL_ANY_SAMPLES_PASSED_CONSERVATIVE);
         return "glEndQuery(target=GL_ANY_SAMPLES_PASSED_CONSERVATIVE with active query of target "
                "GL_ANY_SAMPLES_PASSED)";
       }},
      {"an end without a begin", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glEndQuery(GL_ANY_SAMPLES_PASSED);
         return "glEndQuery{Indexed}(no matching glBeginQuery{Indexed})";
       }},
      {"name zero", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glBeginQuery(GL_ANY_SAMPLES_PASSED, 0);
         return "glBeginQuery{Indexed}(id==0)";
       }},
      {"a name never generated", where::core_or_es, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         // Left out of compatibility contexts, where beginning an unused name creates the query
         // instead of failing.
         glBeginQuery(GL_ANY_SAMPLES_PASSED, 4000);
         return "glBeginQuery{Indexed}(non-gen name)";
       }},
      {"a query that runs, begun again for another target", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.gen_query();
         glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
         // The slot of this second target is free, so the refusal comes from the query being
         // active and not from its target.
         glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
         return "glBeginQuery{Indexed}(query already active)";
       }},
      {"a query begun for another target than its first", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         // The query has ended, so only the target it was first begun with stands in the way.
         glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
         return "glBeginQuery{Indexed}(target mismatch)";
       }},
      {"a target that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         glBeginQuery(GL_TEXTURE_2D, t.gen_query());
         return "glBeginQuery{Indexed}(target)";
       }},
      {"a sample count in OpenGL ES", where::es, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         // Desktop OpenGL has this target, so the row is limited to ES, where the text is the same
         // as for an enum that is no query target at all.
         glBeginQuery(GL_SAMPLES_PASSED, t.gen_query());
         return "glBeginQuery{Indexed}(target)";
       }},
      {"an end of no target", where::all, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         glEndQuery(GL_TEXTURE_2D);
         return "glEndQuery{Indexed}(target)";
       }},
      {"an index of a target without streams", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         // Index 0 is the only one allowed here; higher indices select vertex streams, which
         // occlusion targets do not have.
         glBeginQueryIndexed(GL_SAMPLES_PASSED, 1, t.gen_query());
         return "glBeginQueryIndexed(index>0)";
       }},
      {"the same index at the end", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         glEndQueryIndexed(GL_SAMPLES_PASSED, 1);
         // The text names glBeginQueryIndexed for the end and for the state query below as well,
         // so the three rows expect the same string.
         return "glBeginQueryIndexed(index>0)";
       }},
      {"the same index in a state query", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         GLint value;
         glGetQueryIndexediv(GL_SAMPLES_PASSED, 1, GL_CURRENT_QUERY, &value);
         return "glBeginQueryIndexed(index>0)";
       }},
      {"a stream past the last", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         // Streams count from 0, so with a limit of 4 the valid indices are 0 to 3 and the limit
         // itself is the first one refused.
         glBeginQueryIndexed(GL_PRIMITIVES_GENERATED, t.limit(GL_MAX_VERTEX_STREAMS), t.gen_query());
         return "glBeginQueryIndexed(index>=MaxVertexStreams)";
       }},
      {"a statistics target made by glCreateQueries", where::desktop_45, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLuint query = 0;
         // Holds even where GL_ARB_pipeline_statistics_query is present; the next test reaches
         // this target through glGenQueries and glBeginQuery.
         glCreateQueries(GL_VERTICES_SUBMITTED, 1, &query);
         return "glCreateQueries(invalid target = GL_VERTICES_SUBMITTED)";
       }},
      {"a counter of another target", where::desktop, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         // GL_TIME_ELAPSED measures between a begin and an end, while glQueryCounter takes
         // GL_TIMESTAMP alone.
         glQueryCounter(t.gen_query(), GL_TIME_ELAPSED);
         return "glQueryCounter(target)";
       }},
      {"a counter of name zero", where::desktop, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glQueryCounter(0, GL_TIMESTAMP);
         return "glQueryCounter(id==0)";
       }},
      {"a counter of a query that measures something else", where::desktop, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         // The query already belongs to GL_ANY_SAMPLES_PASSED, and a counter cannot turn it into a
         // timestamp.
         glQueryCounter(query, GL_TIMESTAMP);
         return "glQueryCounter(id has an invalid target)";
       }},
      {"a state that is none", where::desktop, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLint value;
         // GL_QUERY_RESULT belongs to a query object, not to a target. ES refuses the same call
         // with the same error but another text, hence the separate row below.
         glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_QUERY_RESULT, &value);
         return "glGetQuery{Indexed}iv(pname)";
       }},
      {"a state that OpenGL ES lacks", where::es, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLint value;
         glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_QUERY_RESULT, &value);
         return "glGetQueryivEXT(GL_QUERY_RESULT)";
       }},
      {"the state of no target", where::desktop, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLint value;
         glGetQueryiv(GL_TEXTURE_2D, GL_CURRENT_QUERY, &value);
         return "glGetQuery{Indexed}iv(target)";
       }},
      {"the result of a query never begun", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         // Kept in a variable because the message quotes the name, which differs from run to run.
         const GLuint query = t.gen_query();
         GLuint value;
         glGetQueryObjectuiv(query, GL_QUERY_RESULT, &value);
         return "glGetQueryObjectuiv(id=" + std::to_string(query) + " is invalid or active)";
       }},
      {"the result of a query that runs", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.gen_query();
         glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
         GLuint value;
         // While the query runs, even asking whether its result is available is refused. The query
         // stays active until `reset` ends it.
         glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &value);
         return "glGetQueryObjectuiv(id=" + std::to_string(query) + " is invalid or active)";
       }},
      {"a result that OpenGL ES lacks", where::es, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         GLuint value;
         // The query itself is readable, so the refusal is about the enum.
         glGetQueryObjectuiv(query, GL_QUERY_TARGET, &value);
         return "glGetQueryObjectuiv(GL_QUERY_TARGET)";
       }},
      {"a result that is none", where::desktop, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         GLuint value;
         glGetQueryObjectuiv(query, GL_TEXTURE_2D, &value);
         return "glGetQueryObjectuiv(pname=GL_TEXTURE_2D)";
       }},
      {"a 64-bit result 4 bytes before a buffer's end", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         // The result takes 8 bytes, so from offset 4 it would reach byte 12 of a buffer of 8. The
         // 4-byte forms would fit there.
         glGetQueryBufferObjecti64v(query, t.gen_buffer(8), GL_QUERY_RESULT, 4);
         return "glGetQueryBufferObjecti64v(out of bounds)";
       }},
      {"a negative offset", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         // A sign error has its own code, GL_INVALID_VALUE, and its own text, unlike the range
         // error of the row above.
         glGetQueryBufferObjectuiv(query, t.gen_buffer(8), GL_QUERY_RESULT, -4);
         return "glGetQueryBufferObjectuiv(offset is negative)";
       }},
      {"a buffer that is none", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint query = t.ended_query();
         glGetQueryBufferObjectiv(query, 4000, GL_QUERY_RESULT, 0);
         return "glGetQueryBufferObjectiv(non-existent buffer object 4000)";
       }},
  };
  check(rows);
}

// What each query call leaves: the running query of a shared slot, names that become queries, and results written
// into buffers.
TEST_P(object_errors, queries_keep_their_slots_names_and_results) {
  // Begun and deliberately kept running, so that the refused end that follows has something to
  // leave alone.
  const GLuint running = gen_query();
  glBeginQuery(GL_ANY_SAMPLES_PASSED, running);
  glEndQuery(GL_ANY_SAMPLES_PASSED_CONSERVATIVE);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_OPERATION));
  GLint current = 0;
  glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(GLuint(current), running) << "the refused end leaves the query running";
  // The slot is occupied, but asking through the other target must give 0 and not the name of the
  // running query.
  glGetQueryiv(GL_ANY_SAMPLES_PASSED_CONSERVATIVE, GL_CURRENT_QUERY, &current);
  EXPECT_EQ(current, 0) << "the shared slot holds a query of another target";
  // Succeeds only if the refused end really changed nothing.
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

  const GLuint generated = gen_query();
  EXPECT_FALSE(glIsQuery(generated)) << "generated, never begun";
  // Still a query after its end; having been begun once is what counts.
  EXPECT_TRUE(glIsQuery(running));
  // Here the profiles part: a compatibility context starts the query, while the others raise an
  // error and start none.
  glBeginQuery(GL_ANY_SAMPLES_PASSED, 4000);
  EXPECT_EQ(bool(glIsQuery(4000)), kind().profile == gl_profile::compatibility)
      << "only the compatibility profile makes a query of a name never generated";
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  // Outside the compatibility profile both the begin and the end above were refused, so their
  // errors are dropped before the later checks for GL_NO_ERROR.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The rest relies on timestamps and counter widths as desktop OpenGL has them.
  if (kind().is_es()) return;

  // 4001 was never generated. glBeginQuery would refuse such a name in a core context, as 4000
  // showed above, but glQueryCounter takes it.
  glQueryCounter(4001, GL_TIMESTAMP);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << "a counter makes its query in every profile";
  EXPECT_TRUE(glIsQuery(4001));
  GLuint64 first = 0, second = 0;
  // Asking for GL_QUERY_RESULT waits until the result is there, so the first timestamp has been
  // taken before the second is requested.
  glGetQueryObjectui64v(4001, GL_QUERY_RESULT, &first);
  glQueryCounter(4001, GL_TIMESTAMP);
  glGetQueryObjectui64v(4001, GL_QUERY_RESULT, &second);
  // Not strictly greater, since two calls may fall within one tick of the clock.
  EXPECT_GE(second, first) << "timestamps run forwards";
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  EXPECT_EQ(bits, 64);
  // One bit is enough for this target, as its result is only whether any sample passed.
  glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &bits);
  EXPECT_EQ(bits, 1);
  // glCreateQueries and the calls that write results into a named buffer came with OpenGL 4.5.
  if (kind().version < 45) return;

  GLuint created = 0;
  glCreateQueries(GL_SAMPLES_PASSED, 1, &created);
  EXPECT_TRUE(glIsQuery(created)) << "created with its target";

  // 15 samples, a 3 by 5 scissor box, written into a buffer at the offsets of the row.
  const GLuint program = covering_program("out vec4 result;\nvoid main() { result = vec4(1.0); }");
  glUseProgram(program);
  glEnable(GL_SCISSOR_TEST);
  // Limits the covering draw to 3 x 5 = 15 pixels, so the expected count depends neither on the
  // size of the surface nor on the shape drawn.
  glScissor(0, 0, 3, 5);
  glBeginQuery(GL_SAMPLES_PASSED, created);
  cover();
  glEndQuery(GL_SAMPLES_PASSED);
  // Turned off again so that the later draw is not clipped.
  glDisable(GL_SCISSOR_TEST);
  const GLuint buffer = gen_buffer(16);
  // A pattern that none of the results below equals, so a word that was not written can be told
  // from one that was.
  const std::vector<GLuint> untouched = {~0u, ~0u, ~0u, ~0u};
  // Works without a bind because gen_buffer has left the buffer on GL_ARRAY_BUFFER.
  glBufferSubData(GL_ARRAY_BUFFER, 0, 16, untouched.data());
  // The three writes take words 0, 1 and 3. Word 2, at byte 8, is skipped, so a result written too
  // wide or at the wrong offset shows up as a changed word.
  glGetQueryBufferObjectuiv(created, buffer, GL_QUERY_RESULT, 0);
  glGetQueryBufferObjectuiv(created, buffer, GL_QUERY_TARGET, 4);
  glGetQueryBufferObjectuiv(created, buffer, GL_QUERY_RESULT_AVAILABLE, 12);  // the last 4 bytes
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  GLuint words[4] = {};
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 16, words);
  EXPECT_EQ(words[0], 15u);
  EXPECT_EQ(words[1], GLuint(GL_SAMPLES_PASSED));
  // The gap between the second and third writes must still hold the fill pattern.
  EXPECT_EQ(words[2], ~0u);
  EXPECT_EQ(words[3], 1u);

  // Through the query buffer binding the pointer is an offset.
  glBindBuffer(GL_QUERY_BUFFER, buffer);
  // With a query buffer bound, the 8 is a byte offset and not an address. The 64-bit result fills
  // bytes 8 to 15, replacing the untouched word and the availability flag that were checked above.
  glGetQueryObjectui64v(created, GL_QUERY_RESULT, reinterpret_cast<GLuint64*>(8));
  // Must be undone before the reads further on: while a buffer is bound here, a pointer such as
  // &counts[0] would be taken as an offset into it.
  glBindBuffer(GL_QUERY_BUFFER, 0);
  GLuint64 wide = 0;
  // Reads through GL_ARRAY_BUFFER, where the same buffer is still bound.
  glGetBufferSubData(GL_ARRAY_BUFFER, 8, 8, &wide);
  EXPECT_EQ(wide, 15u);

  if (has_extension("GL_ARB_pipeline_statistics_query")) {
    // Asked first because the width decides the counts expected below: 0 bits means that the
    // driver keeps no such counter.
    glGetQueryiv(GL_VERTICES_SUBMITTED, GL_QUERY_COUNTER_BITS, &bits);
    const GLuint statistics[2] = {gen_query(), gen_query()};
    // Two statistics targets run at once, each in a slot of its own, so one draw serves both.
    glBeginQuery(GL_VERTICES_SUBMITTED, statistics[0]);
    glBeginQuery(GL_PRIMITIVES_SUBMITTED, statistics[1]);
    cover();
    glEndQuery(GL_VERTICES_SUBMITTED);
    glEndQuery(GL_PRIMITIVES_SUBMITTED);
    // 99 is neither of the expected answers, so a read that writes nothing is noticed.
    GLuint counts[2] = {99, 99};
    glGetQueryObjectuiv(statistics[0], GL_QUERY_RESULT, &counts[0]);
    glGetQueryObjectuiv(statistics[1], GL_QUERY_RESULT, &counts[1]);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    // A driver without statistics counts nothing and says so through the width.
    EXPECT_EQ(counts[0], bits ? 3u : 0u);
    // The covering draw is one primitive of three vertices. The width of the vertex counter stands
    // for both counters here.
    EXPECT_EQ(counts[1], bits ? 1u : 0u);
  }
  // Not registered in programs_, so it is deleted here.
  glDeleteProgram(program);
}

// Several rows combine two mistakes, which fixes the order in which glBeginTransformFeedback
// checks: first a program, then its outputs, then the mode.
TEST_P(object_errors, transform_feedback_names_its_misuse) {
  static const row rows[] = {
      {"no program, and a bad mode besides", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         // GL_TRIANGLE_STRIP is not a feedback mode either, yet the missing program has to be
         // reported.
         glBeginTransformFeedback(GL_TRIANGLE_STRIP);
         return "glBeginTransformFeedback(no program active)";
       }},
      {"a program that records nothing", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint program = t.covering_program("out vec4 result;\nvoid main() { result = vec4(1.0); }");
         // Comes from the base fixture's helper, which does not fill programs_, so the row
         // registers the program itself.
         t.programs_.push_back(program);
         glUseProgram(program);
         glBeginTransformFeedback(GL_TRIANGLE_STRIP);
         return "glBeginTransformFeedback(no varyings to record)";
       }},
      {"a mode that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         t.use_capturing();
         // With a program that does capture, the same mode as in the two rows above is at last
         // what gets refused.
         glBeginTransformFeedback(GL_TRIANGLE_STRIP);
         return "glBeginTransformFeedback(mode)";
       }},
      {"a begin while recording", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         glBeginTransformFeedback(GL_POINTS);
         return "glBeginTransformFeedback(already active)";
       }},
      {"an unbound buffer of separate outputs", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint program = t.capturing_program(t.shader_header(), R"(
out vec4 first;
out vec4 second;
void main() { first = vec4(1.0); second = vec4(2.0); gl_Position = first; })",
                                                    "first");
         const char* names[] = {"first", "second"};
         // Replaces the single output that the helper set up. In separate mode each output has a
         // binding point of its own: `first` goes to 0 and `second` to 1.
         glTransformFeedbackVaryings(program, 2, names, GL_SEPARATE_ATTRIBS);
         // Named outputs take effect only at the next link; without this the program would still
         // record `first` alone, and binding 1 would not matter.
         glLinkProgram(program);
         t.programs_.push_back(program);
         glUseProgram(program);
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, t.gen_buffer(64));
         // Cleared explicitly, in case an earlier call left a buffer there.
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 1, 0);
         glBeginTransformFeedback(GL_POINTS);
         return "glBeginTransformFeedback(binding point 1 does not have a buffer object bound)";
       }},
      {"an end without a begin", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glEndTransformFeedback();
         return "glEndTransformFeedback(not active)";
       }},
      {"a pause without a begin", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glPauseTransformFeedback();
         return "glPauseTransformFeedback(feedback not active or already paused)";
       }},
      {"a second pause", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         glPauseTransformFeedback();
         // The first pause is accepted and the second refused, with the same text as a pause when
         // nothing records.
         glPauseTransformFeedback();
         return "glPauseTransformFeedback(feedback not active or already paused)";
       }},
      {"a resume while recording", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         glResumeTransformFeedback();
         return "glResumeTransformFeedback(feedback not active or not paused)";
       }},
      {"a resume under another program", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         glPauseTransformFeedback();
         // Changing the program is allowed because the recording is paused. The resume is what
         // insists on the program that was current at the begin.
         t.use_capturing("other");
         glResumeTransformFeedback();
         return "glResumeTransformFeedback(wrong program bound)";
       }},
      {"another object bound while recording", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         GLuint object;
         glGenTransformFeedbacks(1, &object);
         t.begin_capture();
         // The object is fresh and valid, so the refusal is due to the recording alone; the next
         // test shows that a pause would lift it.
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, object);
         return "glBindTransformFeedback(transform is active, or not paused)";
       }},
      {"a name never generated", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 4000);
         return "glBindTransformFeedback(name=4000)";
       }},
      {"a target that is none", where::all, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         glBindTransformFeedback(GL_TEXTURE_2D, 0);
         return "glBindTransformFeedback(target)";
       }},
      {"deleting the object that records", where::feedback_objects, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         GLuint objects[2];
         glGenTransformFeedbacks(2, objects);
         // Recording starts in objects[0], which is then paused so that objects[1] can be bound.
         // Binding also turns the second name into a real object, without which
         // glIsTransformFeedback could not tell whether it survived.
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[0]);
         t.begin_capture();
         glPauseTransformFeedback();
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[1]);
         // One active object refuses the whole call: objects[1] could be deleted by itself but has
         // to stay.
         glDeleteTransformFeedbacks(2, objects);
         const std::string expected = "glDeleteTransformFeedbacks(object " + std::to_string(objects[0]) + " is active)";
         EXPECT_TRUE(glIsTransformFeedback(objects[1])) << "the other name stays";
         // `reset` ends only the recording of the bound object, so the paused one has to be bound
         // again before the row returns.
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects[0]);
         return expected;
       }},
      {"outputs named while recording", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         const char* name = "position";
         // The first entry of programs_ is the one that begin_capture has just made, as `reset`
         // empties the list between rows. Name, count and mode are valid, which leaves the
         // recording as the only reason to refuse.
         glTransformFeedbackVaryings(t.programs_[0], 1, &name, GL_INTERLEAVED_ATTRIBS);
         return "glTransformFeedbackVaryings(current object is active)";
       }},
      {"a buffer mode that is none", where::all, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         const GLuint program = glCreateProgram();
         const char* name = "position";
         glTransformFeedbackVaryings(program, 1, &name, GL_TEXTURE_2D);
         // Comes after the refused call and must not raise a message of its own, which would
         // replace the one being checked. The other rows that tidy up after themselves depend on
         // the same thing.
         glDeleteProgram(program);
         return "glTransformFeedbackVaryings(bufferMode)";
       }},
      {"a negative count", where::all, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         const GLuint program = glCreateProgram();
         // The null list does no harm, since a negative count is refused before any name is read.
         glTransformFeedbackVaryings(program, -1, nullptr, GL_INTERLEAVED_ATTRIBS);
         glDeleteProgram(program);
         return "glTransformFeedbackVaryings(count=-1)";
       }},
      {"a skip among separate outputs", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         const GLuint program = glCreateProgram();
         // gl_SkipComponents2 leaves a gap of two components within one interleaved buffer, which
         // has no meaning where each output has its own.
         const char* names[] = {"position", "gl_SkipComponents2"};
         glTransformFeedbackVaryings(program, 2, names, GL_SEPARATE_ATTRIBS);
         glDeleteProgram(program);
         return "glTransformFeedbackVaryings(SEPARATE_ATTRIBS,varying=gl_SkipComponents2)";
       }},
      {"a range of misaligned size", where::all, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         // The offset of 4 is aligned and the range ends at byte 10 of 64, so only the size of 6
         // can be at fault. The next row turns this round, with a bad offset of 2 and a good size
         // of 8.
         glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, t.gen_buffer(64), 4, 6);
         return "glBindBufferRange(size=6 must be a multiple of four)";
       }},
      {"a range of misaligned offset", where::all, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, t.gen_buffer(64), 2, 8);
         return "glBindBufferRange(offset=2 must be a multiple of four)";
       }},
      {"a range past the last binding", where::all, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         const GLint count = t.limit(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS);
         // Bindings count from 0, so with a limit of 4 the last valid index is 3 and 4 is refused.
         glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, count, t.gen_buffer(64), 0, 8);
         return "glBindBufferRange(index=" + std::to_string(count) + " out of bounds)";
       }},
      {"a range bound while recording", where::all, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         t.begin_capture();
         // The range itself is valid; binding 0 may not change while it is being recorded into.
         glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, t.gen_buffer(64), 0, 8);
         return "glBindBufferRange(transform feedback active)";
       }},
      {"a range of an object never generated", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         glTransformFeedbackBufferRange(4000, 0, t.gen_buffer(64), 0, 8);
         return "glTransformFeedbackBufferRange(xfb=4000: non-generated object name)";
       }},
      {"a state of an object that is none", where::desktop_45, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLint value;
         // Object 0 is the default one and may be asked about, so the enum is what is refused. The
         // message prints it in decimal, 3553, while glMemoryObjectParameterivEXT below prints the
         // same enum in hexadecimal.
         glGetTransformFeedbackiv(0, GL_TEXTURE_2D, &value);
         return "glGetTransformFeedbackiv(pname=" + std::to_string(GL_TEXTURE_2D) + ")";
       }},
      {"a range past the last binding, asked", where::desktop_45, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         const GLint count = t.limit(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS);
         GLint64 value;
         glGetTransformFeedbacki64_v(0, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, count, &value);
         return "glGetTransformFeedbacki64_v(index=" + std::to_string(count) + ")";
       }},
  };
  check(rows);
}

// A paused object may be unbound and stays paused; a whole-buffer binding has no start or size of its own.
TEST_P(object_errors, transform_feedback_keeps_what_it_records_into) {
  // The rows are filtered by `check`, but this test calls GL directly and has to ask for itself.
  if (!runs_on(where::feedback_objects)) GTEST_SKIP() << "no transform feedback objects";
  GLuint object;
  glGenTransformFeedbacks(1, &object);
  EXPECT_FALSE(glIsTransformFeedback(object)) << "never bound";
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, object);
  EXPECT_TRUE(glIsTransformFeedback(object));
  // Records into `object`, as it is the one bound now.
  begin_capture();
  glPauseTransformFeedback();
  // Allowed only because of the pause; the rows above show the same call refused while recording.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << "a paused object may be unbound";
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, object);
  GLint paused = 0;
  // Asks about the object that has just been bound again, so it shows that the pause was kept with
  // the object and not with the context.
  glGetIntegerv(GL_TRANSFORM_FEEDBACK_PAUSED, &paused);
  EXPECT_EQ(paused, GL_TRUE);
  // Works because the program that begin_capture made is still current.
  glResumeTransformFeedback();
  glEndTransformFeedback();
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  // Binds the default object again. The calls below reach `object` by its name, without binding
  // it.
  reset();
  if (kind().version < 45 || kind().is_es()) return;

  const GLuint buffer = gen_buffer(100);
  glTransformFeedbackBufferBase(object, 0, buffer);
  // Bytes 8 to 55 of the 100: both numbers are multiples of four, as feedback ranges must be.
  glTransformFeedbackBufferRange(object, 1, buffer, 8, 48);
  struct {
    GLuint index;
    GLenum pname;
    GLint64 value;
  } const answers[] = {{0, GL_TRANSFORM_FEEDBACK_BUFFER_START, 0},
                       {0, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 0},
                       {1, GL_TRANSFORM_FEEDBACK_BUFFER_START, 8},
                       {1, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 48}};
  for (const auto& answer : answers) {
    // Not one of the expected answers, so a query that writes nothing fails.
    GLint64 value = -1;
    glGetTransformFeedbacki64_v(object, answer.pname, answer.index, &value);
    EXPECT_EQ(value, answer.value) << answer.index << " " << std::hex << answer.pname;
  }
  GLint bound = 0;
  glGetTransformFeedbacki_v(object, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 1, &bound);
  EXPECT_EQ(GLuint(bound), buffer);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteTransformFeedbacks(1, &object);
}

// The texts for a refused parameter end in a newline and those for an invalid sampler do not;
// `check` compares up to the last character, so the difference matters.
TEST_P(object_errors, samplers_name_their_misuse) {
  static const row rows[] = {
      {"a wrap that only the compatibility profile has", where::core_or_es, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         glSamplerParameteri(t.gen_sampler(), GL_TEXTURE_WRAP_S, GL_CLAMP);
         // 10496 is GL_CLAMP in decimal, as the message prints the value and not its name.
         return "glSamplerParameteri(param=10496)\n";
       }},
      {"a filter given as a float that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         glSamplerParameterf(t.gen_sampler(), GL_TEXTURE_MAG_FILTER, 1.5f);
         return "glSamplerParameterf(param=1.500000)\n";
       }},
      {"a parameter that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         glSamplerParameteri(t.gen_sampler(), GL_TEXTURE_2D, GL_LINEAR);
         return "glSamplerParameteri(pname=GL_TEXTURE_2D)\n";
       }},
      {"a border colour given as one value", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         // A border colour has four components, so the setters that take a single value refuse it,
         // whatever the value.
         glSamplerParameterf(t.gen_sampler(), GL_TEXTURE_BORDER_COLOR, 0);
         return "glSamplerParameterf(pname=GL_TEXTURE_BORDER_COLOR)\n";
       }},
      {"a vector of a filter that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         const GLint value = -3;
         glSamplerParameteriv(t.gen_sampler(), GL_TEXTURE_MIN_FILTER, &value);
         return "glSamplerParameteriv(param=-3)\n";
       }},
      {"a signed integer filter that is none", where::desktop, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         const GLint value = -3;
         glSamplerParameterIiv(t.gen_sampler(), GL_TEXTURE_MIN_FILTER, &value);
         return "glSamplerParameterIiv(param=-3)\n";
       }},
      {"an unsigned integer compare function that is none", where::desktop, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         // Above INT_MAX, so the message shows whether the value was printed as unsigned; as a
         // signed 32-bit number it would read -294967296.
         const GLuint value = 4000000000u;
         glSamplerParameterIuiv(t.gen_sampler(), GL_TEXTURE_COMPARE_FUNC, &value);
         return "glSamplerParameterIuiv(param=4000000000)\n";
       }},
      {"an anisotropy below 1", where::all, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         const GLfloat value = 0.5f;
         // 1 is the lowest degree of anisotropy and is accepted, as the conversion test below
         // checks. Here the name is valid and the value out of range, hence GL_INVALID_VALUE and
         // not GL_INVALID_ENUM.
         glSamplerParameterfv(t.gen_sampler(), GL_TEXTURE_MAX_ANISOTROPY, &value);
         return "glSamplerParameterfv(param=0.500000)\n";
       },
       "GL_EXT_texture_filter_anisotropic"},
      {"a sampler that is none", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glSamplerParameteri(4000, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
         return "glSamplerParameteri(invalid sampler)";
       }},
      {"the state of a parameter that is none", where::all, GL_INVALID_ENUM,
       [](object_errors& t) -> std::string {
         GLint value;
         glGetSamplerParameteriv(t.gen_sampler(), GL_TEXTURE_2D, &value);
         return "glGetSamplerParameteriv(pname=GL_TEXTURE_2D)";
       }},
      {"a float state of a sampler that is none", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         GLfloat value;
         glGetSamplerParameterfv(4000, GL_TEXTURE_MIN_LOD, &value);
         return "glGetSamplerParameterfv(invalid sampler)";
       }},
      {"a unit past the last", where::all, GL_INVALID_VALUE,
       [](object_errors& t) -> std::string {
         const GLint units = t.limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
         // Takes a unit number counted from 0, not an enum like GL_TEXTURE0, so the number of
         // units is the first value past the end.
         glBindSampler(units, t.gen_sampler());
         return "glBindSampler(unit " + std::to_string(units) + ")";
       }},
      {"a sampler never generated, bound", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         glBindSampler(0, 4000);
         return "glBindSampler(sampler)";
       }},
      {"samplers past the last unit", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLint units = t.limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
         const GLuint samplers[2] = {};
         // Starts on the last valid unit and runs one past it: with 80 units, 79 + 2 = 81 exceeds
         // 80. The zeros are valid entries, so only the range is refused.
         glBindSamplers(units - 1, 2, samplers);
         return "glBindSamplers(first=" + std::to_string(units - 1) +
                " + count=2 > the value of GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS=" + std::to_string(units) + ")";
       }},
      {"one sampler never generated among others", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors& t) -> std::string {
         const GLuint samplers[3] = {t.gen_sampler(), 4000, 0};
         // The call is not all or nothing: the bad entry raises the error, while the entries
         // around it still take effect.
         glBindSamplers(0, 3, samplers);
         GLint bound = 0;
         // Reads the binding of the active texture unit. That is unit 0, as nothing here selects
         // another, so it should hold samplers[0].
         glGetIntegerv(GL_SAMPLER_BINDING, &bound);
         EXPECT_EQ(GLuint(bound), samplers[0]) << "the good entries are bound";
         // A null list unbinds the units in the range, so that no sampler of this row stays bound.
         glBindSamplers(0, 3, nullptr);
         return "glBindSamplers(samplers[1]=4000 is not zero or the name of an existing sampler object)";
       }},
      {"a negative count, generated", where::all, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         glGenSamplers(-1, nullptr);
         return "glGenSamplers(n<0)";
       }},
      {"a negative count, deleted", where::all, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         glDeleteSamplers(-1, nullptr);
         return "glDeleteSamplers(count)";
       }},
  };
  check(rows);
}

// The conversions between the integer and float forms of the setters and getters.
TEST_P(object_errors, samplers_convert_between_integers_and_floats) {
  const GLuint sampler = gen_sampler();
  GLfloat real = 0;
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &real);
  // The initial value of a sampler's minimum LOD.
  EXPECT_EQ(real, -1000.0f);
  // Enum values are small enough for a float to hold exactly, so they survive the way through the
  // float setter and back.
  glSamplerParameterf(sampler, GL_TEXTURE_MAG_FILTER, GLfloat(GL_NEAREST));
  glSamplerParameterf(sampler, GL_TEXTURE_WRAP_T, GLfloat(GL_MIRRORED_REPEAT));
  GLint integer = 0;
  glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_T, &integer);
  EXPECT_EQ(integer, GL_MIRRORED_REPEAT);
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MAG_FILTER, &real);
  EXPECT_EQ(real, GLfloat(GL_NEAREST));

  // Float state read as integers rounds to the nearest, halves away from zero.
  struct {
    GLenum pname;
    GLfloat value;
    GLint rounded;
  } const lods[] = {{GL_TEXTURE_MIN_LOD, 2.5f, 3}, {GL_TEXTURE_MIN_LOD, -2.5f, -3}, {GL_TEXTURE_MAX_LOD, 7.25f, 7}};
  // Each value is read in both forms: 2.5 gives 3 as an integer but must still be 2.5 as a float,
  // so the rounding belongs to the getter and not to what is stored.
  for (const auto& row : lods) {
    glSamplerParameterf(sampler, row.pname, row.value);
    glGetSamplerParameteriv(sampler, row.pname, &integer);
    EXPECT_EQ(integer, row.rounded) << row.value;
    glGetSamplerParameterfv(sampler, row.pname, &real);
    EXPECT_EQ(real, row.value);
  }
  glSamplerParameteri(sampler, GL_TEXTURE_MAX_LOD, 12);
  glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_LOD, &real);
  EXPECT_EQ(real, 12.0f);

  if (has_extension("GL_EXT_texture_filter_anisotropic")) {
    // The lowest value allowed, and the one that a new sampler already has.
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << "the current value";
  }
  // What follows uses the LOD bias and normalised border colours of desktop OpenGL. The error
  // check is made here as well, since the return skips the one at the end.
  if (kind().is_es()) {
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
    return;
  }
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 40.0f);
  glGetSamplerParameterfv(sampler, GL_TEXTURE_LOD_BIAS, &real);
  // A sampler must hand back what it was given, even if 40 is beyond the bias that the driver can
  // apply.
  EXPECT_EQ(real, 40.0f) << "kept as given, whatever the driver is handed";

  // Integer colours are normalised, and normalised back when read as integers.
  const GLint normalised[4] = {INT_MAX, 0, INT_MIN, INT_MAX / 2};
  glSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, normalised);
  GLfloat colour[4] = {};
  glGetSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_NEAR(colour[1], 0.0f, 1e-9) << "the middle of the step above zero";
  EXPECT_EQ(colour[2], -1.0f);
  EXPECT_NEAR(colour[3], 0.5f, 1e-6);
  const GLfloat floats[4] = {0.5f, 0, -0.25f, 1};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, floats);
  GLint integers[4] = {};
  glGetSamplerParameteriv(sampler, GL_TEXTURE_BORDER_COLOR, integers);
  // 0.5 scales to about 1073741823.5, so either neighbouring integer is acceptable, and -0.25 is
  // treated likewise. The ends of the range leave no such choice.
  EXPECT_NEAR(integers[0], INT_MAX / 2, 1);
  EXPECT_EQ(integers[1], 0);
  EXPECT_NEAR(integers[2], -(INT_MAX / 4), 1);
  EXPECT_EQ(integers[3], INT_MAX);
  // The pure-integer forms keep their bits.
  const GLuint pure[4] = {7, 0xffffffffu, 0x80000000u, 3};
  glSamplerParameterIuiv(sampler, GL_TEXTURE_BORDER_COLOR, pure);
  GLuint read[4] = {};
  glGetSamplerParameterIuiv(sampler, GL_TEXTURE_BORDER_COLOR, read);
  EXPECT_EQ(std::memcmp(read, pure, sizeof pure), 0);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

TEST_P(object_errors, memory_objects_and_semaphores_name_their_misuse) {
  if (!has_extension("GL_EXT_memory_object")) GTEST_SKIP() << "no memory objects";
  static const row rows[] = {
      {"storage in memory zero", where::all, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         // Here the target, format and size are valid; the next rows keep memory 0 but spoil the
         // target or the format, which shows that those are checked before the memory.
         glTexStorageMem2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, 0, 0);
         return "glTexStorageMem2DEXT(memory=0)";
       }},
      {"storage in memory never imported", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         GLuint memory;
         glCreateMemoryObjectsEXT(1, &memory);
         // The memory object exists but was never given any memory, which is a different error
         // from naming none.
         glTexStorageMem2DEXT(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, memory, 0);
         glDeleteMemoryObjectsEXT(1, &memory);
         return "glTexStorageMem2DEXT(no associated memory)";
       }},
      {"a target of other dimensions", where::all, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         glTexStorageMem2DEXT(GL_TEXTURE_3D, 1, GL_RGBA8, 4, 4, 0, 0);
         return "glTexStorageMem2DEXT(illegal target=GL_TEXTURE_3D)";
       }},
      {"a named texture of other dimensions", where::desktop_45, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         GLuint texture;
         glCreateTextures(GL_TEXTURE_3D, 1, &texture);
         // The target comes from the texture itself and not from an argument, so it gives
         // GL_INVALID_OPERATION where the row above gave GL_INVALID_ENUM.
         glTextureStorageMem2DEXT(texture, 1, GL_RGBA8, 4, 4, 0, 0);
         glDeleteTextures(1, &texture);
         return "glTexureStorageMem2DEXT(illegal target=GL_TEXTURE_3D)";
       }},
      {"an unsized format for a named texture of other dimensions", where::desktop_45, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLuint texture;
         glCreateTextures(GL_TEXTURE_3D, 1, &texture);
         // Format, target and memory are all wrong; the unsized format has to be reported first.
         glTextureStorageMem2DEXT(texture, 1, GL_RGBA, 4, 4, 0, 0);
         glDeleteTextures(1, &texture);
         return "glTexureStorageMem2DEXT(internalformat = GL_RGBA)";
       }},
      {"a parameter that is none", where::all, GL_INVALID_ENUM,
       [](object_errors&) -> std::string {
         GLuint memory;
         glCreateMemoryObjectsEXT(1, &memory);
         const GLint value = 1;
         glMemoryObjectParameterivEXT(memory, GL_TEXTURE_2D, &value);
         glDeleteMemoryObjectsEXT(1, &memory);
         return "glMemoryObjectParameterivEXT(pname=0xde1)";
       }},
      {"a negative count, created", where::all, GL_INVALID_VALUE,
       [](object_errors&) -> std::string {
         glCreateMemoryObjectsEXT(-1, nullptr);
         return "glCreateMemoryObjectsEXT(n < 0)";
       }},
      {"the fence value of a semaphore never imported", where::all, GL_INVALID_OPERATION,
       [](object_errors&) -> std::string {
         GLuint semaphore;
         glGenSemaphoresEXT(1, &semaphore);
         // Generating the name is enough for a semaphore, unlike a query, which has to be begun.
         EXPECT_TRUE(glIsSemaphoreEXT(semaphore)) << "generated";
         GLuint64 value;
         glGetSemaphoreParameterui64vEXT(semaphore, GL_D3D12_FENCE_VALUE_EXT, &value);
         glDeleteSemaphoresEXT(1, &semaphore);
         return "glGetSemaphoreParameterui64vEXT(Not a D3D12 fence)";
       },
       "GL_EXT_semaphore"},
  };
  check(rows);
}

// The plain glScissor sets the rectangle of every viewport.
TEST_P(object_errors, scissor_sets_every_viewport) {
  // Scissor rectangles for each viewport came to the desktop with OpenGL 4.1.
  if (kind().is_es() || kind().version < 41) GTEST_SKIP() << "one viewport";
  // Gives viewport 2 a rectangle of its own first. If glScissor set only viewport 0, this one
  // would still read 1, 1, 1, 1.
  glScissorIndexed(2, 1, 1, 1, 1);
  glScissor(3, 4, 5, 6);
  const GLint viewports = limit(GL_MAX_VIEWPORTS);
  for (GLint index = 0; index < viewports; ++index) {
    GLint box[4] = {};
    glGetIntegeri_v(GL_SCISSOR_BOX, GLuint(index), box);
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{3, 4, 5, 6})) << index;
  }
  // A negative width is refused.
  glScissor(3, 4, -1, 6);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_INVALID_VALUE));
}

// Supplies the contexts for each TEST_P of the suite; the tests then narrow them down by `where`
// or by skipping.
INSTANTIATE_ON_EACH_CONTEXT(object_errors);

}  // namespace
}  // namespace brelind
