/*
 * Runs a whole Pipeline over in-memory fake stages and checks which files it writes, how often it
 * decodes and what its receipt says. Harness builds the pipeline and owns the counters and
 * recording writers, which the fakes reach through raw pointers, so it has to outlive the pipeline
 * it makes. Textures from frames() go through the fake extractor, decoder and namer to a writer
 * chosen by quantity and dynamic range. Decoding is deferred, so the decode count rises only when
 * somebody asks for an image's pixels.
 */
#include "quarl/core/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "quarl/core/errors.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

// Stand-in stages: a file yields one texture per frame index listed in it; the decoder makes an
// image whose raw bytes are the frame index; the namer names frames like the VTF namer.
struct FakeTexture : Texture {
  // The defaults describe an 8-bit image with alpha: it goes to the LDR writers and can be split
  // into an rgb and an a file.
  SampleType type = SampleType::uint8;
  ImageChannels channels = ImageChannels::rgba;
};

class FakeExtractor : public TextureExtractor<FakeTexture> {
 public:
  explicit FakeExtractor(std::vector<FakeTexture> textures) : textures_(std::move(textures)) {}
  // Each overload ignores its input and returns the stored textures, so the tests can pass input
  // paths that don't exist on disk.
  Textures<FakeTexture> operator()(const fs::path&) const override { return textures_; }
  Textures<FakeTexture> operator()(std::istream&) const override { return textures_; }
  Textures<FakeTexture> operator()(std::vector<std::uint8_t>, const fs::path&) const override {
    return textures_;
  }

 private:
  std::vector<FakeTexture> textures_;
};

// An image that counts how many of its kind are alive.
class CountedImage : public ImageWithRawData {
 public:
  // The counter is raised here and lowered in the destructor, so it must outlive every image made
  // with it.
  CountedImage(SharedBytes raw, Deferred<PixelArray> data, SampleType type, ImageChannels channels,
               int* alive)
      : ImageWithRawData(std::move(raw), std::move(data), type, channels), alive_(alive) {
    ++*alive_;
  }
  ~CountedImage() override { --*alive_; }

 private:
  int* alive_;
};

class FakeDecoder : public TextureDecoder<FakeTexture> {
 public:
  FakeDecoder(int* decoded, int* alive) : decoded_(decoded), alive_(alive) {}
  AnyImageWithRawData operator()(const FakeTexture& texture) const override {
    // The raw bytes are built at once, while the pixels wait in the Deferred below. That split
    // lets a test tell reading stored bytes from decoding. Frame 2 gives the single byte 0x02, and
    // a texture without a frame gives 0x00.
    const auto raw = std::make_shared<const Bytes>(
        Bytes{static_cast<std::uint8_t>(texture.frame ? texture.frame->index : 0)});
    // Copied to a local so that the lambda captures the pointer itself and not this; the deferred
    // pixels then don't depend on the decoder being alive.
    int* decoded = decoded_;
    const std::size_t count = channel_count(texture.channels);
    const SampleType type = texture.type;
    return std::make_shared<CountedImage>(raw, Deferred<PixelArray>([decoded, count, type] {
                                            // Counts runs of the deferred function, not images
                                            // created: an image whose pixels are never asked for
                                            // adds nothing.
                                            ++*decoded;
                                            PixelArray pixels(type, 1, 1, count);
                                            std::fill_n(pixels.bytes(), pixels.byte_size(),
                                                        std::byte{0});
                                            return pixels;
                                          }),
                                          texture.type, texture.channels, alive_);
  }

 private:
  int* decoded_;
  int* alive_;
};

class FakeNamer : public TextureNamer<FakeTexture> {
 public:
  explicit FakeNamer(bool include_frame) : include_frame_(include_frame) {}
  std::string operator()(const FakeTexture& texture, std::string_view input_name) const override {
    std::string stem(input_name);
    // With include_frame_ set, frame 2 of "rock" becomes "rock_f2". Without it all frames share
    // the name "rock", which the tests for grouping and for repeated writes rely on.
    if (include_frame_ && texture.frame) stem += "_f" + std::to_string(texture.frame->index);
    return stem;
  }

 private:
  bool include_frame_;
};

