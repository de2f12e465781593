#pragma once

// The window toolkit layer: the one place that knows how windows are loaded and unloaded, how a
// worker thread reaches a control, and how message boxes, threads, the browser and the end of
// the program are handled. Every window handler and worker goes through it.

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace runse {

// A window of the program, built from its definition. The form may carry the dynamic properties
// "hiddenAtLoad" (not shown by LoadWindow) and "borderless" (no frame, dragged by its background).
class ToolkitWindow : public QWidget {
    Q_OBJECT
public:
    explicit ToolkitWindow(QWidget* parent = nullptr);
    ~ToolkitWindow() override;

    // The window's created event: runs inside LoadWindow once the controls exist.
    virtual void OnCreated() {}
    // The will-be-destroyed event: runs just before the window goes; it cannot stop that.
    virtual void OnWillBeDestroyed() {}

protected:
    // Applies the form's window flags; called by subclasses after setupUi.
    void ApplyDefinition();
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend void FinishLoadWindow(ToolkitWindow*);
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_unloading = false;
    friend void UnloadWindow(ToolkitWindow*);
};

void FinishLoadWindow(ToolkitWindow* window);

// Builds the window, runs its created event, shows it unless it is defined hidden, and starts
// its timers whose period is above 0. Not modal: returns at once. Window thread only.
template <class W, class... Args> W* LoadWindow(Args&&... args) {
    W* window = new W(std::forward<Args>(args)...);
    FinishLoadWindow(window);
    return window;
}

// Destroys the window once the running event handler has returned; its will-be-destroyed event
// runs first. When the last window is gone the event loop ends with exit code 0.
void UnloadWindow(ToolkitWindow* window);

// Windows that are loaded and not yet destroyed.
std::vector<ToolkitWindow*> LoadedWindows();

// Properties of controls and windows that handlers read and write.
enum class Prop {
    Text,            // edit boxes (QString; multi-line boxes use CR LF line breaks)
    Caption,         // labels, buttons, check boxes, and the title of windows (QString)
    Visible,         // bool
    Disabled,        // bool
    Picture,         // picture boxes (QString resource path or QByteArray image bytes)
    NormalPicture,   // picture buttons (same)
    DisabledPicture, // picture buttons (same)
    Checked,         // check boxes (bool)
    CurrentItem,     // lists (int)
    CurrentTab,      // tab controls (int)
    Height,          // windows (int, outer height)
    WindowState,     // windows (int: 0 normal, 2 minimized)
    Progress,        // progress bars (int)
    TimerPeriod,     // timers (int, milliseconds; 0 stops)
    TextColor,       // transparent labels (int RGB: red + 256 * green + 65536 * blue)
    Highlights,      // multi-line edit boxes (QVariantList of QPoint(start, length) in document units;
                     // display only: the text read back is unchanged)
};

// Read or write a property. Callable from any thread: on a worker the access is carried out on
// the window thread and the call returns when it is done. A control that is gone reads as an
// invalid QVariant and ignores writes.
QVariant GetProperty(QObject* control, Prop property);
void SetProperty(QObject* control, Prop property, const QVariant& value);
// The forms for workers: the weak reference itself crosses to the window thread and is looked at
// only there, so a worker never holds a raw pointer to a control that a window may be destroying.
QVariant GetProperty(const QPointer<QObject>& control, Prop property);
void SetProperty(const QPointer<QObject>& control, Prop property, const QVariant& value);

// Convenience for the common text reads.
QString GetText(QObject* control);
QString GetText(const QPointer<QObject>& control);

// For what no property covers (rows of a list, say): fn runs on the window thread, after what was
// posted before it, unless the context object is gone by then. Returns at once, so a worker that
// reports often does not wait for the window to draw each report. fn may touch the context and its
// children only, and must own what it uses.
void PostToWindowThread(const QPointer<QObject>& context, std::function<void()> fn);

// Message box styles and results.
enum MessageStyle : int {
    kOk = 0,
    kOkCancel = 1,
    kYesNo = 4,
    kIconQuestion = 32,
    kIconInformation = 64,
};
enum MessageResult : int { kResultOk = 0, kResultCancel = 1, kResultYes = 5, kResultNo = 6 };

// A modal message box; the title "信息：" when none is given. The text is always shown as plain
// text, so a message of the service cannot draw or link anything. On the window thread it blocks that
// thread's handler; on a worker it blocks only the worker and the windows stay usable.
int ShowMessage(const QString& text, int style, const QString& title = QStringLiteral("信息："));

// A worker thread started by StartThread; the handle can only ask it to stop.
class ThreadHandle {
public:
    bool StopRequested() const { return m_stop && m_stop->load(); }

private:
    friend bool StartThread(std::function<void()>, ThreadHandle*);
    friend void ForceEndThread(ThreadHandle&);
    std::shared_ptr<std::atomic<bool>> m_stop;
};
bool StartThread(std::function<void()> routine, ThreadHandle* handle = nullptr);
// Stops the thread: it is abandoned where it stands and its routine is told to stop at its next
// check. The callers end the program right after.
void ForceEndThread(ThreadHandle& handle);
// True when the calling worker was told to stop.
bool CurrentThreadStopRequested();

// A window's request: `work` runs on a worker thread of its own; afterwards `then` runs on the
// window thread with what `work` returned, but only while `context` still exists: a window closed
// or unloaded meanwhile drops the result, and nothing is written into it. Returns at once; no event
// loop is entered, so no other handler can run inside the caller. Keeping a second request of the
// same window from starting meanwhile is the caller's (a flag, a disabled control). `work` must own
// what it uses and touch no control. Window thread only.
template <class T> void RunRequest(QObject* context, std::function<T()> work, std::function<void(T)> then);
// The same for a request with no result.
void RunRequest(QObject* context, std::function<void()> work, std::function<void()> then);

// Opens the address with the desktop's default handler (the web browser).
void OpenUrl(const QString& address);

// The native window handle.
quintptr NativeHandle(QWidget* widget);

// Runs the exit clean-up and ends the process with exit code 0.
void EndProgram();

// Test seams: answers for the next message boxes, what was shown, what was opened, and what
// ends the program.
namespace testing {
struct ShownMessage {
    QString text;
    int style = 0;
    QString title;
    bool onWorker = false;
};
void QueueAnswer(int result);
// Answers every box that has no queued answer with its first button (OK or Yes) at once.
void SetAutoAnswer(bool on);
std::vector<ShownMessage> ShownMessages();
void ClearShownMessages();
// Until reset, OpenUrl records the address instead of starting a browser.
void RecordOpenedUrls(bool on);
std::vector<QString> OpenedUrls();
// EndProgram runs the exit clean-up, then calls the hook instead of ending the process.
void SetEndProgramHook(std::function<void()> hook);
int EndProgramCalls();
// Threads started by StartThread whose routine has not returned yet.
int RunningThreads();
// Requests started by RunRequest whose continuation has neither run nor been dropped yet.
int PendingRequests();
} // namespace testing

template <class T> void RunRequest(QObject* context, std::function<T()> work, std::function<void(T)> then) {
    auto result = std::make_shared<T>();
    RunRequest(
        context, [work = std::move(work), result] { *result = work(); },
        [then = std::move(then), result] { then(std::move(*result)); });
}

} // namespace runse
