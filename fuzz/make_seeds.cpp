// Writes small synthetic VTF files of every version, format family and layout into a directory,
// as seeds for the fuzzer.
#include <cstdio>
#include <filesystem>
#include <string>

#include "vtf/vtf_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  using quarl::VtfImageFormat;
  const VtfImageFormat formats[] = {VtfImageFormat::rgba8888,
                                    VtfImageFormat::bgr888,
                                    VtfImageFormat::i8,
                                    VtfImageFormat::ia88,
                                    VtfImageFormat::dxt1,
                                    VtfImageFormat::dxt3,
                                    VtfImageFormat::dxt5,
                                    VtfImageFormat::bgra8888,
                                    VtfImageFormat::rgba16161616f,
                                    VtfImageFormat::rgba16161616,
                                    VtfImageFormat::bgra4444,
                                    VtfImageFormat::uv88,
                                    VtfImageFormat::bgr888_bluescreen,
                                    VtfImageFormat::dxt1_onebitalpha,
                                    VtfImageFormat::rgb565,
                                    VtfImageFormat::bgr565,
                                    VtfImageFormat::bgrx5551,
                                    VtfImageFormat::bgra5551,
                                    VtfImageFormat::bgrx8888,
                                    VtfImageFormat::uvwq8888,
                                    VtfImageFormat::uvlx8888};
  int written = 0;
  for (std::uint32_t minor = 0; minor <= 5; ++minor) {
    for (const auto format : formats) {
      quarl::test::VtfBuilder builder;
      builder.minor = minor;
      builder.format = format;
      builder.width = 8;
      builder.height = 4;
      builder.num_mipmaps = 3;
      builder.num_frames = minor % 2 == 0 ? 1 : 2;
      builder.envmap = minor == 4;
      builder.num_slices = minor == 2 ? 2 : 1;
      builder.thumbnail_format = VtfImageFormat::dxt1;
      builder.thumbnail_width = 4;
      builder.thumbnail_height = 4;
      builder.write(directory /
                    ("seed_7" + std::to_string(minor) + "_" + quarl::name(format) + ".vtf"));
      ++written;
    }
  }
  // A cube map marked as the community writers mark one without a sphere map: six faces.
  quarl::test::VtfBuilder cube;
  cube.minor = 4;
  cube.envmap = true;
  cube.first_frame = 0xFFFF;
  cube.format = VtfImageFormat::bgr565;
  cube.width = 8;
  cube.height = 8;
  cube.num_mipmaps = 2;
  cube.write(directory / "seed_74_cube_first_frame_65535.vtf");
  ++written;
  // Tens of thousands of 1 x 1 frames, their last byte choosing the fuzz target's pipelines that
  // select frames: a selection or a grouping that is not linear in the images times out on these.
  for (const std::uint8_t last : {2, 3, 5}) {
    quarl::test::VtfBuilder builder;
    builder.minor = 2;
    builder.format = VtfImageFormat::i8;
    builder.width = 1;
    builder.height = 1;
    builder.num_frames = 65535;
    builder.high_res_data = quarl::Bytes(builder.num_frames, 0x40);
    builder.high_res_data->back() = last;
    builder.write(directory / ("seed_many_frames_" + std::to_string(last) + ".vtf"));
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
