/*
 * Runs the batch window: rows of article files are listed, costed and planned against an output
 * folder, then one BatchRun works through them on a worker thread. The run reports only into
 * BatchReports, which queues each report under a mutex. A 50 ms timer, and one last post when the
 * run finishes, drains that queue on the window thread into the On* handlers, which update the
 * rows, the progress bar and the points label. A row's position in the list is the run's file
 * index: PlannedItems builds the items in row order and every report names its row by that index.
 * The free functions let the rest of the program open the single window, give it a keeper and ask
 * before ending a running batch.
 */
#include "batch/batch_window.h"

#include "batch/article_file.h"
#include "batch/batch_run.h"
#include "batch/batch_texts.h"
#include "rewrite/rewrite_rules.h"
#include "shell/places.h"
#include "service/codec.h"
#include "shell/session_state.h"
#include "ui_BatchWindow.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTemporaryFile>

#include <cmath>
#include <mutex>

namespace runse {

namespace {

// Column indexes of the file list; every row's cells are set in this order in AddInputs.
enum Column { kName = 0, kEncoding = 1, kChars = 2, kState = 3, kRate = 4 };
// Stored on the name column: the absolute path of the row's file, used for deduplication and for
// planning.
constexpr int kPathRole = Qt::UserRole;
// True on a row that shows a finished file's result; RefreshPendingStates leaves such rows alone,
// and StartBatch and SetOutputFolder clear it.
constexpr int kHasResultRole = Qt::UserRole + 1;

// Foreground colours of the state column, one per kind of state; kUnfinished also marks the
// encoding cell of a file decoded with a warning.
const QColor kWaiting(0x64, 0x74, 0x8B);
const QColor kRunning(0x25, 0x63, 0xEB);
const QColor kDone(0x16, 0xA3, 0x4A);
const QColor kFailed(0xDC, 0x26, 0x26);
const QColor kUnfinished(0xD9, 0x77, 0x06);

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The one open batch window; QPointer turns null when it is destroyed, so ShowBatchWindow then
// makes a new one.
QPointer<BatchWindow> g_open;
// Set by SetBatchRewriteKeeper and copied into a run when it starts, so a later change affects
// only later runs.
BatchRewriteKeeper g_keeper;

// Shared by closeEvent and MayStopBatch, so both ask the same question; true only for Yes.
bool AskToStopBatch() {
    return ShowMessage(QStringLiteral("批量润色正在进行，退出会停止它（已完成的文件保留）。\n确定要退出吗？"),
                       kYesNo | kIconQuestion) == kResultYes;
}

// How often the window shows what a run reported meanwhile: often enough to look live, seldom
// enough that drawing the window never holds the run back.
constexpr int kRefreshMs = 50;

} // namespace

// The run's reports, kept in order until the window shows them: every kRefreshMs while the run
// goes, and whatever is left once it has ended. The run never waits for the window.
class BatchReports final : public BatchObserver {
public:
    // The window is held as a guarded pointer, which Qt clears once the window is destroyed; the
    // reports object itself is kept alive by the worker thread's lambda.
    explicit BatchReports(BatchWindow* window) : m_window(window) {}

    // The run's thread.
    void FileStarted(std::size_t index) override {
        // The index is turned into a list row here; rows and the run's items share one order.
        Keep([row = static_cast<int>(index)](BatchWindow* w) { w->OnFileStarted(row); });
    }
    void PieceDone(std::size_t index, std::size_t done, std::size_t pieces) override {
        Keep([row = static_cast<int>(index), done = static_cast<int>(done),
              pieces = static_cast<int>(pieces)](BatchWindow* w) { w->OnPieceDone(row, done, pieces); });
    }
    // The result is captured by value: the reference passed in belongs to the run's thread and
    // need not outlive this call.
    void FileFinished(std::size_t index, const FileResult& result) override {
        Keep([row = static_cast<int>(index), result](BatchWindow* w) { w->OnFileFinished(row, result); });
    }
    void PointsLeft(const std::string& points) override {
        Keep([points = Q(points)](BatchWindow* w) { w->OnPointsLeft(points); });
    }
    // The final report is queued like the others, then a direct post makes the window drain the
    // queue at once instead of waiting for the next timer tick.
    void Finished(const BatchSummary& summary) override {
        Keep([summary](BatchWindow* w) { w->OnFinished(summary); });
        PostToWindowThread(m_window, [window = m_window] { static_cast<BatchWindow*>(window.data())->ShowReports(); });
    }