// Records what it was asked to write; writes a marker file so the existing-file rule applies.
class RecordingImageIO : public ImageIO {
 public:
  // A null alive turns the live-image tracking off, and most_alive then stays 0.
  RecordingImageIO(std::string format, const IOWriteOptions& defaults = FileIOWriteOptions{},
                   const int* alive = nullptr)
      : ImageIO(std::move(format), defaults), alive_(alive) {}
  // Mutable because the write and readback hooks are const yet have to record their calls.
  mutable std::vector<std::pair<fs::path, std::vector<std::string>>> writes;
  mutable std::vector<fs::path> readbacks;
  /// The most decoded images alive at once while a write took its images.
  mutable int most_alive = 0;

 protected:
  void write(const fs::path& path, const ImageSequence& images,
             const IOWriteOptions&) const override {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < images.size(); ++i) {
      // Held by a local for one pass of the loop, so this reference is gone before the next image
      // is requested. Collecting the images in a container instead would keep them all alive and
      // spoil the most_alive measurement.
      const AnyImage image = images[i];
      // The second call runs the deferred decoding; data() alone would leave the decode count
      // unchanged.
      image->data()();
      // Sampled while the current image is still held, so a sequence that makes images on demand
      // gives 1 and one that keeps them gives up to its full length.
      if (alive_) most_alive = std::max(most_alive, *alive_);
      kinds.emplace_back(to_string(image->channels()));
    }
    writes.emplace_back(path, kinds);
    std::ofstream(path) << "x";
  }
  void readback(const fs::path& path, const ImageSequence& images,
                const IOReadbackOptions&) const override {
    // Asks for the pixels as a comparing readback would, so decodes made for the readback are
    // counted too.
    for (std::size_t i = 0; i < images.size(); ++i) images[i]->data()();
    readbacks.push_back(path);
  }

 private:
  const int* alive_;
};

std::vector<FakeTexture> frames(int count, SampleType type = SampleType::uint8,
                                ImageChannels channels = ImageChannels::rgba) {
  std::vector<FakeTexture> textures;
  for (int f = 0; f < count; ++f) {
    FakeTexture texture;
    texture.width = texture.height = 1;
    // Holds the index and the total: frames(3) gives {0, 3}, {1, 3} and {2, 3}.
    texture.frame = TextureIndex{f, count};
    texture.type = type;
    texture.channels = channels;
    textures.push_back(texture);
  }
  return textures;
}

struct Harness {
  int decoded = 0;
  // Declared ahead of the writers below, whose initializers take its address.
  int alive = 0;
  std::shared_ptr<RecordingImageIO> ldr_single =
      std::make_shared<RecordingImageIO>("png", FileIOWriteOptions{}, &alive);
  std::shared_ptr<RecordingImageIO> ldr_multi =
      std::make_shared<RecordingImageIO>("apng", FileIOWriteOptions{}, &alive);

  Pipeline<FakeTexture> make(std::vector<FakeTexture> textures, PipelineRoutes::Settings settings,
                             bool include_frame) {
    Pipeline<FakeTexture>::Stages stages;
    // Matches without regard to case, so both "Rock.VTF" and "rock.vtf" lose their extension in
    // the output name.
    stages.input_extension_pattern.emplace("\\.vtf$", Regex::Flags{.caseless = true});
    stages.extractor = std::make_unique<FakeExtractor>(std::move(textures));
    stages.decoder = std::make_unique<FakeDecoder>(&decoded, &alive);
    stages.namer = std::make_unique<FakeNamer>(include_frame);
    return Pipeline<FakeTexture>(std::move(stages), std::move(settings));
  }

  // Holds LDR writers only, so an HDR item finds no entry here.
  ImageIOMapping mapping() const {
    return {{{Quantity::single, ImageDynamicRange::ldr}, ldr_single},
            {{Quantity::multi, ImageDynamicRange::ldr}, ldr_multi}};
  }
};

