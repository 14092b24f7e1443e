// Interim declaration; the image writers replace this file.
#pragma once

#include <string>

#include "quarl/core/image/io/file.hpp"

namespace quarl {

class ImageIO : public FileIO {
 public:
  const std::string& image_io_format() const noexcept { return image_io_format_; }

 protected:
  ImageIO(std::string image_io_format, const IOWriteOptions& write_defaults)
      : FileIO(write_defaults), image_io_format_(std::move(image_io_format)) {}

 private:
  std::string image_io_format_;
};

}  // namespace quarl
