#pragma once

// What the window tests share: the messages the toolkit's seam recorded, screenshots for a person
// to look at, and a count of the program's self-terminations.

#include "shell/toolkit.h"
#include "test_peer.h"

#include <QBuffer>
#include <QImage>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace runse::test {

// The texts of the message boxes shown so far.
inline std::vector<QString> MessageTexts() {
    std::vector<QString> texts;
    for (const auto& m : testing::ShownMessages()) {
        texts.push_back(m.text);
    }
    return texts;
}

// Saves a picture of the widget under RUNSE_SCREENSHOT_DIR, when that is set.
inline void SaveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
}

// How often the program ended itself; installed with SetTerminateOwnProcessHookForTesting.
inline std::atomic<int> g_terminations{0};
inline void CountTermination() {
    ++g_terminations;
}

// A reply of the service's JSON, as a peer sends it.
inline PeerReply JsonReply(const char* body) {
    PeerReply r = PeerReply::Text(body);
    r.headers = {"Content-Type: application/json; charset=utf-8"};
    return r;
}

// A small valid PNG.
inline QByteArray PngBytes() {
    QImage image(96, 32, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A captcha reply: a picture and the cookie that ties it to its conversation.
inline PeerReply CaptchaReply(const std::string& cookie = "cap=1") {
    const QByteArray png = PngBytes();
    PeerReply r = PeerReply::Text(std::string(png.constData(), static_cast<std::size_t>(png.size())));
    r.headers = {"Content-Type: image/png", "Set-Cookie: " + cookie + "; path=/"};
    return r;
}

// The loaded window of a kind, or null.
template <class W> W* LoadedWindow() {
    for (ToolkitWindow* w : LoadedWindows()) {
        if (auto* window = qobject_cast<W*>(w)) {
            return window;
        }
    }
    return nullptr;
}

// Holds replies of a test peer until the test lets them go: a peer's handler calls Hold, which
// returns once the gate is open (or after a bound, so a failed test cannot hang the peer).
class Gate {
public:
    void Hold() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
        --m_waiting;
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Lets the program run until `n` replies are held; false after the time-out.
    bool WaitForHeld(int n, int milliseconds = 10000) {
        QDeadlineTimer deadline(milliseconds);
        while (Waiting() < n) {
            if (deadline.hasExpired()) {
                return false;
            }
            QTest::qWait(5);
        }
        return true;
    }
    int Waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// Lets the program run until no request of any window is on its way (its worker has returned and
// its continuation has run or been dropped) and the windows unloaded meanwhile are gone; false
// after the time-out.
inline bool WaitForRequests(int milliseconds = 20000) {
    QDeadlineTimer deadline(milliseconds);
    while (testing::RunningThreads() > 0 || testing::PendingRequests() > 0) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return true;
}

} // namespace runse::test
