// The messages between a controlling process and its worker processes, and how they are framed.
// A frame is a u32 little-endian payload length, then the payload: the protocol version (u8),
// the message type (u8) and the message's fields (integers little-endian, texts u32-prefixed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarl {

/// Version of the message layout below; a peer speaking another version is refused.
inline constexpr std::uint8_t kWireVersion = 1;
/// Largest payload accepted; a longer announced length means the stream is garbled.
inline constexpr std::size_t kMaxWirePayload = std::size_t{256} << 20;

/// Worker to controller, once, when its start-up is done.
struct HelloMessage {
  friend bool operator==(const HelloMessage&, const HelloMessage&) = default;
};
/// Controller to worker: run the task with this index. A worker started as a new copy of the
/// executable holds no tasks, so it is sent the task itself in `task` (empty for a forked one).
struct RunMessage {
  std::uint64_t index = 0;
  std::string task;
  friend bool operator==(const RunMessage&, const RunMessage&) = default;
};
/// Worker to controller: the task returned; `payload` is its encoded result.
struct ResultMessage {
  std::uint64_t index = 0;
  std::string payload;
  friend bool operator==(const ResultMessage&, const ResultMessage&) = default;
};
/// Worker to controller: the task raised a failure of this kind with this message.
struct FailureMessage {
  std::uint64_t index = 0;
  std::string kind;
  std::string message;
  friend bool operator==(const FailureMessage&, const FailureMessage&) = default;
};

/// Controller to a worker started as a new copy of the executable, once, first: the registered
/// worker program to run and the setup it builds its tasks' context from.
struct StartMessage {
  std::string program;
  std::string setup;
  friend bool operator==(const StartMessage&, const StartMessage&) = default;
};

/// Worker to controller, while it runs task `index`: a question for the controller; the worker
/// waits for the answer before it goes on with the task.
struct QuestionMessage {
  std::uint64_t index = 0;
  std::string question;
  friend bool operator==(const QuestionMessage&, const QuestionMessage&) = default;
};
/// Controller to worker: the answer to the worker's question.
struct AnswerMessage {
  std::string answer;
  friend bool operator==(const AnswerMessage&, const AnswerMessage&) = default;
};

using WireMessage = std::variant<HelloMessage, RunMessage, ResultMessage, FailureMessage,
                                 StartMessage, QuestionMessage, AnswerMessage>;

/// The complete frame of a message, length prefix included.
std::string encode_frame(const WireMessage& message);

/// A frame's payload back to its message. Raises ValueError for another protocol version, an
/// unknown type, missing fields or trailing bytes.
WireMessage decode_payload(std::string_view payload);

/// Cuts a byte stream into messages, whatever the sizes of the chunks it arrives in.
class FrameReader {
 public:
  void feed(std::string_view bytes);
  /// The next complete message, or nullopt until more bytes arrive. Raises ValueError for a
  /// garbled frame; the stream cannot be trusted after that.
  std::optional<WireMessage> next();
  /// Whether bytes of an incomplete frame are waiting.
  bool has_partial_frame() const noexcept { return start_ < buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace quarl
