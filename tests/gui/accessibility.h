#pragma once

// What a keyboard or screen-reader user meets in a window, read through Qt's accessibility
// interface (what AT-SPI hands a screen reader): the controls a user can act on, their names and
// labels, and where Tab goes.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>
#include <QtTest>

#include <map>
#include <vector>

namespace runse::test {

// Controls a user can act on now: shown, enabled, reached by Tab.
inline std::vector<QWidget*> ActionableControls(QWidget* window) {
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0 &&
            w->focusProxy() == nullptr && !w->inherits("QScrollBar")) {
            controls.push_back(w);
        }
    }
    return controls;
}

inline QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface != nullptr ? iface->text(QAccessible::Name) : QString();
}

// What a screen reader would miss: a control without a name, two buttons of the window with one
// name, a check box or an edit box with neither a name nor a label tied to it.
inline QStringList AccessibilityProblems(QWidget* window) {
    QStringList problems;
    std::map<QString, QString> buttons; // name -> object name
    for (QWidget* w : ActionableControls(window)) {
        const QString name = AccessibleName(w);
        if (name.trimmed().isEmpty()) {
            problems << w->objectName() + QStringLiteral(": no name");
            continue;
        }
        if (qobject_cast<QAbstractButton*>(w) != nullptr && qobject_cast<QCheckBox*>(w) == nullptr) {
            const auto [it, added] = buttons.emplace(name, w->objectName());
            if (!added) {
                problems << w->objectName() + QStringLiteral(" and ") + it->second + QStringLiteral(": both \"") +
                                name + QStringLiteral("\"");
            }
        }
        if (auto* box = qobject_cast<QCheckBox*>(w); box != nullptr && box->text().isEmpty()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            if (iface->relations(QAccessible::Label).isEmpty()) {
                problems << w->objectName() + QStringLiteral(": a check box tied to no label");
            }
        }
    }
    return problems;
}

// Presses Tab from the first control until the focus comes back to it; the controls reached, in
// order. The window must be active.
inline std::vector<QWidget*> TabWalk(QWidget* first, int limit = 100) {
    std::vector<QWidget*> reached;
    first->setFocus(Qt::TabFocusReason);
    QWidget* now = QApplication::focusWidget();
    while (now != nullptr && reached.size() < static_cast<std::size_t>(limit)) {
        reached.push_back(now);
        QTest::keyClick(now, Qt::Key_Tab);
        now = QApplication::focusWidget();
        if (now == reached.front()) {
            break;
        }
    }
    return reached;
}

// The controls the walk missed, by object name.
inline QStringList MissedByTab(QWidget* window, QWidget* first) {
    const std::vector<QWidget*> reached = TabWalk(first);
    QStringList missed;
    for (QWidget* w : ActionableControls(window)) {
        if (std::find(reached.begin(), reached.end(), w) == reached.end()) {
            missed << w->objectName();
        }
    }
    return missed;
}

} // namespace runse::test
