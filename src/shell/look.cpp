#include "shell/look.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace runse {

namespace {

constexpr const char* kStyleSheet = R"(
runse--RichEdit, QPlainTextEdit {
    background: #ffffff; border: 1px solid #d5deea; border-radius: 6px; padding: 4px;
    selection-background-color: #bfdbfe; selection-color: #111827;
}
QPlainTextEdit:focus { border: 1px solid #3b82f6; }
QLineEdit { background: #ffffff; color: #000000; border: none; selection-background-color: #bfdbfe; }
QComboBox {
    background: #ffffff; border: 1px solid #c9d5e6; border-radius: 4px; padding: 0 6px;
}
QComboBox:hover { border-color: #3b82f6; }
QComboBox QAbstractItemView { background: #ffffff; selection-background-color: #dbeafe; selection-color: #1e3a8a; }
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b82f6, stop:1 #2563eb);
    color: #ffffff; border: none; border-radius: 6px; padding: 2px 10px; font-weight: bold;
}
QPushButton:hover { background: #1d4ed8; }
QPushButton:pressed { background: #1e40af; }
QPushButton:disabled { background: #93a8c9; color: #eef2f7; }
QMessageBox QPushButton { min-width: 64px; min-height: 24px; }
QProgressBar { background: #e5ebf3; border: none; border-radius: 3px; }
QProgressBar::chunk { background: #22c55e; border-radius: 3px; }
QCheckBox::indicator { width: 12px; height: 12px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #c5d0e0; border-radius: 3px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #9fb0c8; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

} // namespace

void ApplyLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    font.setPixelSize(12);
    app.setFont(font);
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));
}

} // namespace runse
