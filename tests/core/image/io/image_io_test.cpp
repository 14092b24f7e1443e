/*
 * Drives ImageIO from construction through write_file to readback_file, and checks the exact error
 * messages as well as the results. Construction settles the format name and which write defaults
 * survive; writing refuses unsuitable images before their pixels are computed; readback compares
 * the file with the images it is given. Most tests share a fixture that initializes the library
 * once per suite, because FreeImage formats depend on that process-wide state. The tests of the
 * uninitialized state run in child processes and report through exit codes.
 */
#include "quarl/core/image/io/image_io.hpp"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/image/io/support.hpp"
#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::message_of;
using io_test::pattern_image;
using io_test::ScratchDirectory;

class ImageIOTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite. ImageIOFormatNames inherits it and is a suite of
  // its own, so one process may call initialize more than once.
  static void SetUpTestSuite() { ImageIO::initialize(); }
};

// Sets each option to something other than nullopt, except compress when the caller leaves it out,
// so a setting that a format drops can be told from one that was not given.
ImageIOWriteOptions driver_defaults(std::optional<bool> compress = std::nullopt) {
  ImageIOWriteOptions defaults;
  defaults.overwrite = false;
  defaults.compress = compress;
  defaults.fps = 5;
  return defaults;
}

// Builds of FreeImage may register a format's plugin without being able to save it.
bool freeimage_writes(const char* format) {
  // FreeImage takes a name without a dot as the extension itself, so a bare "jpg" is enough here.
  const FREE_IMAGE_FORMAT found = FreeImage_GetFIFFromFilename(format);
  return found != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(found);
}

// The string starts as `count` zero bytes, so a short or unreadable file leaves zeros at the end
// and fails the comparison instead of giving a shorter string.
std::string file_magic(const fs::path& path, std::size_t count) {
  std::ifstream file(path, std::ios::binary);
  std::string magic(count, '\0');
  file.read(magic.data(), static_cast<std::streamsize>(count));
  return magic;
}

// Which settings each name honours: the driver warns about compression control exactly when
// `compress` is gone from the write defaults.
struct HonouredSettings {
  const char* name;
  bool compress;
  bool fps;
};

class ImageIOFormatNames : public ImageIOTest,
                           public ::testing::WithParamInterface<HonouredSettings> {};

// Passes compress = false and fps = 5 to every name, then reads back what is left. False is a real
// value here, distinct from the nullopt of a dropped setting. The name must also come back in the
// case it was given.
TEST_P(ImageIOFormatNames, WriteDefaultsKeepOnlyHonouredSettings) {
  const auto [name, compress, fps] = GetParam();
  const ImageIO io(name, driver_defaults(false));
  EXPECT_EQ(io.image_io_format(), name);
  const ImageIOWriteOptions shown(*io.write_defaults());
  EXPECT_EQ(shown.overwrite, false);
  EXPECT_EQ(shown.compress, compress ? std::optional<bool>(false) : std::nullopt);
  EXPECT_EQ(shown.fps, fps ? std::optional<std::int64_t>(5) : std::nullopt);
}

// Case makes no difference to the settings but spelling does: "TIFF" keeps compress, while "tif"
// goes to the general writer and loses it.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageIOFormatNames,
    ::testing::Values(HonouredSettings{"apng", true, true}, HonouredSettings{"APNG", true, true},
                      HonouredSettings{"png", true, true}, HonouredSettings{"Png", true, true},
                      HonouredSettings{"exr", true, false}, HonouredSettings{"tga", true, false},
                      HonouredSettings{"Targa", true, false}, HonouredSettings{"TIFF", true, false},
                      HonouredSettings{"tif", false, false}, HonouredSettings{"jpg", false, false},
                      HonouredSettings{"BMP", false, false}));

TEST_F(ImageIOTest, PlainWriteDefaultsStayWithoutFields) {
  const ImageIO io("tga");
  // The pointer form of dynamic_cast gives null when the object is not an ImageIOWriteOptions, so
  // this shows that the type with the fields was not used.
  EXPECT_EQ(dynamic_cast<ImageIOWriteOptions*>(io.write_defaults().get()), nullptr);
}

