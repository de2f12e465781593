#pragma once

// Grey hints in the edit boxes of the login window ("请输入账号"): shown while a box is empty, with
// or without the focus, never part of the box's text, and never masked in a password box.

#include <QColor>
#include <QString>

class QLineEdit;
class QWidget;

namespace runse {

// Grey, the hint colour of the login window.
inline constexpr QRgb kHintGrey = 0x808080;

// Makes `box` a hint edit box with the hint text and colour (grey when `useColour` is false).
// A repeated install renews the text and the colour only. `owner` is the window the box belongs
// to. Returns 1, or 0 when there is no box. Window thread only.
int InstallHint(QWidget* owner, QLineEdit* box, const QString& hint, QRgb colour = kHintGrey, bool useColour = true);

// True when the box is a hint edit box.
bool HintEdit(const QLineEdit* box);

} // namespace runse
