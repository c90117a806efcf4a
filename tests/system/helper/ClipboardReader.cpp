// Prints the text on the X display's clipboard (another program owns it), for the system tests.
//     clipboard_reader

#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    std::printf("%s", text.toUtf8().constData());
    return 0;
}