TEST(Pipeline, AnimatedFramesBecomeOneMultiItemNamedAfterTheInput) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.animate = true;
  settings.image_io_write = h.mapping();
  const auto pipeline = h.make(frames(3), settings, false);
  // Building the pipeline must not decode anything; work starts with the call below.
  EXPECT_EQ(h.decoded, 0);
  // The second argument pairs an output file with an output directory. The file is left empty
  // here, so the name comes from the input and the "in" directory plays no part in it.
  const Receipt receipt = pipeline(dir.path() / "in" / "Rock.VTF", {{}, dir.path()});
  ASSERT_EQ(h.ldr_multi->writes.size(), 1u);
  EXPECT_EQ(h.ldr_multi->writes[0].first, dir.path() / "Rock.apng");
  EXPECT_EQ(h.ldr_multi->writes[0].second.size(), 3u);
  EXPECT_TRUE(h.ldr_single->writes.empty());
  EXPECT_TRUE(receipt.io_ready && receipt.io_done);
  EXPECT_EQ(receipt.output_written.at(path_to_utf8(dir.path() / "Rock.apng")), 1u);
}

TEST(Pipeline, SeparatedAnimatedChannelsGiveTwoMultiItems) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.animate = true;
  settings.separate_channels = true;
  settings.image_io_write = h.mapping();
  h.make(frames(2), settings, false)(dir.path() / "rock.vtf", {{}, dir.path()});
  ASSERT_EQ(h.ldr_multi->writes.size(), 2u);
  EXPECT_EQ(h.ldr_multi->writes[0].first.filename(), "rock_rgb.apng");
  // Both frames of the first file arrive without alpha, which shows that the split is applied to
  // each frame of the animation.
  EXPECT_EQ(h.ldr_multi->writes[0].second, (std::vector<std::string>{"rgb", "rgb"}));
  EXPECT_EQ(h.ldr_multi->writes[1].first.filename(), "rock_a.apng");
  // No decoded frame is kept from one file to the next, so each decodes its frames.
  EXPECT_EQ(h.decoded, 4);
}

TEST(Pipeline, SeparatedChannelsOfOneImageShareItsDecoding) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.separate_channels = true;
  settings.image_io_write = h.mapping();
  h.make(frames(1), settings, false)(dir.path() / "rock.vtf", {{}, dir.path()});
  ASSERT_EQ(h.ldr_single->writes.size(), 2u);
  EXPECT_EQ(h.ldr_single->writes[0].first.filename(), "rock_rgb.png");
  EXPECT_EQ(h.ldr_single->writes[1].first.filename(), "rock_a.png");
  // Two files are written from one decode, because both channel views come from the same image;
  // the animated case above decodes again for each file.
  EXPECT_EQ(h.decoded, 1);
}

// A file may hold a hundred thousand frames: they are decoded one at a time as the writer takes
// them, and the readback decodes them again rather than keep them all.
TEST(Pipeline, AnAnimationKeepsOneDecodedFrameAtATime) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.animate = true;
  settings.image_io_write = h.mapping();
  settings.image_io_readback = h.mapping();
  h.make(frames(50), settings, false)(dir.path() / "rock.vtf", {{}, dir.path()});
  ASSERT_EQ(h.ldr_multi->writes.size(), 1u);
  EXPECT_EQ(h.ldr_multi->writes[0].second.size(), 50u);
  EXPECT_EQ(h.ldr_multi->readbacks.size(), 1u);
  EXPECT_LE(h.ldr_multi->most_alive, 1);
  // 50 frames decoded for the write and the same 50 again for the readback.
  EXPECT_EQ(h.decoded, 100);
  // Nothing may hold on to an image once the call has returned and the temporary pipeline is gone.
  EXPECT_EQ(h.alive, 0);
}

TEST(Pipeline, SameStemWrittenTwiceIsOverwrittenAndCounted) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;  // not animating: both frames go to rock.tiff
  settings.image_io_write = h.mapping();
  const auto receipt =
      h.make(frames(2), settings, false)(dir.path() / "rock.vtf", {{}, dir.path()});
  EXPECT_EQ(h.ldr_single->writes.size(), 2u);
  // The receipt has one entry per path, and its value counts the writes: frames 0 and 1 both go to
  // rock.png, giving 2.
  EXPECT_EQ(receipt.output_written.at(path_to_utf8(dir.path() / "rock.png")), 2u);
}

