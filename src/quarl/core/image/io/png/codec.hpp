// PNG and animated PNG (APNG) encoding and decoding of pixel arrays. Encoding filters rows and
// compresses with libdeflate; decoding goes through libpng, an APNG being split into one
// standalone PNG per frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "quarl/core/image/pixel_array.hpp"

namespace quarl::png {

/// A frame delay of numerator / denominator seconds, as an APNG frame control chunk holds it.
struct FrameDelay {
  std::uint16_t numerator = 0;
  std::uint16_t denominator = 0;
};

struct WriteSettings {
  /// libdeflate level 0 (stored, no compression) to 12; absent lets the encoder choose per image
  /// (2 for textures decoded from DXT blocks, 1 for other content).
  std::optional<int> compression_level;
  /// Write an APNG (acTL and fcTL chunks) even for one frame.
  bool animated = false;
  /// Delay of every frame; absent writes a delay of 0 (the reader's default rate).
  std::optional<FrameDelay> delay;
  /// The path that errors name, when the file written is a temporary one that becomes it.
  std::optional<std::filesystem::path> shown_path;
};

/// Frames handed to the encoder one at a time, in order: each is asked for once, and what it
/// returns need only live until the next frame is asked for.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual std::size_t size() const = 0;
  virtual const PixelArray& frame(std::size_t index) = 0;
};

/// Writes `frames` (all of one shape and sample type: uint8 or uint16, with 1, 2, 3 or 4 channels
/// meaning grey, grey + alpha, RGB, RGBA) to `path`. More than one frame requires `animated`.
/// A ValueError for a layout PNG cannot hold; an OSError when the file cannot be written.
void write(const std::filesystem::path& path, std::span<const PixelArray* const> frames,
           const WriteSettings& settings);
/// The same for frames that are made as they are written, so that one frame is held at a time.
void write(const std::filesystem::path& path, FrameSource& frames, const WriteSettings& settings);

/// Reads the frames of a PNG or APNG file one at a time.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// The next frame as height x width x channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; uint8 or
  /// uint16 samples as stored), or nothing after the last one. An APNG frame comes back as
  /// stored, at its own size, not composed onto the frames before it.
  std::optional<PixelArray> next_frame();
  /// The delay of the frame last returned, when the file is animated.
  std::optional<FrameDelay> last_delay() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarl::png
