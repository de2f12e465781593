#pragma once

// The stand-in service as a real process on a free loopback port, for window tests that meet the
// service as a user does. Started in its test mode, where every captcha has the same answer.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace runse::test {

inline constexpr const char* kStandinCaptcha = "4321";

class StandinProcess {
public:
    explicit StandinProcess(QStringList extra = {}) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(RUNSE_STANDIN_BIN),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                    m_dir.filePath(QStringLiteral("standin.db")), QStringLiteral("--test-captcha"),
                                    QString::fromLatin1(kStandinCaptcha)} +
                            extra);
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        QByteArray seen;
        for (int i = 0; i < 100 && m_base.isEmpty(); ++i) {
            m_process.waitForReadyRead(100);
            seen += m_process.readAll();
            const auto match = listening.match(QString::fromUtf8(seen));
            if (match.hasMatch()) {
                m_base = match.captured(1);
            }
        }
        if (m_base.isEmpty()) {
            qWarning("the stand-in did not start: %s", seen.constData());
        }
    }
    ~StandinProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString Base() const { return m_base; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_base;
};

} // namespace runse::test