    // The window thread: every report kept so far, in order.
    void ShowAll(BatchWindow* window) {
        // The queue is swapped out under the lock and run outside it, so the run's Keep calls wait
        // only for the swap, never for the window's drawing.
        std::vector<Report> reports;
        {
            std::lock_guard lock(m_mutex);
            reports.swap(m_pending);
        }
        for (const Report& report : reports) {
            report(window);
        }
    }

private:
    using Report = std::function<void(BatchWindow*)>;
    // Called on the run's thread; only appends, so reports keep the order in which the run made
    // them.
    void Keep(Report report) {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(report));
    }

    QPointer<QObject> m_window;
    std::mutex m_mutex;
    std::vector<Report> m_pending;
};

BatchWindow::BatchWindow() : ui(std::make_unique<Ui::BatchWindow>()) {
    ui->setupUi(this);
    ApplyDefinition();
    // The window keeps the size it has after ApplyDefinition; only the state column stretches, the
    // others have the fixed widths below.
    setFixedSize(size());
    ui->列表_文件->header()->setStretchLastSection(false);
    ui->列表_文件->header()->setSectionResizeMode(kState, QHeaderView::Stretch);
    ui->列表_文件->setColumnWidth(kName, 250);
    ui->列表_文件->setColumnWidth(kEncoding, 84);
    ui->列表_文件->setColumnWidth(kChars, 64);
    ui->列表_文件->setColumnWidth(kRate, 64);
    // Read-only: reached by the mouse (to copy the path), never handed the focus by a disabled button.
    ui->编辑框_输出文件夹->setFocusPolicy(Qt::ClickFocus);

    connect(ui->按钮_添加文件, &QPushButton::clicked, this, &BatchWindow::ChooseFiles);
    connect(ui->按钮_添加文件夹, &QPushButton::clicked, this, &BatchWindow::ChooseFolder);
    connect(ui->按钮_选择输出, &QPushButton::clicked, this, &BatchWindow::ChooseOutputFolder);
    connect(ui->按钮_清空, &QPushButton::clicked, this, &BatchWindow::ClearList);
    connect(ui->组合框_强度, &QComboBox::activated, this, &BatchWindow::StrengthGate);
    connect(ui->按钮_开始, &QPushButton::clicked, this, &BatchWindow::StartBatch);
    connect(ui->按钮_暂停, &QPushButton::clicked, this, &BatchWindow::PauseOrResume);
    connect(ui->按钮_停止, &QPushButton::clicked, this, &BatchWindow::StopBatch);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &BatchWindow::ShowReports);
    ShowProgress();

    // What a screen reader says; nothing visible changes. Labels name the boxes beside them.
    ui->列表_文件->setAccessibleName(QStringLiteral("要润色的文章"));
    ui->进度条1->setAccessibleName(QStringLiteral("批量润色进度"));
    ui->标签1->setBuddy(ui->组合框_强度);
    ui->标签2->setBuddy(ui->编辑框_输出文件夹);
    QWidget* const order[] = {ui->按钮_添加文件,     ui->按钮_添加文件夹, ui->按钮_清空,     ui->组合框_强度,
                              ui->编辑框_输出文件夹, ui->按钮_选择输出,   ui->选择框_原编码, ui->列表_文件,
                              ui->按钮_开始,         ui->按钮_暂停,       ui->按钮_停止};
    // Chains the widgets pairwise in the array's order, the first one starting the chain.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // Esc closes the window as its close button does (asking first while a batch runs).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
}

BatchWindow::~BatchWindow() = default;

// The thread's lambda holds its own shared pointers to the run and the reports, so they outlive
// the window.
void BatchWindow::OnWillBeDestroyed() {
    // The run ends at its next check; it reports to nobody any more.
    if (m_run) {
        m_run->Stop();
    }
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    // Closing goes ahead without a question when no batch runs; ignoring the event keeps the
    // window open.
    if (m_running && !AskToStopBatch()) {
        event->ignore();
        return;
    }
    ToolkitWindow::closeEvent(event);
}

