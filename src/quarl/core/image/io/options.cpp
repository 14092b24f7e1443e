/*
 * Merges options level by level, from the most derived class down to the base, skipping fields the
 * other object's class lacks.
 */
#include "quarl/core/image/io/options.hpp"

namespace quarl {

Options& Options::merge(const Options&, bool) {
  return *this;
}

Options& FileIOWriteOptions::merge(const Options& other, bool non_none) {
  if (const auto* file = dynamic_cast<const FileIOWriteOptions*>(&other)) {
    overwrite = rightmost(overwrite, {file->overwrite}, non_none);
    mkdir_parents = rightmost(mkdir_parents, {file->mkdir_parents}, non_none);
  }
  return IOWriteOptions::merge(other, non_none);
}

Options& ImageIOWriteOptions::merge(const Options& other, bool non_none) {
  if (const auto* image = dynamic_cast<const ImageIOWriteOptions*>(&other)) {
    // If the other value is absent, a compress of true stays true with non_none and becomes absent
    // without it.
    compress = rightmost(compress, {image->compress}, non_none);
    fps = rightmost(fps, {image->fps}, non_none);
  }
  return FileIOWriteOptions::merge(other, non_none);
}

}  // namespace quarl
