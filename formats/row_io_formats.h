#pragma once
// The row forms of the formats that have one, behind OpenRowReader, RowWriterAccepts and
// BeginRowWriter. Internal to formats/.

#include "formats/row_io.h"

namespace quodra {
}  // namespace quodra