void BatchWindow::ChooseFiles() {
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("选择文章"), QString(),
                                                            QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    AddInputs(files);
}

void BatchWindow::ChooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择文章所在的文件夹"));
    if (!folder.isEmpty()) {
        AddInputs({folder});
    }
}

void BatchWindow::ChooseOutputFolder() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择输出文件夹"), GetText(ui->编辑框_输出文件夹));
    if (!folder.isEmpty()) {
        SetOutputFolder(folder);
    }
}

// Ignored while a run goes, so the rows cannot change under the run's indexes.
void BatchWindow::AddInputs(const QStringList& paths) {
    if (m_running) {
        return;
    }
    QStringList files;
    int outputsLeftOut = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // Only the folder's own files are taken, not sub-folders; hidden files count, sorted
            // by name without regard to case, then filtered by IsArticleFileName.
            const QFileInfoList entries =
                QDir(path).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& entry : entries) {
                if (IsArticleFileName(entry.fileName().toStdString())) {
                    files.push_back(entry.absoluteFilePath());
                }
            }
        } else if (info.exists() && IsOutputFileName(info.fileName().toStdString())) {
            ++outputsLeftOut; // an output of a batch, picked with its input: never rewritten again
        } else if (info.exists()) {
            files.push_back(info.absoluteFilePath());
        }
    }
    if (outputsLeftOut > 0) {
        SetProperty(ui->标签_状态, Prop::Caption,
                    QStringLiteral("已略过 %1 个润色输出文件（.润色.txt），它们不会再被润色").arg(outputsLeftOut));
    }
    // Paths already listed, so a file is never listed twice; a file inserted below also stops a
    // second copy within this same call.
    QSet<QString> listed;
    for (int i = 0; i < ui->列表_文件->topLevelItemCount(); ++i) {
        listed.insert(ui->列表_文件->topLevelItem(i)->data(kName, kPathRole).toString());
    }
    for (const QString& file : files) {
        if (listed.contains(file)) {
            continue;
        }
        listed.insert(file);
        // Read once now for the encoding and the count; the run reads it again.
        std::string bytes;
        std::string problem;
        QString encoding;
        QString chars;
        QString warning;
        // A read failure leaves the encoding cell saying so and the character count empty; the
        // problem text is not shown.
        if (ReadArticleFile(file.toStdString(), bytes, problem)) {
            const DecodedArticle article = DecodeArticle(bytes);
            // A file that does not decode as text still gets a row, with no character count.
            encoding = article.encoding == ArticleEncoding::None ? QStringLiteral("不是文本")
                                                                 : Q(EncodingName(article.encoding));
            chars = article.encoding == ArticleEncoding::None ? QString() : QString::number(CountChars(article.text));
            warning = Q(article.warning);
        } else {
            encoding = QStringLiteral("无法读取");
        }
        auto* item =
            new QTreeWidgetItem(QStringList{QFileInfo(file).fileName(), encoding, chars, QString(), QString()});
        item->setData(kName, kPathRole, file);
        item->setToolTip(kName, file);
        item->setTextAlignment(kChars, Qt::AlignRight | Qt::AlignVCenter);
        if (!warning.isEmpty()) {
            // A few bad bytes: the file goes, and the row says so before and after.
            item->setText(kEncoding, encoding + QStringLiteral(" ⚠"));
            item->setToolTip(kEncoding, warning);
            // The encoding cell's tooltip now marks the warning; OnFileFinished relies on that
            // tooltip to keep the mark when it writes the run's encoding.
            item->setForeground(kEncoding, kUnfinished);
        }
        ui->列表_文件->addTopLevelItem(item);
    }
    // Only when no output folder was chosen yet: the folder of the first new file, e.g. adding
    // C:/a/x.txt sets C:/a.
    if (GetText(ui->编辑框_输出文件夹).isEmpty() && !files.isEmpty()) {
        SetOutputFolder(QFileInfo(files.front()).absolutePath());
    }
    RefreshPendingStates();
    ShowProgress();
    // When outputs were skipped, the cost line is not shown here, so this call leaves the skipped
    // count in the status line.
    if (outputsLeftOut == 0) {
        ShowCost();
    }
}

