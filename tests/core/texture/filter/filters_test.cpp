/*
 * Checks the texture filters on small made-up textures that carry a size and their place on each
 * axis. A slice is resolved against a length into a list of indices, and the index filters return
 * textures in the order of that list, with input order kept among textures of one index. Filters
 * are used in two ways here: calling one returns the textures themselves, while select() reads a
 * TextureSequence and returns positions in it. The second form lets a counting sequence measure
 * how many textures a filter looks at.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/texture/filter/index_filter.hpp"
#include "quarl/core/texture/filter/resolution.hpp"

namespace quarl {
namespace {

// The slice holds start, stop and step in that order, and an empty brace leaves that part out. The
// expected indices are listed in the order of selection, so a negative step lists them downwards.
struct Case {
  IndexSlice slice;
  std::int64_t length;
  std::vector<std::int64_t> expected;
};

class IndexSliceResolve : public testing::TestWithParam<Case> {};

TEST_P(IndexSliceResolve, ResolvesLikeASlice) {
  EXPECT_EQ(GetParam().slice.resolve(GetParam().length), GetParam().expected);
}

// Out-of-range bounds are clamped, not refused: -10:2 on length 5 starts at 0 and gives 0, 1,
// while a start of 10 gives nothing. The last two cases hold the extreme steps: adding the largest
// step to index 1 would overflow, and the smallest one cannot be negated, yet both must yield
// their first index and stop.
INSTANTIATE_TEST_SUITE_P(
    Examples, IndexSliceResolve,
    testing::Values(Case{{-1, {}, {}}, 5, {4}}, Case{{{}, {}, -1}, 5, {4, 3, 2, 1, 0}},
                    Case{{1, {}, 2}, 5, {1, 3}}, Case{{10, {}, {}}, 5, {}},
                    Case{{-10, 2, {}}, 5, {0, 1}}, Case{{3, 4, {}}, 5, {3}},
                    Case{{0, 1, {}}, 3, {0}}, Case{{-2, -1, {}}, 3, {1}}, Case{{{}, {}, {}}, 0, {}},
                    Case{{{}, {}, -2}, 6, {5, 3, 1}}, Case{{-1, {}, -1}, 3, {2, 1, 0}},
                    Case{{1, {}, std::numeric_limits<std::int64_t>::max()}, 5, {1}},
                    Case{{{}, {}, std::numeric_limits<std::int64_t>::min()}, 5, {4}}));

TEST(IndexSliceResolve, ZeroStepIsRejected) {
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // argument at the commas inside the braces.
  EXPECT_THROW((IndexSlice{{}, {}, 0}.resolve(3)), ValueError);
}

// A file's textures in storage order: mipmaps, then frames, then faces.
std::vector<Texture> textures(int mipmaps, int frames, int faces, int size = 256) {
  std::vector<Texture> result;
  for (int m = 0; m < mipmaps; ++m) {
    // Levels run from smallest to largest: with size 256 and 9 mipmaps, level 0 is 256 >> 8 = 1
    // and level 8 is 256 >> 0 = 256. The lower bound of 1 keeps a side from becoming 0 when there
    // are more levels than halvings.
    const int side = std::max(1, size >> (mipmaps - m - 1));
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < faces; ++k) {
        // Each index is stored with the count on its axis, which gives a negative index its
        // meaning: -1 among 3 frames is frame 2.
        result.push_back(Texture{side, side, TextureIndex{m, mipmaps}, TextureIndex{f, frames},
                                 TextureIndex{k, faces}, TextureIndex{0, 1}});
      }
    }
  }
  return result;
}

std::vector<std::int64_t> frames_of(const std::vector<Texture>& selected) {
  std::vector<std::int64_t> frames;
  // The frame is read without a check, so a result that may contain textures off the frame axis
  // must not be passed here.
  for (const auto& texture : selected) frames.push_back(texture.frame->index);
  return frames;
}

TEST(FrameFilter, SelectsByIndexInSelectionOrderKeepingInputOrderWithin) {
  const auto input = textures(1, 3, 2);
  // Three frames of two faces make six textures; frame 2 is held by both of its faces, so one
  // selected index returns two textures.
  EXPECT_EQ(frames_of(FrameFilter({-1, {}, {}})(input)), (std::vector<std::int64_t>{2, 2}));
  const auto reversed = FrameFilter({{}, {}, -1})(input);
  EXPECT_EQ(frames_of(reversed), (std::vector<std::int64_t>{2, 2, 1, 1, 0, 0}));
  // The faces still ascend within frame 2: reversing the frames must not reverse what lies within
  // a frame.
  EXPECT_EQ(reversed[0].face->index, 0);
  EXPECT_EQ(reversed[1].face->index, 1);
  EXPECT_TRUE(FrameFilter({10, {}, {}})(input).empty());
}

TEST(IndexFilters, TexturesOffTheAxisPassUnlessStrict) {
  // Empty index fields put this texture on no axis at all, so a face or frame slice has nothing to
  // compare with.
  const std::vector<Texture> thumbnail = {Texture{16, 16, {}, {}, {}, {}}};
  EXPECT_EQ(FaceFilter({0, 1, {}})(thumbnail).size(), 1u);
  EXPECT_TRUE(FaceFilter({0, 1, {}}, true)(thumbnail).empty());
  auto mixed = textures(1, 2, 1);
  mixed.push_back(thumbnail[0]);
  EXPECT_EQ(FrameFilter({1, 2, {}})(mixed).size(), 2u);  // frame 1 and the thumbnail
  EXPECT_EQ(FrameFilter({1, 2, {}}, true)(mixed).size(), 1u);
}

TEST(IndexFilters, DifferentCountsOnTheAxisFail) {
  // One slice can mean different frames for counts of 2 and 3, so the filter refuses the mixture
  // instead of choosing a count.
  auto mixed = textures(1, 2, 1);
  const auto other = textures(1, 3, 1);
  mixed.insert(mixed.end(), other.begin(), other.end());
  try {
    FrameFilter({0, 1, {}})(mixed);
    // Reached when nothing was thrown; FAIL() records the failure and leaves the test.
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Frame count must be the same for all filtered textures");
  }
}

TEST(ResolutionAndMipmapFilters, ExactLevelThenLargestRemaining) {
  const auto input = textures(9, 1, 1);  // 1 x 1 up to 256 x 256
  const auto exact = ResolutionFilter(64, 64)(input);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].width, 64);
  // After the 64 x 64 level alone is left, -1 can be counted in two ways. With filtered it means
  // the last level still present, which is 64. With original it means level 8 of the file's 9,
  // which the first filter has already removed, so the result is empty.
  const auto kept = MipmapFilter({-1, {}, {}}, MipmapFilter::Last::filtered)(exact);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].width, 64);
  EXPECT_TRUE(MipmapFilter({-1, {}, {}}, MipmapFilter::Last::original)(exact).empty());
}

// Textures made on request, counting how often they are asked for.
class CountedTextures final : public TextureSequence {
 public:
  explicit CountedTextures(std::vector<Texture> textures) : textures_(std::move(textures)) {}
  std::size_t size() const override { return textures_.size(); }
  Texture texture(std::size_t position) const override {
    ++asked_;
    return textures_[position];
  }
  std::size_t asked() const { return asked_; }

 private:
  std::vector<Texture> textures_;
  // Mutable because texture() is const in the interface but still has to count its calls.
  mutable std::size_t asked_ = 0;
};

// Every one of thousands of frames selected: a filter that went over all the textures once per
// selected index would ask for frames x textures records, tens of millions here.
TEST(IndexFilters, LookAtEachTextureAFewTimesWhateverTheSelection) {
  const auto file = textures(3, 2000, 7, 4);  // 42 000 textures
  struct Case {
    std::string name;
    std::shared_ptr<const TextureFilter> filter;
    std::size_t selected;
  };
  // The filters are move-only, so the chain is filled first and then handed over whole to the
  // combined filter below.
  std::vector<std::unique_ptr<const TextureFilter>> chain;
  chain.push_back(std::make_unique<FrameFilter>(IndexSlice{0, {}, {}}));
  chain.push_back(std::make_unique<FaceFilter>(IndexSlice{{}, {}, -1}));
  chain.push_back(
      std::make_unique<MipmapFilter>(IndexSlice{-1, {}, {}}, MipmapFilter::Last::filtered));
  for (const Case& c :
       {Case{"frames 0:", std::make_shared<FrameFilter>(IndexSlice{0, {}, {}}), 42000},
        Case{"frames ::-1", std::make_shared<FrameFilter>(IndexSlice{{}, {}, -1}), 42000},
        Case{"faces ::-1", std::make_shared<FaceFilter>(IndexSlice{{}, {}, -1}), 42000},
        Case{"mipmaps -1", std::make_shared<MipmapFilter>(IndexSlice{-1, {}, {}}), 14000},
        Case{"combined", std::make_shared<TextureCombinedFilter>(std::move(chain)), 14000}}) {
    const CountedTextures input(file);
    EXPECT_EQ(c.filter->select(input).size(), c.selected) << c.name;
    // The bound is 20 x 42 000 = 840 000 requests, while one pass for each of 2000 frames would
    // need 84 million. It leaves room for several passes without depending on their exact number.
    EXPECT_LE(input.asked(), 20 * file.size()) << c.name;
  }
  // The order is that of the selection: face 6 of frame 0 of the smallest level comes first.
  const CountedTextures input(file);
  EXPECT_EQ(FaceFilter(IndexSlice{{}, {}, -1}).select(input).front(), 6u);
}

TEST(IndexFilters, TexturesOffTheAxisJoinEverySelectedIndexInInputOrder) {
  std::vector<Texture> input = textures(1, 3, 1);
  input.insert(input.begin() + 1, Texture{4, 4, {}, {}, {}, {}});
  // Frame 0, one off the axis, frame 1, frame 2; frames 2 and 0 are selected, in that order, and
  // each is joined by the one off the axis, in input order.
  const auto selected = FrameFilter(IndexSlice{{}, {}, -2})(input);
  // The slice gives frames 2 and 0. The texture off the axis sits between frames 0 and 1, so it
  // comes before frame 2 and after frame 0, and appears twice in the result.
  ASSERT_EQ(selected.size(), 4u);
  EXPECT_FALSE(selected[0].frame);
  EXPECT_EQ(selected[1].frame->index, 2);
  EXPECT_EQ(selected[2].frame->index, 0);
  EXPECT_FALSE(selected[3].frame);
}

TEST(ResolutionFilter, BoundsAndClosestFallback) {
  auto input = textures(4, 2, 1, 1024);  // 128 .. 1024, two frames each
  EXPECT_TRUE(ResolutionFilter({}, 100)(input).empty());
  const auto closest = ResolutionFilter({}, 100, true)(input);
  // Both frames have a 128 x 128 texture, but the fallback returns a single texture, not the whole
  // level.
  ASSERT_EQ(closest.size(), 1u);
  EXPECT_EQ(closest[0].width, 128);
  EXPECT_EQ(closest[0].frame->index, 1);  // the last texture of that size wins

  const std::vector<Texture> wide = {Texture{256, 64, {}, {}, {}, {}}};
  // The width of 256 meets the minimum of 100 but the height of 64 does not, so one short side is
  // enough to exclude a texture.
  EXPECT_TRUE(ResolutionFilter(100, {})(wide).empty());
  EXPECT_EQ(ResolutionFilter({}, {})(wide).size(), 1u);
}

TEST(ResolutionFilter, ClosestFallbackToHugeBoundsPicksTheLargestLevel) {
  // A target past 64 bits must not wrap round to a small one, which the 1 x 1 level is closest to.
  const auto input = textures(9, 1, 1, 256);  // 1 .. 256
  // The square of 3037000500 is just above the largest signed 64-bit value, and 4294967296 squared
  // is 2^64, which wraps to 0. These bounds therefore catch an area computed in 64-bit integers.
  for (const auto& [min, max] :
       std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>{
           {3037000500, {}},
           {std::numeric_limits<std::int64_t>::max(), {}},
           {4294967296, 4294967296},
           {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}}) {
    const auto closest = ResolutionFilter(min, max, true)(input);
    ASSERT_EQ(closest.size(), 1u);
    EXPECT_EQ(closest[0].width, 256) << min.value_or(0) << " " << max.value_or(0);
  }
}

TEST(ResolutionFilter, UnorderedBoundsFailAtConstruction) {
  try {
    ResolutionFilter(512, 256);
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Unordered resolutions: min = 512 <= max = 256");
  }
  // Equal bounds are in order: they ask for one exact size.
  EXPECT_NO_THROW(ResolutionFilter(64, 64));
}

TEST(TextureCombinedFilter, AppliesFiltersInOrder) {
  const auto input = textures(9, 3, 1);
  std::vector<std::unique_ptr<const TextureFilter>> filters;
  filters.push_back(std::make_unique<FrameFilter>(IndexSlice{1, {}, {}}));
  filters.push_back(
      std::make_unique<MipmapFilter>(IndexSlice{-1, {}, {}}, MipmapFilter::Last::filtered));
  const auto selected = TextureCombinedFilter(std::move(filters))(input);
  // Of 27 textures, the frame filter leaves 18 and the mipmap filter then keeps the largest level
  // of frames 1 and 2.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(frames_of(selected), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(selected[0].width, 256);
  // An empty chain passes its input through unchanged in number.
  EXPECT_EQ(TextureCombinedFilter({})(input).size(), input.size());
}

}  // namespace
}  // namespace quarl
