// The window toolkit layer: loading and unloading windows, properties reached from workers, message
// boxes on the window thread and on workers, pauses and the end of the event loop.

#include "shell/controls.h"
#include "shell/look.h"
#include "shell/toolkit.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace runse {

namespace {

// A window that records its events in order.
class ProbeWindow : public ToolkitWindow {
public:
    // hiddenAtLoad is set before ApplyDefinition; with true, LoadWindow leaves the window hidden,
    // as hiddenWindowStaysHidden checks.
    explicit ProbeWindow(std::vector<QString>* log, bool hidden = false) : m_log(log) {
        setProperty("hiddenAtLoad", hidden);
        resize(200, 100);
        edit = new QLineEdit(this);
        timer = new Timer(this);
        // A 50 ms period lets the running timer tick well inside the 2 s wait of
        // loadRunsCreatedBeforeReturningAndStartsTimers.
        timer->setPeriod(50);
        // This timer gets no period, and the tests expect it never to run.
        stopped = new Timer(this);
        // ApplyDefinition runs after the children exist.
        ApplyDefinition();
    }
    // The entry records visibility and timer state at that moment. The expected "visible=0,
    // timer=0" shows OnCreated runs before the window is shown and its timers start.
    void OnCreated() override {
        m_log->push_back(QStringLiteral("created, visible=%1, timer=%2").arg(isVisible()).arg(timer->isRunning()));
    }
    void OnWillBeDestroyed() override { m_log->push_back(QStringLiteral("will be destroyed")); }
    // The log gets an entry even from the destructor, so the vector must outlive the window.
    ~ProbeWindow() override { m_log->push_back(QStringLiteral("destroyed")); }

    QLineEdit* edit;
    Timer* timer;
    Timer* stopped;

private:
    // The vector is owned by the test, not by the window.
    std::vector<QString>* m_log;
};

// Clicks a button of the message box that the window thread shows next.
void ClickInNextBox(QMessageBox::StandardButton button, QString* title = nullptr, QString* text = nullptr) {
    // The posted call first runs inside the nested loop of the box that ShowMessage opens. QTRY
    // waits until that box is the active modal widget.
    QTimer::singleShot(0, [=] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // title and text are optional outputs. When given, they must stay valid until the box has
        // been shown.
        if (title != nullptr) {
            *title = box->windowTitle();
        }
        if (text != nullptr) {
            *text = box->text();
        }
        // Clicking the button ends the box, and ShowMessage returns with that button's result.
        box->button(button)->click();
    });
}

} // namespace

class TestToolkit : public QObject {
    Q_OBJECT
private slots:
    // The end-program hook is a no-op so the last window closing does not quit the test.
    // eventLoopEndsWithTheLastWindow clears it for its own run.
    void initTestCase() {
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
    }
    void init() {
        testing::ClearShownMessages();
        // Auto answer is off, so ShowMessage opens a real QMessageBox for the tests to click.
        testing::SetAutoAnswer(false);
    }
    // Each test waits up to ten seconds for the threads it started to end, so no worker outlives
    // its locals.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 10000); }

    void loadRunsCreatedBeforeReturningAndStartsTimers() {
        std::vector<QString> log;
        auto* window = LoadWindow<ProbeWindow>(&log);
        // OnCreated ran inside LoadWindow, before LoadWindow returned and before the window was
        // shown or its timer started.
        QCOMPARE(log, std::vector<QString>{QStringLiteral("created, visible=0, timer=0")});
        QVERIFY(window->isVisible());
        QVERIFY(window->timer->isRunning());
        QVERIFY(!window->stopped->isRunning()); // a period of 0 does not run
        QSignalSpy ticks(window->timer, &Timer::elapsed);
        // Waits up to 2 s for one elapsed signal from the 50 ms timer.
        QVERIFY(ticks.wait(2000));
        // A period of 0 set through SetProperty stops a running timer.
        SetProperty(window->timer, Prop::TimerPeriod, 0);
        QVERIFY(!window->timer->isRunning());
        delete window;
    }