void BatchWindow::SetOutputFolder(const QString& folder) {
    if (m_running) {
        return;
    }
    // Shown with the platform's separators and as an absolute path; PlannedItems turns it back
    // with fromNativeSeparators.
    SetProperty(ui->编辑框_输出文件夹, Prop::Text, QDir::toNativeSeparators(QDir(folder).absolutePath()));
    // Results shown so far were about the old folder.
    for (int i = 0; i < ui->列表_文件->topLevelItemCount(); ++i) {
        // Every row loses its result mark, so RefreshPendingStates plans each row again against
        // the new folder.
        ui->列表_文件->topLevelItem(i)->setData(kName, kHasResultRole, false);
    }
    RefreshPendingStates();
    ShowCost();
}

BatchCost BatchWindow::Cost() const {
    // The combo box's current index is the mode; the same number picks the price, the resume tag
    // and the run's strength.
    const int mode = GetProperty(ui->组合框_强度, Prop::CurrentItem).toInt();
    const ProtectedTermSettings terms = LoadProtectedTermSettings();
    // Reads every listed file and the protected terms, so it is done on demand, not per repaint.
    return CountBatchCost(PlannedItems(), kMaxArticleChars, ResumeTag(mode).toStdString(), terms.terms,
                          terms.ignoreCase);
}

void BatchWindow::ShowCost() {
    // Shown only before a run and with something listed; while a run goes the status line belongs
    // to the run.
    if (m_running || ui->列表_文件->topLevelItemCount() == 0) {
        return;
    }
    const int mode = GetProperty(ui->组合框_强度, Prop::CurrentItem).toInt();
    const BatchCost cost = Cost();
    // Multiplied as long long so a large count cannot overflow int; e.g. 12 pieces at a price of 5
    // each would read 60 points.
    const long long points = static_cast<long long>(cost.pieces) * PiecePrice(mode);
    QString text = QStringLiteral("开始后将润色 %1 个文件，共 %2 段，约需 %3 积分（每段 %4 积分）")
                       .arg(cost.files)
                       .arg(cost.pieces)
                       .arg(points)
                       .arg(PiecePrice(mode));
    // m_pointsLeft stays empty until the service has replied once, so the remaining points can
    // only be shown after a first request.
    text += m_pointsLeft.isEmpty() ? QStringLiteral("；剩余积分在第一次请求后显示")
                                   : QStringLiteral("；剩余积分 ") + m_pointsLeft;
    SetProperty(ui->标签_状态, Prop::Caption, text);
    ui->标签_状态->setToolTip(text);
}

QString BatchWindow::ResumeTag(int mode) {
    // E.g. mode 2 gives "strength 2"; pieces kept at another strength carry another tag and are
    // not used again.
    return QStringLiteral("strength %1").arg(mode);
}

void BatchWindow::ClearList() {
    if (m_running) {
        return;
    }
    // Only the list, the status line and the progress are cleared; m_finished is reset when the
    // next run starts.
    ui->列表_文件->clear();
    SetProperty(ui->标签_状态, Prop::Caption, QString());
    ShowProgress();
}

std::vector<BatchItem> BatchWindow::PlannedItems() const {
    std::vector<std::string> inputs;
    for (int i = 0; i < ui->列表_文件->topLevelItemCount(); ++i) {
        inputs.push_back(ui->列表_文件->topLevelItem(i)->data(kName, kPathRole).toString().toStdString());
    }
    // PlanOutputs answers with outputs and refusals indexed like inputs; item i pairs input i with
    // both, so item i is row i.
    OutputPlan plan = PlanOutputs(inputs, QDir::fromNativeSeparators(GetText(ui->编辑框_输出文件夹)).toStdString());
    std::vector<BatchItem> items;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        items.push_back({std::move(inputs[i]), std::move(plan.outputs[i]), std::move(plan.refusals[i])});
    }
    return items;
}

void BatchWindow::SetRowState(QTreeWidgetItem* item, const QString& state, const QColor& colour) {
    item->setText(kState, state);
    item->setToolTip(kState, state);
    item->setForeground(kState, colour);
}

