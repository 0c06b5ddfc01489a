#include "window/file_dialog.h"

#include <QFileDialog>
#include <QSettings>

#ifdef Q_OS_WIN
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows keeps Qt's settings in the registry (HKCU\Software\QtProject), which no path moves, and
// a QFileDialog reads them as it is made and writes them as it goes, whichever dialog it shows.
// So the system's own dialog, the one a QFileDialog shows there, is shown without a QFileDialog:
// through Qt's platform helper, given what a QFileDialog would give it.

// The folder the system's dialog was last in, this session; kept in memory only.
QUrl& last_folder()
{
    static QUrl folder;
    return folder;
}

// Where a QFileDialog opens: where the last one was, while that folder is there, else the
// working folder.
QUrl start_folder()
{
    const QUrl& last = last_folder();
    if (!last.isEmpty() && QFileInfo(last.toLocalFile()).isDir()) return last;
    return QUrl::fromLocalFile(QDir::currentPath());
}

// The system's dialog, when there is one: the chosen path, empty on cancel.
std::optional<QString> ask_the_system(QWidget* parent, const QString& filters)
{
    QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    if (theme == nullptr || QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) return std::nullopt;
    std::unique_ptr<QPlatformFileDialogHelper> helper(
        static_cast<QPlatformFileDialogHelper*>(theme->createPlatformDialogHelper(QPlatformTheme::FileDialog)));
    if (!helper) return std::nullopt;

    const auto options = QFileDialogOptions::create();  // no title: the system's own
    options->setFileMode(QFileDialogOptions::ExistingFile);
    options->setAcceptMode(QFileDialogOptions::AcceptOpen);
    QStringList names;
    for (const QString& filter : filters.split(QStringLiteral(";;"))) names << filter.simplified();
    options->setNameFilters(names);
    options->setSupportedSchemes({QStringLiteral("file")});
    last_folder() = start_folder();
    options->setInitialDirectory(last_folder());
    helper->setOptions(options);
    bool chosen = false;
    QObject::connect(helper.get(), &QPlatformDialogHelper::accept, [&chosen] { chosen = true; });
    QObject::connect(helper.get(), &QPlatformFileDialogHelper::directoryEntered, [](const QUrl& folder) {
        if (!folder.isEmpty()) last_folder() = folder;
    });

    // Blocks Qt's own windows while the system's dialog is up, as any modal dialog of Qt's does.
    QDialog blocker(parent);
    blocker.setAttribute(Qt::WA_DontShowOnScreen);
    blocker.setWindowModality(Qt::ApplicationModal);
    blocker.show();
    QWindow* owner = parent != nullptr ? parent->window()->windowHandle() : nullptr;
    if (!helper->show(blocker.windowFlags(), Qt::ApplicationModal, owner)) return std::nullopt;
    helper->exec();
    helper->hide();
    blocker.hide();
    if (!chosen) return QString();
    const QList<QUrl> files = helper->selectedFiles();
    return files.isEmpty() ? QString() : files.first().toLocalFile();
}
#endif

}  // namespace

void keep_no_dialog_state()
{
#ifndef Q_OS_WIN
    // /dev/null is no folder: no settings file can be read from it or made in it, and the
    // QtProject.conf that other programs of the user keep is left as it is.
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
#endif
}

QString ask_for_file(QWidget* parent, const QString& filters)
{
#ifdef Q_OS_WIN
    // Only with the system's dialogs turned off (QT_QPA_PLATFORM=windows:nonativedialogs) is Qt's
    // own the one there is, and it keeps its state in the registry.
    if (const auto chosen = ask_the_system(parent, filters)) return *chosen;
#endif
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}
