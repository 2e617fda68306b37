#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Pixel.h"

namespace OKAVision {

struct Point2i {
  int32 x = 0;
  int32 y = 0;
};

struct Size2i {
  int32 width = 0;
  int32 height = 0;
};

namespace Detail {

// Allocator of pixel storage whose value-initialisation leaves elements unset, so that an image
// zeroes new storage with one memset instead of an element-by-element loop.
template <typename T>
struct PixelStorageAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = PixelStorageAllocator<U>;
  };
  PixelStorageAllocator() = default;
  template <typename U>
  PixelStorageAllocator(const PixelStorageAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace Detail

// A light header over pixel storage shared by reference count.
//
// Copying an image or taking a region view of it shares the pixels; only clone() copies them.
// Pixel (x, y) is at data() + y * stride() + x. An allocated image (allocate, clone, the fill
// constructor) is contiguous: stride == width, data() is the first storage element, origin (0, 0).
// An image is empty when it has no storage or zero area; operations treat it as no image.
//
// Thread safety: the reference count is atomic, so copies may be made and dropped on different
// threads. Concurrent access to the same pixels needs the owners' own locks.
template <typename P>
class Image {
 public:
  using PixelType = P;
  using Storage = std::vector<P, Detail::PixelStorageAllocator<P>>;
  static_assert(std::is_trivially_copyable<P>::value, "pixels are zeroed and copied as bytes");

  // A default image: every member zero, no storage.
  Image() = default;

  // A fresh contiguous image of the given size with every pixel set to `value`. A negative size
  // gives an empty image.
  Image(int32 width, int32 height, const P& value) {
    allocate(width, height);
    if (mStorage) std::fill(mStorage->begin(), mStorage->end(), value);
  }

  // Gives the image new zeroed storage of the given size (contiguous, stride == width). The
  // previous storage reference is released; other images sharing it keep it. The origin is kept.
  // A negative size leaves a default (empty) image instead of throwing.
  void allocate(int32 width, int32 height) {
    if (width < 0 || height < 0) {
      *this = Image();
      return;
    }
    const int64 count = static_cast<int64>(width) * static_cast<int64>(height);
    mChannels = P::kChannels;
    mWidth = width;
    mHeight = height;
    mRowBytes = static_cast<int32>(static_cast<int64>(width) * static_cast<int64>(sizeof(P)));
    mNumPixels = count;
    mStorage = std::make_shared<Storage>(static_cast<std::size_t>(count));
    ZeroElements(*mStorage, 0);
    mData = mStorage->data();
    mStride = width;
  }

  // Resizes the image to the given size, keeping the leading storage elements (now read with the
  // new row length) and zero-filling new ones. Same size: nothing changes. No storage: allocates.
  // When other images still share the storage, this image gets fresh storage holding a copy of
  // the leading elements, so the others keep valid pixels.
  void reallocate(int32 width, int32 height) {
    if (mStorage && width == mWidth && height == mHeight) return;
    if (!mStorage || width < 0 || height < 0) {
      const Point2i origin = mOrigin;
      allocate(width, height);
      if (mStorage) mOrigin = origin;
      return;
    }
    const std::size_t count =
        static_cast<std::size_t>(static_cast<int64>(width) * static_cast<int64>(height));
    if (mStorage.use_count() > 1) {
      auto fresh = std::make_shared<Storage>(count);
      const std::size_t keep = std::min(count, mStorage->size());
      std::copy(mStorage->begin(), mStorage->begin() + static_cast<std::ptrdiff_t>(keep),
                fresh->begin());
      ZeroElements(*fresh, keep);
      mStorage = std::move(fresh);
    } else {
      const std::size_t before = mStorage->size();
      mStorage->resize(count);
      ZeroElements(*mStorage, before);
    }
    mWidth = width;
    mHeight = height;
    mRowBytes = static_cast<int32>(static_cast<int64>(width) * static_cast<int64>(sizeof(P)));
    mStride = width;
    mNumPixels = static_cast<int64>(count);
    mData = mStorage->data();
    mChannels = P::kChannels;
  }

  // A new contiguous image holding a copy of this view's pixels; shares nothing with this image.
  // An empty image gives a default image.
  Image clone() const {
    if (empty() || mData == nullptr) return Image();
    Image copy;
    copy.allocate(mWidth, mHeight);
    const int64 area = static_cast<int64>(mWidth) * mHeight;
    if (mNumPixels == area && mStride == mWidth && mData == mStorage->data()) {
      std::memcpy(copy.mData, mData, static_cast<std::size_t>(area) * sizeof(P));
    } else {
      for (int32 y = 0; y < mHeight; ++y) {
        std::memcpy(copy.row(y), row(y), static_cast<std::size_t>(mWidth) * sizeof(P));
      }
    }
    return copy;
  }

  // A region view of the rectangle (x, y, width, height), sharing the storage: its first pixel is
  // this image's pixel (x, y), its origin is this view's origin plus (x, y). A rectangle with a
  // non-positive size or any corner outside this image gives a default (empty) image.
  Image getROI(Point2i topLeft, Size2i size) const {
    const int64 x = topLeft.x;
    const int64 y = topLeft.y;
    const int64 w = size.width;
    const int64 h = size.height;
    if (!mStorage || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > mWidth || y + h > mHeight) {
      return Image();
    }
    Image view(*this);
    view.mWidth = size.width;
    view.mHeight = size.height;
    view.mOrigin = {mOrigin.x + topLeft.x, mOrigin.y + topLeft.y};
    view.mData = mData + y * mStride + x;
    return view;
  }
  Image getROI(int32 x, int32 y, int32 width, int32 height) const {
    return getROI(Point2i{x, y}, Size2i{width, height});
  }

  // True when margin.x <= x < width - margin.x and margin.y <= y < height - margin.y.
  bool isInside(Point2i point, Point2i margin = {0, 0}) const {
    return point.x >= margin.x && point.x < mWidth - margin.x && point.y >= margin.y &&
           point.y < mHeight - margin.y;
  }
  bool isInside(int32 x, int32 y, int32 marginX = 0, int32 marginY = 0) const {
    return isInside(Point2i{x, y}, Point2i{marginX, marginY});
  }

  // No storage, or zero area.
  bool empty() const { return !mStorage || mWidth == 0 || mHeight == 0; }

  // True when rows are back to back and the view starts at its storage: the image may be walked
  // as one run of width * height pixels.
  bool isContiguous() const {
    return mStorage && mStride == mWidth && mData == mStorage->data();
  }

  int32 channels() const { return mChannels; }
  int32 rowBytes() const { return mRowBytes; }
  int32 width() const { return mWidth; }
  int32 height() const { return mHeight; }
  Size2i size() const { return {mWidth, mHeight}; }
  int64 numPixels() const { return mNumPixels; }
  int32 stride() const { return mStride; }
  Point2i origin() const { return mOrigin; }
  P* data() { return mData; }
  const P* data() const { return mData; }
  const std::shared_ptr<Storage>& storage() const { return mStorage; }
  long useCount() const { return mStorage.use_count(); }

  P* row(int32 y) { return mData + static_cast<int64>(y) * mStride; }
  const P* row(int32 y) const { return mData + static_cast<int64>(y) * mStride; }
  // Unchecked pixel access; the caller keeps (x, y) inside the view.
  P& at(int32 x, int32 y) { return row(y)[x]; }
  const P& at(int32 x, int32 y) const { return row(y)[x]; }
  P& operator()(int32 x, int32 y) { return at(x, y); }
  const P& operator()(int32 x, int32 y) const { return at(x, y); }

  // Sets every pixel of this view to `value`.
  void fill(const P& value) {
    for (int32 y = 0; y < mHeight; ++y) std::fill(row(y), row(y) + mWidth, value);
  }

 private:
  // Zeroes the storage elements from index `from` to the end.
  static void ZeroElements(Storage& storage, std::size_t from) {
    if (from < storage.size()) {
      std::memset(static_cast<void*>(storage.data() + from), 0,
                  (storage.size() - from) * sizeof(P));
    }
  }

  int32 mChannels = 0;
  int32 mRowBytes = 0;
  int32 mWidth = 0;
  int32 mHeight = 0;
  int64 mNumPixels = 0;
  int32 mStride = 0;
  P* mData = nullptr;
  Point2i mOrigin{0, 0};
  std::shared_ptr<Storage> mStorage;
};

using GrayImage = Image<PixelGray8>;
using RGBImage = Image<PixelRGB8>;
using RGBAImage = Image<PixelRGBA8>;

}  // namespace OKAVision
