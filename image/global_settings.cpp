#include "image/global_settings.h"

namespace quodra {

TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings settings;
  return settings;
}

}  // namespace quodra