TEST_F(ImageIOTest, InvalidNamesFailAtConstruction) {
  for (const char* name : {"t-ga", "", "a b", "png.", "t\xc3\xa9"}) {
    // The braces matter: `ImageIO(name);` would declare a new variable called name instead of
    // constructing from the string.
    EXPECT_EQ(message_of<ValueError>([&] { ImageIO{name}; }),
              std::string("Invalid format: ") + name);
  }
}

// "xyz" is well formed, so it passes the spelling check of the test above and fails at the lookup,
// with a different message.
TEST_F(ImageIOTest, UnknownExtensionFailsAtConstruction) {
  EXPECT_EQ(message_of<ValueError>([] { ImageIO{"xyz"}; }), "Unknown image format: xyz");
}

TEST_F(ImageIOTest, NameInAnyCaseChoosesTheBackendWhileTheFileKeepsTheName) {
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb);
  const fs::path path = directory / "rock.TIFF";
  const ImageIO io("TIFF");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  // "II" is the mark of a little-endian TIFF file, so the upper-case name did reach a TIFF writer.
  EXPECT_EQ(file_magic(path, 2), "II");
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  EXPECT_EQ(directory.entries(), std::vector<std::string>{"rock.TIFF"});
}

TEST_F(ImageIOTest, TifIsTheGeneralWriterStillWritingTiff) {
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint16, ImageChannels::rgba);
  const fs::path path = directory / "rock.tif";
  const ImageIO io("tif", driver_defaults(false));
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  // No compression setting reaches the general writer: FreeImage's default (LZW) applies.
  const auto stored = io_test::read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  // 5 is the TIFF code for LZW. The defaults asked for compress = false, so finding LZW shows that
  // the request was dropped.
  EXPECT_EQ(stored[0].info.at("compression"), "5");
  EXPECT_TRUE(io_test::holds_samples(stored[0], io_test::stored_layout(*image)));
}

// The write itself succeeds; only the readback finds that JPEG changed the samples. A lossy format
// can therefore be written but does not pass verification.
TEST_F(ImageIOTest, LossyGeneralFormatFailsReadback) {
  if (!freeimage_writes("jpg")) GTEST_SKIP() << "this FreeImage cannot write JPEG";
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb, 16, 16);
  const fs::path path = directory / "rock.jpg";
  const ImageIO io("jpg");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_EQ(message_of<ValueError>([&] {
              io.readback_file(path, {&image, 1});
            }),
            path_repr(path) + ": Data differs from what is in the file");
}

// Both layouts go to the same path, so the second write must replace the first file or its
// readback would compare against the rgb image.
TEST_F(ImageIOTest, LosslessGeneralFormatReadsBackEqual) {
  ScratchDirectory directory;
  const fs::path path = directory / "rock.bmp";
  const ImageIO io("bmp");
  for (ImageChannels channels : {ImageChannels::rgb, ImageChannels::l}) {
    const AnyImage image = pattern_image(SampleType::uint8, channels);
    ASSERT_TRUE(io.write_file(path, {&image, 1}));
    EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  }
}

// The first difference ends the readback, in the order frame count, sample type, samples.
TEST_F(ImageIOTest, ReadbackNamesTheFirstDifference) {
  ScratchDirectory directory;
  const fs::path path = directory / "rock.tiff";
  const ImageIO io("tiff");
  const AnyImage written = pattern_image(SampleType::uint8, ImageChannels::la);
  ASSERT_TRUE(io.write_file(path, {&written, 1}));
  const std::string prefix = path_repr(path) + ": ";
  // Reads the same one-frame file against another list of images each time and returns the error
  // text, so the cases below differ only in what they claim was written.
  const auto failure = [&](std::vector<AnyImage> images) {
    return message_of<ValueError>([&] { io.readback_file(path, images); });
  };
  // The first image matches, so the readback gets as far as the second, for which the file has no
  // frame.
  EXPECT_EQ(failure({written, written}),
            prefix + "Number of frames differs from what is in the file");
  // An empty list is a mismatch too, since the file still holds one frame.
  EXPECT_EQ(failure({}), prefix + "Number of frames differs from what is in the file");
  // This list is also too long, but its first image already differs, and that is reported before
  // the missing second frame.
  EXPECT_EQ(failure({pattern_image(SampleType::uint8, ImageChannels::la, 5, 7, 1), written}),
            prefix + "Data differs from what is in the file");
  // Both the type and the samples are wrong here; the type is the one named.
  EXPECT_EQ(failure({pattern_image(SampleType::uint16, ImageChannels::la)}),
            prefix + "Data type differs from what is in the file");
  // 7 x 5 holds as many samples as 5 x 7, 70 with two channels, so comparing sizes alone would not
  // tell them apart. A wrong shape has no message of its own and counts as differing data.
  EXPECT_EQ(failure({pattern_image(SampleType::uint8, ImageChannels::la, 7, 5)}),
            prefix + "Data differs from what is in the file");
  EXPECT_EQ(failure({pattern_image(SampleType::uint8, ImageChannels::rgba)}),
            prefix + "Data differs from what is in the file");
}

