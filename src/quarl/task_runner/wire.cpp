/*
 * Turns worker messages into length-prefixed frames and back. Encoding and decoding mirror each
 * other: encode_frame writes the header and lets the variant pick an encode_fields overload, while
 * decode_payload checks the header and decode_fields switches on the type byte, so both sides must
 * keep a message's fields in the same order. FrameReader applies this to a stream: feed appends
 * chunks, and next cuts off one frame per call and passes its payload to decode_payload.
 */
#include "quarl/task_runner/wire.hpp"

#include <type_traits>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

constexpr std::size_t kLengthSize = 4;
constexpr std::string_view kWhat = "worker message";

// The type byte of a message is its position in WireMessage plus one, so 0 is never valid.
enum MessageType : std::uint8_t { kHello = 1, kRun, kResult, kFailure, kStart, kQuestion, kAnswer };

template <MessageType type, class Message>
constexpr bool type_is = std::is_same_v<std::variant_alternative_t<type - 1, WireMessage>, Message>;
// The encoder takes the type byte from the variant's position and the decoder switches on the
// enum, so a reordering of either one alone stops the build here.
static_assert(type_is<kHello, HelloMessage> && type_is<kRun, RunMessage> &&
              type_is<kResult, ResultMessage> && type_is<kFailure, FailureMessage> &&
              type_is<kStart, StartMessage> && type_is<kQuestion, QuestionMessage> &&
              type_is<kAnswer, AnswerMessage>);

void encode_fields(ByteWriter&, const HelloMessage&) {}

// The task goes last and without a length of its own, because the decoder takes all that remains
// as the task.
void encode_fields(ByteWriter& writer, const RunMessage& message) {
  writer.u64(message.index);
  writer.raw(message.task);
}

void encode_fields(ByteWriter& writer, const ResultMessage& message) {
  writer.u64(message.index);
  writer.raw(message.payload);
}

// Two texts of varying length need their prefixes: without them "ab", "c" and "a", "bc" would be
// the same bytes.
void encode_fields(ByteWriter& writer, const FailureMessage& message) {
  writer.u64(message.index);
  writer.text(message.kind);
  writer.text(message.message);
}

void encode_fields(ByteWriter& writer, const StartMessage& message) {
  writer.text(message.program);
  writer.raw(message.setup);
}

void encode_fields(ByteWriter& writer, const QuestionMessage& message) {
  writer.u64(message.index);
  writer.raw(message.question);
}

void encode_fields(ByteWriter& writer, const AnswerMessage& message) {
  writer.raw(message.answer);
}

WireMessage decode_fields(ByteReader& reader, std::uint8_t type) {
  switch (type) {
    case kHello:
      return HelloMessage{};
    case kRun: {
      RunMessage message{reader.u64("index"), {}};
      message.task = reader.rest();
      return message;
    }
    case kResult: {
      ResultMessage message{reader.u64("index"), {}};
      message.payload = reader.rest();
      return message;
    }
    case kFailure: {
      FailureMessage message{reader.u64("index"), {}, {}};
      message.kind = reader.text("kind");
      message.message = reader.text("message");
      return message;
    }
    case kStart: {
      StartMessage message;
      message.program = reader.text("program");
      message.setup = reader.rest();
      return message;
    }
    case kQuestion: {
      QuestionMessage message{reader.u64("index"), {}};
      message.question = reader.rest();
      return message;
    }
    case kAnswer:
      return AnswerMessage{std::string(reader.rest())};
  }
  // Reached for type 0 and for 8 to 255.
  reader.fail("type", "unknown message type " + std::to_string(type));
}

std::uint32_t frame_length(std::string_view bytes) {
  ByteReader reader(bytes, kWhat);
  return reader.u32("length");
}

}  // namespace

std::string encode_frame(const WireMessage& message) {
  ByteWriter payload;
  payload.u8(kWireVersion);
  // A RunMessage is at position 1, so its byte is 2, kRun.
  payload.u8(static_cast<std::uint8_t>(message.index() + 1));
  std::visit([&](const auto& fields) { encode_fields(payload, fields); }, message);
  // Checked before the size is narrowed to 32 bits. The limit includes version and type, so a
  // result, with its 8-byte index, may hold 268435446 bytes.
  if (payload.bytes().size() > kMaxWirePayload) {
    throw ValueError("Worker message of " + std::to_string(payload.bytes().size()) +
                     " bytes exceeds the limit of " + std::to_string(kMaxWirePayload));
  }
  ByteWriter frame;
  frame.u32(static_cast<std::uint32_t>(payload.bytes().size()));
  frame.raw(payload.bytes());
  return std::move(frame).bytes();
}

WireMessage decode_payload(std::string_view payload) {
  ByteReader reader(payload, kWhat);
  const std::uint8_t version = reader.u8("version");
  if (version != kWireVersion) {
    reader.fail("version", "protocol version " + std::to_string(version) + " is not " +
                               std::to_string(kWireVersion));
  }
  const std::uint8_t type = reader.u8("type");
  WireMessage message = decode_fields(reader, type);
  // Catches bytes left after messages that do not read to the end, such as a hello or a failure.
  reader.expect_end();
  return message;
}

void FrameReader::feed(std::string_view bytes) {
  // Drop consumed frames first so the buffer holds at most one partial frame plus the new bytes.
  if (start_ > 0) {
    // next only moves start_, so a chunk of many small frames is shifted once here, not once per
    // frame.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<WireMessage> FrameReader::next() {
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.size() < kLengthSize) return std::nullopt;
  const std::uint32_t length = frame_length(pending);
  // Refused before waiting for the payload; otherwise a garbled length could keep the reader
  // buffering up to 4 GiB.
  if (length > kMaxWirePayload) {
    throw ValueError("Malformed worker message: frame length " + std::to_string(length) +
                     " exceeds the limit of " + std::to_string(kMaxWirePayload));
  }
  if (pending.size() - kLengthSize < length) return std::nullopt;
  WireMessage message = decode_payload(pending.substr(kLengthSize, length));
  // Reached only when decoding succeeded, so after a garbled payload another call meets the same
  // frame again.
  start_ += kLengthSize + length;
  return message;
}

}  // namespace quarl
