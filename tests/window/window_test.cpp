// The real main window on the offscreen platform, driven through its widgets, with the fake
// HID IAP device behind the engine.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_fonts.h"
#include "tests/support/trace_capture.h"

#include "window/about_window.h"
#include "window/accessible_roles.h"
#include "window/announcements.h"
#include "window/file_label.h"
#include "window/file_selection.h"
#include "window/language_switch.h"
#include "window/run_reason.h"
#include "window/startup.h"
#include "window/style.h"
#include "window/window_texts.h"

#include "outcomes/outcome_table.h"
#include "engine/update_run.h"
#include "texts/app_info.h"
#include "texts/texts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <QFontInfo>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

// Qt's own switch for accessibility: on the offscreen platform nothing turns it on, and until it
// is on, Qt hands no accessibility event to anyone.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace {

// Shared by every helper below. initTestCase makes it for the test run and close_during_run_child
// makes its own in the child process. The tests change this one window in turn, so init puts its
// rows and language back before each of them.
std::unique_ptr<MainForm> form;  // the window under test, made once

// What the next file dialog "returns": a path, or an empty string for a cancelled dialog. It keeps
// its value from one test to the next, so a test that opens the dialog without choose_file has to
// set or clear it first.
QString next_dialog_result;
QString last_dialog_filters;
// Counts over the whole run and is not set back by init, so a test compares it with a value it
// took beforehand and not with a fixed number.
int dialog_calls = 0;

// Stands in for the real file dialog once initTestCase has installed it. A real modal dialog would
// hold the click on a select button until somebody answered it; this one returns at once and notes
// the filters it was given, even when the result stands for a cancel.
QString fake_open_file_dialog(QWidget*, const QString& filters)
{
    dialog_calls++;
    last_dialog_filters = filters;
    return next_dialog_result;
}

QString u8(const char* text) { return QString::fromUtf8(text); }

// Picks a language as a user would. QVERIFY leaves only this helper when the name is not in the
// list: the failure is recorded, but the calling test runs on in the old language.
void choose_language(const QString& name)
{
    const int index = form->language_dropdown->findText(name);
    QVERIFY(index >= 0);
    form->language_dropdown->setCurrentIndex(index);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so it is
    // emitted by hand. It also goes out when the index did not change, which is what
    // sameLanguageAgainReTextsAndSetsReady depends on.
    emit form->language_dropdown->activated(index);
}

// Answers the next question box with `button` once it shows, remembering its texts; gives up
// after a second so that a question that never comes leaves nothing behind.
struct QuestionAnswer {
    bool seen = false;
    QString title;
    QString text;
};
// Has to be called before the step that opens the question, because that step does not return
// until the box is answered; the timer fires inside the box's own event loop. The first look comes
// after 10 ms and `tries` more follow, so 100 gives up after about a second and 5 after about 60
// ms. The result is shared with the timer and stays valid if either side goes first.
std::shared_ptr<QuestionAnswer> answer_next_question(QMessageBox::StandardButton button, int tries = 100)
{
    auto seen = std::make_shared<QuestionAnswer>();
    // A local struct gives the polling function a name, so that the timer's lambda can start the
    // next round; a lambda cannot call itself by name.
    struct Poller {
        static void poll(QMessageBox::StandardButton button, std::shared_ptr<QuestionAnswer> seen, int left)
        {
            QTimer::singleShot(10, [button, seen, left] {
                // The cast gives null both when nothing modal is open and when the modal widget is
                // no message box, so either case counts as "not yet" and uses up one try.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) {
                    if (left > 0) poll(button, seen, left - 1);
                    return;
                }
                // The texts are copied before the click, since the click ends the question and the
                // box may be gone afterwards.
                seen->seen = true;
                seen->title = box->windowTitle();
                seen->text = box->text();
                box->button(button)->click();
            });
        }
    };
    Poller::poll(button, seen, tries);
    return seen;
}

// Goes through the real select button, so the row's label, path and tick change by the window's
// own code. An empty path plays a cancelled dialog. The path need not exist: many tests pass names
// under /fw that are never written, and only a run needs a real file.
void choose_file(int row, const QString& path)
{
    next_dialog_result = path;
    QTest::mouseClick(form->buttons[static_cast<std::size_t>(row)], Qt::LeftButton);
}

// The font face the run is made with, "liberation" unless the environment names another. main
// hands it to use_only_face and theWindowsFontsResolveToTheFaceUnderTest checks against it, so
// both have to read it here.
std::string face_under_test()
{
    const char* face = std::getenv("HALVEX_TEST_FACE");
    return face ? face : "liberation";
}

// Nested layouts that depend on wrapped heights take more than one pass to come to rest.
void settle_layout()
{
    // Activating the layout hands out new sizes, and processing events delivers the resizes and
    // layout requests that follow from them, which the next pass then takes in. Measuring after a
    // single pass could see heights that belong to the old widths.
    for (int pass = 0; pass < 4; ++pass) {
        form->root->centralWidget()->layout()->activate();
        QCoreApplication::processEvents();
    }
}

// Measures the text the label shows now, which may already be shortened, and not its full text. It
// therefore says that nothing is cut off at the edge, not that nothing was left out.
bool text_fits(QLabel* label)
{
    return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

// The widgets have different parents, so their own geometry() values cannot be compared. Mapping
// the top left corner to the root window puts them all in one coordinate system.
QRect in_window(QWidget* w) { return QRect(w->mapTo(form->root, QPoint(0, 0)), w->size()); }

// Every visible part of the window lies inside it, and none lies over another.
void expect_inside_and_apart(const QString& context)
{
    // Nine single parts and four for each of the three rows, 21 in all. A widget added to the
    // window is checked only once it is listed here.
    std::vector<QWidget*> parts = {
        form->header_logo,  form->title_label,  form->subtitle_label, form->language_label, form->language_dropdown,
        form->footer_label, form->about_button, form->label4,         form->update_button};
    for (std::size_t i = 0; i < 3; ++i) {
        parts.push_back(form->checkboxs[i]);
        parts.push_back(form->labels[i]);
        parts.push_back(form->buttons[i]);
        parts.push_back(form->progressbars[i]);
    }
    const QRect window = form->root->rect();
    for (QWidget* w : parts) {
        QVERIFY2(window.contains(in_window(w)), qPrintable(context + ": outside: " + w->metaObject()->className() +
                                                           " " + w->property("text").toString()));
    }
    // Starting j at i + 1 takes each pair once and no widget with itself: 210 pairs for 21 parts.
    // Rectangles that merely touch share no pixel and do not count as overlapping.
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            QVERIFY2(!in_window(parts[i]).intersects(in_window(parts[j])),
                     qPrintable(context + ": overlap: " + parts[i]->property("text").toString() + " / " +
                                parts[j]->property("text").toString()));
        }
}

// Qt shows tooltips in a private label class that has no public type, so it is looked for by class
// name among the top-level windows. A hidden one is passed over. Null means no tip is up yet,
// which lets a caller ask again until it comes.
QLabel* shown_tooltip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return qobject_cast<QLabel*>(w);
    return nullptr;
}

// Reads the name through Qt's accessibility interface, the way a screen reader would get it,
// rather than from the widget's property, so names that Qt itself works out are seen too. The
// object must have such an interface, as the result is used unchecked.
QString accessible_name(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

QString accessible_description(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description);
}

// Every control the keyboard reaches, and the logo, as a screen reader lists them.
std::vector<QWidget*> named_controls()
{
    // Four single controls and three for each row, 13 in all. The file labels and the status line
    // are left out, so the check for unique names in everyControlHasANameOfItsOwn does not cover
    // them.
    std::vector<QWidget*> controls = {form->header_logo, form->language_dropdown, form->about_button,
                                      form->update_button};
    for (std::size_t i = 0; i < ROW_COUNT; ++i) {
        controls.push_back(form->checkboxs[i]);
        controls.push_back(form->buttons[i]);
        controls.push_back(form->progressbars[i]);
    }
    return controls;
}

// The accessibility events Qt raises, as the AT-SPI bridge would get them, with the name and the
// description the object had at that moment.
struct Heard {
    QAccessible::Event type;
    QObject* object;
    QString name;
    QString description;
};
// A global because Qt's update handler is a plain function pointer and can carry no state. Tests
// clear it in the middle to look only at what the next step raises.
std::vector<Heard> heard;

// Name and description are copied here, at the event, because they may change before the test
// looks: several statuses pass through the same label in one run. An event without an interface is
// kept with empty texts. The object pointer is later only compared, not followed.
void hear(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    heard.push_back({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString(),
                     iface ? iface->text(QAccessible::Description) : QString()});
}

