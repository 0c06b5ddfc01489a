#include "window/toolkit_translations.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QTranslator>

namespace {

QPointer<QTranslator> installed;  // a child of the application, which deletes it at the end

// The build names each file by our own code: Debian's qtbase_*.qm where Debian has the language,
// our own translations/qtbase_*.ts (Greek, Icelandic, Swedish, European Portuguese) where it does
// not.
QString translation_file(std::string_view code)
{
    return QStringLiteral(":/toolkit_translations/qtbase_%1.qm")
        .arg(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
}

}  // namespace

void install_toolkit_translation(std::string_view code)
{
    delete installed.data();  // which takes it off the application
    if (code == "en") return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(translation_file(code))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}
