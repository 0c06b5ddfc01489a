// Draws the header logo, 520 x 209 pixels with an alpha channel, into the PNG file named on the
// command line; with a scale after it (2), the same drawing at that many pixels per pixel, for
// screens with a higher device pixel ratio. Its outputs are committed as assets/logo.png and
// assets/logo@2x.png (make-logo assets/logo@2x.png 2).
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

// Rows left unfiltered and deflated at level 1: the window decodes the logo about three times
// faster at start-up than with the adaptive row filters QImage::save picks, at much the same size.
bool save_unfiltered_png(const QImage& source, const QString& path)
{
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);  // PNG's byte order
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {  // libpng reports its errors by longjmp
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, image.constScanLine(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) return 2;
    const int scale = argc == 3 ? std::atoi(argv[2]) : 1;
    if (scale < 1) return 2;

    QImage image(520 * scale, 209 * scale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);  // every coordinate below is in 1x pixels

    // Emblem: a hexagon with a chip-like H cut through it.
    const QPointF centre(104, 104.5);
    QPainterPath hexagon;
    for (int i = 0; i < 6; ++i) {
        const double a = qDegreesToRadians(60.0 * i - 90.0);
        const QPointF corner = centre + QPointF(78 * std::cos(a), 78 * std::sin(a));
        i == 0 ? hexagon.moveTo(corner) : hexagon.lineTo(corner);
    }
    hexagon.closeSubpath();
    QLinearGradient fill(centre - QPointF(0, 78), centre + QPointF(0, 78));
    fill.setColorAt(0, QColor("#ff853d"));
    fill.setColorAt(1, QColor("#e65500"));
    p.fillPath(hexagon, fill);
    p.setPen(QPen(QColor(255, 255, 255, 60), 3));
    p.drawPath(hexagon);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#111111"));
    p.drawRoundedRect(QRectF(centre.x() - 36, centre.y() - 42, 20, 84), 4, 4);
    p.drawRoundedRect(QRectF(centre.x() + 16, centre.y() - 42, 20, 84), 4, 4);
    p.drawRoundedRect(QRectF(centre.x() - 20, centre.y() - 9, 40, 18), 3, 3);
    // Pins on the emblem's sides.
    p.setBrush(QColor(255, 255, 255, 200));
    for (int k = -1; k <= 1; ++k) {
        p.drawRect(QRectF(centre.x() - 92, centre.y() + 22 * k - 3, 12, 6));
        p.drawRect(QRectF(centre.x() + 80, centre.y() + 22 * k - 3, 12, 6));
    }

    // Wordmark.
    QFont word("DejaVu Sans", 46, QFont::Black);
    word.setStyleHint(QFont::SansSerif);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(word);
    p.setPen(QColor("#ffffff"));
    p.drawText(QRectF(214, 40, 306, 90), Qt::AlignLeft | Qt::AlignVCenter, "HALVEX");

    QFont tag("DejaVu Sans", 17, QFont::Bold);
    tag.setStyleHint(QFont::SansSerif);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(tag);
    p.setPen(QColor("#ff6b1a"));
    p.drawText(QRectF(218, 124, 300, 36), Qt::AlignLeft | Qt::AlignVCenter, "FIRMWARE");
    p.setPen(QPen(QColor("#ff6b1a"), 3));
    p.drawLine(QPointF(218, 166), QPointF(505, 166));
    p.end();

    return save_unfiltered_png(image, QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
