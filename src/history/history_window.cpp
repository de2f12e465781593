/*
 * Runs the history window: it lists the kept rewrites that hold the search text, shows the
 * selected one's texts below, opens it through the function the window was built with, and removes
 * one record or all of them. Refresh rebuilds the list from ProgramHistory() on each search edit
 * and each HistoryNotifier change, selects the first line and lets ShowSelected fill the boxes and
 * buttons. While RemoveAll's worker runs, m_removing makes the other handlers return at once;
 * AllRemoved clears it and lists again. g_open keeps one window, which ShowHistoryWindow raises
 * instead of loading a second.
 */
#include "history/history_window.h"

#include "history/history_keeping.h"
#include "history/history_texts.h"
#include "service/codec.h"
#include "ui_HistoryWindow.h"

#include <QDateTime>
#include <QHeaderView>
#include <QShortcut>

namespace runse {

namespace {

constexpr const char* kModeNames[] = {"V1正常润色", "V2中度润色", "V3变态润色"};

// Modes 0 to 2 have names; any other mode shows as its number plus one, so mode 5 reads "6".
QString ModeName(int mode) {
    return mode >= 0 && mode < 3 ? QString::fromUtf8(kModeNames[mode]) : QString::number(mode + 1);
}

// One line of the list: line breaks and tabs shown as blanks.
QString OneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    // CR LF is replaced as a pair first, so it becomes one blank rather than two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar c : {QChar('\r'), QChar('\n'), QChar('\t')}) {
        line.replace(c, QLatin1Char(' '));
    }
    return line;
}

// With no store the history counts as not yet opened; otherwise the store's trouble and detail
// decide the line, which is empty when there is no trouble.
QString TroubleText(const HistoryStore* store) {
    return QString::fromStdString(HistoryTroubleLine(store != nullptr,
                                                     store != nullptr ? store->Trouble() : HistoryTrouble::None,
                                                     store != nullptr ? store->TroubleDetail() : std::string()));
}

// Turns null once the window it points to is destroyed, so ShowHistoryWindow then loads a new one.
QPointer<HistoryWindow> g_open;

} // namespace

HistoryWindow::HistoryWindow(OpenRecord open) : ui(std::make_unique<Ui::HistoryWindow>()), m_open(std::move(open)) {
    ui->setupUi(this);
    ApplyDefinition();
    setFixedSize(size());
    QHeaderView* header = ui->列表_历史->header();
    header->setStretchLastSection(true);
    // The last column, the preview, takes whatever width the three set columns leave.
    ui->列表_历史->setColumnWidth(0, 128);
    ui->列表_历史->setColumnWidth(1, 92);
    ui->列表_历史->setColumnWidth(2, 120);

    connect(ui->编辑框_搜索, &QLineEdit::textChanged, this, &HistoryWindow::Refresh);
    connect(ui->列表_历史, &QTreeWidget::currentItemChanged, this, &HistoryWindow::ShowSelected);
    connect(ui->列表_历史, &QTreeWidget::itemActivated, this, &HistoryWindow::OpenSelected);
    connect(ui->按钮_打开, &QPushButton::clicked, this, &HistoryWindow::OpenSelected);
    connect(ui->按钮_删除, &QPushButton::clicked, this, &HistoryWindow::RemoveSelected);
    connect(ui->按钮_全部删除, &QPushButton::clicked, this, &HistoryWindow::RemoveAll);
    // Each change the notifier announces lists the history again, as a search edit does.
    connect(&HistoryNotifier::Instance(), &HistoryNotifier::changed, this, &HistoryWindow::Refresh);

    // What a screen reader says; nothing visible changes.
    ui->编辑框_搜索->setAccessibleName(QStringLiteral("搜索历史记录"));
    ui->列表_历史->setAccessibleName(QStringLiteral("历史记录"));
    ui->超级编辑框_原文->setAccessibleName(QStringLiteral("所选记录的原文"));
    ui->超级编辑框_结果->setAccessibleName(QStringLiteral("所选记录的润色结果"));
    QWidget* const order[] = {ui->编辑框_搜索, ui->列表_历史, ui->超级编辑框_原文, ui->超级编辑框_结果,
                              ui->按钮_打开,   ui->按钮_删除, ui->按钮_全部删除};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // Esc closes the window.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::OnCreated() {
    Refresh();
}

void HistoryWindow::SetUsable(bool usable) {
    for (QWidget* w : std::initializer_list<QWidget*>{ui->编辑框_搜索, ui->按钮_全部删除}) {
        w->setEnabled(usable);
    }
    // Open and delete also need a selection; open needs an opening function as well.
    const bool selected = usable && ui->列表_历史->currentItem() != nullptr;
    ui->按钮_打开->setEnabled(selected && m_open);
    ui->按钮_删除->setEnabled(selected);
}

