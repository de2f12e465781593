// The three window definitions as a user first sees them: every control where the definition puts
// it, and a picture of each window under the build tree for a person to look at.

#include "rewrite/main_window.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/toolkit.h"
#include "ui_LoginWindow.h"
#include "ui_UpdateWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

namespace runse {

namespace {

// A bare window built from a definition, for the windows whose handlers come later.
template <class Form> class FormWindow : public ToolkitWindow {
public:
    // The form's setupUi runs first so that the child controls it creates exist before
    // ApplyDefinition runs on the window.
    FormWindow() {
        form.setupUi(this);
        ApplyDefinition();
    }
    // Public so tests can reach each named control directly, as in window->form.编辑框2.
    Form form;
};

// Pictures go to RUNSE_SCREENSHOT_DIR when it is set, otherwise to the system temp folder. mkpath
// creates any missing folders. If the save fails, QVERIFY records a failure and returns from this
// helper only, so the calling test keeps running.
void SaveShot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    QVERIFY(window->grab().save(dir + "/" + name + ".png"));
}

// Returns a null QRect when no child has that object name. No expected rectangle in the table is
// null, so a missing control fails its row instead of crashing.
QRect Geometry(QWidget* window, const char* name) {
    auto* child = window->findChild<QWidget*>(QString::fromUtf8(name));
    return child != nullptr ? child->geometry() : QRect();
}

} // namespace

// QtTest runs every private slot as a test, with initTestCase first and once.
class TestWindows : public QObject {
    Q_OBJECT
    QTemporaryDir data; // the main window keeps its history and draft here, not in the user's folder
private slots:
    // XDG_DATA_HOME is pointed at the temporary folder before any window loads, so every later
    // test reads and writes there. The end-program hook is replaced with an empty lambda.
    void initTestCase() {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
    }

