// Serbian Cyrillic spelling of Latin captions for interface languages written in code page 1251.
#include <QString>

#include "app/desktop/DesktopTexts.h"
#include "base/translate/Language.h"
#include "base/translate/LanguageTable.h"

namespace app {

namespace {

constexpr int kCyrillicCodePage = 1251;

// Latin letters (upper case) and their Serbian Cyrillic counterparts; lower case is derived.
struct LetterPair {
  char16_t latin;
  char16_t cyrillic;
};
constexpr LetterPair kLetters[] = {
    {u'A', u'А'}, {u'B', u'Б'}, {u'C', u'Ц'}, {u'Č', u'Ч'}, {u'Ć', u'Ћ'}, {u'D', u'Д'}, {u'Đ', u'Ђ'},
    {u'E', u'Е'}, {u'F', u'Ф'}, {u'G', u'Г'}, {u'H', u'Х'}, {u'I', u'И'}, {u'J', u'Ј'}, {u'K', u'К'},
    {u'L', u'Л'}, {u'M', u'М'}, {u'N', u'Н'}, {u'O', u'О'}, {u'P', u'П'}, {u'R', u'Р'}, {u'S', u'С'},
    {u'Š', u'Ш'}, {u'T', u'Т'}, {u'U', u'У'}, {u'V', u'В'}, {u'Z', u'З'}, {u'Ž', u'Ж'},
};

QChar CyrillicOf(QChar c) {
  const bool lower = c.isLower();
  const char16_t upper = c.toUpper().unicode();
  for (const LetterPair& p : kLetters)
    if (p.latin == upper) return lower ? QChar(p.cyrillic).toLower() : QChar(p.cyrillic);
  return c;
}

// "lj"/"nj" in exactly that case give the small letter, every other mix of cases the capital.
void FoldDigraph(QString& text, const QString& small, QChar smallLetter, QChar capitalLetter) {
  text.replace(small, QString(smallLetter), Qt::CaseSensitive);
  text.replace(small, QString(capitalLetter), Qt::CaseInsensitive);
}

}  // namespace

std::string FoldToCyrillic(const std::string& Text, int CodePage) {
  if (CodePage != kCyrillicCodePage) return Text;
  QString text = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  FoldDigraph(text, QStringLiteral("lj"), QChar(u'љ'), QChar(u'Љ'));
  FoldDigraph(text, QStringLiteral("nj"), QChar(u'њ'), QChar(u'Њ'));
  for (QChar& c : text) c = CyrillicOf(c);
  return text.toStdString();
}

std::string FoldToCyrillic(const std::string& Text) {
  return FoldToCyrillic(Text, base::translate::LanguageCodePage(base::translate::LngLanguageCode()));
}

}  // namespace app
