/*
 * Checks how options objects combine: how one field picks between a default and later values, how
 * merge and conversion treat two option classes that share only some fields, and how clone copies
 * an object through its base class.
 */
#include "quarl/core/image/io/options.hpp"

#include <gtest/gtest.h>

namespace quarl {
namespace {

TEST(Options, RightmostTakesTheLastPresentValue) {
  using O = std::optional<bool>;
  EXPECT_EQ(Options::rightmost<bool>(true, {}), O(true));
  EXPECT_EQ(Options::rightmost<bool>(true, {O{}}), O(true));
  EXPECT_EQ(Options::rightmost<bool>(true, {O(false)}), O(false));
  // The final false lets an absent value win, so the last entry replaces true with nothing; by
  // default absent entries are skipped.
  EXPECT_EQ(Options::rightmost<bool>(true, {O{}}, false), O{});
  EXPECT_EQ(Options::rightmost<bool>(true, {O(false), O{}, O(true)}), O(true));
}

TEST(Options, MergeCopiesOnlyTheFieldsBothClassesHave) {
  ImageIOWriteOptions image;
  image.overwrite = false;
  image.compress = true;
  FileIOWriteOptions file;
  file.merge(image);
  EXPECT_EQ(file.overwrite, false);
  EXPECT_EQ(file.mkdir_parents, std::nullopt);

  ImageIOWriteOptions from_file(file);
  EXPECT_EQ(from_file.overwrite, false);
  EXPECT_EQ(from_file.compress, std::nullopt);
  from_file.fps = 5;
  from_file.merge(file);  // a FileIOWriteOptions leaves the image fields alone
  EXPECT_EQ(from_file.fps, 5);
}

TEST(Options, AbsentValuesMergeOnlyWithoutNonNone) {
  FileIOWriteOptions options;
  options.overwrite = true;
  options.merge(FileIOWriteOptions{});
  EXPECT_EQ(options.overwrite, true);
  // Passing false makes merge copy absent fields too, which clears the value that the default
  // merge above kept.
  options.merge(FileIOWriteOptions{}, false);
  EXPECT_EQ(options.overwrite, std::nullopt);
  options.overwrite = true;
  EXPECT_EQ(FileIOWriteOptions(FileIOWriteOptions{}).overwrite, std::nullopt);
}

TEST(Options, CloneKeepsClassAndIsIndependent) {
  ImageIOWriteOptions options;
  options.fps = 3;
  // The copy owns the object; image only borrows it.
  auto copy = options.clone();
  auto* image = dynamic_cast<ImageIOWriteOptions*>(copy.get());
  ASSERT_NE(image, nullptr);
  image->fps = 9;
  EXPECT_EQ(options.fps, 3);
}

}  // namespace
}  // namespace quarl
