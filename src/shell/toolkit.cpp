#include "shell/toolkit.h"

#include "shell/controls.h"
#include "shell/session_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <mutex>
#include <semaphore>

#include <unistd.h>

namespace runse {

namespace {

std::vector<ToolkitWindow*> g_windows; // window thread only
bool g_endLoopOnLastWindow = true;

std::mutex g_seamMutex;
std::deque<int> g_answers;
bool g_autoAnswer = false;
std::vector<testing::ShownMessage> g_shown;
bool g_recordUrls = false;
std::vector<QString> g_openedUrls;
std::function<void()> g_endHook;
std::atomic<int> g_endCalls{0};
std::atomic<int> g_runningThreads{0};

thread_local std::shared_ptr<std::atomic<bool>> t_stop;

bool OnWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Runs fn on the window thread and returns when it has run.
void RunOnWindowThread(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

QVariant PictureValue(const Picture& picture) {
    if (!picture.Path().isEmpty()) {
        return picture.Path();
    }
    return picture.Bytes();
}

Picture PictureFrom(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray) {
        return Picture::FromBytes(value.toByteArray());
    }
    return Picture::FromResource(value.toString());
}

// Frame height above and below the client area of a framed window, for the outer height.
int FrameExtra(const QWidget* w) {
    if (w->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return 0;
    }
    const int measured = w->frameGeometry().height() - w->geometry().height();
    return measured > 0 ? measured : 31;
}

QVariant Read(QObject* control, Prop property) {
    auto* widget = qobject_cast<QWidget*>(control);
    switch (property) {
    case Prop::Text:
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            return e->text();
        }
        if (auto* e = qobject_cast<RichEdit*>(control)) {
            return e->text();
        }
        break;
    case Prop::Caption:
        if (auto* l = qobject_cast<QLabel*>(control)) {
            return l->text();
        }
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            return b->text();
        }
        if (widget != nullptr && widget->isWindow()) {
            return widget->windowTitle();
        }
        break;
    case Prop::Visible:
        return widget != nullptr ? QVariant(widget->isVisible()) : QVariant();
    case Prop::Disabled:
        return widget != nullptr ? QVariant(!widget->isEnabled()) : QVariant();
    case Prop::Picture:
        if (auto* p = qobject_cast<PictureBox*>(control)) {
            return PictureValue(p->picture());
        }
        break;
    case Prop::NormalPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            return PictureValue(b->normalPicture());
        }
        break;
    case Prop::DisabledPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            return PictureValue(b->disabledPicture());
        }
        break;
    case Prop::Checked:
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            return b->isChecked();
        }
        break;
    case Prop::CurrentItem:
        if (auto* c = qobject_cast<QComboBox*>(control)) {
            return c->currentIndex();
        }
        break;
    case Prop::CurrentTab:
        if (auto* t = qobject_cast<QTabWidget*>(control)) {
            return t->currentIndex();
        }
        if (auto* s = qobject_cast<QStackedWidget*>(control)) {
            return s->currentIndex();
        }
        break;
    case Prop::Height:
        return widget != nullptr ? QVariant(widget->height() + (widget->isWindow() ? FrameExtra(widget) : 0))
                                 : QVariant();
    case Prop::WindowState:
        return widget != nullptr ? QVariant(widget->isMinimized() ? 2 : 0) : QVariant();
    case Prop::Progress:
        if (auto* p = qobject_cast<QProgressBar*>(control)) {
            return p->value();
        }
        break;
    case Prop::TimerPeriod:
        if (auto* t = qobject_cast<Timer*>(control)) {
            return t->period();
        }
        break;
    case Prop::TextColor:
        if (auto* l = qobject_cast<TransparentLabel*>(control)) {
            return l->textColor();
        }
        break;
    }
    return {};
}

