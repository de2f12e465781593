#include "history/main_window_extras.h"

#include "batch/batch_window.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "shell/controls.h"
#include "shell/toolkit.h"

#include <QTimer>

namespace runse {

namespace {

// Quiet time after the last change of the article before the draft is kept.
constexpr int kDraftDelayMs = 2000;

PictureButton* TopBarButton(QWidget* parent, const char* name, const QRect& geometry, const QString& picture,
                            const QString& tip) {
    auto* button = new PictureButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    button->setNormalPicture(Picture::FromResource(picture));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

void AttachHistoryAndBatch(ToolkitWindow* mainWindow) {
    // The top bar is free between the web-site notice and the member group.
    PictureButton* history = TopBarButton(mainWindow, "图形按钮_历史记录", QRect(538, 0, 49, 38),
                                          QStringLiteral(":/windows/main_history.svg"), QStringLiteral("历史记录"));
    PictureButton* batch = TopBarButton(mainWindow, "图形按钮_批量润色", QRect(587, 0, 49, 38),
                                        QStringLiteral(":/windows/main_batch.svg"), QStringLiteral("批量润色"));
    QObject::connect(history, &QAbstractButton::clicked, mainWindow, [mainWindow] { ShowHistoryWindow(mainWindow); });
    QObject::connect(batch, &QAbstractButton::clicked, mainWindow, [] { ShowBatchWindow(); });

    // Whatever ends the process, the article is on the disk at most a moment after the last change.
    if (auto* input = mainWindow->findChild<RichEdit*>(QStringLiteral("超级编辑框1"))) {
        auto* keep = new QTimer(mainWindow);
        keep->setObjectName(QStringLiteral("草稿计时"));
        keep->setSingleShot(true);
        keep->setInterval(kDraftDelayMs);
        QObject::connect(input, &QPlainTextEdit::textChanged, keep, qOverload<>(&QTimer::start));
        QObject::connect(keep, &QTimer::timeout, mainWindow, [mainWindow] { KeepDraftBeforeEnd(mainWindow); });
    }

    // Once the login that opened the window has finished.
    QTimer::singleShot(0, mainWindow, [mainWindow] {
        OpenProgramHistory();
        OfferDraft(mainWindow);
    });
}

} // namespace runse