// The counter goes through pattern_image and counts computations of the pixels. Writing needs them
// first and the readback must reuse them; a result of 2 would mean that they were computed again.
TEST_F(ImageIOTest, PixelsAreComputedOnceForWriteAndReadback) {
  ScratchDirectory directory;
  int evaluations = 0;
  const AnyImage image =
      pattern_image(SampleType::float16, ImageChannels::rgb, 5, 7, 0, &evaluations);
  const ImageIO io("exr");
  ASSERT_TRUE(io.write_file(directory / "sky.exr", {&image, 1}));
  EXPECT_TRUE(io.readback_file(directory / "sky.exr", {&image, 1}));
  EXPECT_EQ(evaluations, 1);
}

// Each refusal must rest on the declared sample type, channels and frame count alone. Zero
// evaluations show that no pixels were computed, and the empty directory shows that neither an
// output nor a temporary was left.
TEST_F(ImageIOTest, ImagesTheFormatCannotHoldFailBeforeDecodingAndLeaveNothing) {
  ScratchDirectory directory;
  struct Refusal {
    const char* format;
    SampleType type;
    ImageChannels channels;
    std::size_t frames;
    const char* message;
  };
  // The message repeats the format name as the caller wrote it, hence both "tga" and "TGA". The
  // exr and tiff rows with several frames use layouts chosen to fail on the count, for example 3
  // frames where one fits.
  const Refusal refusals[] = {
      {"tga", SampleType::float32, ImageChannels::rgb, 1,
       "Format tga cannot hold float32 rgb images"},
      {"TGA", SampleType::float16, ImageChannels::la, 1,
       "Format TGA cannot hold float16 la images"},
      // With run-length encoding FreeImage would abort the process on these.
      {"tga", SampleType::uint16, ImageChannels::rgba, 1,
       "Format tga cannot hold uint16 rgba images"},
      {"exr", SampleType::uint8, ImageChannels::rgb, 1, "Format exr cannot hold uint8 rgb images"},
      {"exr", SampleType::float16, ImageChannels::rgba, 3,
       "Format exr holds one image, got 3 frames"},
      {"tiff", SampleType::uint8, ImageChannels::l, 2, "Format tiff holds one image, got 2 frames"},
      {"png", SampleType::float32, ImageChannels::l, 1, "Format png cannot hold float32 l images"},
      {"webp", SampleType::uint8, ImageChannels::a, 1, "Format webp cannot hold uint8 a images"},
      {"hdr", SampleType::float16, ImageChannels::rgb, 1,
       "Format hdr cannot hold float16 rgb images"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.format);
    // Without a writer the refusal is "cannot be written", not about the image.
    if (!freeimage_writes(refusal.format)) continue;
    int evaluations = 0;
    // The vector holds copies of one shared pointer, so several frames are the same image and
    // share one counter.
    const std::vector<AnyImage> images(
        refusal.frames, pattern_image(refusal.type, refusal.channels, 5, 7, 0, &evaluations));
    const fs::path path = directory / (std::string("rock.") + refusal.format);
    const ImageIO io(refusal.format);
    EXPECT_EQ(message_of<ValueError>([&] { io.write_file(path, images); }), refusal.message);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{});
  }
}

