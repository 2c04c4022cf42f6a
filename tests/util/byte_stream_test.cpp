/*
 * Checks the byte writer and reader against one hand-laid stream, then through a printf record
 * round trip. The sample covers alignment padding, a reserved slot filled in later and a
 * terminated string. Writers must agree on it whether they grow, count or fill a fixed buffer, and
 * the reader is tried on each shortened length of it. The remaining tests pin down what still
 * works after a failure.
 */
#include "util/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/memory/tree_alloc.h"
#include "util/text/printf_info.h"

namespace brelind {
namespace {

// The byte lands at 0, the reserved word is aligned to 4, the string with its terminator takes 8
// to 10, and the 16-bit value is aligned to 12, which makes 14 bytes.
void write_sample(byte_writer& writer) {
  writer.write_uint8(1);
  const std::optional later = writer.reserve_uint32();
  writer.write_string("ab");
  writer.write_uint16(0x0302);
  if (later) writer.overwrite_uint32(*later, 9);
}

const std::vector<uint8_t> sample = {1, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 0, 0, 2, 3};

TEST(byte_writer, pads_with_zeros_in_every_mode) {
  byte_writer growing, counting = byte_writer::counting();
  // Filled with 0xFF so that padding shows as zero only if the writer really writes it.
  std::vector<uint8_t> buffer(sample.size(), 0xFF);
  byte_writer fixed(buffer);
  for (byte_writer* writer : {&growing, &counting, &fixed}) {
    write_sample(*writer);
    EXPECT_EQ(writer->size(), sample.size());
    // Offset 11 lies inside the stream, but four bytes from there would end at 15, past the 14
    // written.
    EXPECT_FALSE(writer->overwrite_uint32(sample.size() - 3, 0));
  }
  EXPECT_EQ(growing.finish(), sample);
  EXPECT_EQ(buffer, sample);
}

TEST(byte_writer, stays_out_of_memory) {
  uint8_t buffer[6];
  byte_writer writer(buffer);
  EXPECT_TRUE(writer.write_uint32(1));
  EXPECT_FALSE(writer.write_uint32(2));
  // One byte would still fit at offset 4, but the failed write before it makes later writes fail
  // too.
  EXPECT_FALSE(writer.write_uint8(3));
  EXPECT_EQ(writer.size(), 4u);
}

// A string and its terminator are one write: a buffer that cannot hold the terminator keeps none of it.
TEST(byte_writer, a_string_that_does_not_fit_leaves_nothing) {
  uint8_t three[3] = {}, four[4] = {};
  byte_writer short_writer(three), long_writer(four);
  EXPECT_FALSE(short_writer.write_string("abc"));
  EXPECT_EQ(short_writer.size(), 0u);
  EXPECT_TRUE(short_writer.out_of_memory());
  EXPECT_EQ(three[0], 0);
  EXPECT_TRUE(long_writer.write_string("abc"));
  EXPECT_EQ(long_writer.size(), 4u);
  EXPECT_EQ(std::memcmp(four, "abc", sizeof four), 0);
}

// Each value appears once the size reaches its end: 1, 8, 11 and 14 bytes. Below 11 the text goes
// unchecked, since a string may be read from wherever the failed word left the reader.
TEST(byte_reader, every_truncation_is_an_overrun) {
  for (size_t size = 0; size <= sample.size(); ++size) {
    byte_reader reader(sample.data(), size);
    EXPECT_EQ(reader.read_uint8(), size >= 1 ? 1 : 0);
    EXPECT_EQ(reader.read_uint32(), size >= 8 ? 9u : 0u);
    const char* text = reader.read_string();
    if (size >= 11) EXPECT_STREQ(text, "ab");
    EXPECT_EQ(reader.read_uint16(), size >= 14 ? 0x0302 : 0);
    EXPECT_EQ(reader.overrun(), size < sample.size());
  }
}

// Alignment moves on after an overrun and beyond the end, and a string is read from wherever the reader stands.
TEST(byte_reader, strings_are_read_whatever_came_before) {
  const uint8_t bytes[] = {'h', 'i', 0, 7, 'o', 'k', 0};
  byte_reader reader(bytes, sizeof bytes);
  // Eight bytes are asked of seven, so the read gives 0 and the offset stays at 0, where "hi"
  // begins.
  EXPECT_EQ(reader.read_uint64(), 0u);
  EXPECT_TRUE(reader.overrun());
  EXPECT_STREQ(reader.read_string(), "hi");
  // Aligning moves the offset from 3 to 4. Two bytes are there, yet the earlier overrun makes the
  // number read as 0 without consuming them.
  EXPECT_EQ(reader.read_uint16(), 0u);
  EXPECT_EQ(reader.offset(), 4u);
  EXPECT_STREQ(reader.read_string(), "ok");
  // Aligning from 7 gives 8, one past the end, so nothing remains and yet the reader is not
  // exactly at its end.
  EXPECT_EQ(reader.read_uint32(), 0u);
  EXPECT_EQ(reader.offset(), 8u);
  EXPECT_TRUE(reader.remaining().empty());
  EXPECT_FALSE(reader.at_end());
  EXPECT_EQ(reader.read_string(), nullptr);
  EXPECT_EQ(reader.read_bytes(0), nullptr);
  EXPECT_TRUE(reader.overrun());
}

TEST(printf_info, round_trips_and_refuses_an_absurd_count) {
  uint32_t sizes[] = {4, 8};
  char format[] = "%d %f";
  const printf_info records[] = {{sizes, format}, {{}, format}};
  byte_writer writer;
  printf_info_serialize(writer, records);

  const tree_ptr<void> ctx = make_tree_context();
  byte_reader reader(writer.bytes());
  const std::span copy = printf_info_deserialize(ctx.get(), reader);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].arg_sizes[1], 8u);
  EXPECT_STREQ(copy[1].strings.data(), format);

  // The record count sits at offset 0. With the largest count there, reading must end in an
  // overrun and an empty result.
  writer.overwrite_uint32(0, UINT32_MAX);
  reader = byte_reader(writer.bytes());
  EXPECT_TRUE(printf_info_deserialize(ctx.get(), reader).empty());
  EXPECT_TRUE(reader.overrun());
}

}  // namespace
}  // namespace brelind
