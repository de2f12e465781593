#pragma once

// Where the program keeps what it remembers for this user: Config.ini with the remembered account,
// the workspace settings, and the data folder with the history and the draft. The folders are made
// on first use, readable by their owner only.

#include <QString>

#include <string>
#include <vector>

namespace runse {

// Config.ini: beside the executable on Windows; in the per-user configuration folder elsewhere,
// since installed programs cannot write beside themselves.
QString ConfigFilePath();
// The workspace settings (the protected terms), an INI file in the per-user configuration folder.
QString WorkspaceSettingsPath();
// The per-user data folder, the history file and the draft file in it.
QString DataFolder();
QString HistoryFilePath();
QString DraftFilePath();

// The protected terms (锁定词) of the workspace settings, which every rewrite keeps as they are, in
// the main window and in a batch alike.
struct ProtectedTermSettings {
    std::vector<std::string> terms;
    bool ignoreCase = false; // Latin letters match whatever their case
};
ProtectedTermSettings LoadProtectedTermSettings();
void SaveProtectedTermSettings(const ProtectedTermSettings& settings);

// Makes the folder, and the folders above it that are missing, when it does not exist yet; the
// folder made is readable by its owner only. A folder that exists keeps its permissions. True when
// the folder exists afterwards.
bool MakeOwnerOnlyFolder(const QString& folder);

} // namespace runse
