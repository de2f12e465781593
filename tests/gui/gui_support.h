#pragma once

// What the window tests share: the messages the toolkit's seam recorded, screenshots for a person
// to look at, and a count of the program's self-terminations.

#include "shell/toolkit.h"

#include <QDir>
#include <QString>
#include <QWidget>

#include <atomic>
#include <vector>

namespace runse::test {

// The texts of the message boxes shown so far.
inline std::vector<QString> MessageTexts() {
    std::vector<QString> texts;
    for (const auto& m : testing::ShownMessages()) {
        texts.push_back(m.text);
    }
    return texts;
}

// Saves a picture of the widget under RUNSE_SCREENSHOT_DIR, when that is set.
inline void SaveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
}

// How often the program ended itself; installed with SetTerminateOwnProcessHookForTesting.
inline std::atomic<int> g_terminations{0};
inline void CountTermination() {
    ++g_terminations;
}

} // namespace runse::test
