// Stand-in for the PNG codec until its implementation is merged: every entry point reports that
// PNG output is not available, so callers fail cleanly and tests can skip.
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/png/codec.hpp"

namespace quarl::png {

namespace {

[[noreturn]] void unavailable() {
  throw NotImplementedError("PNG codec is not available");
}

}  // namespace

struct Reader::State {};

void write(const std::filesystem::path&, std::span<const PixelArray* const>, const WriteSettings&) {
  unavailable();
}

Reader::Reader(const std::filesystem::path&) {
  unavailable();
}

Reader::~Reader() = default;

std::optional<PixelArray> Reader::next_frame() {
  unavailable();
}

std::optional<FrameDelay> Reader::last_delay() const {
  unavailable();
}

}  // namespace quarl::png
