// Option objects of the IO classes: tri-state fields (absent or a value), copied into one another
// and merged field by field. Each class merges the fields it declares, when the other object is an
// instance of that class, and then passes on to its base.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace quarl {

class Options {
 public:
  virtual ~Options() = default;

  /// An independent copy of the same class.
  virtual std::unique_ptr<Options> clone() const = 0;

  /// Merges `other` into this object and returns it. With `non_none`, present values of `other`
  /// win and its absent values do not; without, shared fields are copied, absent ones included.
  virtual Options& merge(const Options& other, bool non_none = true);

  /// `first`, replaced by each further value from left to right that is present (or by every
  /// further value when `non_none` is false).
  template <class T>
  static std::optional<T> rightmost(std::optional<T> first,
                                    std::initializer_list<std::optional<T>> further,
                                    bool non_none = true) {
    for (const auto& value : further) {
      if (value || !non_none) first = value;
    }
    return first;
  }

 protected:
  Options() = default;
  Options(const Options&) = default;
  Options& operator=(const Options&) = default;
};

#define QUARL_OPTIONS_CLONE(Name)                   \
  std::unique_ptr<Options> clone() const override { \
    return std::make_unique<Name>(*this);           \
  }

class IOWriteOptions : public Options {
 public:
  IOWriteOptions() = default;
  QUARL_OPTIONS_CLONE(IOWriteOptions)
};

class IOReadbackOptions : public Options {
 public:
  IOReadbackOptions() = default;
  QUARL_OPTIONS_CLONE(IOReadbackOptions)
};

class FileIOWriteOptions : public IOWriteOptions {
 public:
  FileIOWriteOptions() = default;
  /// Every field absent, then `copy` merged in with `non_none` false.
  explicit FileIOWriteOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(FileIOWriteOptions)
  Options& merge(const Options& other, bool non_none = true) override;

  /// True lets a write replace an existing file; absent counts as true.
  std::optional<bool> overwrite;
  /// True creates missing parent directories; absent counts as false.
  std::optional<bool> mkdir_parents;
};

class FileIOReadbackOptions : public IOReadbackOptions {
 public:
  FileIOReadbackOptions() = default;
  explicit FileIOReadbackOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(FileIOReadbackOptions)
};

class ImageIOWriteOptions : public FileIOWriteOptions {
 public:
  ImageIOWriteOptions() = default;
  explicit ImageIOWriteOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(ImageIOWriteOptions)
  Options& merge(const Options& other, bool non_none = true) override;

  /// Lossless compression; absent means the format's default (on).
  std::optional<bool> compress;
  /// Frames per second of an animation.
  std::optional<std::int64_t> fps;
};

class ImageIOReadbackOptions : public FileIOReadbackOptions {
 public:
  ImageIOReadbackOptions() = default;
  explicit ImageIOReadbackOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(ImageIOReadbackOptions)
};

class RawIOWriteOptions : public FileIOWriteOptions {
 public:
  RawIOWriteOptions() = default;
  explicit RawIOWriteOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(RawIOWriteOptions)
};

class RawIOReadbackOptions : public FileIOReadbackOptions {
 public:
  RawIOReadbackOptions() = default;
  explicit RawIOReadbackOptions(const Options& copy) { merge(copy, false); }
  QUARL_OPTIONS_CLONE(RawIOReadbackOptions)
};

#undef QUARL_OPTIONS_CLONE

}  // namespace quarl
