#include <algorithm>
#include <array>
#include <cmath>

#include "image/bw_conversion.h"
#include "image/tiebitmap.h"
#include "processing/timageproc.h"

namespace quodra {

namespace {

using ToneTable = std::array<uint8_t, 256>;

uint8_t ClampByte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

// Both operations replace channels through 256-entry tables, so each costs one table lookup
// per byte however the tables were made. The per-row progress formula divides by
// Height - 0.5, so the last row reports slightly above 100; receivers have always seen that.
void TImageProc::AddToChannels(int dr, int dg, int db) {
  if (!Prepare({ie24RGB})) return;
  ToneTable tr, tg, tb;
  for (int i = 0; i < 256; ++i) {
    tr[size_t(i)] = ClampByte(int64_t(i) + dr);
    tg[size_t(i)] = ClampByte(int64_t(i) + dg);
    tb[size_t(i)] = ClampByte(int64_t(i) + db);
  }
  const int32_t w = m_bitmap->Width(), h = m_bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = m_bitmap->ScanLine(y);
    for (int32_t x = 0; x < w; ++x, p += 3) {
      p[0] = tb[p[0]];
      p[1] = tg[p[1]];
      p[2] = tr[p[2]];
    }
    Progress(int(IETrunc((y + 1) * 100.0 / (h - 0.5))));
  }
  m_bitmap->Changed();
}

void TImageProc::Contrast(double amount) {
  if (!std::isfinite(amount)) return;
  if (!Prepare({ie24RGB})) return;
  Contrast(amount, IEMeanColor(*m_bitmap));
}

bool TImageProc::PrepareContrast(double amount) { return std::isfinite(amount) && Prepare({ie24RGB}); }

void TImageProc::Contrast(double amount, TRGB m) {
  if (!PrepareContrast(amount)) return;
  const int32_t w = m_bitmap->Width(), h = m_bitmap->Height();
  const int64_t mean[3] = {m.b, m.g, m.r};
  const double k = amount >= 0 ? amount / 10.0 + 1.0 : 1.0 - std::sqrt(-amount) / 10.0;

  // Clamping before rounding gives the same byte as rounding first (the bounds are whole
  // numbers) and keeps huge factors away from the integer conversion.
  ToneTable table[3];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      const double v = (double(i) - double(mean[c])) * k + double(mean[c]);
      table[c][size_t(i)] = uint8_t(IERound(std::clamp(v, 0.0, 255.0)));
    }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = m_bitmap->ScanLine(y);
    for (int32_t x = 0; x < w; ++x, p += 3) {
      p[0] = table[0][p[0]];
      p[1] = table[1][p[1]];
      p[2] = table[2][p[2]];
    }
    Progress(int(IETrunc((y + 1) * 100.0 / (h - 0.5))));
  }
  m_bitmap->Changed();
}

}  // namespace quodra
