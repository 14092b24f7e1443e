// RawIO: writes the stored, undecoded bytes of an item's images back to back into one file, and
// verifies such a file byte for byte.
#pragma once

#include "quarl/core/image/io/file_io.hpp"

namespace quarl {

class RawIO : public FileIO {
 public:
  explicit RawIO(const IOWriteOptions& write_defaults = IOWriteOptions{},
                 const IOReadbackOptions& readback_defaults = IOReadbackOptions{})
      : FileIO(write_defaults, readback_defaults) {}

 protected:
  /// Every image must carry raw bytes (an ImageWithRawData); a TypeError otherwise.
  void write(const std::filesystem::path& path, const ImageSequence& images,
             const IOWriteOptions& options) const override;
  /// Compares image by image, then checks that nothing follows; "{path}: Data differs from what
  /// is in the file" on the first difference.
  void readback(const std::filesystem::path& path, const ImageSequence& images,
                const IOReadbackOptions& options) const override;
};

/// The name under which the driver builds it: a RawIO for any image with raw bytes.
using AnyRawIO = RawIO;

}  // namespace quarl