    void hiddenWindowStaysHidden() {
        std::vector<QString> log;
        auto* window = LoadWindow<ProbeWindow>(&log, true);
        QVERIFY(!window->isVisible());
        // Visibility set through SetProperty shows a window that was loaded hidden.
        SetProperty(window, Prop::Visible, true);
        QVERIFY(window->isVisible());
        delete window;
    }

    void unloadWaitsForTheRunningHandler() {
        std::vector<QString> log;
        auto* window = LoadWindow<ProbeWindow>(&log);
        QPointer<ProbeWindow> alive(window);
        QPushButton* button = new QPushButton(window);
        // The handler unloads its own window and then spins a nested loop, the way a modal box
        // would, before checking whether the window survived.
        connect(button, &QPushButton::clicked, window, [&] {
            UnloadWindow(window);
            // Still here while this handler runs, even through a nested event loop (a modal box's).
            QEventLoop modal;
            // A 20 ms nested loop stands for a modal box's own exec.
            QTimer::singleShot(20, &modal, &QEventLoop::quit);
            modal.exec();
            log.push_back(alive ? QStringLiteral("handler ends, window alive") : QStringLiteral("window gone early"));
        });
        // Handlers run inside the event loop, as they do in the program.
        QEventLoop loop;
        // The click is posted so the handler runs inside loop.exec below, not inside the test
        // method.
        QTimer::singleShot(0, button, &QPushButton::click);
        connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        // A guard: the loop ends after 5 s even if the window is never destroyed.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(alive.isNull());
        // The unload takes effect only after the handler returns; then OnWillBeDestroyed runs
        // before the destructor.
        QCOMPARE(log, (std::vector<QString>{QStringLiteral("created, visible=0, timer=0"),
                                            QStringLiteral("handler ends, window alive"),
                                            QStringLiteral("will be destroyed"), QStringLiteral("destroyed")}));
    }

    void closingFromTheDesktopUnloads() {
        std::vector<QString> log;
        QPointer<ProbeWindow> window = LoadWindow<ProbeWindow>(&log);
        window->close();
        // Polled because the window is destroyed after close returns.
        QTRY_VERIFY(window.isNull());
        QCOMPARE(log.back(), QStringLiteral("destroyed"));
    }

    void setPropertyFromAWorkerRunsOnTheWindowThread() {
        std::vector<QString> log;
        auto* window = LoadWindow<ProbeWindow>(&log);
        QThread* changedOn = nullptr;
        // With a direct connection the slot runs on whichever thread emits textChanged, which
        // shows where the text actually changed.
        connect(
            window->edit, &QLineEdit::textChanged, window->edit, [&] { changedOn = QThread::currentThread(); },
            Qt::DirectConnection);
        std::atomic<bool> done{false};
        QString readBack;
        // The worker changes and reads the edit only through the toolkit's property calls.
        StartThread([&] {
            SetProperty(window->edit, Prop::Text, QStringLiteral("从工作线程"));
            readBack = GetText(window->edit); // the change is made before SetProperty returns
            done = true;
        });
        QTRY_VERIFY(done.load());
        QCOMPARE(readBack, QStringLiteral("从工作线程"));
        // The change ran on the application's thread, not the worker's.
        QCOMPARE(changedOn, qApp->thread());
        delete window;
    }

    void propertiesOfAGoneControlAreIgnored() {
        auto* edit = new QLineEdit;
        QPointer<QLineEdit> gone(edit);
        delete edit;
        // The QPointer is null now. SetProperty on it does nothing, and GetProperty returns an
        // invalid QVariant.
        SetProperty(gone, Prop::Text, QStringLiteral("x"));
        QVERIFY(!GetProperty(gone, Prop::Text).isValid());
    }

