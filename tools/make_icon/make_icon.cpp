// Writes the Windows icon, an .ico file, from the 256-pixel PNG icon:
//   make-icon assets/icon-256.png assets/icon.ico
// Its output is committed as assets/icon.ico; the programs and the installer carry it.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) return 2;
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull() || icon.size() != QSize(256, 256)) return 1;
    QImageWriter writer(QString::fromLocal8Bit(argv[2]), "ico");
    return writer.write(icon.convertToFormat(QImage::Format_ARGB32)) ? 0 : 1;
}
