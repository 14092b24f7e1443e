/*
 * Checks that raw output is the images' own bytes joined in order, and that reading back compares
 * a file with those bytes. The images carry ready-made raw data and refuse to decode pixels, so
 * the tests also show that neither path needs them. The rest covers overwriting, parent
 * directories, leftovers after a failure and file permissions.
 */
#include "quarl/core/image/io/raw_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

AnyImage raw_image(Bytes bytes) {
  return std::make_shared<ImageWithRawData>(std::make_shared<const Bytes>(std::move(bytes)),
                                            Deferred<PixelArray>([]() -> PixelArray {
                                              // Runs only if something asks for the pixels, and
                                              // then fails the test that did.
                                              throw std::logic_error("raw output decoded pixels");
                                            }),
                                            SampleType::uint8, ImageChannels::l);
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RawIO, WritesFramesBackToBackAndVerifiesThem) {
  testing_support::ScratchDirectory dir;
  const auto path = dir.path() / "rock.raw";
  // The empty image in the middle must add no bytes and must not end the output early.
  const std::vector<AnyImage> frames = {raw_image({1, 2}), raw_image({}), raw_image({3})};
  EXPECT_TRUE(RawIO{}.write_file(path, frames));
  EXPECT_EQ(contents(path), std::string("\x01\x02\x03"));
  EXPECT_TRUE(RawIO{}.readback_file(path, frames));
  // The same three bytes in another order, 3, 1, 2: the length matches, so only comparing contents
  // finds the difference.
  const std::vector<AnyImage> swapped = {frames[2], frames[1], frames[0]};
  EXPECT_THROW(RawIO{}.readback_file(path, swapped), ValueError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"rock.raw"});
}

TEST(RawIO, EmptyImageWritesAnEmptyFile) {
  testing_support::ScratchDirectory dir;
  const std::vector<AnyImage> empty = {raw_image({})};
  EXPECT_TRUE(RawIO{}.write_file(dir.path() / "e.raw", empty));
  EXPECT_TRUE(RawIO{}.readback_file(dir.path() / "e.raw", empty));
}

TEST(RawIO, ShorterAndLongerFilesDiffer) {
  testing_support::ScratchDirectory dir;
  const auto path = dir.path() / "x.raw";
  const std::vector<AnyImage> image = {raw_image({1, 2, 3})};
  // One file is a prefix of the image and the other begins with the whole image, so a comparison
  // that stops at the shorter end would accept both.
  for (const std::string& stored : {std::string("\x01\x02"), std::string("\x01\x02\x03\x04")}) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read back.
    std::ofstream(path, std::ios::binary) << stored;
    try {
      RawIO{}.readback_file(path, image);
      FAIL();
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()),
                quoted_form(path_to_utf8(path)) + ": Data differs from what is in the file");
    }
  }
}

TEST(RawIO, KeepsExistingFilesUnlessOverwriting) {
  testing_support::ScratchDirectory dir;
  const auto path = dir.path() / "x.raw";
  std::ofstream(path) << "old";
  const std::vector<AnyImage> image = {raw_image({9})};
  RawIOWriteOptions keep;
  keep.overwrite = false;
  // False reports that the existing file was kept; it is not an error.
  EXPECT_FALSE(RawIO(keep).write_file(path, image));
  EXPECT_EQ(contents(path), "old");
  EXPECT_TRUE(RawIO{}.write_file(path, image));  // absent overwrite counts as true
  EXPECT_EQ(contents(path), "\x09");
}

TEST(RawIO, CreatesParentsOnlyWhenAskedAndLeavesNoTemporaryOnFailure) {
  testing_support::ScratchDirectory dir;
  const std::vector<AnyImage> image = {raw_image({1})};
  const auto nested = dir.path() / "a" / "b" / "x.raw";
  // Neither a nor b exists yet, and without mkdir_parents the write must not create them.
  EXPECT_THROW(RawIO{}.write_file(nested, image), std::exception);
  FileIOWriteOptions make_parents;
  make_parents.mkdir_parents = true;
  EXPECT_TRUE(RawIO{}.write_file(nested, image, make_parents));
  // A directory in the way: the write fails and leaves nothing behind.
  std::filesystem::create_directory(dir.path() / "d.raw");
  EXPECT_THROW(RawIO{}.write_file(dir.path() / "d.raw", image), OSError);
  // A temporary file left beside d.raw would appear in this list.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "d.raw"}));
}

TEST(RawIO, OutputGetsThePermissionsOfAPlainCreate) {
  testing_support::ScratchDirectory dir;
  const auto path = dir.path() / "p.raw";
  RawIO{}.write_file(path, std::vector<AnyImage>{raw_image({1})});
  // The mask can only be read by setting another one, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto permissions = std::filesystem::status(path).permissions();
  // With a mask of 022 this is 0644. A file created with mkstemp's 0600 and then renamed would
  // fail here.
  EXPECT_EQ(static_cast<mode_t>(permissions), 0666 & ~mask);
}

}  // namespace
}  // namespace quarl