// Listens as a screen reader's bridge would while it lives.
struct Listening {
    // The handler that was installed before, put back when this object goes, so that hear gets no
    // events outside the tests that listen.
    QAccessible::UpdateHandler before;
    Listening()
    {
        // Events left from an earlier listening test go first; then accessibility is switched on,
        // without which Qt would raise nothing, and last the handler goes in. As a local object it
        // undoes all this even when a failed check leaves the test early.
        heard.clear();
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        before = QAccessible::installUpdateHandler(hear);
    }
    ~Listening()
    {
        QAccessible::installUpdateHandler(before);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
};

// What was heard of `object` at each event of one kind: its names then, or its descriptions.
QStringList heard_names(QObject* object, QAccessible::Event type = QAccessible::NameChanged)
{
    // One entry for each matching event, in the order they came, repeats included. Tests can
    // therefore check both how often something was said and in which order.
    QStringList names;
    for (const auto& h : heard)
        if (h.object == object && h.type == type) names << h.name;
    return names;
}
QStringList heard_descriptions(QObject* object, QAccessible::Event type = QAccessible::DescriptionChanged)
{
    QStringList descriptions;
    for (const auto& h : heard)
        if (h.object == object && h.type == type) descriptions << h.description;
    return descriptions;
}
// The status line told to a screen reader: a notification shown again.
QStringList told_statuses() { return heard_names(form->label4, QAccessible::ObjectShow); }

// Finds About windows by object name among the root window's children. A window that was closed
// but not yet deleted is still in the list, so callers that expect it gone have to wait.
QList<QWidget*> about_windows() { return form->root->findChildren<QWidget*>("about"); }

void close_about_windows()
{
    for (QWidget* about : about_windows()) about->close();
    // Closing is not yet deletion. The check is repeated while the event loop runs, so the next
    // test does not count windows from this one.
    QTRY_VERIFY(about_windows().empty());
}

// Where every widget of the window lies, in window coordinates, and the size it asks for: a style
// that grows a widget with the focus asks for more before any layout gives it.
std::vector<std::pair<QRect, QSize>> every_geometry()
{
    std::vector<std::pair<QRect, QSize>> geometries;
    // Widgets that are windows of their own, such as menus, are skipped: where they lie on the
    // screen says nothing about the layout of this window.
    for (QWidget* w : form->root->findChildren<QWidget*>())
        if (!w->isWindow()) geometries.emplace_back(in_window(w), w->sizeHint());
    return geometries;
}

QImage grab_of(QWidget* w)
{
    // Pending events are handled first, so that a focus or style change made just before is in the
    // picture. One fixed format without alpha lets two grabs be compared as whole images and pixel
    // by pixel.
    QCoreApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first pixel along a line that the focus changed, and the one after it inwards.
struct MarkPixels {
    QColor first;
    QColor second;
    bool found = false;
};
// Walks from `from` by `step` until the two images differ. Both need the same size, as only `with`
// sets the bounds. The result keeps `found` false, with invalid colours, when the line shows no
// difference.
MarkPixels first_change(const QImage& without, const QImage& with, QPoint from, QPoint step)
{
    // The point one step further must lie inside as well, because the pixel behind the first
    // change is read too. The last pixel of a line is therefore not tested as a first change.
    for (QPoint at = from; with.rect().contains(at) && with.rect().contains(at + step); at += step)
        if (with.pixel(at) != without.pixel(at)) return {with.pixelColor(at), with.pixelColor(at + step), true};
    return {};
}

// The status line after a failed run, whatever the cause; it is not only for empty files. The
// reason is told apart in the label's tooltip and in its accessible description.
constexpr const char* EMPTY_FAILED = "Update failed. Check the device and try again.";

}  // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase once, then init and
// cleanup around every test and every data row. All tests share one window, so each may leave it
// hidden, in another language or with files chosen, and init has to undo whatever matters to the
// next.
class WindowTest : public QObject {
    Q_OBJECT

    QPointer<QWidget> first_focus;  // where the keyboard was when the window first came up

private slots:
    void initTestCase()
    {
        // The clock and the file dialog are replaced before the window exists, so nothing the
        // window does can reach the real ones.
        fake_hid::install_virtual_clock();
        trace_capture::start();
        set_open_file_dialog(fake_open_file_dialog);
        form = start_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(form->root));
        QVERIFY(QTest::qWaitForWindowActive(form->root));
        // Taken now, because the first test that clicks or sets the focus would change it.
        // theKeyboardStartsOnTheFirstSelectButton looks at it much later.
        first_focus = QApplication::focusWidget();
    }