    // Builds one data row per control, tagged with the control's name, which pairs with the
    // rectangle the definition gives it.
    void mainWindowLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        const std::pair<const char*, QRect> rows[] = {
            {"超级编辑框1", {24, 88, 952, 256}},   {"透明标签_字数统计", {268, 352, 42, 16}},
            {"透明标签1", {458, 349, 76, 24}},     {"组合框1", {542, 352, 144, 20}},
            {"按钮1", {724, 346, 130, 32}},        {"透明标签4", {871, 354, 113, 14}},
            {"超级编辑框2", {23, 448, 465, 280}},  {"透明标签_之前", {385, 410, 41, 24}},
            {"超级编辑框3", {528, 448, 456, 280}}, {"透明标签_之后", {880, 409, 40, 24}},
            {"图形按钮4", {0, 0, 130, 38}},        {"透明标签2", {360, 11, 176, 16}},
            {"透明标签_用户组", {653, 7, 56, 24}}, {"透明标签_用户名", {751, 7, 81, 24}},
            {"图形按钮1", {822, 0, 56, 38}},       {"图形按钮2", {882, 0, 55, 38}},
            {"图形按钮3", {944, 0, 58, 38}},       {"透明标签_到期时间", {592, 735, 400, 24}},
            {"透明标签3", {11, 740, 200, 16}},
        };
        // fromUtf8 keeps the non-ASCII names intact when they become the QString column.
        for (const auto& [name, rect] : rows) {
            QTest::newRow(name) << QString::fromUtf8(name) << rect;
        }
    }
    // Each row loads a fresh MainWindow and deletes it afterwards, so no row sees another row's
    // window.
    void mainWindowLayout() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        MainWindow* window = LoadWindow<MainWindow>();
        QCOMPARE(Geometry(window, name.toUtf8().constData()), rect);
        delete window;
    }

    // Checks the main window's state straight after loading: frame, position, combo contents,
    // hidden labels, colours, timers and input box. It then saves a picture.
    void mainWindowAtLoad() {
        MainWindow* window = LoadWindow<MainWindow>();
        QCOMPARE(window->size(), QSize(999, 760));
        QCOMPARE(window->pos(), QPoint(50, 50));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->isVisible());
        auto* combo = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(2), QStringLiteral("V3变态润色"));
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(!window->findChild<QWidget*>(QStringLiteral("透明标签_到期时间"))->isVisible());
        // Expected colours are written as byte-weighted sums. For example, 128 + 256 * 128 + 65536
        // * 255 = 16744576, with one term per byte of the packed integer.
        QCOMPARE(GetProperty(window->findChild<QObject*>(QStringLiteral("透明标签4")), Prop::TextColor).toInt(),
                 255 * 65536);
        QCOMPARE(GetProperty(window->findChild<QObject*>(QStringLiteral("透明标签_用户名")), Prop::TextColor).toInt(),
                 128 + 256 * 128 + 65536 * 255);
        // 时钟1 must be running after load. Only the period is checked for 时钟2.
        QCOMPARE(window->findChild<Timer*>(QStringLiteral("时钟1"))->period(), 60000);
        QVERIFY(window->findChild<Timer*>(QStringLiteral("时钟1"))->isRunning());
        QCOMPARE(window->findChild<Timer*>(QStringLiteral("时钟2"))->period(), 200);
        auto* input = window->findChild<RichEdit*>(QStringLiteral("超级编辑框1"));
        QVERIFY(!input->isReadOnly());
        QCOMPARE(input->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        SaveShot(window, QStringLiteral("MainWindow"));
        delete window;
    }

    void loginWindowAtLoad() {
        auto* window = LoadWindow<FormWindow<Ui::LoginWindow>>();
        QVERIFY(!window->isVisible()); // defined hidden: the start-up sequence shows it
        QCOMPARE(window->size(), QSize(300, 469));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        auto& f = window->form;
        // The background picture is 472 high, three pixels taller than the 469 window.
        QCOMPARE(f.图片框2->geometry(), QRect(0, 0, 300, 472));
        QCOMPARE(f.图形按钮12->geometry(), QRect(263, 0, 36, 21));
        QCOMPARE(f.高级选择夹1->geometry(), QRect(14, 142, 274, 293));
        QCOMPARE(f.高级选择夹1->count(), 2);
        QCOMPARE(f.高级选择夹1->currentIndex(), 0);
        QCOMPARE(f.编辑框2->echoMode(), QLineEdit::Password);
        QCOMPARE(f.编辑框5->echoMode(), QLineEdit::Password);
        QCOMPARE(f.编辑框3->geometry(), QRect(41, 160, 87, 24));
        QCOMPARE(f.图片框1->geometry(), QRect(160, 152, 96, 32));
        QCOMPARE(f.图形按钮3->geometry(), QRect(136, 216, 131, 40));
        QCOMPARE(f.图形按钮4->geometry(), QRect(136, 237, 131, 40));
        QVERIFY(!f.选择框_记住账号->isChecked());
        QVERIFY(!f.选择框_记住密码->isChecked());
        QCOMPARE(f.图形按钮1->normalPicturePath(), QStringLiteral(":/windows/switch_login_active.svg"));
        QCOMPARE(f.图形按钮1->disabledPicturePath(), QStringLiteral(":/windows/switch_login_inactive.svg"));
        QCOMPARE(f.图形按钮2->normalPicturePath(), QStringLiteral(":/windows/switch_register_inactive.svg"));
        QCOMPARE(f.图形按钮2->disabledPicturePath(), QStringLiteral(":/windows/switch_register_inactive.svg"));
        // Tab order within each page follows the definition.
        QCOMPARE(f.编辑框1->nextInFocusChain(), static_cast<QWidget*>(f.编辑框2));
        QCOMPARE(f.编辑框2->nextInFocusChain(), static_cast<QWidget*>(f.编辑框3));
        window->show();
        // The borderless window is dragged by its background picture; a box with a handler keeps its press.
        const QPoint start = window->pos();
        // Dragging from (150, 60) to (190, 90) on the background picture is a move of (40, 30), so
        // the window must move by exactly that amount.
        QTest::mousePress(f.图片框2, Qt::LeftButton, {}, QPoint(150, 60));
        QTest::mouseMove(f.图片框2, QPoint(190, 90));
        QTest::mouseRelease(f.图片框2, Qt::LeftButton, {}, QPoint(190, 90));
        QCOMPARE(window->pos(), start + QPoint(40, 30));
        // A lambda connected to pressed counts how many times the press reaches 图片框1.
        int captchaPresses = 0;
        connect(f.图片框1, &PictureBox::pressed, window, [&] { ++captchaPresses; });
        QTest::mousePress(f.图片框1, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(f.图片框1, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(captchaPresses, 1);
        // Pressing 图片框1 must not move the window. Its position is still the one left by the
        // earlier drag.
        QCOMPARE(window->pos(), start + QPoint(40, 30));
        // Moves the window back to its starting position before the picture is taken.
        window->move(start);
        SaveShot(window, QStringLiteral("LoginWindow"));
        // The registration page as its switch shows it.
        f.高级选择夹1->setCurrentIndex(1);
        // Mimics switching to the registration page. 图形按钮2 gets its active picture, and 图形按钮1
        // takes its disabled picture as its normal one, which is the inactive login switch.
        SetProperty(f.图形按钮2, Prop::NormalPicture, QStringLiteral(":/windows/switch_register_active.svg"));
        SetProperty(f.图形按钮1, Prop::NormalPicture, GetProperty(f.图形按钮1, Prop::DisabledPicture));
        SaveShot(window, QStringLiteral("LoginWindow-register"));
        delete window;
    }

    void updateWindowAtLoad() {
        auto* window = LoadWindow<FormWindow<Ui::UpdateWindow>>();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("更新日志"));
        auto& f = window->form;
        QCOMPARE(f.进度条1->maximum(), 10000);
        QCOMPARE(f.进度条1->value(), 0);
        QCOMPARE(f.标签_已完成百分比->text(), QStringLiteral("已完成：0%"));
        QCOMPARE(f.按钮1->text(), QStringLiteral("立即更新"));
        // At the outer height of 251 the bar lies below the client area; 294 brings it into view.
        QVERIFY(f.进度条1->geometry().top() >= window->height() - 1);
        // Setting the height through the property layer must read back as 294 through the same
        // layer.
        SetProperty(window, Prop::Height, 294);
        QCOMPARE(GetProperty(window, Prop::Height).toInt(), 294);
        // At the new height, the bottom edge of 标签_总大小 must lie within the window.
        QVERIFY(f.标签_总大小->geometry().bottom() <= window->height());
        SaveShot(window, QStringLiteral("UpdateWindow"));
        delete window;
    }
};

} // namespace runse

// QTEST_MAIN supplies main(): it creates the QApplication that ApplyLook receives through qApp,
// then runs the slots.
QTEST_MAIN(runse::TestWindows)
#include "test_windows.moc"
