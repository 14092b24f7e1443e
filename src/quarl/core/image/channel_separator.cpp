/*
 * Splits an image by finding its channel set in a fixed table and building one new Image for each
 * part listed there. Every result keeps the source's sample type. A part that is the whole source
 * takes its Deferred as it is, while other parts get a mapped selection that runs when their
 * pixels are asked for.
 */
#include "quarl/core/image/channel_separator.hpp"

namespace quarl {
namespace {

struct Part {
  ImageChannels channels;
  std::size_t first;
  std::size_t count;
};

struct Separation {
  ImageChannels source;
  std::vector<Part> parts;
  bool whole;  // the single part is the whole source
};

const std::vector<Separation>& separations() {
  // Each source has one row, so at most one matches. Colour stands before alpha in a row, which
  // fixes the order of the results.
  static const std::vector<Separation> table = {
      {ImageChannels::rgb, {{ImageChannels::rgb, 0, 3}}, true},
      {ImageChannels::rgba, {{ImageChannels::rgb, 0, 3}, {ImageChannels::a, 3, 1}}, false},
      {ImageChannels::l, {{ImageChannels::l, 0, 1}}, true},
      {ImageChannels::la, {{ImageChannels::l, 0, 1}, {ImageChannels::a, 1, 1}}, false},
      {ImageChannels::a, {{ImageChannels::a, 0, 1}}, true},
  };
  return table;
}

}  // namespace

std::vector<AnyImage> ChannelSeparator::operator()(const AnyImage& image) const {
  std::vector<AnyImage> results;
  for (const auto& separation : separations()) {
    if (separation.source != image->channels()) continue;
    for (const Part& part : separation.parts) {
      // The lambda copies both numbers because it runs later: for "la", the alpha image selects 1
      // channel starting at 1.
      auto data = separation.whole ? image->data()
                                   : image->data().map([first = part.first, count = part.count](
                                                           const PixelArray& pixels) {
                                       return pixels.select_channels(first, count);
                                     });
      results.push_back(
          std::make_shared<Image>(std::move(data), image->data_type(), part.channels));
    }
  }
  return results;
}

}  // namespace quarl