void Write(QObject* control, Prop property, const QVariant& value) {
    auto* widget = qobject_cast<QWidget*>(control);
    switch (property) {
    case Prop::Text:
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            e->setText(value.toString());
        } else if (auto* e = qobject_cast<RichEdit*>(control)) {
            e->setText(value.toString());
        }
        return;
    case Prop::Caption:
        if (auto* l = qobject_cast<QLabel*>(control)) {
            l->setText(value.toString());
        } else if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            b->setText(value.toString());
        } else if (widget != nullptr && widget->isWindow()) {
            widget->setWindowTitle(value.toString());
        }
        return;
    case Prop::Visible:
        if (widget != nullptr) {
            widget->setVisible(value.toBool());
        }
        return;
    case Prop::Disabled:
        if (widget != nullptr) {
            widget->setEnabled(!value.toBool());
        }
        return;
    case Prop::Picture:
        if (auto* p = qobject_cast<PictureBox*>(control)) {
            p->setPicture(PictureFrom(value));
        }
        return;
    case Prop::NormalPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            b->setNormalPicture(PictureFrom(value));
        }
        return;
    case Prop::DisabledPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            b->setDisabledPicture(PictureFrom(value));
        }
        return;
    case Prop::Checked:
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            b->setChecked(value.toBool());
        }
        return;
    case Prop::CurrentItem:
        if (auto* c = qobject_cast<QComboBox*>(control)) {
            c->setCurrentIndex(value.toInt());
        }
        return;
    case Prop::CurrentTab:
        if (auto* t = qobject_cast<QTabWidget*>(control)) {
            t->setCurrentIndex(value.toInt());
        } else if (auto* s = qobject_cast<QStackedWidget*>(control)) {
            s->setCurrentIndex(value.toInt());
        }
        return;
    case Prop::Height:
        if (widget != nullptr) {
            const int extra = widget->isWindow() ? FrameExtra(widget) : 0;
            const int height = std::max(0, value.toInt() - extra);
            if (widget->isWindow() && widget->minimumHeight() == widget->maximumHeight()) {
                widget->setFixedHeight(height);
            } else {
                widget->resize(widget->width(), height);
            }
        }
        return;
    case Prop::WindowState:
        if (widget != nullptr) {
            if (value.toInt() == 2) {
                widget->showMinimized();
            } else {
                widget->showNormal();
            }
        }
        return;
    case Prop::Progress:
        if (auto* p = qobject_cast<QProgressBar*>(control)) {
            p->setValue(value.toInt());
        }
        return;
    case Prop::TimerPeriod:
        if (auto* t = qobject_cast<Timer*>(control)) {
            t->setPeriod(value.toInt());
        }
        return;
    case Prop::TextColor:
        if (auto* l = qobject_cast<TransparentLabel*>(control)) {
            l->setTextColor(value.toInt());
        }
        return;
    }
}