TEST_F(ImageIOTest, FileSystemFailuresGiveOneClearErrorAndLeaveNothing) {
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb);
  const ImageIO io("tga");

  // An output name that is a directory.
  fs::create_directory(directory / "rock.tga");
  EXPECT_EQ(message_of<OSError>([&] {
              io.write_file(directory / "rock.tga", {&image, 1});
            }),
            "Cannot write " + path_repr(directory / "rock.tga") + ": Is a directory");
  // The directory in the way is still there and is the only entry, so the failed write left no
  // temporary beside it.
  EXPECT_EQ(directory.entries(), std::vector<std::string>{"rock.tga"});
  fs::remove(directory / "rock.tga");

  // A parent that is a file.
  std::ofstream(directory / "blocker").put('x');
  // Only the error type is checked here, and the blocking file must remain as the sole entry.
  EXPECT_THROW(io.write_file(directory / "blocker" / "rock.tga", {&image, 1}), OSError);
  EXPECT_EQ(directory.entries(), std::vector<std::string>{"blocker"});

  // A file that vanished before its readback.
  ASSERT_TRUE(io.write_file(directory / "gone.tga", {&image, 1}));
  fs::remove(directory / "gone.tga");
  EXPECT_EQ(message_of<OSError>([&] {
              io.readback_file(directory / "gone.tga", {&image, 1});
            }),
            "Cannot read " + path_repr(directory / "gone.tga") + ": No such file or directory");
}

// Needs a user whom permission bits bind, so it is skipped for root, who could write regardless.
TEST_F(ImageIOTest, OutputDirectoryWithoutWritePermission) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits do not lock a directory on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
#endif
  ScratchDirectory directory;
  const AnyImage image = pattern_image(SampleType::uint8, ImageChannels::rgb);
  fs::create_directory(directory / "locked");
  // Read and execute still allow listing and entering the directory, but without write permission
  // no file can be created in it, not even the temporary.
  fs::permissions(directory / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(ImageIO("tiff").write_file(directory / "locked" / "rock.tiff", {&image, 1}),
               OSError);
  // Permissions come back before the check and before the scratch directory is cleaned up.
  // EXPECT_THROW above does not end the test when it fails, so this line is reached either way.
  fs::permissions(directory / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(directory / "locked"));
}

// Readiness is per process, so each case runs in a fresh copy of the test binary.
class ImageIOInitializationDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the binary again instead of only forking, so the child does not
  // inherit an initialization done by earlier suites. For the same reason this fixture must not
  // derive from ImageIOTest, whose suite setup would run in the child as well.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Ends the child with 0 when constructing an "exr" IO after `initialize(formats)` (or without
  // any initialize) succeeds, 1 when it fails with the expected message, 2 otherwise.
  [[noreturn]] static void construct_exr_after(std::optional<std::vector<std::string>> formats) {
    // nullopt skips the call altogether, while an empty list still calls initialize; the two lead
    // to opposite results below.
    if (formats) ImageIO::initialize(*formats);
    try {
      ImageIO io("exr");
      std::exit(0);
    } catch (const RuntimeError& error) {
      // The message is compared too, so a RuntimeError with another cause exits with 2 and cannot
      // pass for the expected one.
      std::exit(std::string(error.what()) == "ImageIO FreeImage backend was not initialized" ? 1
                                                                                             : 2);
    } catch (...) {
      std::exit(2);
    }
  }
};

// The exit code alone decides each case, since the empty pattern accepts whatever the child
// prints. "png" and "APNG" do not ready FreeImage, whatever their case, so constructing "exr"
// after them gives 1.
TEST_F(ImageIOInitializationDeathTest, FreeImageFormatsNeedInitialize) {
  EXPECT_EXIT(construct_exr_after(std::nullopt), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(construct_exr_after(std::vector<std::string>{"png"}), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(construct_exr_after(std::vector<std::string>{"APNG", "png"}),
              ::testing::ExitedWithCode(1), "");
  // One FreeImage format readies them all; so does any name without a backend of its own.
  EXPECT_EXIT(construct_exr_after(std::vector<std::string>{"png", "TIFF"}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(construct_exr_after(std::vector<std::string>{"bmp"}), ::testing::ExitedWithCode(0),
              "");
  // An empty list readies FreeImage, unlike making no call at all.
  EXPECT_EXIT(construct_exr_after(std::vector<std::string>{}), ::testing::ExitedWithCode(0), "");
}

// Exit code 0 is reached only if all three constructors return. "bmp" is among them although it is
// a general format: constructing it needs no initialize, unlike "exr".
TEST_F(ImageIOInitializationDeathTest, CodecFormatsNeedNoInitialize) {
  const auto construct = [] {
    ImageIO png("png");
    ImageIO apng("apng");
    ImageIO general("bmp");
    std::exit(0);
  };
  EXPECT_EXIT(construct(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarl
