#pragma once
// What the row form tests of JPEG and PNG share: the whole-picture read and write to compare
// with, and reading and writing a picture in bands through the row forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "formats/row_io.h"
#include "formats/stream.h"
#include "formats/timageio.h"
#include "image/global_settings.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "test_support.h"

namespace quodra::test {

/// The distance from a bitmap's row to the next (negative for a bottom-up bitmap).

inline TRowLayout LayoutOf(const TIEBitmap& b) {
  TRowLayout layout{b.Width(), b.Height(), b.PixelFormat(), {}};
  if (b.PixelFormat() == ie8p) layout.Palette.assign(b.Palette(), b.Palette() + 256);
  return layout;
}

/// What the whole-picture path reads: the registry's reader through the I/O object.
struct WholeRead {
  TIEBitmap bitmap;
  TImageIO io{&bitmap};
  bool ok = false;
};

inline void ReadWhole(const std::vector<uint8_t>& bytes, int fileType, bool native, WholeRead& out) {
  out.io.NativePixelFormat = native;
  TIEMemoryStream s(bytes.data(), bytes.size());
  out.ok = out.io.LoadFromStream(s, fileType);
}

/// A row reader's rows, read in bands into a picture stored bottom-up (every band's stride
/// negative) or top-down. `reader` is null when it did not open: `why` or `io.error` says why.
struct RowRead {
  std::unique_ptr<TIEMemoryStream> stream;
  std::unique_ptr<TRowReader> reader;
  TIOParams params;
  std::string why;
  Io io;
  TIEBitmap rows;
  bool ok = false;
};

inline void ReadInBands(const std::vector<uint8_t>& bytes, int fileType, bool native, int band, bool bottomUp,
                        RowRead& out) {
  out.stream = std::make_unique<TIEMemoryStream>(bytes.data(), bytes.size());
  out.params.IsNativePixelFormat = native;
  out.reader = OpenRowReader(fileType, *out.stream, out.params, out.io.ctx, &out.why);
  if (!out.reader) return;
  const TRowLayout& layout = out.reader->Layout();
  out.rows.Origin = bottomUp ? 0 : 1;
  ASSERT_TRUE(out.rows.Allocate(layout.Width, layout.Height, layout.PixelFormat));
  for (int y = 0; y < layout.Height; y += band) {
    const int n = std::min(band, layout.Height - y);
    if (!out.reader->ReadRows(out.rows.ScanLine(y), out.rows.RowStride(), n)) return;
  }
  // Asking for no more rows once all are in changes nothing.
  out.ok = out.reader->ReadRows(nullptr, 0, 0);
}

/// The rows read equal the whole read's bitmap, and the layout names its format and palette.
inline void ExpectSameRows(const RowRead& read, const TIEBitmap& whole, const std::string& what) {
  const TRowLayout& layout = read.reader->Layout();
  ASSERT_EQ(layout.PixelFormat, whole.PixelFormat()) << what;
  ASSERT_EQ(layout.Width, whole.Width()) << what;
  ASSERT_EQ(layout.Height, whole.Height()) << what;
  if (whole.PixelFormat() == ie8p) {
    EXPECT_TRUE(layout.Palette.size() == 256 &&
                std::equal(layout.Palette.begin(), layout.Palette.end(), whole.Palette()))
        << what;
  }
  for (int y = 0; y < whole.Height(); ++y)
    ASSERT_EQ(std::memcmp(read.rows.ScanLine(y), whole.ScanLine(y), layout.RowBytes()), 0) << what << ", row " << y;
}

/// The params every reader fills, as the row reader and the whole read left them.
inline void ExpectSameGeneralParams(const TIOParams& row, const TIOParams& whole, const std::string& what) {
  const auto general = [](const TIOParams& p) {
    return std::tie(p.Width, p.Height, p.OriginalWidth, p.OriginalHeight, p.BitsPerSample, p.SamplesPerPixel,
                    p.ImageCount, p.ColorMapCount, p.ColorMap);
  };
  EXPECT_EQ(general(row), general(whole)) << what;
  EXPECT_EQ(row.DpiX(), whole.DpiX()) << what;
  EXPECT_EQ(row.DpiY(), whole.DpiY()) << what;
}

/// A file for the tables of the row form tests.
struct Source {
  std::string name;
  std::vector<uint8_t> bytes;
};

using ParamsCheck = void (*)(const TIOParams& row, const TIOParams& whole, const std::string& what);

/// Each file read through the row reader, native and not, in bands of 1, 3 (into a
/// bottom-up picture) and 64 rows, gives the whole read's rows and params.
inline void ExpectRowsOfTheWholeRead(int fileType, const std::vector<Source>& sources, ParamsCheck sameParams) {
  for (const Source& src : sources) {
    for (const bool native : {false, true}) {
      WholeRead whole;
      ReadWhole(src.bytes, fileType, native, whole);
      ASSERT_TRUE(whole.ok) << src.name << ": " << whole.io.LastError();
      ASSERT_FALSE(whole.bitmap.HasAlphaChannel()) << src.name;
      for (const int band : {1, 3, 64}) {
        const std::string what = src.name + (native ? " native" : "") + ", bands of " + std::to_string(band);
        RowRead rows;
        ReadInBands(src.bytes, fileType, native, band, band == 3, rows);
        ASSERT_TRUE(rows.reader) << what << ": " << rows.why << rows.io.error;
        ASSERT_TRUE(rows.ok) << what << ": " << rows.io.error;
        sameParams(rows.params, whole.io.Params(), what);
        ExpectSameRows(rows, whole.bitmap, what);
      }
    }
  }
}

/// The row reader holds the width and height to the limits, failing as the whole read does,
/// but not the picture's memory, which it never holds.
inline void ExpectSizeLimitsOnly(int fileType, const std::vector<uint8_t>& bytes) {
  TIEGlobalSettings& g = IEGlobalSettings();
  const TIEGlobalSettings saved = g;
  g.MaxPixelBytes = 1000;
  RowRead unheld;
  ReadInBands(bytes, fileType, false, 16, false, unheld);
  WholeRead held;
  ReadWhole(bytes, fileType, false, held);
  g = saved;
  ASSERT_TRUE(unheld.ok) << unheld.why << unheld.io.error;
  EXPECT_FALSE(held.ok);
  g.MaxImageHeight = unheld.reader->Layout().Height - 1;
  RowRead tall;
  ReadInBands(bytes, fileType, false, 16, false, tall);
  WholeRead whole;
  ReadWhole(bytes, fileType, false, whole);
  g = saved;
  EXPECT_EQ(tall.reader, nullptr);
  EXPECT_TRUE(tall.io.aborting);
  EXPECT_EQ(tall.io.error, whole.io.LastError());
}

/// A damaged file, and whether its header is what is broken.
struct Damaged {
  const char* name;
  std::vector<uint8_t> bytes;
  bool failsOnOpen;
};

/// Each file fails through the row reader with the whole read's reason: when the reader
/// opens if its header is broken, otherwise in ReadRows.
inline void ExpectFailuresOfTheWholeRead(int fileType, const std::vector<Damaged>& files) {
  for (const Damaged& c : files) {
    WholeRead whole;
    ReadWhole(c.bytes, fileType, false, whole);
    ASSERT_FALSE(whole.ok) << c.name;
    RowRead rows;
    ReadInBands(c.bytes, fileType, false, 7, false, rows);
    EXPECT_FALSE(rows.ok) << c.name;
    EXPECT_EQ(rows.reader == nullptr, c.failsOnOpen) << c.name << ": " << rows.io.error;
    EXPECT_TRUE(rows.io.aborting) << c.name;
    EXPECT_EQ(rows.io.error, whole.io.LastError()) << c.name;
  }
}

/// Writes `bitmap` through the row writer in bands of `band` rows; empty (with the reason in
/// `error`) when the writer fails. `params` gets what the writer stores back.
inline std::vector<uint8_t> WriteInBands(int fileType, const TIEBitmap& bitmap, TIOParams& params, int band,
                                         std::string* error) {
  const TRowLayout layout = LayoutOf(bitmap);
  TIEMemoryStream s;
  Io io;
  std::unique_ptr<TRowWriter> w = BeginRowWriter(fileType, s, layout, params, io.ctx);
  bool ok = w != nullptr;
  for (int y = 0; ok && y < layout.Height; y += band)
    ok = w->WriteRows(bitmap.ScanLine(y), bitmap.RowStride(), std::min(band, layout.Height - y));
  ok = ok && w->Finish();
  *error = io.error;
  return ok ? s.Data() : std::vector<uint8_t>{};
}

}  // namespace quodra::test