    void init()
    {
        // A run still going would use the fake devices that the next line takes away, so its end
        // is awaited first.
        QTRY_VERIFY(!update_running(form->threads));
        fake_hid::reset();
        choose_language("English");
        for (std::size_t i = 0; i < 3; ++i) {
            // Clearing the path directly bypasses the window's own code, so the row's label still
            // shows the old file until the texts are set again below.
            form->file_paths[i].clear();
            form->checkboxs[i]->setChecked(false);
        }
        // choose_language above re-texted the rows while their old paths were still set. This
        // second pass comes after the paths are cleared and brings the labels back to "No file
        // selected".
        update_language(*form);
        // The closing tests leave the window hidden. It has to be visible and active again, or
        // focus and key presses would not reach its widgets.
        form->root->show();
        form->root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form->root));
    }

    void cleanup()
    {
        // The order matters. A worker held at the gate would never finish, so the gate opens
        // before the run is joined. Cleanup runs after a failed test too, so a test may close the
        // gate and leave early.
        fake_hid::open_gate();
        join_run(form->threads);
        // Texts the worker queued for the window are delivered here, so that they do not arrive in
        // the middle of the next test.
        QCoreApplication::processEvents();
        // Checked after every test: whichever way a run ended, success, lost device or refused
        // start, each opened device handle must have been closed.
        QCOMPARE(fake_hid::open_handles(), 0);
    }

    void startsInEnglishWithItsFixedSizeAndTitle()
    {
        QCOMPARE(form->root->windowTitle(), "Halvex Firmware Updater v" + QString(APP_VERSION));
        QCOMPARE(form->root->size(), QSize(840, 820));
        // Equal minimum and maximum sizes are what keep the user from resizing the window. The
        // layout tests rely on it: a text that needs more room cannot get it by making the window
        // grow.
        QCOMPARE(form->root->minimumSize(), form->root->maximumSize());
        QCOMPARE(form->title_label->text(), "Halvex Firmware Updater v" + QString(APP_VERSION));
        QCOMPARE(form->subtitle_label->text(),
                 u8("Select the firmware file, connect the device in HID IAP mode, then start the update."));
        QCOMPARE(form->language_label->text(), u8("Language"));
        QCOMPARE(form->language_dropdown->currentText(), u8("English"));
        QCOMPARE(form->language_dropdown->count(), 14);
        QVERIFY(!form->language_dropdown->isEditable());
        const char* rows[] = {"Main Firmware", "UI Firmware", "Voice Firmware"};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(form->checkboxs[i]->text(), u8(rows[i]));
            QCOMPARE(form->labels[i]->text(), u8("No file selected"));
            QCOMPARE(form->buttons[i]->text(), u8("Select Firmware"));
            QCOMPARE(form->check_vars[i], 0);
        }
        QCOMPARE(form->footer_label->text(), u8("Do not disconnect the device during a firmware update."));
        QCOMPARE(form->about_button->text(), u8("About"));
        QCOMPARE(form->label4->text(), u8("Ready"));
        QCOMPARE(form->update_button->text(), u8("Start Update"));
        QCOMPARE(form->app_menu->title(), u8("Halvex Firmware Updater"));
        const auto actions = form->app_menu->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), u8("About Halvex Firmware Updater"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), u8("Quit"));
        QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QVERIFY(qobject_cast<QLabel*>(form->header_logo) &&
                !qobject_cast<QLabel*>(form->header_logo)->pixmap().isNull());
        QCOMPARE(qobject_cast<QLabel*>(form->header_logo)->pixmap().size(), QSize(520, 209));
        QVERIFY(form->root->windowIcon().availableSizes().contains(QSize(64, 64)));
    }

    void logoFallsBackToTheAccentText()
    {
        // With no parent the widget belongs to the caller, hence the unique_ptr. Bytes that are
        // not an image and, further down, no bytes at all must both end in the text and not in an
        // empty label.
        std::unique_ptr<QWidget> fallback(make_header_logo("not a png", nullptr));
        auto* label = qobject_cast<QLabel*>(fallback.get());
        QVERIFY(label);
        QCOMPARE(label->text(), u8("TESSMARK"));
        QCOMPARE(label->font().pointSize(), 30);
        QVERIFY(label->font().bold());
        QVERIFY(label->styleSheet().contains("#ff6b1a"));
        std::unique_ptr<QWidget> empty(make_header_logo({}, nullptr));
        QCOMPARE(qobject_cast<QLabel*>(empty.get())->text(), u8("TESSMARK"));
    }

    void centringUsesFloorDivision_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("corner");
        // Half of what the window leaves free: (1920 - 840) / 2 = 540 and (1080 - 820) / 2 = 130.
        // A screen smaller than the window gives a negative corner, and that is kept, not raised
        // to 0.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(540, 130);
        QTest::newRow("800 high") << QSize(1280, 800) << QPoint(220, -10);
        QTest::newRow("odd") << QSize(1281, 821) << QPoint(220, 0);
        // The row that tells floor from plain C++ division: 839 - 840 = -1, and half of that is
        // -0.5, which floors to -1, while -1 / 2 in C++ gives 0. In the row above, 441 / 2 goes to
        // 220 either way.
        QTest::newRow("odd negative") << QSize(839, 819) << QPoint(-1, -1);
        QTest::newRow("small") << QSize(640, 480) << QPoint(-100, -170);
    }
    void centringUsesFloorDivision()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, corner);
        QCOMPARE(centered_position(screen.width(), screen.height(), 840, 820), corner);
    }

    void closingWhenIdleAsksNothing()
    {
        // Five tries end after about 60 ms, and the wait of 100 ms below outlasts them. Only then
        // is `seen` final and its being false means that no question came.
        auto answer = answer_next_question(QMessageBox::Cancel, 5);
        on_closing(*form);
        QVERIFY(!form->root->isVisible());
        QTest::qWait(100);
        QVERIFY(!answer->seen);
    }

    void closingDuringARunAsksAndCancelKeepsItGoing()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image(pattern_image(5000))));
        // The gate is closed before the click. The other way round, the worker could get past its
        // first device call, or finish, before the question is asked.
        fake_hid::close_gate();  // the worker waits at its first device call
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QVERIFY(update_running(form->threads));

        auto answer = answer_next_question(QMessageBox::Cancel);
        // close() returns only after the question has been answered in its own event loop, so the
        // answer can be checked at once without waiting.
        form->root->close();  // the window's own close request
        QVERIFY(answer->seen);
        QCOMPARE(answer->title, u8("Update in progress"));
        QCOMPARE(answer->text, u8("A firmware update is currently running. Quit anyway?"));
        QVERIFY(form->root->isVisible());
        QVERIFY(update_running(form->threads));

        // An answer serves one question only, so the second way of closing needs a new one.
        auto quit_answer = answer_next_question(QMessageBox::Cancel);
        form->quit_action->trigger();  // Quit behaves like the close request
        QVERIFY(quit_answer->seen);
        QVERIFY(form->root->isVisible());

        fake_hid::open_gate();
        QTRY_COMPARE(form->label4->text(), u8("Update completed"));
        // The same window that asked twice must close without a word once the run is over, so the
        // question depends on the run and not on anything remembered from before.
        auto after = answer_next_question(QMessageBox::Cancel, 5);
        on_closing(*form);
        QTest::qWait(100);
        QVERIFY(!after->seen);
        QVERIFY(!form->root->isVisible());
    }

    void okDuringARunEndsTheProcessAtOnce()
    {
        QProcess child;
        // OK ends the process with the run still going, which would take the test program with it.
        // The same executable is therefore started again with an argument that main sends to
        // close_during_run_child. That child exits with 3 when no question came, so a status of 0
        // also shows that it was asked.
        child.start(QCoreApplication::applicationFilePath(), {"--close-during-run-child"});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(out.contains("child: question answered OK"), qPrintable(out));
        QVERIFY2(!out.contains("child: event loop outlived the answer"), qPrintable(out));
    }

    void wholeRunThroughTheWindow()
    {
        // Three images of different size and content, so that a stage sent from the wrong row's
        // file, cut short or sent twice would show in the comparison with what the device
        // received.
        int dev = fake_hid::add_device({});
        std::vector<std::vector<std::uint8_t>> images = {pattern_image(5000, 7), pattern_image(3, 8),
                                                         pattern_image(4070, 9)};
        for (int row = 0; row < 3; ++row) choose_file(row, QString::fromStdString(write_temp_image(images[row])));
        // Choosing a file also ticks its row, so all three stages run without any click on a
        // checkbox.
        for (std::size_t i = 0; i < 3; ++i) QCOMPARE(form->check_vars[i], 1);
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form->label4->text(), u8("Update completed"), 20000);
        auto stages = fake_hid::stages(dev);
        QCOMPARE(stages.size(), std::size_t{3});
        // The device must have received the stages in the order of the rows, each image byte for
        // byte.
        for (int row = 0; row < 3; ++row) QVERIFY(stages[row].image == images[row]);
        // Each bar's maximum is the image's `total` (a bar of 0 would be Qt's busy indicator, so
        // it counts 1), and the last frame fills it.
        const int shown_maximum[] = {2, 1, 2};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(form->progressbars[i]->maximum(), shown_maximum[i]);
            QCOMPARE(form->progressbars[i]->value(), shown_maximum[i]);
        }
    }

    void runWithNothingTickedAsksForAFile()
    {
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE(form->label4->text(), u8("Please select a firmware file first."));
    }

    // File selection.

    void choosingAFileForRowTwoSetsOnlyRowTwo()
    {
        // The file is not created: choosing it records the path and shows the name, and nothing is
        // read before a run starts.
        const QString path = QString::fromStdString(temp_dir()) + "/ui_v3.bin";
        choose_file(1, path);
        QCOMPARE(form->file_paths[1], path);
        QCOMPARE(form->labels[1]->text(), u8("Selected: ui_v3.bin"));
        QVERIFY(form->checkboxs[1]->isChecked());
        QCOMPARE(form->check_vars[1], 1);
        for (std::size_t i : {0u, 2u}) {
            QVERIFY(form->file_paths[i].isEmpty());
            QCOMPARE(form->labels[i]->text(), u8("No file selected"));
            QVERIFY(!form->checkboxs[i]->isChecked());
        }
    }

    void cancellingTheDialogChangesNothing()
    {
        choose_file(2, "/fw/voice.bin");
        // The row is unticked before the second dialog, so that a cancel which ticked the row
        // again, as a real choice does, would be noticed.
        form->checkboxs[2]->setChecked(false);
        choose_file(2, QString());
        QCOMPARE(form->file_paths[2], u8("/fw/voice.bin"));
        QCOMPARE(form->labels[2]->text(), u8("Selected: voice.bin"));
        QVERIFY(!form->checkboxs[2]->isChecked());
    }

    void dialogFiltersFollowTheLanguage()
    {
        // An empty result cancels the dialog, but the filters were already handed over and noted.
        // In Qt's filter string two semicolons separate the entries.
        choose_file(0, QString());
        QCOMPARE(last_dialog_filters, u8("Firmware files (*.bin);;All files (*)"));
        choose_language(u8("Deutsch"));
        choose_file(0, QString());
        QCOMPARE(last_dialog_filters, u8("Firmware-Dateien (*.bin);;Alle Dateien (*)"));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "/home/u/main_v2.bin"
                               << "main_v2.bin";
        // The shown name is what follows the last slash, cut at its first opening bracket.
        // "main_v2(1).bin" becomes "main_v2", losing the extension too, and "(beta).bin" leaves
        // nothing. A bracket in a folder name does not cut: "/a(1)/b.bin" still shows "b.bin".
        QTest::newRow("bracket") << "/home/u/main_v2(1).bin"
                                 << "main_v2";
        QTest::newRow("all bracket") << "/home/u/(beta).bin"
                                     << "";
        QTest::newRow("no slash") << "main.bin"
                                  << "main.bin";
        QTest::newRow("bracket in folder") << "/a(1)/b.bin"
                                           << "b.bin";
    }
    void displayNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(filename_only(path), shown);
    }

    void emptyDisplayNameShowsTheBareSelectedText()
    {
        // The name is empty only for display. The path stays whole, so the row remains usable for
        // a run.
        choose_file(0, "/fw/(beta).bin");
        QCOMPARE(form->labels[0]->text(), u8("Selected: "));
        QCOMPARE(form->file_paths[0], u8("/fw/(beta).bin"));
    }

    // Language switching.

    void switchingReTextsTheWholeWindow()
    {
        // With one row filled and the others empty, the switch has to take both ways: a new
        // wording around the same file name, and the translated text for a row without a file. The
        // window title is the same in every language tested here.
        choose_file(0, "/fw/main.bin");
        choose_language(u8("Deutsch"));
        QCOMPARE(form->root->windowTitle(), "Halvex Firmware Updater v" + QString(APP_VERSION));
        QCOMPARE(form->app_menu->actions()[0]->text(), u8("Über Halvex Firmware Updater"));
        QCOMPARE(form->app_menu->actions()[2]->text(), u8("Beenden"));
        QCOMPARE(form->language_label->text(), u8("Sprache"));
        QCOMPARE(form->checkboxs[0]->text(), u8("Haupt-Firmware"));
        QCOMPARE(form->labels[0]->text(), u8("Ausgewählt: main.bin"));
        QCOMPARE(form->labels[1]->text(), u8("Keine Datei ausgewählt"));
        QCOMPARE(form->buttons[2]->text(), u8("Firmware auswählen"));
        QCOMPARE(form->about_button->text(), u8("Über"));
        QCOMPARE(form->update_button->text(), u8("Aktualisierung starten"));
        QCOMPARE(form->label4->text(), u8("Bereit"));
        choose_language(u8("Français"));
        QCOMPARE(form->label4->text(), u8("Prêt"));
        QCOMPARE(form->labels[0]->text(), u8("Sélectionné : main.bin"));
        QCOMPARE(current_language(), std::string("fr"));
    }

    void switchingAfterACompletedRunShowsReady()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image({1, 2, 3})));
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE(form->label4->text(), u8("Update completed"));
        choose_language(u8("Deutsch"));
        QCOMPARE(form->label4->text(), u8("Bereit"));
    }

    void switchingWhileTheLastStatusIsOnItsWayEndsWithReady()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image({1, 2, 3})));
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        // Joining waits without running this thread's event loop, which is what creates the moment
        // under test: no run is going any more, yet its last texts are not shown.
        join_run(form->threads);  // the run is over; its status texts still wait in the event queue
        QVERIFY(!update_running(form->threads));
        choose_language(u8("Deutsch"));
        QCOMPARE(form->label4->text(), u8("Bereit"));
        // Here the old run's queued texts are delivered. They have to be dropped, or "Update
        // completed" would replace the ready text just set in the new language.
        QCoreApplication::processEvents();
        QCOMPARE(form->label4->text(), u8("Bereit"));
    }

    void switchingDuringARunLeavesTheStatusAndTheNextComesInTheNewLanguage()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image({1, 2, 3})));
        fake_hid::close_gate();
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        // The worker has announced its stage and now waits at the gate. The switch leaves this
        // English text alone, because it describes a run that is still going, while buttons and
        // labels change at once.
        QTRY_COMPARE(form->label4->text(), u8("Updating firmware 1 of 1..."));
        choose_language(u8("Italiano"));
        QCOMPARE(form->label4->text(), u8("Updating firmware 1 of 1..."));
        QCOMPARE(form->update_button->text(), u8("Avvia aggiornamento"));
        fake_hid::open_gate();
        QTRY_COMPARE(form->label4->text(), u8("Aggiornamento completato"));
    }

    void sameLanguageAgainReTextsAndSetsReady()
    {
        // Both texts are spoiled by hand so that the effect can be seen: the drop-down already
        // stands at English, and only a full re-texting brings the right words back.
        form->label4->setText("something else");
        form->labels[1]->setText("stale");
        choose_language("English");
        QCOMPARE(form->label4->text(), u8("Ready"));
        QCOMPARE(form->labels[1]->text(), u8("No file selected"));
    }

    void theWindowsFontsResolveToTheFaceUnderTest()
    {
        const QString expected = face_under_test() == "dejavu" ? u8("DejaVu Sans") : u8("Liberation Sans");
        // QFontInfo tells which font is really used, QFont only which one was asked for. The texts
        // ask for Helvetica and are measured in the substitute, so the fit tests mean something
        // only while that is the expected face.
        QCOMPARE(QFontInfo(helvetica(11)).family(), expected);
        for (QWidget* w :
             std::initializer_list<QWidget*>{form->label4, form->checkboxs[0], form->labels[0], form->buttons[0],
                                             form->update_button, form->title_label, form->footer_label})
            QCOMPARE(QFontInfo(w->font()).family(), expected);
        QCOMPARE(QFont(u8("Helvetica")).family(), u8("Helvetica"));  // the window still asks for Helvetica
    }

    void everyLanguageFitsTheWindow()
    {
        const QString long_name = "/fw/a_rather_long_firmware_file_name_v10.2.3.bin";
        for (const auto& language : LANGUAGES) {
            const QString name =
                QString::fromUtf8(language.display_name.data(), static_cast<qsizetype>(language.display_name.size()));
            // The file comes before the language, so the long name goes through the re-texting in
            // each language.
            choose_file(1, long_name);
            choose_language(name);
            // Puts a long status with a three-digit number into the status line, so that its
            // height is tested with more than the short ready text.
            set_status_text(*form, QString::fromStdString(t("wait_reconnect", {{"remaining", 180}})));
            settle_layout();
            // The smallest size in which the content fits. When it is larger than the central
            // widget, the fixed window would cut or squeeze something, even if the individual
            // checks below did not notice.
            const QSize needed = form->root->centralWidget()->minimumSizeHint();
            QVERIFY2(needed.width() <= form->root->centralWidget()->width(), qPrintable(name));
            QVERIFY2(needed.height() <= form->root->centralWidget()->height(), qPrintable(name));

            // One-line texts are whole; wrapped ones have the height their lines need.
            std::vector<QWidget*> single_line = {form->checkboxs[0], form->checkboxs[1],  form->checkboxs[2],
                                                 form->buttons[0],   form->buttons[1],    form->buttons[2],
                                                 form->about_button, form->update_button, form->language_label};
            for (QWidget* w : single_line) {
                QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(name + ": " + w->property("text").toString()));
            }
            for (QLabel* line : {form->title_label, form->subtitle_label, form->footer_label, form->label4}) {
                QVERIFY2(line->height() >= line->heightForWidth(line->width()), qPrintable(name + ": " + line->text()));
            }

            // A row without a file shows its whole text; a long name is shortened in its middle only.
            for (std::size_t i : {0u, 2u}) {
                // Equal texts mean the label shortened nothing; text_fits alone would also accept
                // a shortened text.
                QCOMPARE(form->labels[i]->text(), form->labels[i]->full_text());
                QVERIFY2(text_fits(form->labels[i]), qPrintable(name + ": " + form->labels[i]->text()));
            }
            const QString full = form->labels[1]->full_text();
            QCOMPARE(full, QString::fromStdString(
                               t("selected_file", {{"filename", filename_only(long_name).toStdString()}})));
            QVERIFY2(text_fits(form->labels[1]), qPrintable(name + ": " + form->labels[1]->text()));
            if (form->labels[1]->text() != full) {
                const QString shown = form->labels[1]->text();
                // Where the file name starts in the sentence. In English the full text is
                // "Selected: " and the name, so the shown text must begin with "Selected: a_". At
                // the end come ".bin" and whatever the language puts after the name. Only the
                // middle of the name may give way to the ellipsis, U+2026.
                const qsizetype at = full.indexOf(filename_only(long_name));
                QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(name + ": " + shown));
                QVERIFY2(shown.startsWith(full.left(at) + "a_"), qPrintable(name + ": " + shown));
                QVERIFY2(shown.endsWith(".bin" + full.mid(at + filename_only(long_name).size())),
                         qPrintable(name + ": " + shown));
            }
            QCOMPARE(form->labels[1]->toolTip(), long_name);

            expect_inside_and_apart(name);
        }
    }

    void aVeryLongFileNameStaysInsideTheWindow()
    {
        // A name of 304 characters that cannot fit on any row. It must neither widen the window
        // nor push the select button out, and tooltip and full text still carry all of it.
        const QString path = "/fw/" + QString(300, 'x') + ".bin";
        choose_file(0, path);
        settle_layout();
        QVERIFY(form->root->centralWidget()->minimumSizeHint().width() <= form->root->centralWidget()->width());
        QVERIFY(form->buttons[0]->geometry().right() <= form->buttons[0]->parentWidget()->width());
        QVERIFY(form->buttons[0]->width() >= form->buttons[0]->sizeHint().width());
        QCOMPARE(form->labels[0]->toolTip(), path);
        QCOMPARE(form->labels[0]->full_text(), "Selected: " + QString(300, 'x') + ".bin");
        const QString shown = form->labels[0]->text();
        QVERIFY2(shown.startsWith("Selected: xx") && shown.endsWith("xx.bin"), qPrintable(shown));
        // Exactly one ellipsis: a text that is shortened again must start from the full text, not
        // from what is already shown.
        QCOMPARE(shown.count(QChar(0x2026)), 1);
        QVERIFY(text_fits(form->labels[0]));
        // The label starts at its 42-character width when the row has room for it.
        choose_file(0, "/fw/main.bin");
        settle_layout();
        QCOMPARE(form->labels[0]->text(), u8("Selected: main.bin"));
        QVERIFY(form->labels[0]->width() >= form->labels[0]->sizeHint().width());
        expect_inside_and_apart("English");
    }

    void fileNamesAreShownAsPlainText()
    {
        // A legal file name that looks like HTML. Shown as rich text, the tags would vanish and
        // the user would read "fw.bin".
        const QString path = "/fw/<b>fw<i>.bin";
        choose_file(0, path);
        QCOMPARE(form->labels[0]->text(), u8("Selected: <b>fw<i>.bin"));
        QCOMPARE(form->labels[0]->textFormat(), Qt::PlainText);
        QCOMPARE(form->labels[0]->toolTip(), path);

        const QPoint inside(5, 5);
        // The pointer rests on nothing on the offscreen platform, so the event that asks for a
        // tooltip is made by hand. It carries the same point in the widget's and in screen
        // coordinates.
        QHelpEvent help(QEvent::ToolTip, inside, form->labels[0]->mapToGlobal(inside));
        QApplication::sendEvent(form->labels[0], &help);
        QLabel* tip = nullptr;
        // The assignment is inside the repeated check, so each try looks for the tip again, and
        // `tip` holds the visible one when the wait ends.
        QTRY_VERIFY((tip = shown_tooltip()) != nullptr);
        QTextDocument shown;
        // A tooltip decides by this same function whether its text is rich. Treating the text
        // likewise gives what the user reads, whether the window passes the path as it is or
        // escaped: it has to be the path with its brackets.
        if (Qt::mightBeRichText(tip->text()))
            shown.setHtml(tip->text());
        else
            shown.setPlainText(tip->text());
        QCOMPARE(shown.toPlainText(), path);
        // Taken away at once, so that a later search for a visible tooltip does not find this one.
        QToolTip::hideText();
    }

    // About.

    void aboutInItalian()
    {
        choose_language(u8("Italiano"));
        QWidget* about = show_about(form->root);
        QCOMPARE(about->windowTitle(), u8("Informazioni su Halvex Firmware Updater"));
        QStringList texts;
        for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
        QVERIFY(texts.contains("Versione " + QString(APP_VERSION)));
        QVERIFY(texts.contains(u8("Halvex Firmware Updater")));
        QVERIFY(texts.contains(QString::fromUtf8(APP_COPYRIGHT)));
        QVERIFY(texts.contains(QString::fromStdString(t("about_body"))));
        auto* close = about->findChild<QPushButton*>("close");
        QVERIFY(close);
        QCOMPARE(close->text(), u8("Chiudi"));
        QVERIFY(!about->isModal());
        // The guarded pointer turns null when the widget is deleted. The window is therefore
        // expected to delete itself once closed, not just to hide and pile up under the main
        // window.
        QPointer<QWidget> guard(about);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());
    }

    void twoAboutWindowsLiveIndependently()
    {
        // One window comes from the button and one from the menu action. Neither way reuses a
        // window that is already open, so there must be two.
        form->about_button->click();
        form->about_action->trigger();
        auto windows = form->root->findChildren<QWidget*>("about");
        QCOMPARE(windows.size(), 2);
        // The order of the list does not matter here: whichever is closed first, the other has to
        // stay open and the main window enabled.
        QPointer<QWidget> first(windows[0]), second(windows[1]);
        first->close();
        QTRY_VERIFY(first.isNull());
        QVERIFY(!second.isNull());
        QVERIFY(second->isVisible());
        QVERIFY(form->root->isEnabled());
        second->close();
        QTRY_VERIFY(second.isNull());
    }

    void aboutDuringARunDoesNotDisturbIt()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image(pattern_image(3000))));
        fake_hid::close_gate();
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QPointer<QWidget> about(show_about(form->root));
        fake_hid::open_gate();
        QTRY_COMPARE(form->label4->text(), u8("Update completed"));
        about->close();
        QTRY_VERIFY(about.isNull());
    }

    // The keyboard.

    void theKeyboardStartsOnTheFirstSelectButton() { QCOMPARE(first_focus.data(), form->buttons[0]); }

    void tabGoesThroughTheControlsInTheirOrder()
    {
        // Nine stops, from the one after the first select button back to that button, so the whole
        // circle is tested and a control that is left out or added breaks the order.
        const std::vector<QWidget*> order = {form->checkboxs[1],      form->buttons[1],   form->checkboxs[2],
                                             form->buttons[2],        form->about_button, form->update_button,
                                             form->language_dropdown, form->checkboxs[0], form->buttons[0]};
        form->buttons[0]->setFocus(Qt::TabFocusReason);
        for (QWidget* next : order) {
            // The key goes to the widget that has the focus at that moment, as a real key press
            // would, so every step starts from where the last one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Back from where the window opens: Start Update is three presses away.
        for (QWidget* next : {static_cast<QWidget*>(form->checkboxs[0]), static_cast<QWidget*>(form->language_dropdown),
                              static_cast<QWidget*>(form->update_button)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void everyKeyDoesWhatItSays()
    {
        struct Case {
            const char* name;
            std::function<QWidget*()> target;  // what the key is pressed on; it gets the focus first
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            std::function<void()> expect;
        };
        const int dialogs_before = dialog_calls;
        // A path left by an earlier test would be chosen here and tick the row, and the next case
        // needs every row without a tick to get its message.
        next_dialog_result.clear();  // the dialog is cancelled
        // The cases run in this order on one window and build on each other: Down moves from
        // English to Danish and Up goes back, and Ctrl+Q comes last because it hides the window.
        const std::vector<Case> cases = {
            {"Return on a Select Firmware opens its file dialog", [] { return form->buttons[1]; }, Qt::Key_Return,
             Qt::NoModifier, [&] { QCOMPARE(dialog_calls, dialogs_before + 1); }},
            {"Enter on Start Update starts a run", [] { return form->update_button; }, Qt::Key_Enter,
             Qt::KeypadModifier,
             [] { QTRY_COMPARE(form->label4->text(), u8("Please select a firmware file first.")); }},
            {"Return on About opens it", [] { return form->about_button; }, Qt::Key_Return, Qt::NoModifier,
             [] {
                 QTRY_COMPARE(about_windows().size(), qsizetype{1});
                 close_about_windows();
             }},
            {"F1 opens About", [] { return form->checkboxs[2]; }, Qt::Key_F1, Qt::NoModifier,
             [] {
                 QTRY_COMPARE(about_windows().size(), qsizetype{1});
                 close_about_windows();
             }},
            {"Down on the drop-down picks the next language", [] { return form->language_dropdown; }, Qt::Key_Down,
             Qt::NoModifier,
             [] {
                 QCOMPARE(form->language_dropdown->currentText(), u8("Dansk"));
                 QCOMPARE(form->label4->text(), u8("Klar"));
             }},
            {"Up on the drop-down goes back", [] { return form->language_dropdown; }, Qt::Key_Up, Qt::NoModifier,
             [] { QCOMPARE(form->update_button->text(), u8("Start Update")); }},
            {"Ctrl+Q quits through the close path", [] { return form->buttons[0]; }, Qt::Key_Q, Qt::ControlModifier,
             [] { QVERIFY(!form->root->isVisible()); }},
        };
        for (const auto& c : cases) {
            form->root->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(form->root));
            QWidget* target = c.target();
            target->setFocus(Qt::TabFocusReason);
            QVERIFY2(target->hasFocus(), c.name);
            QTest::keyClick(target, c.key, c.modifiers);
            c.expect();
            // A failed check inside `expect` leaves only that lambda. Without this line the loop
            // would go on with the next case in a window of unknown state, and the failure would
            // not say which key it was.
            if (QTest::currentTestFailed()) QFAIL(c.name);
        }
    }

    void quitByKeyAsksFirstDuringARun()
    {
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image(pattern_image(3000))));
        fake_hid::close_gate();
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        auto answer = answer_next_question(QMessageBox::Cancel);
        // The key press returns only after the question has been answered, so the answer has to be
        // set up before it and can be read right after it.
        QTest::keyClick(form->buttons[0], Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(answer->seen);
        QCOMPARE(answer->title, u8("Update in progress"));
        QVERIFY(form->root->isVisible());
        fake_hid::open_gate();
        QTRY_COMPARE(form->label4->text(), u8("Update completed"));
    }

    void escapeAndEnterCloseAbout()
    {
        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
        for (const auto& [key, modifiers] : keys) {
            // Every key gets a new window, because the one before is deleted when it closes; the
            // wait for null below proves that for each key.
            QPointer<QWidget> about(show_about(form->root));
            about->activateWindow();  // as a desktop does with a new window; offscreen does not
            QTRY_COMPARE(QApplication::activeWindow(), about.data());
            QTest::keyClick(about, key, modifiers);
            QTRY_VERIFY2(about.isNull(), qPrintable(QKeySequence(key).toString()));
        }
    }

    void aboutIsReadWholeAndTakesTheWindowsKeys()
    {
        QPointer<QWidget> about(show_about(form->root));
        // Read whole as it opens, as Qt's own about box is.
        QCOMPARE(QAccessible::queryAccessibleInterface(about)->role(), QAccessible::AlertMessage);
        about->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), about.data());
        QTest::keyClick(about, Qt::Key_F1);
        QTRY_COMPARE(about_windows().size(), qsizetype{2});
        // The second About window may have come to the front, and the next shortcut has to be
        // pressed in an active window.
        about->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), about.data());
        // Pressed in About, this must still close the main window. No run is going, so no question
        // comes and the window is hidden when the key press returns.
        QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!form->root->isVisible());
        close_about_windows();
    }

    void aboutsCloseButtonShowsTheStylesFocusFrame()
    {
        QPointer<QWidget> about(show_about(form->root));
        auto* close = about->findChild<QPushButton*>("close");
        about->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), about.data());
        QTRY_VERIFY(close->hasFocus());  // the window opens with the focus on it
        // With no style sheet on the button or a rule for buttons in the dialog, the difference
        // between the two pictures below can come only from the widget style's own drawing.
        QVERIFY(close->styleSheet().isEmpty() && about->styleSheet().indexOf("QPushButton") < 0);  // the style's look
        const QImage focused = grab_of(close);
        close->clearFocus();
        const QImage unfocused = grab_of(close);
        QVERIFY(focused != unfocused);
        about->close();
        QTRY_VERIFY(about.isNull());
    }

    void theWheelTurnsTheDropDownOnlyWhenItHasTheFocus()
    {
        auto turn = [] {
            const QPoint inside = form->language_dropdown->rect().center();
            // An angle of -120 is one notch of an ordinary wheel towards the user, which moves a
            // drop-down to the next entry, here from English to Danish.
            QWheelEvent wheel(inside, form->language_dropdown->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(form->language_dropdown, &wheel);
        };
        // The focus is put elsewhere first, so that the notch must pass without effect: no new
        // language, no focus for the drop-down, and the ready text still in English.
        form->buttons[0]->setFocus();
        turn();
        QCOMPARE(form->language_dropdown->currentText(), u8("English"));
        QCOMPARE(QApplication::focusWidget(), form->buttons[0]);  // the wheel gives it no focus either
        QCOMPARE(form->label4->text(), u8("Ready"));

        form->language_dropdown->setFocus();
        turn();
        QCOMPARE(form->language_dropdown->currentText(), u8("Dansk"));
        QCOMPARE(form->label4->text(), u8("Klar"));
    }

    // The focus mark.

    void theFocusMarkMovesNothing()
    {
        // Each time sized again (a style sheet caches sizes until then), with the focus and without.
        auto measured = [](QWidget* control) {
            control->setStyleSheet(control->styleSheet());
            settle_layout();
            return every_geometry();
        };
        for (QWidget* control :
             {static_cast<QWidget*>(form->language_dropdown), static_cast<QWidget*>(form->checkboxs[0]),
              static_cast<QWidget*>(form->buttons[1]), static_cast<QWidget*>(form->about_button),
              static_cast<QWidget*>(form->update_button)}) {
            // No widget may have the focus for the first measurement, or the mark of the control
            // before would be part of it.
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            const auto without = measured(control);
            control->setFocus(Qt::TabFocusReason);
            // Compares place and wanted size of every widget in the window, not just of the
            // focused one, so a border that makes a control one pixel taller fails here even if
            // only its neighbours would move.
            QVERIFY2(measured(control) == without, qPrintable(accessible_name(control)));
        }
    }

    void theFocusMarkIsLightOnOrangeAndDark()
    {
        const QColor mark(colour::FOCUS_MARK);
        // If the mark had one of the colours it is drawn on, the pixel checks below would say
        // nothing about whether a user can see it.
        QVERIFY(mark != QColor(colour::ACCENT) && mark != QColor(colour::WINDOW) && mark != QColor(colour::BLACK));
        for (QWidget* control :
             {static_cast<QWidget*>(form->language_dropdown), static_cast<QWidget*>(form->checkboxs[0]),
              static_cast<QWidget*>(form->buttons[1]), static_cast<QWidget*>(form->about_button),
              static_cast<QWidget*>(form->update_button)}) {
            const QString name = control->metaObject()->className() + (": " + accessible_name(control));
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            const QImage without = grab_of(control);
            control->setFocus(Qt::TabFocusReason);
            const QImage with = grab_of(control);
            QVERIFY2(with != without, qPrintable(name));
            // Met first from every side, at least two pixels deep.
            const int mid_x = with.width() / 2;
            const int mid_y = with.height() / 2;
            const std::pair<QPoint, QPoint> sides[] = {{{0, mid_y}, {1, 0}},
                                                       {{with.width() - 1, mid_y}, {-1, 0}},
                                                       {{mid_x, 0}, {0, 1}},
                                                       {{mid_x, with.height() - 1}, {0, -1}}};
            for (const auto& [from, step] : sides) {
                // Goes inwards from the middle of each of the four sides. The first pixel that the
                // focus changes and the one behind it must both have the mark's colour, so a line
                // one pixel thin or a blended edge is not enough.
                const MarkPixels seen = first_change(without, with, from, step);
                QVERIFY2(seen.found, qPrintable(name));
                QVERIFY2(seen.first == mark && seen.second == mark, qPrintable(name + " " + seen.first.name()));
            }
        }
    }

    void theMenuBarIsDarkAndItsItemsReadable()
    {
        const QImage bar = grab_of(form->menu_bar);
        // A point near the right end of the bar, away from the menu title at its left, so the
        // background and not a letter is measured.
        QCOMPARE(bar.pixelColor(bar.width() - 2, bar.height() / 2), QColor(colour::WINDOW));
        const QImage menu = grab_of(form->app_menu);
        // Lightness runs from 0 to 255. The background must be below 64 and some pixel of the
        // texts above 160, which keeps a wide gap between them without fixing exact colours.
        QCOMPARE(menu.pixelColor(menu.width() / 2, menu.height() / 2).lightness() < 64, true);
        // The item texts are light on it: some pixel of the menu is.
        bool light = false;
        for (int y = 0; y < menu.height() && !light; ++y)
            for (int x = 0; x < menu.width() && !light; ++x) light = menu.pixelColor(x, y).lightness() > 160;
        QVERIFY(light);
    }

    // What a screen reader hears.

    void everyControlHasANameOfItsOwn()
    {
        struct Case {
            QWidget* control;
            const char* english;
            const char* french;
        };
        const Case cases[] = {
            {form->header_logo, "Halvex Firmware Updater", "Halvex Firmware Updater"},
            {form->checkboxs[0], "Main Firmware", "Firmware principal"},
            {form->buttons[0], "Main Firmware, Select Firmware", "Firmware principal, Sélectionner le firmware"},
            {form->buttons[2], "Voice Firmware, Select Firmware", "Firmware vocal, Sélectionner le firmware"},
            {form->progressbars[1], "UI Firmware, progress", "Firmware interface, progression"},
            {form->labels[2], "Voice Firmware, No file selected", "Firmware vocal, Aucun fichier sélectionné"},
            {form->about_button, "About", "À propos"},
            {form->update_button, "Start Update", "Démarrer la mise à jour"},
            // Qt names a drop-down by its value here; its label follows as its description.
            {form->language_dropdown, "English", "Français"},
        };
        for (const auto& c : cases) QCOMPARE(accessible_name(c.control), u8(c.english));
        QCOMPARE(accessible_description(form->language_dropdown), u8("Language"));
        choose_language(u8("Français"));
        for (const auto& c : cases) QCOMPARE(accessible_name(c.control), u8(c.french));
        QCOMPARE(accessible_description(form->language_dropdown), u8("Langue"));

        for (const auto& language : LANGUAGES) {
            const QString shown =
                QString::fromUtf8(language.display_name.data(), static_cast<qsizetype>(language.display_name.size()));
            choose_language(shown);
            // A new set for each language, since names need to differ only among the controls
            // heard together. The three select buttons show the same text, so it is the row's name
            // in front that keeps them apart.
            QSet<QString> names;
            for (QWidget* control : named_controls()) {
                const QString name = accessible_name(control);
                QVERIFY2(!name.trimmed().isEmpty(), qPrintable(shown + ": " + control->metaObject()->className()));
                QVERIFY2(!names.contains(name), qPrintable(shown + ": twice: " + name));
                // A colon is said as a word at a screen reader's usual punctuation level.
                QVERIFY2(!name.contains(':'), qPrintable(shown + ": " + name));
                names.insert(name);
            }
        }
    }

    void theDropDownIsCalledByItsValueNotByTheLabel()
    {
        // As the label's buddy, the drop-down would be heard by the label's name, without its value.
        QCOMPARE(form->language_label->buddy(), nullptr);
        const auto relations =
            QAccessible::queryAccessibleInterface(form->language_dropdown)->relations(QAccessible::Label);
        QVERIFY(relations.isEmpty());
    }

    void aLanguageChosenByKeyIsHeardAsTheFocusIs()
    {
        Listening listening;
        form->language_dropdown->setFocus(Qt::TabFocusReason);
        // The identity a screen reader knows the object by. It is taken before the key press so
        // that the test can show that it was replaced; the events of setting the focus are then
        // thrown away.
        const QAccessible::Id before =
            QAccessible::uniqueId(QAccessible::queryAccessibleInterface(form->language_dropdown));
        heard.clear();
        QTest::keyClick(form->language_dropdown, Qt::Key_Down);
        QCOMPARE(form->language_dropdown->currentText(), u8("Dansk"));
        // A new object to the screen reader, given the focus: the value, then the label, in Danish.
        QVERIFY(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(form->language_dropdown)) != before);
        QCOMPARE(heard_names(form->language_dropdown, QAccessible::Focus), QStringList({u8("Dansk")}));
        QCOMPARE(heard_descriptions(form->language_dropdown, QAccessible::Focus), QStringList({u8("Sprog")}));
        // A key that changes nothing tells nothing.
        heard.clear();
        // The first Home goes from Danish to English, the top entry, and is heard. The second
        // finds English already chosen, so exactly one focus event may be in the list.
        QTest::keyClick(form->language_dropdown, Qt::Key_Home);
        QTest::keyClick(form->language_dropdown, Qt::Key_Home);
        QCOMPARE(heard_names(form->language_dropdown, QAccessible::Focus), QStringList({u8("English")}));
    }

    void aChosenFileIsHeardWholeWithItsRowAndItsTick()
    {
        const QString path = "/fw/" + QString(200, 'v') + ".bin";
        QCOMPARE(accessible_description(form->buttons[2]), u8("No file selected, not ticked"));
        choose_file(2, path);
        settle_layout();
        // Makes sure the test is about a shortened label at all; otherwise the checks for the
        // whole name below would pass even if screen readers were given the shown text.
        QVERIFY(form->labels[2]->text() != form->labels[2]->full_text());  // shortened on screen
        QCOMPARE(accessible_name(form->labels[2]), "Voice Firmware, Selected: " + QString(200, 'v') + ".bin");
        // Its select button, where the focus is when the dialog closes, says it without a colon.
        QCOMPARE(accessible_description(form->buttons[2]), "Selected " + QString(200, 'v') + ".bin, ticked");
        // The tick is part of the button's description, so it has to follow a change of the
        // checkbox as well as a new file or language.
        form->checkboxs[2]->setChecked(false);
        QCOMPARE(accessible_description(form->buttons[2]), "Selected " + QString(200, 'v') + ".bin, not ticked");
        choose_language(u8("Deutsch"));
        QCOMPARE(accessible_description(form->buttons[2]),
                 "Ausgewählt " + QString(200, 'v') + u8(".bin, nicht angehakt"));
        QCOMPARE(accessible_description(form->buttons[0]), u8("Keine Datei ausgewählt, nicht angehakt"));
    }

    void theStatusLineIsANotificationInAStatusBar()
    {
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form->label4);
        QCOMPARE(status->role(), QAccessible::Notification);
        QCOMPARE(status->parent()->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), form->label4->text());
        QCOMPARE(given_accessible_role(form->label4), QAccessible::Notification);
        // given_accessible_role reports only a role the program gave itself. The update button has
        // none, and its interface still says Button, so the special role of the status line does
        // not spill over to other widgets.
        QCOMPARE(given_accessible_role(form->update_button), QAccessible::NoRole);
        QCOMPARE(QAccessible::queryAccessibleInterface(form->update_button)->role(), QAccessible::Button);
    }

    void everyStatusOfARunIsTold()
    {
        Listening listening;
        // A run that fails at once: its statuses come in one go, and are told as the last of them,
        // the reason with it.
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image({}, "empty.bin")));
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE(form->label4->text(), u8(EMPTY_FAILED));
        QTRY_VERIFY(!told_statuses().isEmpty() && told_statuses().last() == u8(EMPTY_FAILED));
        QCOMPARE(heard_descriptions(form->label4, QAccessible::ObjectShow).last(), u8("The file is empty."));
        const QStringList statuses = {u8("Updating firmware..."), u8("Updating firmware 1 of 1..."), u8(EMPTY_FAILED)};
        // How many of the three statuses are told depends on how they fall into turns of the event
        // loop, so any of them is allowed here and only the last one is required above. The
        // changes of name on the next line, in contrast, must be complete and in order.
        for (const QString& told : told_statuses()) QVERIFY2(statuses.contains(told), qPrintable(told));
        QCOMPARE(heard_names(form->label4), statuses);  // each is the status line's name in turn

        // The same status again is told again.
        heard.clear();
        // Without a ticked row each press ends in the same message at once, which gives two equal
        // statuses one after the other.
        form->checkboxs[0]->setChecked(false);
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(form->update_button, Qt::LeftButton);
            // The second press waits until the first status was told. Two statuses in one turn of
            // the event loop would be told as one, and the count would stay at 1.
            QTRY_COMPARE(told_statuses().size(), press + 1);
        }
        QCOMPARE(told_statuses(), QStringList(2, u8("Please select a firmware file first.")));
        QCOMPARE(heard_descriptions(form->label4, QAccessible::ObjectShow), QStringList(2, QString()));
    }

    void aCountdownIsToldOnceInTenOfItsSeconds()
    {
        Listening listening;
        // The second row's stage has to wait for the device to come back from its reboot after 23
        // s. Counting from 180, that is at about 157, so the steps 180, 170 and 160 are passed and
        // 150 is not.
        fake_hid::add_device({.reboot_seconds = 23});
        choose_file(0, QString::fromStdString(write_temp_image(pattern_image(100))));
        choose_file(1, QString::fromStdString(write_temp_image(pattern_image(100), "ui.bin")));
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form->label4->text(), u8("Update completed"), 20000);
        // The status line's name: each status told, and of the countdown 180, 170 and 160 s alone.
        QStringList countdown;
        // Takes the number out of the sentence: from "...as HID IAP... 170s remaining." the part
        // after "... " is "170s remaining.", and what stands before its first "s" is "170".
        for (const QString& name : heard_names(form->label4))
            if (name.startsWith("Waiting")) countdown << name.section("... ", 1).section('s', 0, 0);
        QCOMPARE(countdown, QStringList({"180", "170", "160"}));
        QVERIFY(heard_names(form->label4).contains(u8("Device is ready. Continuing with next firmware stage...")));
        QCOMPARE(heard_names(form->label4).last(), u8("Update completed"));
        // Told once the status line is shown anew, which may come after its text.
        QTRY_VERIFY(!told_statuses().isEmpty() && told_statuses().last() == u8("Update completed"));
    }

    void aStatusNotToldKeepsTheNameLastTold()
    {
        set_status_text(*form, u8("Waiting for the device to reboot and reconnect as HID IAP... 170s remaining."));
        // The shown text moves on to 169 while the accessible name stays at 170. Otherwise every
        // second of the countdown would be a change of name, which a screen reader may read out.
        show_untold_status(*form, u8("Waiting for the device to reboot and reconnect as HID IAP... 169s remaining."));
        QCOMPARE(form->label4->text(),
                 u8("Waiting for the device to reboot and reconnect as HID IAP... 169s remaining."));
        QCOMPARE(accessible_name(form->label4),
                 u8("Waiting for the device to reboot and reconnect as HID IAP... 170s remaining."));
        set_status_text(*form, u8("Ready"));
        QCOMPARE(accessible_name(form->label4), u8("Ready"));
    }

    void whichStatusesAreTold()
    {
        struct Case {
            const char* name;
            std::vector<Status> statuses;
            std::vector<bool> told;
        };
        // Builds a countdown status with the seconds left, so that the cases below read as plain
        // rows of numbers.
        auto wait = [](long long remaining) { return Status{"wait_reconnect", {{"remaining", remaining}}}; };
        const Status stage{"updating_firmware_stage", {{"current", 2}, {"total", 3}}};
        const Status ready{"device_ready", {}};
        // In the second case 180 is told, and the next must be 170 or less: 179 and 171 are
        // silent, 170 is told. From there the limit is 160, so 165 is silent and 159 told, and
        // then 149 just reaches its limit. In the third, other statuses come between, so the
        // second 180 is told although it is higher than the last.
        const Case cases[] = {
            {"a status, and again", {stage, stage}, {true, true}},
            {"a countdown: its first second, then one at least ten below the last told",
             {wait(180), wait(179), wait(171), wait(170), wait(165), wait(159), wait(158), wait(149)},
             {true, false, false, true, false, true, false, true}},
            {"its end is told, and the next countdown starts anew",
             {wait(180), wait(175), ready, stage, wait(180), wait(179), Status{"wait_timeout", {}}},
             {true, false, true, true, true, false, true}},
        };
        for (const auto& c : cases) {
            // Holds what was told last, so it lives through one row of statuses and starts anew
            // for each case.
            StatusTelling telling;
            std::vector<bool> told;
            for (const Status& status : c.statuses) told.push_back(tell_status_of(status, telling));
            QVERIFY2(told == c.told, c.name);
        }
    }

    void statusesShownInOneGoAreToldOnce()
    {
        Listening listening;
        set_status_text(*form, u8("Updating firmware..."));
        // Telling is put off, not done here: both calls only ask for it. When the event loop runs,
        // the label already has the second text, so that one is told once and the first not at
        // all.
        tell_status(*form);
        set_status_text(*form, u8("Update completed"));
        tell_status(*form);
        QVERIFY(told_statuses().isEmpty());  // not before the window is back in its event loop
        QTRY_COMPARE(told_statuses(), QStringList({u8("Update completed")}));
        // Gives a second, unwanted notification time to arrive; the wait above ends with the
        // first.
        QTest::qWait(50);
        QCOMPARE(told_statuses().size(), 1);
    }

    void theNamesFollowTheLanguage()
    {
        Listening listening;
        choose_language(u8("Deutsch"));
        QCOMPARE(accessible_name(form->buttons[1]), u8("UI-Firmware, Firmware auswählen"));
        QCOMPARE(accessible_name(form->progressbars[0]), u8("Haupt-Firmware, Fortschritt"));
        QCOMPARE(accessible_description(form->language_dropdown), u8("Sprache"));
        // The new name must also be announced as a change, or a screen reader that keeps names
        // would go on using the English one.
        QVERIFY(heard_names(form->buttons[1]).contains(u8("UI-Firmware, Firmware auswählen")));
        QCOMPARE(accessible_name(form->label4), u8("Bereit"));
        QVERIFY(told_statuses().isEmpty());  // the ready text of a switch is no status to tell
    }

    // Why a run failed.

    void everyReasonHasItsWords()
    {
        struct Case {
            Outcome outcome;
            ImageProblem problem;
            const char* words;
        };
        // The file problem matters only for an unreadable file; the other outcomes carry none. An
        // unreadable file without a known problem falls back to the words for one that could not
        // be read.
        const Case cases[] = {
            {Outcome::file_unreadable, ImageProblem::missing, "The file is missing."},
            {Outcome::file_unreadable, ImageProblem::unreadable, "The file could not be read."},
            {Outcome::file_unreadable, ImageProblem::not_regular, "The selected item is not a regular file."},
            {Outcome::file_unreadable, ImageProblem::too_large, "The file is larger than 256 MiB."},
            {Outcome::file_unreadable, ImageProblem::empty, "The file is empty."},
            {Outcome::file_unreadable, ImageProblem::none, "The file could not be read."},
            {Outcome::open_failed, ImageProblem::none, "The device was found but could not be opened."},
            {Outcome::permission_denied, ImageProblem::none,
             "Permission denied: the device's access rule is not installed."},
            {Outcome::start_refused, ImageProblem::none, "The device refused to start the update."},
            {Outcome::start_no_reply, ImageProblem::none, "The device did not answer the start of the update."},
            {Outcome::device_lost, ImageProblem::none, "The device was disconnected during the transfer."},
            {Outcome::write_failed, ImageProblem::none, "Writing to the device failed during the transfer."},
            {Outcome::not_back, ImageProblem::none, "The device did not reconnect as HID IAP after its reboot."},
            {Outcome::no_device, ImageProblem::none, "No device in HID IAP mode was found."},
        };
        // Showing a reason must leave the status text alone. The text is set once here and checked
        // again after every case.
        set_status_text(*form, u8(EMPTY_FAILED));
        QSet<QString> keys;
        for (const auto& c : cases) {
            // The run's first stage went through; the second failed, and a third was never tried.
            RunResult run;
            run.outcome = c.outcome;
            run.stages = {{1, 3, 0, "/fw/main.bin"}, {2, 3, 1, "/fw/ui.bin"}, {3, 3, 2, "/fw/voice.bin"}};
            StageResult failed;
            failed.outcome = c.outcome;
            failed.file_problem = c.problem;
            // One entry for each stage: a default result for the one that went through, the failed
            // one, and no value for the stage that was never tried. failing_stage has to pick the
            // middle one.
            run.results = {StageResult{}, failed, std::nullopt};
            show_failure(*form, failing_stage(run));
            QCOMPARE(form->label4->toolTip(), u8(c.words));
            QCOMPARE(accessible_description(form->label4), u8(c.words));
            QCOMPARE(form->label4->text(), u8(EMPTY_FAILED));
            keys.insert(
                QString::fromUtf8(reason_key(failed).data(), static_cast<qsizetype>(reason_key(failed).size())));
        }
        // Fourteen cases but thirteen keys: a key missing from the table or used for two different
        // reasons would change the count.
        QCOMPARE(keys.size(), 13);  // one key per reason, the unknown file problem sharing "unreadable"
        show_failure(*form, std::nullopt);
        QCOMPARE(form->label4->toolTip(), QString());
    }

    void onlyAFailedRunHasAReason()
    {
        RunResult completed;
        completed.outcome = Outcome::completed;
        QVERIFY(!failing_stage(completed));
        RunResult nothing;
        nothing.outcome = Outcome::nothing_selected;
        QVERIFY(!failing_stage(nothing));
        // Made with no outcome set and no stage results. It counts as failed, yet there is no
        // stage to name, so the window has no reason to show.
        RunResult unknown;  // failed, an error escaping a stage: no reason known
        QVERIFY(!failing_stage(unknown));
    }

    void aRealRunNamesWhyItFailed()
    {
        struct Case {
            const char* name;
            std::function<void()> devices;
            std::vector<std::uint8_t> image;
            const char* reason;
        };
        const Case cases[] = {
            {"empty file", [] { fake_hid::add_device({}); }, {}, "The file is empty."},
            {"cable pulled", [] { fake_hid::add_device({.vanish_at_block = 1}); }, pattern_image(5000),
             "The device was disconnected during the transfer."},
            {"no device", [] {}, pattern_image(100), "No device in HID IAP mode was found."},
            {"access refused", [] { fake_hid::add_device({.opens_fail = true, .open_denied = true}); },
             pattern_image(100), "Permission denied: the device's access rule is not installed."},
        };
        for (const auto& c : cases) {
            // init runs once for the whole test, not for each case, so the device of the case
            // before has to be removed here. "No device" depends on it.
            fake_hid::reset();
            c.devices();
            choose_file(0, QString::fromStdString(write_temp_image(c.image, "reason.bin")));
            QTest::mouseClick(form->update_button, Qt::LeftButton);
            QTRY_VERIFY2(!update_running(form->threads), c.name);
            QTRY_COMPARE(form->label4->text(), u8(EMPTY_FAILED));
            // The status text is the same for every case, so after the first one it says nothing
            // about which failure is shown; the tooltip does, and it may arrive later than the
            // run's end.
            QTRY_COMPARE(form->label4->toolTip(), u8(c.reason));
            QCOMPARE(accessible_description(form->label4), u8(c.reason));
        }
    }

    void theReasonGoesWithANewRunOrTheReadyText()
    {
        choose_file(0, QString::fromStdString(write_temp_image({}, "empty.bin")));
        fake_hid::add_device({});
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        QTRY_COMPARE(form->label4->toolTip(), u8("The file is empty."));

        // A new run: no reason while it goes on, none after it succeeds.
        choose_file(0, QString::fromStdString(write_temp_image({1, 2, 3})));
        // Holds the new run so that the state in the middle of it can be looked at.
        fake_hid::close_gate();
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        // Checked without waiting: the old reason must be gone when the click returns, not only
        // when the new run reports something.
        QCOMPARE(form->label4->toolTip(), QString());
        QCOMPARE(accessible_description(form->label4), QString());
        fake_hid::open_gate();
        QTRY_COMPARE(form->label4->text(), u8("Update completed"));
        QCOMPARE(form->label4->toolTip(), QString());

        // The ready text of a language switch.
        fake_hid::reset();
        fake_hid::add_device({});
        choose_file(0, QString::fromStdString(write_temp_image({}, "empty.bin")));
        QTest::mouseClick(form->update_button, Qt::LeftButton);
        // A failed run is made once more, since the successful one has cleared the reason and the
        // language switch needs one to remove.
        QTRY_COMPARE(form->label4->toolTip(), u8("The file is empty."));
        choose_language(u8("Deutsch"));
        QCOMPARE(form->label4->text(), u8("Bereit"));
        QCOMPARE(form->label4->toolTip(), QString());
        QCOMPARE(accessible_description(form->label4), QString());
    }

    void theReasonIsReworded()
    {
        StageResult lost;
        lost.outcome = Outcome::device_lost;
        show_failure(*form, lost);
        // Sets the language below the window, without the drop-down, because choosing there also
        // sets the ready text and takes the reason away. apply_window_texts alone has to word the
        // shown reason again.
        set_current_language("pt");
        apply_window_texts(*form);
        QCOMPARE(form->label4->toolTip(), u8("O dispositivo foi desligado durante a transferência."));
        QCOMPARE(accessible_description(form->label4), form->label4->toolTip());
        set_current_language("fr");
        StageResult big;
        big.outcome = Outcome::file_unreadable;
        big.file_problem = ImageProblem::too_large;
        show_failure(*form, big);
        QCOMPARE(form->label4->toolTip(), u8("Le fichier dépasse 256 MiB."));
        // The drop-down stood at English all the time, so the reason and the language are put back
        // by hand to match it.
        show_failure(*form, std::nullopt);
        set_current_language("en");
    }

    // The logo.

    void theLogoIsSharpOnEveryScreen_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("rendering");
        // The rendering each screen must show pixel for pixel: the plain file at scale 1, the one
        // of double size at scale 2.
        QTest::newRow("100 %") << "1"
                               << ":/assets/logo.png";
        QTest::newRow("200 %") << "2"
                               << ":/assets/logo@2x.png";
    }
    void theLogoIsSharpOnEveryScreen()
    {
        QFETCH(QString, scale);
        QFETCH(QString, rendering);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt reads the scale factor when the application starts, so it cannot be changed in this
        // process; each scale needs a child with its own environment, which main sends to
        // logo_child.
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--logo-child", rendering});
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // Checked before the output line, so that a child that crashed or found no platform shows
        // its error text in the failure.
        QVERIFY2(child.exitCode() == 0, qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
        QVERIFY2(out.contains("logo: as rendered"), qPrintable(out));
    }
};

