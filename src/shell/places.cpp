/*
 * Builds the per-user file paths from Qt's standard locations and reads and writes the
 * protected-term settings through QSettings. Each path function makes its folder on demand, so
 * callers need no set-up order. The settings are read and written whole on each call, with no
 * cache.
 */
#include "shell/places.h"

#include "shell/process.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace runse {

namespace {

QString ConfigFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // The result is ignored, so the path is returned even when the folder could not be made.
    MakeOwnerOnlyFolder(folder);
    return folder;
}

} // namespace

bool MakeOwnerOnlyFolder(const QString& folder) {
    if (QDir(folder).exists()) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // What the folders hold (the remembered account, the history, the draft) is the user's alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

QString ConfigFilePath() {
#ifdef _WIN32
    return QString::fromStdString(ProgramDirectory()) + QStringLiteral("\\Config.ini");
#else
    return ConfigFolder() + QStringLiteral("/Config.ini");
#endif
}

QString WorkspaceSettingsPath() {
    return ConfigFolder() + QStringLiteral("/workspace.conf");
}

ProtectedTermSettings LoadProtectedTermSettings() {
    const QSettings settings(WorkspaceSettingsPath(), QSettings::IniFormat);
    ProtectedTermSettings loaded;
    // A missing key yields an empty list, so no terms.
    for (const QString& term : settings.value(QStringLiteral("protectedTerms")).toStringList()) {
        loaded.terms.push_back(term.toStdString());
    }
    // Case-sensitive matching when the key is absent.
    loaded.ignoreCase = settings.value(QStringLiteral("protectedTermsIgnoreCase"), false).toBool();
    return loaded;
}

void SaveProtectedTermSettings(const ProtectedTermSettings& settings) {
    QStringList terms;
    for (const std::string& term : settings.terms) {
        terms << QString::fromStdString(term);
    }
    // QSettings writes the file when this object is destroyed, at the end of the function.
    QSettings stored(WorkspaceSettingsPath(), QSettings::IniFormat);
    stored.setValue(QStringLiteral("protectedTerms"), terms);
    stored.setValue(QStringLiteral("protectedTermsIgnoreCase"), settings.ignoreCase);
}

QString DataFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    MakeOwnerOnlyFolder(folder);
    return folder;
}

QString HistoryFilePath() {
    return DataFolder() + QStringLiteral("/history.db");
}

QString DraftFilePath() {
    return DataFolder() + QStringLiteral("/draft.txt");
}

} // namespace runse
