/*
 * Checks the wire format from both sides: encoded messages must come back equal from a FrameReader
 * wherever the byte stream is cut, and malformed frames must make next() throw ValueError. The
 * round trip joins frames into one stream and reads it back through read_all. The refusal cases
 * write their bytes by hand, since encode_frame accepts only messages.
 */
#include "quarl/task_runner/wire.hpp"

#include <gtest/gtest.h>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using namespace std::string_literals;

// Drains the reader after each chunk, since one chunk may complete several frames or none. The
// last chunk may be short; chunk must not be zero, or the loop would never advance.
std::vector<WireMessage> read_all(std::string_view stream, std::size_t chunk) {
  FrameReader reader;
  std::vector<WireMessage> messages;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    reader.feed(stream.substr(at, chunk));
    while (auto message = reader.next()) messages.push_back(std::move(*message));
  }
  EXPECT_FALSE(reader.has_partial_frame());
  return messages;
}

TEST(WireFrames, EveryMessageSurvivesAStreamCutAnywhere) {
  const std::vector<WireMessage> sent = {
      HelloMessage{},
      RunMessage{0x0102030405060708, ""},
      RunMessage{3, "\0task\xff bytes"s},
      StartMessage{"convert", "\0setup\0"s},
      StartMessage{"", ""},
      ResultMessage{7, "\0binary\xff payload\0"s},
      ResultMessage{8, ""},
      FailureMessage{9, "NotImplementedError", ""},
      FailureMessage{10, "ValueError", "Unsupported format 'x'\nsecond line"},
  };
  std::string stream;
  for (const auto& message : sent) stream += encode_frame(message);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    EXPECT_EQ(read_all(stream, chunk), sent) << "chunks of " << chunk;
  }
}

std::string frame(const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string bytes(4, '\0');
  // Writes the length low byte first: a payload of 2 bytes gets the prefix 02 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(size >> (8 * i));
  return bytes + payload;
}

struct GarbledCase {
  std::string name;
  std::string stream;
  friend void PrintTo(const GarbledCase& c, std::ostream* os) { *os << c.name; }
};

class GarbledFrameTest : public testing::TestWithParam<GarbledCase> {};

TEST_P(GarbledFrameTest, IsRefused) {
  FrameReader reader;
  reader.feed(GetParam().stream);
  EXPECT_THROW(reader.next(), ValueError);
}

const std::string kIndex = "\x01\0\0\0\0\0\0\0"s;

// In failure_text_past_end the text claims 255 bytes where 2 follow; in failure_without_message a
// length of 2 uses up VE and leaves nothing for the message. absurd_length must throw at once, not
// wait for more bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, GarbledFrameTest,
    testing::Values(
        GarbledCase{"empty_payload", frame("")}, GarbledCase{"other_version", frame("\x02\x01")},
        GarbledCase{"type_zero", frame("\x01\x00")}, GarbledCase{"unknown_type", frame("\x01\x09")},
        GarbledCase{"run_without_index", frame("\x01\x02\x01\x00")},
        GarbledCase{"hello_with_trailing_bytes", frame("\x01\x01z")},
        GarbledCase{"failure_text_past_end", frame("\x01\x04" + kIndex + "\xff\0\0\0VE"s)},
        GarbledCase{"failure_without_message", frame("\x01\x04" + kIndex + "\x02\0\0\0VE"s)},
        GarbledCase{"start_program_past_end", frame("\x01\x05\x09\0\0\0conv"s)},
        GarbledCase{"absurd_length", "\xff\xff\xff\xff\x01\x01"s}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarl
