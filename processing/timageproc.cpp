#include "processing/timageproc.h"

#include "image/tiebitmap.h"

namespace quodra {

bool TImageProc::Prepare(TIEPixelFormatSet accepted) {
  if (m_bitmap == nullptr || m_bitmap->IsEmpty()) return false;
  if (!m_bitmap->ConvertToAllowed(accepted, AutoConvertFormat)) return false;
  // A conversion the bitmap cannot do leaves the old format behind; operations must not
  // read it as the format they asked for.
  return accepted.Empty() || accepted.Contains(m_bitmap->PixelFormat());
}

}  // namespace quodra
