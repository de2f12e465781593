// Message boxes: modal on the window thread, and on a worker a box that only the worker waits for.

#include "shell/toolkit.h"
#include "shell/toolkit_internal.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QGridLayout>
#include <QIcon>
#include <QPushButton>

#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>

namespace runse {

namespace {

std::mutex g_messageMutex;
std::deque<int> g_answers;
bool g_autoAnswer = false;
std::vector<testing::ShownMessage> g_shown;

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
    box->setTextFormat(Qt::PlainText);
    const QMessageBox::StandardButtons buttons = ButtonsOf(style);
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Ok, "确定"},    {QMessageBox::Cancel, "取消"}, {QMessageBox::Yes, "是"},
        {QMessageBox::No, "否"},      {QMessageBox::Abort, "中止"},  {QMessageBox::Retry, "重试"},
        {QMessageBox::Ignore, "忽略"}};
    for (const auto& [button, name] : names) {
        if (buttons.testFlag(button)) {
            box->button(button)->setText(QString::fromUtf8(name));
            // The look draws its buttons without the platform's stock icons.
            box->button(button)->setIcon(QIcon());
        }
    }
    // A window manager cuts a title that is wider than the box ("信…"): the box is at least as wide
    // as its title with room for the frame's buttons.
    constexpr int kFrameButtons = 140;
    // (The box sizes itself from its layout when shown, so the width goes into the layout.)
    const int width = box->fontMetrics().horizontalAdvance(title) + kFrameButtons;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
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

int ShowMessage(const QString& text, int style, const QString& title) {
    const bool onWorker = !detail::OnWindowThread();
    {
        std::lock_guard lock(g_messageMutex);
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

namespace testing {

void QueueAnswer(int result) {
    std::lock_guard lock(g_messageMutex);
    g_answers.push_back(result);
}

void SetAutoAnswer(bool on) {
    std::lock_guard lock(g_messageMutex);
    g_autoAnswer = on;
}

std::vector<ShownMessage> ShownMessages() {
    std::lock_guard lock(g_messageMutex);
    return g_shown;
}

void ClearShownMessages() {
    std::lock_guard lock(g_messageMutex);
    g_shown.clear();
    g_answers.clear();
}

} // namespace testing

} // namespace runse
