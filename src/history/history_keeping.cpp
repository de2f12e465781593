#include "history/history_keeping.h"

#include "history/draft_file.h"
#include "service/codec.h"
#include "shell/places.h"
#include "shell/toolkit.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <mutex>

namespace runse {

namespace {

std::mutex g_mutex;
std::shared_ptr<HistoryStore> g_history;
// Whether the trouble of g_history was said already.
std::shared_ptr<std::atomic<bool>> g_said;

// Says once what keeps the history from working.
void SayTrouble(const HistoryStore& store, std::atomic<bool>& said) {
    const HistoryTrouble trouble = store.Trouble();
    if (trouble == HistoryTrouble::None || said.exchange(true)) {
        return;
    }
    QString text;
    switch (trouble) {
    case HistoryTrouble::Damaged:
        text = QStringLiteral("历史记录文件已损坏，本次运行不再保存历史记录。");
        break;
    case HistoryTrouble::Locked:
        text = QStringLiteral("历史记录文件正被其他程序占用，暂时无法保存历史记录；它空出来后会继续保存。");
        break;
    case HistoryTrouble::Unavailable:
    case HistoryTrouble::None:
        text = QStringLiteral("历史记录无法使用（%1），本次运行不再保存历史记录。")
                   .arg(QString::fromStdString(store.TroubleDetail()));
        break;
    }
    text += QStringLiteral("\n文件：") + QString::fromStdString(store.Path());
    ShowMessage(text, kIconInformation);
}

// A damaged file: asks whether to set it aside under a dated name and start a new history in its
// place. The store to use: a new one, or the damaged one when the answer is no or the renaming
// fails.
std::shared_ptr<HistoryStore> OfferToSetAside(std::shared_ptr<HistoryStore> store) {
    const std::string path = store->Path();
    const QString question =
        QStringLiteral("历史记录文件已损坏，无法使用：\n%1\n要把它改名留存，并新建一个空的历史记录吗？")
            .arg(QString::fromStdString(path));
    if (ShowMessage(question, kYesNo | kIconQuestion) != kResultYes) {
        return store;
    }
    store.reset(); // the file is closed before it is renamed
    std::string problem;
    const std::string aside = HistoryStore::SetAside(path, QDateTime::currentSecsSinceEpoch(), problem);
    if (aside.empty()) {
        ShowMessage(QStringLiteral("无法改名（%1）。").arg(QString::fromStdString(problem)), kIconInformation);
    } else {
        ShowMessage(QStringLiteral("损坏的历史记录已改名留存为：\n%1").arg(QString::fromStdString(aside)),
                    kIconInformation);
    }
    return std::make_shared<HistoryStore>(path);
}

} // namespace

HistoryNotifier& HistoryNotifier::Instance() {
    // Whichever thread asks first, the notifier lives on the window thread, where its queued
    // signal is delivered.
    static HistoryNotifier* notifier = [] {
        auto* n = new HistoryNotifier;
        if (QCoreApplication::instance() != nullptr) {
            n->moveToThread(QCoreApplication::instance()->thread());
        }
        return n;
    }();
    return *notifier;
}

void OpenProgramHistory() {
    const std::string path = HistoryFilePath().toStdString();
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<std::atomic<bool>> said;
    {
        std::lock_guard lock(g_mutex);
        if (g_history && g_history->Path() == path) {
            return;
        }
    }
    store = std::make_shared<HistoryStore>(path);
    if (store->Trouble() == HistoryTrouble::Damaged) {
        store = OfferToSetAside(std::move(store));
    }
    {
        std::lock_guard lock(g_mutex);
        g_history = store;
        g_said = std::make_shared<std::atomic<bool>>(false);
        said = g_said;
    }
    SayTrouble(*store, *said);
}

std::shared_ptr<HistoryStore> ProgramHistory() {
    std::lock_guard lock(g_mutex);
    return g_history;
}

void KeepRewrite(int mode, const std::string& before, const std::string& after, bool batch) {
    std::shared_ptr<HistoryStore> store;
    std::shared_ptr<std::atomic<bool>> said;
    {
        std::lock_guard lock(g_mutex);
        store = g_history;
        said = g_said;
    }
    if (!store) {
        return;
    }
    if (store->Add(QDateTime::currentSecsSinceEpoch(), mode, before, after, batch) != 0) {
        // Queued to the notifier's thread, the window thread.
        QMetaObject::invokeMethod(&HistoryNotifier::Instance(), &HistoryNotifier::changed, Qt::QueuedConnection);
        return;
    }
    SayTrouble(*store, *said);
}

void KeepDraft(const QString& article) {
    const std::string text = article.toStdString();
    const std::string path = DraftFilePath().toStdString();
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    if (text.empty() || (store && store->NewestArticle() == text)) {
        DiscardDraft(path);
        return;
    }
    SaveDraft(path, text);
}

void OfferDraft(const std::function<void(const QString&)>& putBack) {
    const std::string path = DraftFilePath().toStdString();
    const std::string draft = LoadDraft(path);
    if (draft.empty()) {
        return;
    }
    const QString question =
        QStringLiteral("上次退出时输入框里还有一篇文章（%1字），已保存为草稿。\n要把它放回输入框吗？")
            .arg(CountChars(draft));
    if (ShowMessage(question, kYesNo | kIconQuestion) == kResultYes) {
        // The box now holds it; it is kept again as the box changes and when the program ends.
        putBack(QString::fromStdString(draft));
    } else {
        DiscardDraft(path);
    }
}

} // namespace runse