// The child of okDuringARunEndsTheProcessAtOnce: a run held mid-stage, the close request
// answered OK; the process must end at once with status 0.
static int close_during_run_child()
{
    fake_hid::install_virtual_clock();
    fake_hid::add_device({});
    form = start_main_window();
    // Path and tick are set directly: no fake file dialog is installed in this process, so a click
    // on the select button would open a real one.
    form->file_paths[0] = QString::fromStdString(write_temp_image(pattern_image(5000)));
    form->checkboxs[0]->setChecked(true);
    fake_hid::close_gate();  // the transfer never gets further than its first device call
    form->update_button->click();
    // close() blocks inside the question's event loop, so the answer has to be on its way before
    // it is called. The inner timer is started first and fires inside that loop, when the box is
    // already up.
    QTimer::singleShot(0, [] {
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Leaves at once with a status of its own, without destructors that might wait for the
            // held worker, so the parent sees a failure and does not run into its 30 s limit.
            if (!box) std::_Exit(3);
            std::printf("child: question answered OK\n");
            // The click below may end the process without flushing stdout, and the line would be
            // lost in the pipe to the parent.
            std::fflush(stdout);
            box->button(QMessageBox::Ok)->click();
        });
        form->root->close();
    });
    const int status = QApplication::exec();
    // The worker is still held at the closed gate, so waiting for it here would take forever; the
    // run is given up instead, with the event loop's status handed on.
    abandon_run(form->threads, status);
}