QMessageBox::StandardButtons ButtonsOf(int style) {
    switch (style & 0x0F) {
    case 1:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case 2:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 3:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 4:
        return QMessageBox::Yes | QMessageBox::No;
    case 5:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(int style) {
    switch (style & 0xF0) {
    case 16:
        return QMessageBox::Critical;
    case 32:
        return QMessageBox::Question;
    case 48:
        return QMessageBox::Warning;
    case 64:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ResultOf(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return kResultOk;
    case QMessageBox::Cancel:
        return kResultCancel;
    case QMessageBox::Abort:
        return 2;
    case QMessageBox::Retry:
        return 3;
    case QMessageBox::Ignore:
        return 4;
    case QMessageBox::Yes:
        return kResultYes;
    case QMessageBox::No:
        return kResultNo;
    default:
        return kResultCancel;
    }
}

int FirstButtonResult(int style) {
    switch (style & 0x0F) {
    case 2:
        return 2;
    case 3:
    case 4:
        return kResultYes;
    case 5:
        return 3;
    default:
        return kResultOk;
    }
}

// The box of one message: Chinese button texts, the escape button set so that closing the box
// answers like its last button.
QMessageBox* MakeBox(const QString& text, int style, const QString& title) {
    auto* box = new QMessageBox(IconOf(style), title, text, ButtonsOf(style));
    const QMessageBox::StandardButtons buttons = ButtonsOf(style);
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, "确定"},    {QMessageBox::Cancel, "取消"}, {QMessageBox::Yes, "是"},
        {QMessageBox::No, "否"},      {QMessageBox::Abort, "中止"},  {QMessageBox::Retry, "重试"},
        {QMessageBox::Ignore, "忽略"}};
    for (const auto& [button, name] : names) {
        if (buttons.testFlag(button)) {
            box->button(button)->setText(QString::fromUtf8(name));
        }
    }
    if (buttons.testFlag(QMessageBox::Cancel)) {
        box->setEscapeButton(QMessageBox::Cancel);
    } else if (buttons.testFlag(QMessageBox::No)) {
        box->setEscapeButton(QMessageBox::No);
    } else if (buttons.testFlag(QMessageBox::Ok)) {
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

int ResultOfBox(QMessageBox* box) {
    return ResultOf(box->standardButton(box->clickedButton()));
}

} // namespace

ToolkitWindow::ToolkitWindow(QWidget* parent) : QWidget(parent) {}

ToolkitWindow::~ToolkitWindow() {
    const auto it = std::find(g_windows.begin(), g_windows.end(), this);
    if (it != g_windows.end()) {
        g_windows.erase(it);
        if (g_windows.empty() && g_endLoopOnLastWindow && QCoreApplication::instance() != nullptr) {
            QCoreApplication::exit(0);
        }
    }
}

void ToolkitWindow::ApplyDefinition() {
    Qt::WindowFlags flags = Qt::Window;
    if (property("borderless").toBool()) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    }
    setWindowFlags(flags);
    for (QTabWidget* tabs : findChildren<QTabWidget*>()) {
        if (tabs->property("hideTabBar").toBool()) {
            tabs->tabBar()->hide(); // the pages are switched by the window's own buttons
        }
    }
    const QVariant position = property("loadPosition");
    if (position.isValid()) {
        move(position.toPoint());
    }
}

void FinishLoadWindow(ToolkitWindow* window) {
    window->FinishLoad();
}

void ToolkitWindow::FinishLoad() {
    // The loop ends when the last window is destroyed, not when the last one is hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_windows.push_back(this);
    OnCreated();
    if (!property("hiddenAtLoad").toBool() && !m_unloading && !isVisible()) {
        show();
    }
    for (Timer* timer : findChildren<Timer*>()) {
        timer->activate();
    }
}

void UnloadWindow(ToolkitWindow* window) {
    if (window == nullptr || window->m_unloading) {
        return;
    }
    window->m_unloading = true;
    // deleteLater waits until control is back in the event loop level that was running when it
    // was asked, so the handler that asked (even inside a nested message box loop) finishes first.
    window->deleteLater();
}

bool ToolkitWindow::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete) {
        OnWillBeDestroyed();
    }
    return QWidget::event(event);
}

void ToolkitWindow::paintEvent(QPaintEvent*) {
    // The window's own background picture, drawn at its own size from the top left corner.
    const QString background = property("backgroundPicture").toString();
    if (!background.isEmpty()) {
        QPainter painter(this);
        const QSize size = property("backgroundSize").toSize();
        Picture::FromResource(background)
            .Paint(painter, QRectF(QPointF(0, 0), size.isValid() ? QSizeF(size) : QSizeF(this->size())));
    }
}

void ToolkitWindow::closeEvent(QCloseEvent* event) {
    // Closing a window from the desktop (title bar, Alt+F4) unloads it.
    event->accept();
    UnloadWindow(this);
}

void ToolkitWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && windowFlags().testFlag(Qt::FramelessWindowHint)) {
        if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
            return;
        }
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ToolkitWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void ToolkitWindow::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

std::vector<ToolkitWindow*> LoadedWindows() {
    return g_windows;
}

QVariant GetProperty(QObject* control, Prop property) {
    QPointer<QObject> target(control);
    QVariant result;
    RunOnWindowThread([&] {
        if (target) {
            result = Read(target, property);
        }
    });
    return result;
}

