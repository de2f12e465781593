#include "account/keyring.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>

#include <qt6keychain/keychain.h>

namespace runse {

namespace {

constexpr const char* kService = "runse";
constexpr const char* kKey = "password";

// Runs the job and waits for it, at most kKeyringTimeoutMs; `onDone` sees the finished job. The job
// deletes itself when done, also when it finishes after the wait gave up: the connection lives in
// the local loop, so a late finish reaches nothing of this frame.
bool Run(QKeychain::Job* job, QKeychain::Error* error, const std::function<void(QKeychain::Job*)>& onDone = {}) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain-text file instead of the keyring
    job->setKey(QString::fromLatin1(kKey));
    QEventLoop loop;
    bool finished = false;
    QKeychain::Error result = QKeychain::OtherError;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        result = done->error();
        if (onDone) {
            onDone(done);
        }
        loop.quit();
    });
    QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (error != nullptr) {
        *error = finished ? result : QKeychain::OtherError;
    }
    return finished && result == QKeychain::NoError;
}

} // namespace

bool StorePassword(const QString& password) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
    job->setTextData(password);
    return Run(job, nullptr);
}

QString LoadPassword() {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
    QString password;
    const bool ok = Run(job, nullptr, [&password](QKeychain::Job* done) {
        if (done->error() == QKeychain::NoError) {
            password = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
        }
    });
    return ok ? password : QString();
}

bool ForgetPassword() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
    QKeychain::Error error = QKeychain::NoError;
    return Run(job, &error) || error == QKeychain::EntryNotFound;
}

} // namespace runse