void BatchWindow::RefreshPendingStates() {
    const std::vector<BatchItem> planned = PlannedItems();
    for (int i = 0; i < ui->列表_文件->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->列表_文件->topLevelItem(i);
        if (item->data(kName, kHasResultRole).toBool()) {
            continue;
        }
        // PlannedItems has one item per row, in row order, so the row index picks the plan.
        const BatchItem& plannedItem = planned[static_cast<std::size_t>(i)];
        // A refused row shows the reason in the failure colour; a row whose output is already
        // complete will be skipped by the run.
        if (!plannedItem.refusal.empty()) {
            SetRowState(item, QStringLiteral("无法处理：") + Q(plannedItem.refusal), kFailed);
        } else if (IsCompleteOutput(plannedItem.output)) {
            SetRowState(item, QStringLiteral("已有输出，将跳过"), kWaiting);
        } else {
            SetRowState(item, QStringLiteral("等待"), kWaiting);
        }
    }
}

void BatchWindow::ShowProgress() {
    const int total = ui->列表_文件->topLevelItemCount();
    // A maximum of at least 1: with both limits at 0 a QProgressBar shows a busy indicator instead
    // of an empty bar.
    ui->进度条1->setMaximum(std::max(total, 1));
    // Clamped, so the bar never asks for more than its maximum.
    SetProperty(ui->进度条1, Prop::Progress, std::min(m_finished, total));
    SetProperty(ui->标签_进度, Prop::Caption, QStringLiteral("已处理 %1 / %2").arg(m_finished).arg(total));
}

void BatchWindow::SetRunning(bool running) {
    m_running = running;
    // Everything that changes the list, the folder, the strength or the encoding choice is
    // disabled while a run goes.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->按钮_添加文件, ui->按钮_添加文件夹, ui->按钮_清空, ui->按钮_选择输出,
                                         ui->组合框_强度, ui->按钮_开始, ui->选择框_原编码}) {
        SetProperty(w, Prop::Disabled, running);
    }
    SetProperty(ui->按钮_暂停, Prop::Disabled, !running);
    SetProperty(ui->按钮_停止, Prop::Disabled, !running);
    // Each start and end shows "pause" again, so a run ended while paused does not leave
    // "continue" on the button.
    SetProperty(ui->按钮_暂停, Prop::Caption, QStringLiteral("暂停"));
}

void BatchWindow::StrengthGate(int item) {
    // A refused strength is answered with the reason and the box goes back to item 0; the cost is
    // shown again either way.
    const std::string refusal = ModeRefusal(State().IsVip.load(), item);
    if (!refusal.empty()) {
        ShowMessage(Q(refusal), kIconInformation);
        SetProperty(ui->组合框_强度, Prop::CurrentItem, 0);
    }
    ShowCost();
}