TEST(Pipeline, ExistingFilesAreKeptButStillReadBack) {
  testing_support::ScratchDirectory dir;
  Harness h;
  FileIOWriteOptions keep;
  keep.overwrite = false;
  auto io = std::make_shared<RecordingImageIO>("PNG", keep);
  // Put in place before the run so that overwrite = false has an existing file to respect. The
  // upper-case extension matches the writer's format, which goes into the file name as given.
  std::ofstream(dir.path() / "rock.PNG") << "old";
  PipelineRoutes::Settings settings;
  settings.image_io_write = {{{Quantity::single, ImageDynamicRange::ldr}, io}};
  settings.image_io_readback = settings.image_io_write;
  const auto receipt =
      h.make(frames(1), settings, false)(dir.path() / "rock.vtf", {{}, dir.path()});
  EXPECT_TRUE(io->writes.empty());
  ASSERT_EQ(io->readbacks.size(), 1u);
  EXPECT_EQ(io->readbacks[0].filename(), "rock.PNG");
  // Keeping an existing file still counts as ready and done, while output_written lists only paths
  // that were really written.
  EXPECT_TRUE(receipt.io_ready && receipt.io_done);
  EXPECT_TRUE(receipt.output_written.empty());
}

TEST(Pipeline, OutputFileTakesEveryItem) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.image_io_write = h.mapping();
  const auto out = dir.path() / "one.png";
  const auto receipt =
      h.make(frames(3), settings, true)(dir.path() / "rock.vtf", {out, dir.path()});
  EXPECT_EQ(h.ldr_single->writes.size(), 3u);
  EXPECT_EQ(receipt.output_written.at(path_to_utf8(out)), 3u);
}

TEST(Pipeline, ItemsWithoutAWriterLeaveNoTraceAndAreNotDecoded) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.image_io_write = h.mapping();  // no HDR writers
  // float32 makes this an HDR item, for which the mapping has no writer.
  const auto receipt = h.make(frames(1, SampleType::float32, ImageChannels::rgb), settings, false)(
      dir.path() / "sky.vtf", {{}, dir.path()});
  EXPECT_FALSE(receipt.io_ready);
  EXPECT_FALSE(receipt.io_done);
  EXPECT_EQ(h.decoded, 0);
}

TEST(Pipeline, MixedDynamicRangesInOneItemFail) {
  testing_support::ScratchDirectory dir;
  Harness h;
  auto textures = frames(2);
  // Frame 0 stays uint8, so animating puts an LDR and an HDR frame into the same item.
  textures[1].type = SampleType::float16;
  PipelineRoutes::Settings settings;
  settings.animate = true;
  settings.image_io_write = h.mapping();
  try {
    h.make(textures, settings, false)(dir.path() / "x.vtf", {{}, dir.path()});
    // Reached only if the pipeline didn't throw. The catch is written out so that the message can
    // be compared as well as the type.
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Dynamic range must be the same for all images");
  }
}

TEST(Pipeline, RawRouteWritesStoredBytesWithoutDecoding) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.animate = true;
  settings.raw_io_write = std::make_shared<RawIO>();
  settings.raw_io_readback = settings.raw_io_write;
  const auto receipt =
      h.make(frames(3), settings, false)(dir.path() / "rock.vtf", {{}, dir.path() / "out"});
  std::ifstream in(dir.path() / "out" / "rock.raw", std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  // The length is given because the first byte is zero and would otherwise end the string. The
  // three bytes are the raw bytes of frames 0, 1 and 2 in order.
  EXPECT_EQ(stored, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(h.decoded, 0);
  EXPECT_TRUE(receipt.io_done);
}

TEST(Pipeline, NoTexturesMeansAnEmptyReceipt) {
  testing_support::ScratchDirectory dir;
  Harness h;
  PipelineRoutes::Settings settings;
  settings.image_io_write = h.mapping();
  const auto receipt = h.make({}, settings, false)(dir.path() / "x.vtf", {{}, dir.path()});
  Receipt empty;
  empty.no_image = true;  // the driver warns about such a file
  // Comparing whole receipts also requires both flags to be false and output_written to be empty.
  EXPECT_EQ(receipt, empty);
}

}  // namespace
}  // namespace quarl