    // Each row pairs a style with the button to click, the result ShowMessage must return and the
    // icon the box must show.
    void messageBoxOnTheWindowThread_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("icon");
        QTest::newRow("0 ok") << 0 << int(QMessageBox::Ok) << 0 << int(QMessageBox::NoIcon);
        QTest::newRow("64 ok information") << 64 << int(QMessageBox::Ok) << 0 << int(QMessageBox::Information);
        QTest::newRow("33 ok question") << 33 << int(QMessageBox::Ok) << 0 << int(QMessageBox::Question);
        QTest::newRow("33 cancel") << 33 << int(QMessageBox::Cancel) << 1 << int(QMessageBox::Question);
        QTest::newRow("4 yes") << 4 << int(QMessageBox::Yes) << 5 << int(QMessageBox::NoIcon);
        QTest::newRow("4 no") << 4 << int(QMessageBox::No) << 6 << int(QMessageBox::NoIcon);
    }
    void messageBoxOnTheWindowThread() {
        QFETCH(int, style);
        QFETCH(int, button);
        QFETCH(int, result);
        QFETCH(int, icon);
        QString title;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        // The posted call runs inside ShowMessage's modal loop. It records the title and icon,
        // then clicks the row's button.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            title = box->windowTitle();
            shownIcon = box->icon();
            box->button(static_cast<QMessageBox::StandardButton>(button))->click();
        });
        QCOMPARE(ShowMessage(QStringLiteral("内容"), style), result);
        // With no title given, the box uses this default title.
        QCOMPARE(title, QStringLiteral("信息："));
        QCOMPARE(int(shownIcon), icon);
    }

    void givenTitleIsUsed() {
        QString title;
        QString text;
        ClickInNextBox(QMessageBox::Ok, &title, &text);
        // The third argument replaces the default title, and the text is shown as given.
        QCOMPARE(ShowMessage(QStringLiteral("退出后将无法更新完成，是否退出？"), 33, QStringLiteral("询问")), 0);
        QCOMPARE(title, QStringLiteral("询问"));
        QCOMPARE(text, QStringLiteral("退出后将无法更新完成，是否退出？"));
    }

    void workersMessageBoxLeavesTheWindowsUsable() {
        std::vector<QString> log;
        auto* window = LoadWindow<ProbeWindow>(&log);
        std::atomic<int> answer{-1};
        StartThread([&] { answer = ShowMessage(QStringLiteral("来自工作线程"), 64); });
        QMessageBox* box = nullptr;
        // A worker's box is not modal, so activeModalWidget is no help here. Top-level widgets are
        // scanned until a visible QMessageBox appears, while the worker's request crosses to the
        // window thread.
        QTRY_VERIFY((box = [] {
                        for (QWidget* w : QApplication::topLevelWidgets()) {
                            if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
                                return b;
                            }
                        }
                        return static_cast<QMessageBox*>(nullptr);
                    }()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("来自工作线程"));
        // The box is open and the worker waits, yet the window takes input.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // The worker is still blocked inside ShowMessage.
        QCOMPARE(answer.load(), -1);
        QTest::keyClicks(window->edit, QStringLiteral("typing"));
        QCOMPARE(window->edit->text(), QStringLiteral("typing"));
        box->button(QMessageBox::Ok)->click();
        // The click's result reaches the worker once the box ends.
        QTRY_COMPARE(answer.load(), 0);
        delete window;
    }

    void queuedAnswersAndWhatWasShown() {
        // A queued answer is used for the next box without showing it.
        testing::QueueAnswer(kResultNo);
        QCOMPARE(ShowMessage(QStringLiteral("更新？"), 4), int(kResultNo));
        testing::SetAutoAnswer(true);
        // Once the queue is empty, auto answer gives kResultYes for this style.
        QCOMPARE(ShowMessage(QStringLiteral("再问"), 4), int(kResultYes));
        // Both boxes are recorded in the order shown, answered or not.
        const auto shown = testing::ShownMessages();
        QCOMPARE(shown.size(), 2u);
        QCOMPARE(shown[0].text, QStringLiteral("更新？"));
        QCOMPARE(shown[1].style, 4);
    }

    void requestContinuesOnTheWindowThreadWhileItsContextLives_data() {
        QTest::addColumn<bool>("contextGoes");
        QTest::newRow("context lives") << false;
        QTest::newRow("context destroyed meanwhile") << true;
    }
    void requestContinuesOnTheWindowThreadWhileItsContextLives() {
        QFETCH(bool, contextGoes);
        auto context = std::make_unique<QObject>();
        std::atomic<bool> release{false};
        std::atomic<bool> workDone{false};
        bool ranOnWindowThread = false;
        int result = 0;
        // RunRequest does the work on a worker and hands its value to the callback on the window
        // thread, tied to the context object.
        RunRequest<int>(
            context.get(),
            [&] {
                // The work spins until released, so the request stays pending through the checks
                // below.
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                workDone = true;
                return 42;
            },
            [&](int value) {
                ranOnWindowThread = QThread::currentThread() == qApp->thread();
                result = value;
            });
        // The caller went on at once: no event loop ran inside it.
        QCOMPARE(testing::PendingRequests(), 1);
        // The callback has not run yet, so result keeps its starting 0.
        QCOMPARE(result, 0);
        if (contextGoes) {
            // Destroying the context drops its pending request at once, before the work is done.
            context.reset();
            QCOMPARE(testing::PendingRequests(), 0); // dropped with its window
        }
        release = true;
        QTRY_VERIFY(workDone.load());
        QTRY_COMPARE(testing::RunningThreads(), 0);
        QTRY_COMPARE(testing::PendingRequests(), 0);
        // Delivers the queued callback, if one is still due.
        QCoreApplication::processEvents();
        QCOMPARE(result, contextGoes ? 0 : 42);
        // The callback runs on the application thread, and only when its context lived.
        QCOMPARE(ranOnWindowThread, !contextGoes);
    }

    void eventLoopEndsWithTheLastWindow() {
        testing::SetEndProgramHook({}); // restores ending the loop with the last window
        std::vector<QString> log;
        auto* first = LoadWindow<ProbeWindow>(&log);
        // The hidden window also counts as loaded, so the loop must outlive the first unload.
        auto* second = LoadWindow<ProbeWindow>(&log, true);
        // The first window is unloaded at once and the second 20 ms later. Only the second unload
        // leaves no window.
        QTimer::singleShot(0, [=] { UnloadWindow(first); });
        QTimer::singleShot(20, [=] { UnloadWindow(second); });
        // A guard: exit code 7 means the loop did not end on its own.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // a guard: would mean the loop did not end
        // Ending with the last window leaves exec with 0, and no window is left loaded.
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(LoadedWindows().size(), 0u);
        testing::SetEndProgramHook([] {});
    }

    void threadHandleAsksTheWorkerToStop() {
        ThreadHandle handle;
        std::atomic<bool> sawStop{false};
        QVERIFY(StartThread(
            [&] {
                // The worker polls CurrentThreadStopRequested, so it ends only once it sees the
                // request.
                while (!CurrentThreadStopRequested()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                sawStop = true;
            },
            &handle));
        QVERIFY(!handle.StopRequested());
        // ForceEndThread marks the handle as asked to stop. The worker sees that through
        // CurrentThreadStopRequested and leaves its loop.
        ForceEndThread(handle);
        QVERIFY(handle.StopRequested());
        QTRY_VERIFY(sawStop.load());
    }

    void richEditUsesCrLfAndKeepsEveryCharacter() {
        RichEdit edit;
        edit.setText(QStringLiteral("a\r\nb\nc\u00a0d"));
        QCOMPARE(edit.text(), QStringLiteral("a\r\nb\r\nc\u00a0d"));
    }
};

} // namespace runse

// QTEST_MAIN makes the application and runs each private slot in turn, with init before and
// cleanup after each test.
QTEST_MAIN(runse::TestToolkit)
#include "test_toolkit.moc"