void BatchWindow::StartBatch() {
    if (m_running) {
        return;
    }
    const int total = ui->列表_文件->topLevelItemCount();
    if (total == 0) {
        ShowMessage(QStringLiteral("请先添加要润色的文章（.txt 文件或文件夹）"), kIconInformation);
        return;
    }
    // A folder that takes no file is found out before any article costs points.
    const QString folder = GetText(ui->编辑框_输出文件夹);
    // Creating a real file in the folder proves it takes files; mkpath first makes the folder if
    // it is missing, and the empty case is caught before either.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".runse-probe-XXXXXX")));
    if (folder.isEmpty() || !QDir().mkpath(folder) || !probe.open()) {
        ShowMessage(QStringLiteral("输出文件夹无法写入，请重新选择：") + folder, kIconInformation);
        return;
    }
    probe.remove();
    const int isVip = State().IsVip.load();
    const int mode = GetProperty(ui->组合框_强度, Prop::CurrentItem).toInt();
    // Checked again at the start, as the membership may have changed since the strength was
    // picked.
    if (!ModeRefusal(isVip, mode).empty()) {
        StrengthGate(mode);
        return;
    }

    // Every output is planned now: no two files share one, and a name that cannot be made is
    // refused here, before any request. The sub-folders the outputs go into are made now too.
    std::vector<BatchItem> items = PlannedItems();
    // Refused items get no folder; their refusal is reported by the run instead.
    for (const BatchItem& planned : items) {
        const QString outputFolder = QFileInfo(Q(planned.output)).absolutePath();
        if (planned.refusal.empty() && !QDir().mkpath(outputFolder)) {
            ShowMessage(QStringLiteral("输出文件夹无法写入，请重新选择：") + outputFolder, kIconInformation);
            return;
        }
    }
    // The cost is on show before the start; too few points left (as the last reply told) are asked
    // about here, before any is spent.
    const long long price = static_cast<long long>(Cost().pieces) * PiecePrice(mode);
    bool knownPoints = false;
    // An empty or non-numeric m_pointsLeft leaves knownPoints false and skips the question; e.g.
    // price 120 with 80 left asks, and only Yes goes on.
    const long long left = m_pointsLeft.toLongLong(&knownPoints);
    if (knownPoints && price > left &&
        ShowMessage(
            QStringLiteral("本次批量润色约需 %1 积分，剩余积分只有 %2。积分用完时会停下，已完成的文件和段落都会保存。"
                           "\n仍然开始吗？")
                .arg(price)
                .arg(left),
            kYesNo | kIconQuestion) != kResultYes) {
        return;
    }
    // Every row starts the run waiting, with no result mark and no rate, whatever a former run
    // showed.
    for (int i = 0; i < total; ++i) {
        QTreeWidgetItem* item = ui->列表_文件->topLevelItem(i);
        item->setData(kName, kHasResultRole, false);
        SetRowState(item, QStringLiteral("等待"), kWaiting);
        item->setText(kRate, QString());
    }
    m_run = std::make_shared<BatchRun>(
        std::move(items),
        [mode, isVip](std::string_view piece) { return RewritePiece(piece, mode, isVip, State().SessionCookies); },
        kMaxArticleChars);
    m_run->SetResumeTag(ResumeTag(mode).toStdString());
    m_run->SetWriteInInputEncoding(ui->选择框_原编码->isChecked());
    // The main window's protected terms hold in a batch too.
    const ProtectedTermSettings terms = LoadProtectedTermSettings();
    m_run->SetProtectedTerms(terms.terms, terms.ignoreCase);
    // Every piece of a file written goes where the program keeps rewrites, marked as a batch's.
    if (g_keeper) {
        // The keeper runs on the worker thread with the mode added to each kept piece.
        m_run->SetKeeper([mode, keeper = g_keeper](const std::string& before, const std::string& after) {
            keeper(mode, before, after);
        });
    }
    m_finished = 0;
    SetRunning(true);
    ShowProgress();
    SetProperty(ui->标签_状态, Prop::Caption, QStringLiteral("正在润色…"));
    // The reports object is made before the thread starts, so the run never reports into nothing.
    m_reports = std::make_shared<BatchReports>(this);
    m_refresh.start();
    const std::shared_ptr<BatchRun> run = m_run;
    // The lambda holds its own copies of both shared pointers, so resetting the window's members
    // in OnFinished does not end them under the running thread.
    if (!StartThread([run, reports = m_reports] { run->Run(*reports); })) {
        // A thread that cannot be made undoes everything set for the run, leaving the window as
        // before the start.
        m_run.reset();
        m_reports.reset();
        m_refresh.stop();
        SetRunning(false);
        SetProperty(ui->标签_状态, Prop::Caption, QStringLiteral("无法开始：系统不能再创建线程"));
    }
}

void BatchWindow::PauseOrResume() {
    if (!m_run) {
        return;
    }
    // Toggles from the run's own paused state, so the caption follows the run, not the button.
    const bool pause = !m_run->Paused();
    m_run->Pause(pause);
    SetProperty(ui->按钮_暂停, Prop::Caption, pause ? QStringLiteral("继续") : QStringLiteral("暂停"));
    SetProperty(ui->标签_状态, Prop::Caption,
                pause ? QStringLiteral("已暂停：当前的请求完成后不再发出新的请求") : QStringLiteral("正在润色…"));
}

void BatchWindow::StopBatch() {
    if (!m_run) {
        return;
    }
    // Only asks the run to stop; the buttons come back when the run reports Finished and
    // OnFinished calls SetRunning(false).
    m_run->Stop();
    SetProperty(ui->按钮_停止, Prop::Disabled, true);
    SetProperty(ui->按钮_暂停, Prop::Disabled, true);
    SetProperty(ui->标签_状态, Prop::Caption, QStringLiteral("正在停止：等当前的请求完成…"));
}

