#include "account/hint_edit.h"

#include <QLineEdit>
#include <QPalette>

namespace runse {

namespace {

// Marks a box as a hint box; the hint itself is the box's placeholder text, which the box paints
// while it is empty, focused or not, and never masks.
constexpr const char* kHintOwner = "runseHintOwner";

} // namespace

int InstallHint(QWidget* owner, QLineEdit* box, const QString& hint, QRgb colour, bool useColour) {
    if (box == nullptr) {
        return 0;
    }
    box->setProperty(kHintOwner, QVariant::fromValue(static_cast<QObject*>(owner)));
    box->setPlaceholderText(hint);
    QPalette palette = box->palette();
    const QColor hintColour(useColour ? colour : kHintGrey);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::PlaceholderText, hintColour);
    }
    box->setPalette(palette);
    return 1;
}

bool HintEdit(const QLineEdit* box) {
    return box != nullptr && box->property(kHintOwner).isValid();
}

} // namespace runse
