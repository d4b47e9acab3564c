#pragma once
/// The text watermark editor, opened from the watermark tab.

#include <string>

class QWidget;

namespace quodra {
class TIEBitmap;
}

namespace quodra::ui {

/// Opens the editor modally over `parent`. The workspace is read from and written to
/// `configDir` + "Wobj.w"; `languageFile` is the current language file ("" for the designed
/// texts) and `languageName` the current language's name. On OK with something to show,
/// `picture` receives the rendered watermark (24-bit with alpha) and the result is true;
/// Cancel, or OK with nothing to show, leaves it alone and gives false.
bool EditTextWatermark(QWidget* parent, const std::string& configDir, const std::string& languageFile,
                       const std::string& languageName, TIEBitmap& picture);

}  // namespace quodra::ui
