// The product word in the forms' texts, replaced by the provider's words.
#include <QString>

#include "app/desktop/DesktopTexts.h"

namespace app {

std::string gProviderArticle = "a";
std::string gProviderName = "VoIP";

std::string ReplaceBrandWords(const std::string& Text) {
  QString text = QString::fromStdString(Text);
  const QString name = QString::fromStdString(gProviderName);
  text.replace(QStringLiteral(" a moriv"), " " + QString::fromStdString(gProviderArticle) + " " + name,
               Qt::CaseInsensitive);
  text.replace(QStringLiteral(" moriv"), " " + name, Qt::CaseInsensitive);
  text.replace(QStringLiteral("moriv "), name + " ", Qt::CaseInsensitive);
  return text.toStdString();
}

}  // namespace app