void BatchWindow::OnFileStarted(int row) {
    // topLevelItem returns null for a row not in the list.
    if (QTreeWidgetItem* item = ui->列表_文件->topLevelItem(row)) {
        SetRowState(item, QStringLiteral("进行中"), kRunning);
        ui->列表_文件->scrollToItem(item);
    }
}

void BatchWindow::OnPieceDone(int row, int done, int pieces) {
    QTreeWidgetItem* item = ui->列表_文件->topLevelItem(row);
    // Shown only for a file of several pieces and before its last one; e.g. 1 of 3 shows "第 1 / 3
    // 段已完成", while 3 of 3 leaves the row to OnFileFinished.
    if (item != nullptr && pieces > 1 && done < pieces) {
        SetRowState(item, QStringLiteral("进行中（第 %1 / %2 段已完成）").arg(done).arg(pieces), kRunning);
    }
}

void BatchWindow::OnFileFinished(int row, const FileResult& result) {
    QTreeWidgetItem* item = ui->列表_文件->topLevelItem(row);
    if (item == nullptr) {
        return;
    }
    // The run's encoding replaces the one read when the row was added, and the count is taken from
    // the text the run rewrote.
    if (!result.encoding.empty()) {
        item->setText(kEncoding,
                      Q(result.encoding) + (item->toolTip(kEncoding).isEmpty() ? QString() : QStringLiteral(" ⚠")));
        item->setText(kChars, QString::number(CountChars(result.beforeText)));
    }
    item->setData(kName, kHasResultRole, true);
    const FileRowText shown = RowOfFinishedFile(result);
    // Indexed by FileRowText::Look, so this order must stay Done, Waiting, Failed, Unfinished.
    const QColor colours[] = {kDone, kWaiting, kFailed, kUnfinished};
    SetRowState(item, Q(shown.state), colours[static_cast<int>(shown.look)]);
    // An empty rate leaves the cell empty, as StartBatch cleared it.
    if (!shown.rate.empty()) {
        item->setText(kRate, Q(shown.rate));
    }
    if (shown.counted) {
        ++m_finished; // shown with the next batch of reports: a progress bar redraws at once
    }
}

void BatchWindow::OnPointsLeft(const QString& points) {
    // Kept for the cost line and for StartBatch's comparison with the price.
    m_pointsLeft = points;
    SetProperty(ui->标签_积分, Prop::Caption, QStringLiteral("剩余积分：") + points);
}

void BatchWindow::ShowReports() {
    // A local copy: OnFinished, run from within ShowAll, resets m_reports, and this copy keeps the
    // object alive until ShowAll returns.
    if (const std::shared_ptr<BatchReports> reports = m_reports) {
        reports->ShowAll(this);
        ShowProgress();
    }
}

void BatchWindow::OnFinished(const BatchSummary& summary) {
    // Everything of the run is let go and the timer stopped before the message box, whose event
    // loop could otherwise fire the timer again.
    m_run.reset();
    m_reports.reset();
    m_refresh.stop();
    ShowProgress();
    SetRunning(false);
    const BatchEndTexts texts = TextsOfBatchEnd(summary);
    const QString status = Q(texts.status);
    const QString message = Q(texts.message);
    SetProperty(ui->标签_状态, Prop::Caption, status);
    ui->标签_状态->setToolTip(status);
    if (!message.isEmpty()) {
        ShowMessage(message, kIconInformation);
    }
}

void ShowBatchWindow() {
    if (g_open != nullptr) {
        // showNormal also brings back a minimized window.
        g_open->showNormal();
        g_open->raise();
        g_open->activateWindow();
        return;
    }
    // LoadWindow makes the window; g_open follows it until it is destroyed.
    g_open = LoadWindow<BatchWindow>();
}

void SetBatchRewriteKeeper(BatchRewriteKeeper keeper) {
    g_keeper = std::move(keeper);
}

bool BatchRunning() {
    return g_open != nullptr && g_open->Running();
}

bool MayStopBatch() {
    // Short-circuits: no question when no batch runs.
    return !BatchRunning() || AskToStopBatch();
}

} // namespace runse
