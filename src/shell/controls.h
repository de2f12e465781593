#pragma once

// The control kinds of the window definitions that Qt has no exact match for. They are used by
// name in the .ui files, so uic builds them like any other widget.

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

namespace runse {

// A picture: a resource path of an SVG or bitmap, or the bytes of an image (a captcha reply).
// Empty means none. SVGs are drawn at the widget's size and the screen's pixel density.
class Picture {
public:
    Picture() = default;
    static Picture FromResource(const QString& path);
    static Picture FromBytes(const QByteArray& bytes);

    bool IsEmpty() const { return m_path.isEmpty() && m_bytes.isEmpty(); }
    // True when there is a picture and it can be drawn (image bytes that decode, an existing file).
    bool IsReadable() const;
    QString Path() const { return m_path; }
    QByteArray Bytes() const { return m_bytes; }
    // Draws the picture into rect; false when there is nothing drawable (no picture, unreadable bytes).
    bool Paint(QPainter& painter, const QRectF& rect) const;
    bool operator==(const Picture& other) const { return m_path == other.m_path && m_bytes == other.m_bytes; }

private:
    QString m_path;
    QByteArray m_bytes;
};

// A label without background whose text colour is an RGB value (red + 256 * green + 65536 * blue).
// Its text is always plain text. A left mouse press emits pressed() and, when someone listens,
// goes no further (the window is not dragged by it).
//
// A text wider than the label is drawn as the definition's "overflow" property asks: "elide" ends
// it with "…" (the whole text in the tool tip), "fit" draws it narrower until it fits; the text
// itself is never changed.
class TransparentLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QString overflow READ overflow WRITE setOverflow)
public:
    explicit TransparentLabel(QWidget* parent = nullptr);
    int textColor() const { return m_textColor; }
    void setTextColor(int rgb);
    QString overflow() const { return m_overflow; }
    void setOverflow(const QString& mode);
    // The font that "fit" draws `text` with in `width` pixels: tighter letters first, then smaller
    // sizes down to two thirds of the label's font.
    static QFont FittingFont(const QFont& font, const QString& text, int width);
signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_textColor = 0;
    QString m_overflow;
};

// A picture box: shows one picture scaled to its size. A left mouse press emits pressed(); a box
// that takes keyboard focus (its focus policy says so) draws a ring then, and Space or Enter emit
// pressed() as a press does.
class PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picturePath READ picturePath WRITE setPicturePath)
public:
    explicit PictureBox(QWidget* parent = nullptr);
    QString picturePath() const { return m_picture.Path(); }
    void setPicturePath(const QString& path) { setPicture(Picture::FromResource(path)); }
    const Picture& picture() const { return m_picture; }
    void setPicture(const Picture& picture);
signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Picture m_picture;
};

// The focus ring of the look, drawn inside the widget's rectangle.
void PaintFocusRing(QPainter& painter, const QRect& rect);

// A button drawn entirely by its pictures: the normal picture, or the disabled-state picture while
// the button is disabled. Hover and press darken it slightly; keyboard focus draws a ring.
class PictureButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString normalPicturePath READ normalPicturePath WRITE setNormalPicturePath)
    Q_PROPERTY(QString disabledPicturePath READ disabledPicturePath WRITE setDisabledPicturePath)
public:
    explicit PictureButton(QWidget* parent = nullptr);
    QString normalPicturePath() const { return m_normal.Path(); }
    void setNormalPicturePath(const QString& path) { setNormalPicture(Picture::FromResource(path)); }
    QString disabledPicturePath() const { return m_disabled.Path(); }
    void setDisabledPicturePath(const QString& path) { setDisabledPicture(Picture::FromResource(path)); }
    const Picture& normalPicture() const { return m_normal; }
    const Picture& disabledPicture() const { return m_disabled; }
    void setNormalPicture(const Picture& picture);
    void setDisabledPicture(const Picture& picture);
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Picture m_normal;
    Picture m_disabled;
    bool m_hover = false;
};

// A multi-line edit box that wraps at its right edge. Its text uses CR LF line breaks, as the
// service and the character count expect; the text is never altered otherwise.
//
// Runs of it can be highlighted in the definition's "highlightColor" (display only: reading,
// counting and copying give the plain text). The highlights go when the text changes.
class RichEdit : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QColor highlightColor READ highlightColor WRITE setHighlightColor)
public:
    explicit RichEdit(QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    QColor highlightColor() const { return m_highlightColor; }
    void setHighlightColor(const QColor& colour) { m_highlightColor = colour; }
    // Runs as QPoint(start, length) in document positions.
    QVariantList highlights() const { return m_highlights; }
    void setHighlights(const QVariantList& runs);

protected:
    // Tab and Ctrl+Tab (with Shift, backwards) go on to the next control.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor m_highlightColor = QColor(0xFE, 0xF0, 0x8A);
    QVariantList m_highlights;
    quint64 m_changes = 0;        // text changes so far
    quint64 m_changesAtMarks = 0; // ... when the marks were set
};

// A timer of a window definition: invisible, with a period in milliseconds. It runs once its
// window is loaded and its period is above 0; a period of 0 stops it.
class Timer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int period READ period WRITE setPeriod)
public:
    explicit Timer(QWidget* parent = nullptr);
    int period() const { return m_period; }
    void setPeriod(int milliseconds);
    // Called when the window is loaded: from then on a period above 0 runs the timer.
    void activate();
    bool isRunning() const { return m_timer.isActive(); }
    // Fires one period at once (tests use it instead of waiting for the clock).
    void fire() { emit elapsed(); }
signals:
    void elapsed();

private:
    QTimer m_timer;
    int m_period = 0;
    bool m_active = false;
};

} // namespace runse
