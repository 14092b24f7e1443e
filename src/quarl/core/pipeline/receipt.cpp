#include "quarl/core/pipeline/receipt.hpp"

#include "quarl/core/byte_codec.hpp"

namespace quarl {
namespace {

// Each entry is at least a u32 path length and a u64 count.
constexpr std::size_t kMinEntrySize = 4 + 8;

bool read_flag(ByteReader& reader, std::string_view field) {
  const std::uint8_t value = reader.u8(field);
  if (value > 1) reader.fail(field, "expected 0 or 1, got " + std::to_string(value));
  return value == 1;
}

}  // namespace

// Layout: io_ready u8, io_done u8, outputs left alone u64, entry count u64, then per entry the
// path (u32 length + bytes) and its write count u64, then no_image u8; all integers
// little-endian.
std::string to_wire(const Receipt& receipt) {
  ByteWriter writer;
  writer.u8(receipt.io_ready ? 1 : 0);
  writer.u8(receipt.io_done ? 1 : 0);
  writer.u64(receipt.outputs_left_alone);
  writer.u64(receipt.output_written.size());
  for (const auto& [path, count] : receipt.output_written) {
    writer.text(path);
    writer.u64(count);
  }
  writer.u8(receipt.no_image ? 1 : 0);
  return std::move(writer).bytes();
}

Receipt receipt_from_wire(std::string_view bytes) {
  ByteReader reader(bytes, "receipt");
  Receipt receipt;
  receipt.io_ready = read_flag(reader, "io_ready");
  receipt.io_done = read_flag(reader, "io_done");
  receipt.outputs_left_alone = static_cast<std::size_t>(reader.u64("outputs_left_alone"));
  const std::uint64_t entries = reader.u64("output_written size");
  // Checked before looping so a garbled count cannot make us spin through billions of entries.
  if (entries > reader.remaining() / kMinEntrySize) {
    reader.fail("output_written size", std::to_string(entries) + " entries cannot fit in " +
                                           std::to_string(reader.remaining()) + " bytes");
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::string_view path = reader.text("output_written path");
    const std::uint64_t count = reader.u64("output_written count");
    if (!receipt.output_written.emplace(path, static_cast<std::size_t>(count)).second) {
      reader.fail("output_written path", "duplicate path");
    }
  }
  receipt.no_image = read_flag(reader, "no_image");
  reader.expect_end();
  return receipt;
}

}  // namespace quarl
