/*
 * Runs the steps shared by the image formats, leaving the codec work to virtual calls. A write
 * passes its checks on format, count, settings and types first, then goes through encode_sequence
 * to the subclass's encode. A readback walks the same images against the stored ones. Both sides
 * go through postprocess and get_data, so what is compared has the layout that was handed to the
 * codec.
 */
#include "quarl/core/image/io/backend/backend.hpp"

#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/file_io.hpp"

namespace quarl {

namespace {

void check_image_count(const ImageIOBackend& backend, std::size_t count);
void check_supported(const ImageIOBackend& backend, const Image& image);
PixelArray grey_alpha_to_rgba(const PixelArray& grey_alpha);
// The attribute must be on this first declaration. readback relies on the call not returning,
// since it dereferences `read` right after the check.
[[noreturn]] void throw_difference(const std::filesystem::path& path, const char* what);

}  // namespace

// The cheap checks come first, and the loop tests the postprocessed image because that is what the
// codec receives. A failure on any image throws before encode_sequence is called.
void ImageIOBackend::write(const WriteTarget& target, const ImageSequence& images,
                           const ImageIOWriteOptions& options) const {
  if (!writable()) throw ValueError("Format " + format_name() + " cannot be written");
  check_image_count(*this, images.size());
  check_options(options);
  // Pixels are computed only once every image is known to fit.
  for (std::size_t i = 0; i < images.size(); ++i) check_supported(*this, *postprocess(images[i]));
  encode_sequence(target, images, options);
}

void ImageIOBackend::encode_sequence(const WriteTarget& target, const ImageSequence& images,
                                     const ImageIOWriteOptions& options) const {
  // These vectors keep everything alive until encode returns: `prepared` may point into pixels
  // owned by the images in `processed`, and `samples` points into `prepared`.
  std::vector<AnyImage> received;
  std::vector<AnyImage> processed;
  std::vector<PreparedSamples> prepared;
  std::vector<const PixelArray*> samples;
  received.reserve(images.size());
  processed.reserve(images.size());
  prepared.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    received.push_back(images[i]);
    processed.push_back(postprocess(received.back()));
    prepared.push_back(get_data(*processed.back()));
  }
  // Pointers are taken only after `prepared` is full. An entry can hold its PixelArray inside
  // itself, so moving the entry would leave a pointer to it dangling.
  for (const PreparedSamples& each : prepared) samples.push_back(&each.array());
  encode(target, received, samples, options);
}

void ImageIOBackend::readback(const std::filesystem::path& path, const ImageSequence& images,
                              const ImageIOReadbackOptions& /*options*/) const {
  const std::unique_ptr<StoredImages> stored = open(path);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const AnyImage image = images[i];
    const std::optional<PixelArray> read = stored->next();
    // Catches a file with fewer images than expected; one with more is caught after the loop.
    if (!read) throw_difference(path, "Number of frames differs");
    const AnyImage processed = postprocess(image);  // owns the samples `expected` refers to
    const PreparedSamples expected = get_data(*processed);
    // Types are compared first so that a mismatch gets its own message instead of the general one.
    if (expected.array().type() != read->type()) throw_difference(path, "Data type differs");
    if (!compare_data(expected.array(), *read)) throw_difference(path, "Data differs");
  }
  // One read past the expected images must give nothing. With 2 images and 3 stored, both
  // comparisons can pass and this call finds the third.
  if (stored->next()) throw_difference(path, "Number of frames differs");
}

PreparedSamples ImageIOBackend::get_data(const Image& image) {
  // This is where pixels get computed if they were not already. The result may refer to them, so
  // the caller must keep `image` alive while using it.
  const PixelArray& samples = image.data()();
  // A decoder that broke the image's declared layout must not reach a codec.
  if (samples.type() != image.data_type() ||
      samples.channels() != channel_count(image.channels())) {
    throw ValueError("Image declared as " + std::string(to_string(image.data_type())) + " " +
                     std::string(to_string(image.channels())) + " holds " +
                     std::string(to_string(samples.type())) + " samples in " +
                     std::to_string(samples.channels()) + " channels");
  }
  // The widened copy is a temporary owned by the result, while the other channel sets are passed
  // on by pointer without copying.
  if (image.channels() == ImageChannels::la) return PreparedSamples(grey_alpha_to_rgba(samples));
  return PreparedSamples(&samples);
}

std::size_t ImageIOBackend::prepared_channels(ImageChannels channels) {
  return channels == ImageChannels::la ? 4 : channel_count(channels);
}

bool ImageIOBackend::compare_data(const PixelArray& expected, const PixelArray& stored) {
  return samples_equal(expected, stored);
}

bool compression_enabled(const ImageIOWriteOptions& options) {
  return Options::rightmost<bool>(true, {options.compress}).value();
}

namespace {

void check_image_count(const ImageIOBackend& backend, std::size_t count) {
  if (count == 0) throw ValueError("Format " + backend.format_name() + " needs an image, got none");
  // With a limit of 1 and 3 images, the message says "holds one image, got 3 frames".
  const std::size_t most = backend.max_images();
  if (count > most) {
    throw ValueError("Format " + backend.format_name() + " holds " +
                     (most == 1 ? std::string("one image") : std::to_string(most) + " images") +
                     ", got " + std::to_string(count) + " frames");
  }
}

void check_supported(const ImageIOBackend& backend, const Image& image) {
  // The codec is asked about the prepared count, so "la" is tested as 4 channels, though the
  // message names the image's own channel set.
  if (!backend.supports(image.data_type(), ImageIOBackend::prepared_channels(image.channels()))) {
    throw ValueError("Format " + backend.format_name() + " cannot hold " +
                     std::string(to_string(image.data_type())) + " " +
                     std::string(to_string(image.channels())) + " images");
  }
}

template <class S>
void expand_grey_alpha(std::span<const S> source, std::span<S> target) {
  // Source pairs (10, 200), (30, 40) become 10, 10, 10, 200, 30, 30, 30, 40. The source length
  // must be even and the target twice as long.
  for (std::size_t i = 0, o = 0; i < source.size(); i += 2, o += 4) {
    target[o] = target[o + 1] = target[o + 2] = source[i];
    target[o + 3] = source[i + 1];
  }
}

PixelArray grey_alpha_to_rgba(const PixelArray& grey_alpha) {
  PixelArray rgba(grey_alpha.type(), grey_alpha.height(), grey_alpha.width(), 4);
  // The tag's C++ type stands for the run-time sample type. Both arrays were made with the same
  // type, so one S fits both spans.
  visit_sample_type(grey_alpha.type(), [&](auto tag) {
    using S = decltype(tag);
    expand_grey_alpha<S>(grey_alpha.samples<S>(), rgba.samples<S>());
  });
  return rgba;
}

void throw_difference(const std::filesystem::path& path, const char* what) {
  throw ValueError(path_repr(path) + ": " + what + " from what is in the file");
}

}  // namespace

}  // namespace quarl
