// Owns the X clipboard for a test, as a program the user copied a text in does: puts the file's bytes (UTF-8) on the
// clipboard, writes the second argument's file once it owns it, and serves whoever pastes until it is ended.
//   clipboard_owner <text file> <file to write once owning>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  QGuiApplication app(argc, argv);
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) return 3;
  const QString text = QString::fromUtf8(in.readAll());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(text, QClipboard::Clipboard);
  // Owning is told once the event loop runs, when the server has taken the selection's ownership.
  const QString owning = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(0, [&] {
    if (clipboard->ownsClipboard()) {
      QFile out(owning);
      if (out.open(QIODevice::WriteOnly)) out.write("1");
    }
  });
  return app.exec();
}