void SetProperty(QObject* control, Prop property, const QVariant& value) {
    QPointer<QObject> target(control);
    RunOnWindowThread([&] {
        if (target) {
            Write(target, property, value);
        }
    });
}

QString GetText(QObject* control) {
    return GetProperty(control, Prop::Text).toString();
}

int ShowMessage(const QString& text, int style, const QString& title) {
    const bool onWorker = !OnWindowThread();
    {
        std::lock_guard lock(g_seamMutex);
        g_shown.push_back({text, style, title, onWorker});
        if (!g_answers.empty()) {
            const int answer = g_answers.front();
            g_answers.pop_front();
            return answer;
        }
        if (g_autoAnswer) {
            return FirstButtonResult(style);
        }
    }
    if (!onWorker) {
        std::unique_ptr<QMessageBox> box(MakeBox(text, style, title));
        box->exec();
        return ResultOfBox(box.get());
    }
    // A worker's box leaves the windows usable: it is not modal to them, and only the worker waits.
    std::binary_semaphore done(0);
    int result = kResultCancel;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            QMessageBox* box = MakeBox(text, style, title);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            QObject::connect(box, &QMessageBox::finished, box, [&, box](int) {
                result = ResultOfBox(box);
                done.release();
            });
            box->show();
        },
        Qt::QueuedConnection);
    done.acquire();
    return result;
}

bool StartThread(std::function<void()> routine, ThreadHandle* handle) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ++g_runningThreads;
    try {
        std::thread thread([routine = std::move(routine), stop] {
            t_stop = stop;
            routine();
            --g_runningThreads;
        });
        thread.detach();
    } catch (const std::system_error&) {
        --g_runningThreads;
        return false;
    }
    if (handle != nullptr) {
        handle->m_stop = stop;
    }
    return true;
}

void ForceEndThread(ThreadHandle& handle) {
    if (handle.m_stop) {
        handle.m_stop->store(true);
    }
}

bool CurrentThreadStopRequested() {
    return t_stop && t_stop->load();
}

void OpenUrl(const QString& address) {
    {
        std::lock_guard lock(g_seamMutex);
        if (g_recordUrls) {
            g_openedUrls.push_back(address);
            return;
        }
    }
    RunOnWindowThread([&] { QDesktopServices::openUrl(QUrl(address)); });
}

void PauseWithEvents(int milliseconds) {
    if (!OnWindowThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

quintptr NativeHandle(QWidget* widget) {
    quintptr id = 0;
    RunOnWindowThread([&] { id = widget != nullptr ? static_cast<quintptr>(widget->winId()) : 0; });
    return id;
}

void EndProgram() {
    RunExitCleanup();
    ++g_endCalls;
    std::function<void()> hook;
    {
        std::lock_guard lock(g_seamMutex);
        hook = g_endHook;
    }
    if (hook) {
        hook();
        return;
    }
    std::fflush(nullptr);
    _exit(0);
}

namespace testing {

void QueueAnswer(int result) {
    std::lock_guard lock(g_seamMutex);
    g_answers.push_back(result);
}

void SetAutoAnswer(bool on) {
    std::lock_guard lock(g_seamMutex);
    g_autoAnswer = on;
}

std::vector<ShownMessage> ShownMessages() {
    std::lock_guard lock(g_seamMutex);
    return g_shown;
}

void ClearShownMessages() {
    std::lock_guard lock(g_seamMutex);
    g_shown.clear();
    g_answers.clear();
}

void RecordOpenedUrls(bool on) {
    std::lock_guard lock(g_seamMutex);
    g_recordUrls = on;
    g_openedUrls.clear();
}

std::vector<QString> OpenedUrls() {
    std::lock_guard lock(g_seamMutex);
    return g_openedUrls;
}

void SetEndProgramHook(std::function<void()> hook) {
    std::lock_guard lock(g_seamMutex);
    g_endHook = std::move(hook);
    g_endLoopOnLastWindow = !g_endHook;
}

int EndProgramCalls() {
    return g_endCalls.load();
}

int RunningThreads() {
    return g_runningThreads.load();
}

} // namespace testing

} // namespace runse
