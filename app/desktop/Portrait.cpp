// Contact pictures from the directory. The text comes from the server, so only the two formats are decoded, and
// the text and the picture's size are checked before any pixel is allocated.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/sys/Base64.h"

namespace app {

namespace {

constexpr size_t kPortraitHeaderSize = 8;  // format name and 4 characters not read

}  // namespace

bool LoadPortrait(const std::string& Text, QImage& Picture) {
  if (Text.size() <= kPortraitHeaderSize || Text.size() > kMaxPortraitTextSize) return false;
  const bool jpeg = QString::fromLatin1(Text.data(), 4).compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0;
  std::string file;
  try {
    file = base::Base64Decode(Text.substr(kPortraitHeaderSize));
  } catch (const std::exception&) {
    return false;
  }
  QByteArray bytes(file.data(), static_cast<qsizetype>(file.size()));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("bmp"));
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxPortraitSide || size.height() > kMaxPortraitSide) return false;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return false;
  if (image.width() > kMaxPortraitSide || image.height() > kMaxPortraitSide) return false;
  Picture = std::move(image);
  return true;
}

}  // namespace app