void HistoryWindow::Refresh() {
    if (m_removing) {
        return; // shown again once the removal is through
    }
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    const QString trouble = TroubleText(store.get());
    // Cleared before any return, so a history in trouble shows no stale lines.
    ui->列表_历史->clear();
    if (!trouble.isEmpty()) {
        SetProperty(ui->标签_状态, Prop::Caption, trouble);
        ShowSelected();
        SetUsable(false);
        return;
    }
    const QString piece = GetText(ui->编辑框_搜索);
    bool more = false;
    // At most kMaxLines lines come back; more is set when older matching records were left out.
    const std::vector<HistoryLine> lines = store->Search(piece.toStdString(), kMaxLines, &more);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(lines.size()));
    for (const HistoryLine& line : lines) {
        auto* item = new QTreeWidgetItem(
            QStringList{QDateTime::fromSecsSinceEpoch(line.madeAt).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                        // A piece of a batch file is marked as such beside its strength.
                        ModeName(line.mode) + (line.batch ? QStringLiteral("·批量") : QString()),
                        QStringLiteral("%1 / %2").arg(line.beforeCount).arg(line.afterCount), OneLine(line.preview)});
        // The record id rides on column 0 under UserRole, where SelectedId reads it back.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(line.id));
        items.push_back(item);
    }
    ui->列表_历史->addTopLevelItems(items);

    // A trouble that arose during the search replaces the count in the status line, and the
    // controls stay off below.
    const QString status = store->Trouble() != HistoryTrouble::None
                               ? TroubleText(store.get())
                               : QString::fromStdString(HistoryStatusLine(piece.toStdString(), lines.size(), more));
    SetProperty(ui->标签_状态, Prop::Caption, status);
    if (!items.isEmpty()) {
        ui->列表_历史->setCurrentItem(items.front());
    }
    ShowSelected();
    SetUsable(store->Trouble() == HistoryTrouble::None);
}

std::int64_t HistoryWindow::SelectedId() const {
    const QTreeWidgetItem* item = ui->列表_历史->currentItem();
    // 0 stands for no selection, which ShowSelected and RemoveSelected both test for.
    return item != nullptr ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

void HistoryWindow::ShowSelected() {
    if (m_removing) {
        return;
    }
    HistoryRecord record;
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    const std::int64_t id = SelectedId();
    // Any failure shows empty texts rather than the previous record's.
    if (id == 0 || !store || !store->Get(id, record)) {
        record = {};
    }
    SetProperty(ui->超级编辑框_原文, Prop::Text, QString::fromStdString(record.before));
    SetProperty(ui->超级编辑框_结果, Prop::Text, QString::fromStdString(record.after));
    const bool selected = id != 0;
    ui->按钮_打开->setEnabled(selected && m_open);
    ui->按钮_删除->setEnabled(selected);
}

void HistoryWindow::OpenSelected() {
    if (m_removing) {
        return;
    }
    HistoryRecord record;
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    if (!m_open || !store || !store->Get(SelectedId(), record)) {
        return;
    }
    // A false return from the opening function is reported to the user as a rewrite still under
    // way.
    if (!m_open(record.before, record.after)) {
        ShowMessage(QStringLiteral("正在润色，完成后再打开这条记录。"), kIconInformation);
    }
}

void HistoryWindow::RemoveSelected() {
    if (m_removing) {
        return;
    }
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    const std::int64_t id = SelectedId();
    if (!store || id == 0) {
        return;
    }
    // The row is read before Remove and Refresh rebuild the list, since the current item is
    // deleted by the clear in Refresh.
    const int row = ui->列表_历史->indexOfTopLevelItem(ui->列表_历史->currentItem());
    store->Remove(id);
    Refresh();
    // The line that took the removed one's place is selected, so several go one after another.
    const int count = ui->列表_历史->topLevelItemCount();
    if (count > 0) {
        // min clamps to the new last row: removing row 4 of 5 lines leaves 4, so row 3 is
        // selected.
        ui->列表_历史->setCurrentItem(ui->列表_历史->topLevelItem(std::min(row, count - 1)));
    }
}

void HistoryWindow::RemoveAll() {
    const std::shared_ptr<HistoryStore> store = ProgramHistory();
    if (!store || m_removing) {
        return;
    }
    const std::int64_t count = store->Count();
    if (count == 0) {
        return;
    }
    const QString question = QStringLiteral("确定删除全部 %1 条历史记录吗？删除后无法恢复。").arg(count);
    if (ShowMessage(question, kYesNo | kIconQuestion) != kResultYes) {
        return;
    }
    // On a worker: removing and compacting the file takes seconds for a long history, and another
    // copy of the program may hold the file meanwhile. The window stays responsive and takes no
    // other operation on the history until it is through.
    m_removing = true;
    SetUsable(false);
    ui->列表_历史->setEnabled(false);
    SetProperty(ui->标签_状态, Prop::Caption, QStringLiteral("正在删除全部历史记录…"));
    // The worker and the posted call hold only this guarded pointer to the window, not the raw
    // this.
    const QPointer<QObject> window(this);
    const auto finish = [window](bool removed) {
        PostToWindowThread(window,
                           [window, removed] { static_cast<HistoryWindow*>(window.data())->AllRemoved(removed); });
    };
    // When no thread can be started, the removal runs here on the window thread and finishes at
    // once.
    if (!StartThread([store, finish] { finish(store->RemoveAll()); })) {
        AllRemoved(store->RemoveAll());
    }
}

void HistoryWindow::AllRemoved(bool removed) {
    m_removing = false;
    ui->列表_历史->setEnabled(true);
    // With m_removing already cleared, emptying the search may list again through textChanged; the
    // explicit Refresh covers a search that was already empty.
    SetProperty(ui->编辑框_搜索, Prop::Text, QString());
    Refresh();
    // A failed removal replaces the status line Refresh just set.
    if (!removed) {
        SetProperty(ui->标签_状态, Prop::Caption, QStringLiteral("未能删除全部历史记录，请稍后再试"));
    }
}

void ShowHistoryWindow(HistoryWindow::OpenRecord open) {
    // An open window is restored, raised, focused and listed again from the current history.
    if (g_open != nullptr) {
        g_open->showNormal();
        g_open->raise();
        g_open->activateWindow();
        g_open->Refresh();
        return;
    }
    g_open = LoadWindow<HistoryWindow>(std::move(open));
}

} // namespace runse
