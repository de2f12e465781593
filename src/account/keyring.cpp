#include "account/keyring.h"

#include <QPointer>
#include <QTimer>

#include <memory>

#include <qt6keychain/keychain.h>

namespace runse {

namespace {

constexpr const char* kService = "runse";

// Starts the job; `onDone` runs once, with the finished job, or with null when the keyring has not
// answered within kKeyringTimeoutMs. The job deletes itself when it finishes, also after the time
// was up; its late answer then reaches nothing.
void Run(QKeychain::Job* job, const QString& account, QObject* context, std::function<void(QKeychain::Job*)> onDone) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain-text file instead of the keyring
    job->setKey(account);
    if (onDone) {
        auto answered = std::make_shared<bool>(false);
        QPointer<QObject> alive(context);
        const bool hasContext = context != nullptr;
        auto finish = [answered, alive, hasContext, onDone = std::move(onDone)](QKeychain::Job* done) {
            if (*answered || (hasContext && alive.isNull())) {
                return;
            }
            *answered = true;
            onDone(done);
        };
        QObject::connect(job, &QKeychain::Job::finished, job, finish);
        QTimer::singleShot(kKeyringTimeoutMs, job, [finish] { finish(nullptr); });
    }
    job->start();
}

} // namespace

void StorePassword(const QString& account, const QString& password, QObject* context, std::function<void(bool)> done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
    job->setTextData(password);
    Run(job, account, context,
        done ? [done](QKeychain::Job* j) { done(j != nullptr && j->error() == QKeychain::NoError); }
             : std::function<void(QKeychain::Job*)>());
}

void LoadPassword(const QString& account, QObject* context, std::function<void(QString)> done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    Run(job, account, context, [done](QKeychain::Job* j) {
        const bool read = j != nullptr && j->error() == QKeychain::NoError;
        done(read ? static_cast<QKeychain::ReadPasswordJob*>(j)->textData() : QString());
    });
}

void ForgetPassword(const QString& account, QObject* context, std::function<void(bool)> done) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
    Run(job, account, context, done ? [done](QKeychain::Job* j) {
        done(j != nullptr && (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound));
    }
                                    : std::function<void(QKeychain::Job*)>());
}

} // namespace runse
