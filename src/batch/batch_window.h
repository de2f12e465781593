#pragma once

// The batch window: article files or folders of them, an output folder and a strength; a run
// started, paused and stopped here goes through the files one request at a time on a worker
// thread, and each file's row shows how it went.

#include "shell/toolkit.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTreeWidgetItem;

namespace Ui {
class BatchWindow;
}

namespace runse {

class BatchRun;
class BatchReports;
struct BatchItem;
struct BatchCost;
struct FileResult;
struct BatchSummary;

class BatchWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    BatchWindow();
    ~BatchWindow() override;

    // Handlers (window thread).
    // The file dialogs; they end in AddInputs and SetOutputFolder.
    void ChooseFiles();
    void ChooseFolder();
    void ChooseOutputFolder();
    // Adds files, and the article files (*.txt, outputs left out) of folders, in name order; a file
    // already listed is not added twice. The first addition also sets the output folder when none
    // was chosen: the folder of the first file.
    void AddInputs(const QStringList& paths);
    void SetOutputFolder(const QString& folder);
    void ClearList();
    // Refuses the VIP strengths to an ordinary member, as the main window does.
    void StrengthGate(int item);
    void StartBatch();
    // Pauses a run, or goes on with a paused one.
    void PauseOrResume();
    void StopBatch();

    bool Running() const { return m_running; }

    // Shows what the run reported since the last time (window thread; a timer while a run goes).
    void ShowReports();
    // What the run reports, shown on the window thread.
    void OnFileStarted(int row);
    void OnPieceDone(int row, int done, int pieces);
    void OnFileFinished(int row, const FileResult& result);
    void OnPointsLeft(const QString& points);
    void OnFinished(const BatchSummary& summary);

    void OnWillBeDestroyed() override;

protected:
    // While a run goes the user is asked first; No keeps the window and the run.
    void closeEvent(QCloseEvent* event) override;

private:
    void SetRunning(bool running);
    void RefreshPendingStates();
    void SetRowState(QTreeWidgetItem* item, const QString& state, const QColor& colour);
    // The files listed, with their outputs planned in the output folder (PlanOutputs).
    std::vector<BatchItem> PlannedItems() const;
    void ShowProgress();
    // What the listed files will cost at the chosen strength, shown in the status line before the
    // start (window thread; reads every listed file).
    BatchCost Cost() const;
    void ShowCost();
    // What kept pieces of an interrupted file must have been made with to be used again.
    static QString ResumeTag(int mode);

    std::unique_ptr<Ui::BatchWindow> ui;
    std::shared_ptr<BatchRun> m_run;
    std::shared_ptr<BatchReports> m_reports;
    QTimer m_refresh;
    bool m_running = false;
    int m_finished = 0;   // files through in the current run
    QString m_pointsLeft; // as the last reply told; empty before any
};

// Opens the batch window, or brings the open one to the front.
void ShowBatchWindow();
// Where a batch keeps each piece it has written (the program's history); called on the batch's
// worker thread. Set once by the program before a batch window opens.
using BatchRewriteKeeper = std::function<void(int mode, const std::string& before, const std::string& after)>;
void SetBatchRewriteKeeper(BatchRewriteKeeper keeper);
// True while the open batch window runs a batch (window thread).
bool BatchRunning();
// Asks whether to stop the running batch and end; true when there is none or the user says yes.
bool MayStopBatch();

} // namespace runse
