#pragma once
// Rich text for the chat: the font text read into text attributes, RTF inserted at the selection of a rich edit,
// and a picture written as an RTF picture group.
//
// The RTF reader knows what the chat writes and reads: text (with \'hh in code page 1252 and \uN), \par, \line,
// \tab, bold, italic, underline, strike-out, \fsN, \cfN with the colour table, \fN with the font table, \plain,
// and picture groups in PNG or JPEG form (\pngblip, \jpegblip), which become image fragments. Other destinations
// and metafile pictures, which have no reader here, are left out. Malformed input never fails: what cannot be read
// is skipped.
#include <QTextCharFormat>
#include <string>

#include "ui/graphics/Bitmap.h"

class QTextEdit;

namespace ui {

// "name;charset;styles;BBGGRR;size" (the font text) into text attributes: the face name, bold/italic/underline/
// strike-out from the letters B, I, U, S, the colour and the size in points (8 when not a number).
void StrToTextAttributes(const std::string& text, QTextCharFormat& attributes);

// Replaces the selection of `edit` with "{\rtf{" + body + "}}" read as RTF; the caret ends after it.
void RichEditInsertRtf(QTextEdit& edit, const std::string& body);
// GraphicToRtf of the picture, then RichEditInsertRtf.
void RichEditInsertGraphic(QTextEdit& edit, const Bitmap& graphic);

// The picture group "{\pict\pngblip\picwW\pichH\picwgoalGW\pichgoalGH <PNG bytes in upper-case hex>}": sizes in
// hundredths of a millimetre and in twips for `pixelsPerInch` (the screen's by default). The picture travels as
// PNG, which readers on every platform take. Raises EInvalidGraphic for an empty picture.
std::string GraphicToRtf(const Bitmap& graphic, int pixelsPerInch = 0);

}  // namespace ui
