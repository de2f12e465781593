/*
 * Gives the whole application one look: the Fusion style, a palette built from the artwork's
 * colours, a font that can draw CJK text, and one application-wide style sheet. ApplyLook sets
 * these in a fixed order, because setting the style resets the palette and the sheet must go on
 * last. The sheet overrides only the properties its rules name. What it leaves out still comes
 * from LookPalette, such as the text and hint colours of line edits and the progress bar's fill.
 * So the palette and the sheet together decide how each control looks.
 */
#include "shell/look.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace runse {

namespace {

// The colours of the artwork in windows/*.svg. kPage is also the bottom edge of the main window's
// background picture: the window is taller than its picture, and the strip below shows the palette.
constexpr QRgb kPage = 0xF2F5FA;
// Main text colour, used for Text and ToolTipText. The sheet spells the same colour as #0f172a in
// many rules, so changing this constant leaves those rules on the old value.
constexpr QRgb kInk = 0x0F172A;
// Softer ink for window and button text. The sheet repeats it as #1e293b for message box labels
// and the secondary buttons.
constexpr QRgb kInkSoft = 0x1E293B;
// Accent blue for Highlight and Link. The sheet writes #2563eb separately in its button, combo box
// and checkbox rules, and those do not follow this constant.
constexpr QRgb kAccent = 0x2563EB;
// Text colour of disabled controls. LookPalette puts it only into the Disabled group of the three
// text roles.
constexpr QRgb kMutedText = 0x94A3B8;
// Grey with red, green and blue all 128: the hint colour of the edit boxes.
constexpr QRgb kHint = 0x808080;

// Rules name control kinds only, never a bare QWidget: a global colour rule would override the
// text colours that the transparent labels keep in their palettes.
constexpr const char* kStyleSheet = R"(
QToolTip {
    color: #0f172a; background: #ffffff; border: 1px solid #d5deea; padding: 3px 6px;
}

QPlainTextEdit {
    background: #ffffff; color: #0f172a; font-size: 13px;
    border: 1px solid #d9e1ec; border-radius: 8px; padding: 4px 2px 4px 6px;
    selection-background-color: #bfdbfe; selection-color: #0f172a;
}
QPlainTextEdit:hover { border-color: #b9cbe4; }
QPlainTextEdit:focus { border-color: #3b82f6; }

/* No "color" here: with one, Qt draws the hint of an empty box in that colour half-transparent
   instead of the colour the hint was given. The boxes take black from their palette. Passwords are
   masked with "*". */
QLineEdit {
    background: #ffffff; font-size: 13px; border: none; padding: 0 2px;
    selection-background-color: #bfdbfe; selection-color: #0f172a;
    lineedit-password-character: 42;
}

QComboBox {
    background: #ffffff; color: #0f172a; border: 1px solid #cbd5e1; border-radius: 4px;
    padding: 0 22px 0 8px;
}
QComboBox:hover, QComboBox:focus { border-color: #3b82f6; }
QComboBox:on { border-color: #2563eb; }
QComboBox:disabled { color: #94a3b8; background: #f1f5f9; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none;
}
QComboBox::down-arrow { image: url(:/windows/look_chevron.svg); width: 10px; height: 6px; }
QComboBox::down-arrow:on { top: 1px; }
QComboBox QAbstractItemView {
    background: #ffffff; color: #0f172a; border: 1px solid #d5deea; outline: 0; padding: 2px;
    selection-background-color: #dbeafe; selection-color: #1e3a8a;
}

QPushButton {
    color: #ffffff; font-weight: bold; padding: 2px 12px;
    border: 1px solid #2563eb; border-radius: 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b82f6, stop:1 #2563eb);
}
QPushButton:hover {
    border-color: #1d4ed8;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f6fe8, stop:1 #1d4ed8);
}
QPushButton:pressed { border-color: #1e40af; background: #1e40af; }
QPushButton:focus { border-color: #1e3a8a; }
QPushButton:disabled { color: #f1f5f9; border-color: #a9b8cf; background: #a9b8cf; }

/* The small pill buttons in the main window's cards (role "chip"); then the secondary buttons:
   "later" in the update window and the non-default answers of a message box. */
QPushButton[role="chip"] {
    color: #1e40af; font-weight: normal; border: 1px solid #bfdbfe; border-radius: 11px; background: #eff6ff;
    padding: 0 8px;
}
QPushButton[role="chip"]:hover { border-color: #93c5fd; background: #dbeafe; }
QPushButton[role="chip"]:pressed { background: #bfdbfe; }
QPushButton[role="chip"]:focus { border-color: #3b82f6; }
QPushButton[role="chip"]:disabled { color: #94a3b8; border-color: #e2e8f0; background: #f8fafc; }
#UpdateWindow QPushButton#按钮2, QMessageBox QPushButton:!default {
    color: #1e293b; font-weight: normal; border: 1px solid #cbd5e1; background: #ffffff;
}
#UpdateWindow QPushButton#按钮2:hover, QMessageBox QPushButton:!default:hover {
    color: #1d4ed8; border-color: #93b4f0; background: #f5f9ff;
}
#UpdateWindow QPushButton#按钮2:pressed, QMessageBox QPushButton:!default:pressed {
    background: #e8f0fe;
}
#UpdateWindow QPushButton#按钮2:focus, QMessageBox QPushButton:!default:focus { border-color: #3b82f6; }
#UpdateWindow QPushButton#按钮2:disabled, QMessageBox QPushButton:!default:disabled {
    color: #94a3b8; border-color: #e2e8f0; background: #f8fafc;
}

QMessageBox { background: #ffffff; }
QMessageBox {
    messagebox-information-icon: url(:/windows/look_information.svg);
    messagebox-question-icon: url(:/windows/look_question.svg);
    messagebox-warning-icon: url(:/windows/look_warning.svg);
    messagebox-critical-icon: url(:/windows/look_critical.svg);
}
QMessageBox QLabel { color: #1e293b; }
QMessageBox QPushButton { min-width: 72px; min-height: 26px; padding: 0 10px; }

/* The bar takes its colour from the palette's highlight, so a caller recolours it through the palette. */
QProgressBar {
    background: #e3e9f2; color: #1e293b; border: none; border-radius: 4px; text-align: center;
}

QCheckBox { color: #475569; spacing: 6px; }
QCheckBox::indicator {
    width: 12px; height: 12px; border: 1px solid #b4c0d0; border-radius: 3px; background: #ffffff;
}
QCheckBox::indicator:hover, QCheckBox:focus::indicator { border-color: #3b82f6; }
QCheckBox::indicator:checked {
    border-color: #2563eb; background: #2563eb; image: url(:/windows/look_check.svg);
}
QCheckBox::indicator:checked:hover { border-color: #1d4ed8; background: #1d4ed8; }
QCheckBox::indicator:disabled { border-color: #d5deea; background: #f1f5f9; }

QTabWidget::pane { border: none; }

/* Framed boxes and lists of the history and batch windows, and their quieter buttons: the form gives
   a button the property "role", "secondary" or "danger". Boxes take no "color", as above. */
#HistoryWindow QLineEdit, #BatchWindow QLineEdit {
    border: 1px solid #d9e1ec; border-radius: 6px; padding: 0 8px; background: #ffffff;
}
#HistoryWindow QLineEdit:focus, #BatchWindow QLineEdit:focus { border-color: #3b82f6; }
#BatchWindow QLineEdit[readOnly="true"] { background: #f8fafc; }
QTreeView {
    background: #ffffff; alternate-background-color: #f8fafc; color: #0f172a;
    border: 1px solid #d9e1ec; border-radius: 8px; outline: 0;
    selection-background-color: #dbeafe; selection-color: #1e3a8a;
}
QTreeView::item { padding: 3px 2px; }
QHeaderView::section {
    background: #f1f5f9; color: #475569; font-weight: bold;
    border: none; border-bottom: 1px solid #e2e8f0; padding: 4px 6px;
}
QPushButton[role="secondary"], QPushButton[role="danger"] {
    color: #1e293b; font-weight: normal; border: 1px solid #cbd5e1; background: #ffffff;
}
QPushButton[role="secondary"]:hover { color: #1d4ed8; border-color: #93b4f0; background: #f5f9ff; }
QPushButton[role="secondary"]:pressed { background: #e8f0fe; }
QPushButton[role="danger"] { color: #dc2626; border-color: #fecaca; }
QPushButton[role="danger"]:hover { border-color: #f87171; background: #fef2f2; }
QPushButton[role="danger"]:pressed { background: #fee2e2; }
QPushButton[role="secondary"]:disabled, QPushButton[role="danger"]:disabled {
    color: #a9b8cf; border-color: #e2e8f0; background: #f8fafc;
}

QScrollBar:vertical { background: transparent; width: 10px; margin: 3px 2px 3px 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 3px 2px 3px; }
QScrollBar::handle:vertical { background: #dde4ee; border-radius: 4px; min-height: 28px; }
QScrollBar::handle:horizontal { background: #dde4ee; border-radius: 4px; min-width: 28px; }
QScrollBar::handle:hover { background: #b6c3d6; }
QScrollBar::handle:pressed { background: #94a3b8; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

// Starts from a default palette and sets each role below in every colour group at once. It then
// overrides just the Disabled group of the text roles.
QPalette LookPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(kPage));
    p.setColor(QPalette::WindowText, QColor(kInkSoft));
    p.setColor(QPalette::Base, Qt::white);
    // Matches the alternate-row colour #f8fafc that the sheet gives QTreeView, so other item views
    // with alternating rows look the same.
    p.setColor(QPalette::AlternateBase, QColor(0xF8FAFC));
    p.setColor(QPalette::Text, QColor(kInk));
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::ButtonText, QColor(kInkSoft));
    p.setColor(QPalette::Highlight, QColor(kAccent));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, QColor(kInk));
    p.setColor(QPalette::Link, QColor(kAccent));
    // QLineEdit draws its hint in this colour at full strength, since the QLineEdit rule names no
    // color.
    p.setColor(QPalette::PlaceholderText, QColor(kHint));
    // Light through Shadow are the shades a style uses for frames and bevels. They step from white
    // to darker slate, so frames the style draws itself sit close to the sheet's borders.
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xE2E8F0));
    p.setColor(QPalette::Mid, QColor(0xCBD5E1));
    p.setColor(QPalette::Dark, QColor(0x94A3B8));
    p.setColor(QPalette::Shadow, QColor(0x64748B));
    // This loop must follow the calls above. setColor without a group writes every group, Disabled
    // included, so running those calls later would overwrite the muted colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(kMutedText));
    }
    return p;
}

} // namespace

// Order matters: style, then palette, then font, then sheet. Each call replaces the
// application-wide value, so calling ApplyLook again sets the same values once more.
void ApplyLook(QApplication& app) {
    // Fusion is drawn by Qt itself rather than by the platform, so the sheet's rules give the same
    // result on every system.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // After the style: setting a style replaces the palette with the style's own.
    app.setPalette(LookPalette());
    // Qt tries the families in order and falls back per character. So the list names several CJK
    // families before the generic sans-serif.
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    // Given in pixels, like the sheet's font-size rules (13px for the edit boxes), so body text
    // and edit text keep the same proportion on any screen.
    font.setPixelSize(12);
    app.setFont(font);
    // Set last so its rules apply over the palette and font just set. The text is read as UTF-8
    // because some selectors name controls by non-ASCII object names.
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));
}

} // namespace runse
