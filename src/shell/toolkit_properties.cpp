// Properties of controls and windows, read and written on the window thread for any caller.

#include "shell/controls.h"
#include "shell/toolkit.h"
#include "shell/toolkit_internal.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>

#include <algorithm>

namespace runse {

namespace {

// A picture with a non-empty path reads back as that path (QString); any other reads back as its
// bytes (QByteArray), which is empty when the picture has neither.
QVariant PictureValue(const Picture& picture) {
    if (!picture.Path().isEmpty()) {
        return picture.Path();
    }
    return picture.Bytes();
}

// Only a variant holding exactly a QByteArray is taken as image bytes. Any other value, an invalid
// QVariant included, goes through toString and is loaded as a resource path, so an invalid value
// asks for the empty path.
Picture PictureFrom(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray) {
        return Picture::FromBytes(value.toByteArray());
    }
    return Picture::FromResource(value.toString());
}

// Frame height above and below the client area of a framed window, for the outer height: the
// caption and borders of a fixed dialog frame. Window managers draw frames of their own sizes; the
// definitions lay out the client area for this one, so it is the same everywhere.
int FrameExtra(const QWidget* w) {
    // A framed window with a client area 400 high reads as 431 and is written back the same way. A
    // frameless window gets 0, so its outer height equals its client height.
    return w->windowFlags().testFlag(Qt::FramelessWindowHint) ? 0 : 31;
}

// The property picks the case, and qobject_cast then picks the control class. A control whose
// class the case does not list falls through to the final return and reads as an invalid QVariant,
// like a control that is gone.
QVariant Read(QObject* control, Prop property) {
    auto* widget = qobject_cast<QWidget*>(control);
    switch (property) {
    case Prop::Text:
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            return e->text();
        }
        if (auto* e = qobject_cast<RichEdit*>(control)) {
            return e->text();
        }
        break;
    case Prop::Caption:
        if (auto* l = qobject_cast<QLabel*>(control)) {
            return l->text();
        }
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            return b->text();
        }
        // The title is used only when the object is neither a label nor a button and is a
        // top-level window. A child widget of any other class reads invalid.
        if (widget != nullptr && widget->isWindow()) {
            return widget->windowTitle();
        }
        break;
    case Prop::Visible:
        // isVisible is true only when the control and every ancestor up to its window are shown,
        // so a control inside a hidden window reads false.
        return widget != nullptr ? QVariant(widget->isVisible()) : QVariant();
    case Prop::Disabled:
        return widget != nullptr ? QVariant(!widget->isEnabled()) : QVariant();
    case Prop::Picture:
        if (auto* p = qobject_cast<PictureBox*>(control)) {
            return PictureValue(p->picture());
        }
        break;
    case Prop::NormalPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            return PictureValue(b->normalPicture());
        }
        break;
    case Prop::DisabledPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            return PictureValue(b->disabledPicture());
        }
        break;
    case Prop::Checked:
        // Any button qualifies, so a push button that cannot be checked reads false rather than
        // invalid.
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            return b->isChecked();
        }
        break;
    case Prop::CurrentItem:
        if (auto* c = qobject_cast<QComboBox*>(control)) {
            return c->currentIndex();
        }
        break;
    case Prop::CurrentTab:
        if (auto* t = qobject_cast<QTabWidget*>(control)) {
            return t->currentIndex();
        }
        if (auto* s = qobject_cast<QStackedWidget*>(control)) {
            return s->currentIndex();
        }
        break;
    case Prop::Height:
        // For example, a framed window with widget height 400 reads 431, while a child control
        // reads its own height without any frame.
        return widget != nullptr ? QVariant(widget->height() + (widget->isWindow() ? FrameExtra(widget) : 0))
                                 : QVariant();
    case Prop::WindowState:
        // Only minimized is told apart: a normal or maximized window both read 0.
        return widget != nullptr ? QVariant(widget->isMinimized() ? 2 : 0) : QVariant();
    case Prop::Progress:
        if (auto* p = qobject_cast<QProgressBar*>(control)) {
            return p->value();
        }
        break;
    case Prop::TimerPeriod:
        if (auto* t = qobject_cast<Timer*>(control)) {
            return t->period();
        }
        break;
    case Prop::TextColor:
        if (auto* l = qobject_cast<TransparentLabel*>(control)) {
            return l->textColor();
        }
        break;
    case Prop::Highlights:
        if (auto* e = qobject_cast<RichEdit*>(control)) {
            return e->highlights();
        }
        break;
    }
    return {};
}

