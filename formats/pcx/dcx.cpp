// DCX: a page table behind the signature 987654321, then complete PCX pictures. Pages are
// added by building the whole new file in memory; a file on disk is replaced only by a
// complete new version, so a failure never leaves a damaged document behind.

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "formats/pcx/pcx.h"
#include "formats/registry.h"
#include "formats/stream.h"
#include "image/tiebitmap.h"
#include "image/tioparams.h"
#include "platform/fs.h"

namespace quodra {
namespace {

// Bytes that can hold the longest table: the signature and 1024 entries plus the closing 0.
constexpr size_t kLongestTable = 4 + 4 * (size_t(kDcxMaxPages) + 1);

// Where each page ends: at the nearest larger page offset, or at the end of the data.
int64_t PageEnd(const std::vector<uint32_t>& offsets, size_t page, int64_t dataSize) {
  // The end is the smallest offset above this page's own. For offsets {100, 5000, 3000}, page 0
  // ends at 3000 and page 1 runs to dataSize, so the table need not be in order.
  int64_t end = dataSize;
  for (const uint32_t o : offsets)
    if (o > offsets[page] && int64_t(o) < end) end = o;
  return end;
}

}  // namespace

bool ParseDcxTable(const uint8_t* head, size_t headSize, int64_t fileSize,
                   std::vector<uint32_t>& offsets, std::string* why) {
  offsets.clear();
  const auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  // The signature is read little-endian from the first four bytes.
  if (headSize < 4 || IEGetLE32(head) != kDcxMagic)
    return fail("not a DCX file: it does not start with the DCX signature 987654321");
  // The table ends at the first 0 entry; a full table of 1024 entries needs no closing 0.
  for (int i = 0; i < kDcxMaxPages; ++i) {
    const size_t at = 4 + 4 * size_t(i);
    if (at + 4 > headSize)
      return fail("truncated DCX file: the page table ends after " + std::to_string(i) +
                  " entries without its closing 0");
    const uint32_t v = IEGetLE32(head + at);
    if (v == 0) break;
    offsets.push_back(v);
  }
  const size_t n = offsets.size();
  // The table's end includes the closing 0 unless all 1024 entries are used: 2 pages give 4 + 4*3
  // = 16.
  const int64_t tableEnd = 4 + 4 * int64_t(n + (n < size_t(kDcxMaxPages) ? 1 : 0));
  for (size_t i = 0; i < n; ++i) {
    // Offsets are relative to the data's start and must point behind the table and inside the
    // data.
    if (int64_t(offsets[i]) < tableEnd || int64_t(offsets[i]) >= fileSize)
      return fail("invalid DCX file: page " + std::to_string(i + 1) + " starts at offset " +
                  std::to_string(offsets[i]) + ", outside the " + std::to_string(fileSize) +
                  " bytes behind the page table");
  }
  return true;
}

int BuildDcx(const uint8_t* old, size_t oldSize, TIEBitmap& bitmap, TIOParams& params,
             const ProgressContext& ctx, std::vector<uint8_t>& out) {
  std::vector<uint32_t> offsets;
  std::string why;
  // Empty old data is a new file and is not parsed. Only the bytes the longest table can need are
  // examined.
  if (oldSize > 0 && !ParseDcxTable(old, std::min(oldSize, kLongestTable), int64_t(oldSize),
                                    offsets, &why)) {
    ctx.Fail(why);
    return 0;
  }
  const int n = int(offsets.size());
  // A table that is already full cannot take one more page.
  if (n >= kDcxMaxPages) {
    ctx.Fail("the DCX file already holds " + std::to_string(kDcxMaxPages) +
             " pages, the most its page table can list");
    return 0;
  }
  // Outside 0 .. n the page is appended rather than dropped.
  int index = params.DCX_ImageIndex;
  if (index < 0 || index > n) index = n;

  TIEMemoryStream mem;
  // The header has room for n + 1 pages plus a closing 0. It is zero-filled, so the last entry
  // stays 0: n=2 gives 20 bytes.
  std::vector<uint8_t> head(4 + 4 * size_t(n + 2), 0);
  IEPutLE32(head.data(), kDcxMagic);
  std::vector<int64_t> table;
  bool ok = mem.WriteExact(head.data(), head.size());
  // Old pages are copied in table order, and the new page goes before page `index`. The pass with
  // p == n handles appending.
  for (int p = 0; ok && p <= n; ++p) {
    if (p == index) {
      table.push_back(mem.Position());
      WritePcx(mem, bitmap, params, ctx);
      // A failing WritePcx is seen through the context and ends the build.
      if (ctx.IsAborting()) return 0;
    }
    if (p < n) {
      table.push_back(mem.Position());
      const int64_t from = offsets[size_t(p)];
      const int64_t to = PageEnd(offsets, size_t(p), int64_t(oldSize));
      // Each old page is copied up to the next larger offset, which also carries any bytes that
      // lay between the pages.
      ok = mem.WriteExact(old + from, size_t(to - from));
    }
  }
  if (!ok) {
    ctx.Fail("out of memory building the DCX file");
    return 0;
  }
  // Page offsets are 32-bit, so the whole file must stay addressable by them.
  if (mem.Size() > int64_t(UINT32_MAX)) {
    ctx.Fail("the DCX file would exceed 4 GiB, which its 32-bit page offsets cannot address");
    return 0;
  }
  out = mem.TakeData();
  // The table is filled in only now, with the positions recorded in `table`, relative to the start
  // of the new data.
  for (size_t i = 0; i < table.size(); ++i) IEPutLE32(out.data() + 4 + 4 * i, uint32_t(table[i]));
  return n + 1;
}

void WriteDcx(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, const ProgressContext& ctx) {
  try {
    // The old data is everything from the current position to the end. The result is written back
    // at the same position.
    const int64_t start = stream.Position();
    std::vector<uint8_t> old(size_t(stream.Remaining()));
    if (!old.empty() && !stream.ReadExact(old.data(), old.size())) {
      ctx.Fail("cannot read the DCX data the page is to be inserted into");
      return;
    }
    std::vector<uint8_t> out;
    if (BuildDcx(old.data(), old.size(), bitmap, params, ctx, out) == 0) return;
    if (!stream.Seek(start) || !stream.WriteExact(out.data(), out.size()))
      ctx.Fail("write failed: the output took fewer bytes than written (disk full?)");
  } catch (const std::bad_alloc&) {
    ctx.Fail("out of memory building the DCX file");
  }
}

int DcxInsertPage(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params,
                  const ProgressContext& ctx) {
  try {
    std::vector<uint8_t> old;
    {
      TIEFileStream in(fileName, TIEFileStream::Mode::Read);
      if (!in.IsOpen()) {
        ctx.Fail("cannot open " + fileName + ": " + platform::ErrorText(in.Error()));
        return 0;
      }
      old.resize(size_t(in.Size()));
      if (!old.empty() && !in.ReadExact(old.data(), old.size())) {
        ctx.Fail("cannot read " + fileName);
        return 0;
      }
    }
    std::vector<uint8_t> out;
    const int pages = BuildDcx(old.data(), old.size(), bitmap, params, ctx, out);
    if (pages == 0) return 0;
    std::string why;
    if (!platform::ReplaceFileContents(fileName, out, &why)) {
      ctx.Fail(why);
      return 0;
    }
    // ImageCount is set only after the file was replaced.
    params.ImageCount = pages;
    return pages;
  } catch (const std::bad_alloc&) {
    ctx.Fail("out of memory inserting a page into " + fileName);
    return 0;
  }
}

void DcxReadFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                     const ProgressContext& ctx, bool headerOnly) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Remaining();
  // At most the longest table is read; a short read shrinks `head`.
  std::vector<uint8_t> head(size_t(std::min<int64_t>(size, int64_t(kLongestTable))));
  head.resize(stream.Read(head.data(), head.size()));
  std::vector<uint32_t> offsets;
  std::string why;
  // The size from the start position is the file size, so offsets are checked relative to `start`.
  if (!ParseDcxTable(head.data(), head.size(), size, offsets, &why)) {
    ctx.Fail(why);
    return;
  }
  const int n = int(offsets.size());
  if (n == 0) {
    ctx.Fail("the DCX file holds no pages");
    return;
  }
  const int index = params.DCX_ImageIndex;
  // An index outside 0 .. n-1 is refused instead of being clamped.
  if (index < 0 || index >= n) {
    ctx.Fail("page " + std::to_string(int64_t(index) + 1) + " was asked for, but the DCX file holds " +
             std::to_string(n) + (n == 1 ? " page" : " pages"));
    return;
  }
  if (!stream.Seek(start + offsets[size_t(index)])) {
    ctx.Fail("cannot seek to DCX page " + std::to_string(index + 1));
    return;
  }
  // The page's end is turned into the absolute position that ReadPcx expects.
  ReadPcx(stream, start + PageEnd(offsets, size_t(index), size), bitmap, params, ctx, headerOnly);
  if (!ctx.IsAborting()) params.ImageCount = n;
}

void DcxWriteFunction(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      const ProgressContext& ctx) {
  WriteDcx(stream, bitmap, params, ctx);
  // The file type is recorded only when the write was not aborted.
  if (!ctx.IsAborting()) params.FileType = ioDCX;
}

}  // namespace quodra
