#include "shell/toolkit.h"

#include "shell/controls.h"
#include "shell/session_state.h"

#include "shell/toolkit_internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <mutex>

#include <unistd.h>

namespace runse {

namespace detail {

bool OnWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnWindowThread(const std::function<void()>& fn) {
    if (OnWindowThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

} // namespace detail

namespace {

using detail::OnWindowThread;
using detail::RunOnWindowThread;

std::vector<ToolkitWindow*> g_windows; // window thread only
bool g_endLoopOnLastWindow = true;

std::mutex g_seamMutex;
bool g_recordUrls = false;
std::vector<QString> g_openedUrls;
std::function<void()> g_endHook;
std::atomic<int> g_endCalls{0};
std::atomic<int> g_runningThreads{0};

thread_local std::shared_ptr<std::atomic<bool>> t_stop;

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
    // Texts that come from the service or from the user are never read as markup.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    for (QTabWidget* tabs : findChildren<QTabWidget*>()) {
        if (tabs->property("hideTabBar").toBool()) {
            // The pages are switched by the window's own buttons; the hidden bar takes no focus, or
            // Tab would stop at it.
            tabs->tabBar()->hide();
            tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
            tabs->setFocusPolicy(Qt::NoFocus);
        }
    }
    const QVariant position = property("loadPosition");
    if (position.isValid()) {
        move(position.toPoint());
    }
}

void FinishLoadWindow(ToolkitWindow* window) {
    // The loop ends when the last window is destroyed, not when the last one is hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    g_windows.push_back(window);
    QPointer<ToolkitWindow> alive(window);
    window->OnCreated();
    // A created event may unload its own window; a modal message box inside it may then already
    // have destroyed it.
    if (alive.isNull()) {
        return;
    }
    if (!window->property("hiddenAtLoad").toBool() && !window->m_unloading && !window->isVisible()) {
        window->show();
    }
    for (Timer* timer : window->findChildren<Timer*>()) {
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

namespace {

std::atomic<int> g_pendingRequests{0};

// Looks after one request of a window: a child of the window, so it goes with it. The worker only
// sets a flag; this looks at it a few milliseconds apart on the window thread, so nothing crosses
// between the threads but that flag and the result it publishes.
class RequestWatch final : public QObject {
public:
    RequestWatch(QObject* context, std::shared_ptr<std::atomic<bool>> done, std::function<void()> then)
        : QObject(context), m_done(std::move(done)), m_then(std::move(then)) {
        ++g_pendingRequests;
        m_look.setInterval(5);
        QObject::connect(&m_look, &QTimer::timeout, this, [this] { Look(); });
        m_look.start();
    }
    ~RequestWatch() override {
        if (m_then) {
            --g_pendingRequests; // the window went first: the result is dropped
        }
    }

private:
    void Look() {
        if (!m_done->load(std::memory_order_acquire)) {
            return;
        }
        m_look.stop();
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        --g_pendingRequests;
        // Gone before the continuation runs, so a continuation that unloads or even destroys the
        // window finds nothing of this request left to touch.
        deleteLater();
        then();
    }

    std::shared_ptr<std::atomic<bool>> m_done;
    std::function<void()> m_then;
    QTimer m_look;
};

} // namespace

void RunRequest(QObject* context, std::function<void()> work, std::function<void()> then) {
    if (context == nullptr) {
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    new RequestWatch(context, done, std::move(then));
    const bool started = StartThread([work = std::move(work), done] {
        work();
        done->store(true, std::memory_order_release);
    });
    if (!started) {
        done->store(true, std::memory_order_release); // no thread: `then` sees what `work` left unset
    }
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

int PendingRequests() {
    return g_pendingRequests.load();
}

} // namespace testing

} // namespace runse
