// Qt's own words in the window's dialogs follow the language drop-down: the quit question's
// buttons and Qt's own file dialog, in each of the 14 languages, on the offscreen platform, with
// the system's language set to another one that they must not follow.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "window/file_selection.h"
#include "window/main_window.h"
#include "window/startup.h"

#include "engine/update_run.h"
#include "texts/texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <map>
#include <utility>

namespace {

std::unique_ptr<MainForm> form;  // the window under test, made once

using Words = std::map<QString, QString>;  // what shows a word -> the word, mnemonics taken out

QString u8(const char* text) { return QString::fromUtf8(text); }
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

void choose_language(const QString& name)
{
    const int index = form->language_dropdown->findText(name);
    QVERIFY(index >= 0);
    form->language_dropdown->setCurrentIndex(index);
    emit form->language_dropdown->activated(index);
}

// The quit question asked while a run goes on, answered Cancel: its two buttons' words, empty
// when no question came.
Words quit_question_words()
{
    auto words = std::make_shared<Words>(Words{{"quit OK", {}}, {"quit Cancel", {}}});
    struct Poller {
        static void poll(std::shared_ptr<Words> words, int left)
        {
            QTimer::singleShot(10, [words, left] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) {
                    if (left > 0) poll(words, left - 1);
                    return;
                }
                (*words)["quit OK"] = plain(box->button(QMessageBox::Ok)->text());
                (*words)["quit Cancel"] = plain(box->button(QMessageBox::Cancel)->text());
                box->button(QMessageBox::Cancel)->click();
            });
        }
    };
    Poller::poll(words, 100);
    on_closing(*form);
    return *words;
}

// Qt's own file dialog as the window asks for a firmware file: every word it shows but the
// files' names and the filters (the window's own texts); a part that is missing shows an empty one.
Words file_dialog_words()
{
    QFileDialog dialog(form->root, QString(), QString::fromStdString(temp_dir()), firmware_file_filters());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.show();
    Words words;
    words["title"] = dialog.windowTitle();
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = dialog.findChild<QLabel*>(name);
        words[name] = label ? plain(label->text()) : QString();
    }
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    for (auto [part, which] :
         {std::pair{"accept", QDialogButtonBox::Open}, std::pair{"reject", QDialogButtonBox::Cancel}})
        words[part] = box && box->button(which) ? plain(box->button(which)->text()) : QString();
    for (const char* name :
         {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
        auto* button = dialog.findChild<QToolButton*>(name);
        words[name] = button ? button->toolTip() : QString();
    }
    // The detail view's columns: name, size, type and date modified.
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    for (int column = 0; column < 4; ++column)
        words["column " + QString::number(column)] =
            tree ? tree->model()->headerData(column, Qt::Horizontal).toString() : QString();
    dialog.close();
    return words;
}

Words dialog_words()
{
    Words words = file_dialog_words();
    words.merge(quit_question_words());
    return words;
}

Words english;  // the words with the drop-down at English, before any other language

}  // namespace

class ToolkitWordsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fake_hid::install_virtual_clock();
        trace_capture::start();
        form = start_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(form->root));
        // A run held at its first device call, so that closing asks the quit question.
        fake_hid::add_device({});
        form->file_paths[0] = QString::fromStdString(write_temp_image(pattern_image(3000)));
        form->checkboxs[0]->setChecked(true);
        fake_hid::close_gate();
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QVERIFY(update_running(form->threads));
        english = dialog_words();
        // Every part looked at is there: a missing one would pass for translated below.
        for (const auto& [part, word] : english) QVERIFY2(!word.isEmpty(), qPrintable(part + " is missing"));
    }

    void cleanupTestCase()
    {
        fake_hid::open_gate();
        join_run(form->threads);
        QCoreApplication::processEvents();
    }

    void wordsFollowTheDropDown_data()
    {
        QTest::addColumn<QString>("language");  // as the drop-down names it
        QTest::addColumn<QString>("open");      // the file dialog's buttons and file name label
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("quitOk");  // the quit question's buttons
        QTest::addColumn<QString>("quitCancel");
        QTest::addColumn<QStringList>("unchanged");  // English words the language writes the same
        // The order of the drop-down, then English again: nothing of the last language stays.
        QTest::newRow("en") << "English"
                            << "Open"
                            << "Cancel"
                            << "File name:"
                            << "OK"
                            << "Cancel" << QStringList{};
        QTest::newRow("da") << "Dansk" << u8("Åbn") << "Annuller"
                            << "Filnavn:"
                            << "OK"
                            << "Annuller" << QStringList{"OK", "Type"};
        QTest::newRow("nl") << "Nederlands"
                            << "Openen"
                            << "Annuleren"
                            << "Bestandsnaam:"
                            << "OK"
                            << "Annuleren" << QStringList{"OK", "Type"};
        QTest::newRow("fi") << "Suomi"
                            << "Avaa"
                            << "Peru"
                            << "Tiedostonimi:"
                            << "OK"
                            << "Peru" << QStringList{"OK"};
        QTest::newRow("fr") << u8("Français") << "Ouvrir"
                            << "Annuler"
                            << "Nom de fichier :"
                            << "OK"
                            << "Annuler" << QStringList{"OK", "Type"};
        QTest::newRow("de") << "Deutsch" << u8("Öffnen") << "Abbrechen"
                            << "Dateiname:"
                            << "OK"
                            << "Abbrechen" << QStringList{"OK", "Name"};
        QTest::newRow("el") << u8("Ελληνικά") << u8("Άνοιγμα") << u8("Άκυρο") << u8("Όνομα αρχείου:") << "OK"
                            << u8("Άκυρο") << QStringList{"OK"};
        QTest::newRow("is") << u8("Íslenska") << "Opna" << u8("Hætta við") << u8("Skráarheiti:") << u8("Í lagi")
                            << u8("Hætta við") << QStringList{};
        QTest::newRow("it") << "Italiano"
                            << "Apri"
                            << "Annulla"
                            << "Nome del file:"
                            << "OK"
                            << "Annulla" << QStringList{"OK"};
        QTest::newRow("pl") << "Polski" << u8("Otwórz") << "Anuluj"
                            << "Nazwa pliku:"
                            << "OK"
                            << "Anuluj" << QStringList{"OK"};
        QTest::newRow("pt") << u8("Português") << "Abrir"
                            << "Cancelar"
                            << "Nome do ficheiro:"
                            << "OK"
                            << "Cancelar" << QStringList{"OK"};
        QTest::newRow("sv") << "Svenska" << u8("Öppna") << "Avbryt"
                            << "Filnamn:"
                            << "OK"
                            << "Avbryt" << QStringList{"OK"};
        QTest::newRow("es") << u8("Español") << "Abrir"
                            << "Cancelar"
                            << "Nombre de fichero:"
                            << "Aceptar"
                            << "Cancelar" << QStringList{};
        QTest::newRow("tr") << u8("Türkçe") << u8("Aç") << u8("İptal") << u8("Dosya adı:") << "Tamam" << u8("İptal")
                            << QStringList{};
        QTest::newRow("en again") << "English"
                                  << "Open"
                                  << "Cancel"
                                  << "File name:"
                                  << "OK"
                                  << "Cancel" << QStringList{};
    }
    void wordsFollowTheDropDown()
    {
        QFETCH(QString, language);
        QFETCH(QString, open);
        QFETCH(QString, cancel);
        QFETCH(QString, fileName);
        QFETCH(QString, quitOk);
        QFETCH(QString, quitCancel);
        QFETCH(QStringList, unchanged);
        choose_language(language);
        QVERIFY(update_running(form->threads));
        const Words words = dialog_words();
        QCOMPARE(words.at("accept"), open);
        QCOMPARE(words.at("reject"), cancel);
        QCOMPARE(words.at("fileNameLabel"), fileName);
        QCOMPARE(words.at("quit OK"), quitOk);
        QCOMPARE(words.at("quit Cancel"), quitCancel);
        const bool is_english = language == "English";
        for (const auto& [part, word] : english) {
            const QString shown = words.at(part);
            if (is_english)
                QCOMPARE(shown, word);
            else if (!unchanged.contains(word))
                QVERIFY2(shown != word, qPrintable(part + " is still English: " + shown));
        }
    }

    // Where the desktop is GNOME, Qt takes the buttons' words from its GNOME theme.
    void gnomeButtonsFollowTheDropDown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("el") << u8("Ελληνικά") << u8("Εντάξει") << u8("Ακύρωση");
        QTest::newRow("is") << u8("Íslenska") << u8("Í lagi") << u8("Hætta við");
        QTest::newRow("pt") << u8("Português") << "OK"
                            << "Cancelar";
        QTest::newRow("sv") << "Svenska"
                            << "OK"
                            << "Avbryt";
        QTest::newRow("es") << u8("Español") << "Aceptar"
                            << "Cancelar";
        QTest::newRow("en") << "English"
                            << "OK"
                            << "Cancel";
    }
    void gnomeButtonsFollowTheDropDown()
    {
        QFETCH(QString, language);
        QFETCH(QString, ok);
        QFETCH(QString, cancel);
        choose_language(language);
        QCOMPARE(plain(QCoreApplication::translate("QGnomeTheme", "&OK")), ok);
        QCOMPARE(plain(QCoreApplication::translate("QGnomeTheme", "&Cancel")), cancel);
    }
};

int main(int argc, char** argv)
{
    // The system's language is Greek; Qt's words must still start English and follow the drop-down.
    qputenv("LC_ALL", "el_GR.UTF-8");
    qputenv("LANGUAGE", "el");
    qunsetenv("QT_QPA_PLATFORMTHEME");  // the buttons' words of the offscreen platform, whatever the desktop
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Greek, QLocale::Greece));
    ToolkitWordsTest test;
    const int status = QTest::qExec(&test, argc, argv);
    form.reset();  // while the application still exists
    return status;
}

#include "toolkit_words_test.moc"
