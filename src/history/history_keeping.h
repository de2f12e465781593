#pragma once

// The program's own history and draft, in the per-user data folder: opened when a main window
// opens, fed by every successful rewrite, and the draft kept whenever the program ends by itself.

#include "history/history_store.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include <functional>

namespace runse {

// Window thread: opens the history file of the current data folder (again, when the folder has
// changed since the last time). A damaged file is offered to be set aside and a new one started. A
// file that cannot be used is said once, with a message box, and the program goes on without
// history.
void OpenProgramHistory();

// The open history, or null before OpenProgramHistory. It may be unusable (its Trouble()).
std::shared_ptr<HistoryStore> ProgramHistory();

// Any thread: keeps one successful rewrite (`batch`: one piece of a batch run). A failure to write
// is said once (a message box on the calling thread).
void KeepRewrite(int mode, const std::string& before, const std::string& after, bool batch = false);

// Emits changed() on the window thread after a rewrite was kept.
class HistoryNotifier : public QObject {
    Q_OBJECT
public:
    static HistoryNotifier& Instance();
signals:
    void changed();
};

// Window thread: keeps the article of the main window's input box as the draft. An empty article,
// or the article of the newest kept rewrite (which the history gives back), leaves no draft.
void KeepDraft(const QString& article);

// Window thread: when a draft was kept, asks whether to put it back; `putBack` puts it into the
// input box.
void OfferDraft(const std::function<void(const QString&)>& putBack);

} // namespace runse