// The write mirrors Read, and a class the case does not list ignores the write. Values are
// converted with toString, toBool or toInt, so a value of the wrong type writes an empty string,
// false or 0 rather than failing.
void Write(QObject* control, Prop property, const QVariant& value) {
    auto* widget = qobject_cast<QWidget*>(control);
    switch (property) {
    case Prop::Text:
        if (auto* e = qobject_cast<QLineEdit*>(control)) {
            e->setText(value.toString());
        } else if (auto* e = qobject_cast<RichEdit*>(control)) {
            e->setText(value.toString());
        }
        return;
    case Prop::Caption:
        if (auto* l = qobject_cast<QLabel*>(control)) {
            l->setText(value.toString());
        } else if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            b->setText(value.toString());
        } else if (widget != nullptr && widget->isWindow()) {
            widget->setWindowTitle(value.toString());
        }
        return;
    case Prop::Visible:
        if (widget != nullptr) {
            widget->setVisible(value.toBool());
        }
        return;
    case Prop::Disabled:
        if (widget != nullptr) {
            widget->setEnabled(!value.toBool());
        }
        return;
    case Prop::Picture:
        if (auto* p = qobject_cast<PictureBox*>(control)) {
            p->setPicture(PictureFrom(value));
        }
        return;
    case Prop::NormalPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            b->setNormalPicture(PictureFrom(value));
        }
        return;
    case Prop::DisabledPicture:
        if (auto* b = qobject_cast<PictureButton*>(control)) {
            b->setDisabledPicture(PictureFrom(value));
        }
        return;
    case Prop::Checked:
        if (auto* b = qobject_cast<QAbstractButton*>(control)) {
            b->setChecked(value.toBool());
        }
        return;
    case Prop::CurrentItem:
        if (auto* c = qobject_cast<QComboBox*>(control)) {
            c->setCurrentIndex(value.toInt());
        }
        return;
    case Prop::CurrentTab:
        if (auto* t = qobject_cast<QTabWidget*>(control)) {
            t->setCurrentIndex(value.toInt());
        } else if (auto* s = qobject_cast<QStackedWidget*>(control)) {
            s->setCurrentIndex(value.toInt());
        }
        return;
    case Prop::Height:
        if (widget != nullptr) {
            // Writing 431 to a framed window gives a client height of 400. Any value below the
            // frame, such as 20, is clamped to 0 instead of going negative.
            const int extra = widget->isWindow() ? FrameExtra(widget) : 0;
            const int height = std::max(0, value.toInt() - extra);
            // A window whose minimum and maximum heights are equal cannot be resized past them, so
            // both limits are moved together. Anything else keeps its width and only changes
            // height.
            if (widget->isWindow() && widget->minimumHeight() == widget->maximumHeight()) {
                widget->setFixedHeight(height);
            } else {
                widget->resize(widget->width(), height);
            }
        }
        return;
    case Prop::WindowState:
        if (widget != nullptr) {
            // Only 2 minimizes. Every other value, 0 included, goes through showNormal, which also
            // shows a window that was hidden.
            if (value.toInt() == 2) {
                widget->showMinimized();
            } else {
                widget->showNormal();
            }
        }
        return;
    case Prop::Progress:
        if (auto* p = qobject_cast<QProgressBar*>(control)) {
            p->setValue(value.toInt());
        }
        return;
    case Prop::TimerPeriod:
        if (auto* t = qobject_cast<Timer*>(control)) {
            t->setPeriod(value.toInt());
        }
        return;
    case Prop::TextColor:
        if (auto* l = qobject_cast<TransparentLabel*>(control)) {
            l->setTextColor(value.toInt());
        }
        return;
    case Prop::Highlights:
        if (auto* e = qobject_cast<RichEdit*>(control)) {
            e->setHighlights(value.toList());
        }
        return;
    }
}

} // namespace

// The raw pointer is wrapped and passed on, so both forms take one path to the window thread.
QVariant GetProperty(QObject* control, Prop property) {
    return GetProperty(QPointer<QObject>(control), property);
}

void SetProperty(QObject* control, Prop property, const QVariant& value) {
    SetProperty(QPointer<QObject>(control), property, value);
}

QVariant GetProperty(const QPointer<QObject>& control, Prop property) {
    // The lambda captures locals by reference, which works because RunOnWindowThread returns only
    // after the lambda has run. The weak reference is tested there, so a control destroyed before
    // that point leaves the result invalid.
    const QPointer<QObject> target(control);
    QVariant result;
    detail::RunOnWindowThread([&] {
        if (target) {
            result = Read(target, property);
        }
    });
    return result;
}

void SetProperty(const QPointer<QObject>& control, Prop property, const QVariant& value) {
    const QPointer<QObject> target(control);
    // The same hand-off is used for writes: a control that is gone by the time the lambda runs
    // receives nothing.
    detail::RunOnWindowThread([&] {
        if (target) {
            Write(target, property, value);
        }
    });
}

QString GetText(QObject* control) {
    // Text covers the line edit and the rich edit only, so a label or button reads as an invalid
    // QVariant, and toString turns that into an empty string.
    return GetProperty(control, Prop::Text).toString();
}

QString GetText(const QPointer<QObject>& control) {
    return GetProperty(control, Prop::Text).toString();
}

// The call is posted, not waited for. The lambda holds its own copies of the weak reference and of
// fn, so the caller's objects may go away at once.
void PostToWindowThread(const QPointer<QObject>& context, std::function<void()> fn) {
    // The weak reference is looked at on the window thread only; the application object outlives
    // every window.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target = QPointer<QObject>(context), fn = std::move(fn)] {
            // A context destroyed between posting and delivery makes fn be dropped without ever
            // running.
            if (target) {
                fn();
            }
        },
        Qt::QueuedConnection);
}

} // namespace runse