// The child of theLogoIsSharpOnEveryScreen, on a screen scaled by QT_SCALE_FACTOR: the header logo,
// laid out at its own size, must show the rendering named (over the header's black) pixel for pixel.
static int logo_child(const QString& rendering)
{
    QWidget header;
    auto* layout = new QVBoxLayout(&header);
    QWidget* logo = make_header_logo(logo_png_data(), &header, logo_2x_png_data());
    layout->addWidget(logo, 0, Qt::AlignCenter);  // at its own size, as in the header band
    header.adjustSize();
    // The size in layout units, the same at every scale. Only the number of pixels behind it
    // grows, to 1040 x 418 at scale 2.
    if (logo->size() != QSize(520, 209)) {
        std::printf("logo: laid out at %dx%d\n", logo->width(), logo->height());
        return 1;
    }
    // Grabbing through the widget takes in the whole way to the screen: which rendering was
    // picked, how it was scaled and the background behind it.
    const QImage shown = logo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage rendered(rendering);
    rendered.setDevicePixelRatio(1.0);  // Qt reads "@2x" in a file name as a ratio of 2; here pixels count
    // The rendering may have transparent parts, so it is painted onto black in the same format as
    // the grab; comparing it directly would differ wherever the header shows through.
    QImage expected(rendered.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.drawImage(0, 0, rendered);
    painter.end();
    // The parent looks for the words "logo: as rendered". The other line does not contain them, as
    // the size stands between, and tells whether the wrong rendering or only wrong pixels were
    // shown.
    std::printf(shown == expected ? "logo: as rendered\n" : "logo: %dx%d, not as rendered\n", shown.width(),
                shown.height());
    return shown == expected ? 0 : 1;
}

int main(int argc, char** argv)
{
    // The choice of fonts has to be made before the application object exists, because Qt sets up
    // its fonts with it. An empty string means success; otherwise every measurement below would be
    // made in an unknown font.
    if (const std::string error = use_only_face(face_under_test()); !error.empty()) {
        std::fprintf(stderr, "window_tests: %s\n", error.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    // The child modes are handled before Qt Test sees the arguments, as it would refuse options it
    // does not know. They come after the application object because both build widgets.
    if (argc > 1 && std::strcmp(argv[1], "--close-during-run-child") == 0) return close_during_run_child();
    if (argc > 2 && std::strcmp(argv[1], "--logo-child") == 0) return logo_child(QString::fromLocal8Bit(argv[2]));
    WindowTest test;
    const int status = QTest::qExec(&test, argc, argv);
    form.reset();  // while the application still exists
    return status;
}

#include "window_test.moc"
