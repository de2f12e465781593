/*
 * Implements the custom widgets: pictures from a resource path or image bytes, a coloured label
 * with overflow handling, a picture box, a picture-drawn button, a wrapping plain-text edit with
 * highlight runs, and a hidden timer. Picture::Paint goes through Rendered, which rasterises a
 * picture once per pixel size into the global pixmap cache, so the box and button repaint from
 * cached pixmaps. The box and label emit pressed() only when a slot is connected. RichEdit ties
 * its highlights to a change counter so later edits drop them, and Timer runs only after
 * activate().
 */
#include "shell/controls.h"

#include <QBuffer>
#include <algorithm>
#include <QEnterEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QImage>
#include <QMetaMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextDocument>

namespace runse {

namespace {

// Renders a picture at the device's pixel density once per size and keeps it in Qt's pixmap cache.
QPixmap Rendered(const Picture& picture, const QSize& size, qreal dpr) {
    // Pixel size is logical size times density: 100x40 at 1.5 becomes 150x60. The key holds the
    // path or a hash of the bytes, plus pixel size and byte count, so each picture is cached
    // separately per pixel size.
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    const QString key = QStringLiteral("runse:%1:%2x%3:%4")
                            .arg(picture.Path().isEmpty() ? QString::number(qHash(picture.Bytes())) : picture.Path())
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(picture.Bytes().size());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    QImage image;
    // An SVG is recognised only by a .svg path suffix in any case and is rendered at the target
    // pixel size onto transparent premultiplied ARGB; byte pictures always take the bitmap branch.
    if (!picture.Path().isEmpty() && picture.Path().endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(picture.Path());
        // A failure returns a null pixmap without touching the cache, so it is tried again on the
        // next paint.
        if (!renderer.isValid()) {
            return {};
        }
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    } else {
        const QImage source = picture.Path().isEmpty() ? QImage::fromData(picture.Bytes()) : QImage(picture.Path());
        if (source.isNull()) {
            return {};
        }
        // Bitmaps are stretched to exactly the target size, ignoring aspect ratio.
        image = source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    pixmap = QPixmap::fromImage(image);
    // With the ratio set, the pixmap draws at its logical size and fills the requested rectangle.
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

Picture Picture::FromResource(const QString& path) {
    Picture p;
    p.m_path = path;
    return p;
}

Picture Picture::FromBytes(const QByteArray& bytes) {
    Picture p;
    p.m_bytes = bytes;
    return p;
}

bool Picture::IsReadable() const {
    if (IsEmpty()) {
        return false;
    }
    // For a path only existence is checked, not whether the file decodes; bytes must be readable
    // by an image reader and report a non-empty size.
    if (!m_path.isEmpty()) {
        return QFile::exists(m_path);
    }
    QBuffer buffer;
    buffer.setData(m_bytes);
    QImageReader reader(&buffer);
    return reader.canRead() && !reader.size().isEmpty();
}

bool Picture::Paint(QPainter& painter, const QRectF& rect) const {
    if (IsEmpty()) {
        return false;
    }
    // A painter without a device renders at density 1.0; the fractional rectangle is rounded to
    // whole logical pixels.
    const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = Rendered(*this, rect.size().toSize(), dpr);
    if (pixmap.isNull()) {
        return false;
    }
    painter.drawPixmap(rect.topLeft(), pixmap);
    return true;
}

TransparentLabel::TransparentLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setTextFormat(Qt::PlainText);
    setTextColor(0);
}

void TransparentLabel::setOverflow(const QString& mode) {
    m_overflow = mode;
    update();
}

QFont TransparentLabel::FittingFont(const QFont& font, const QString& text, int width) {
    QFont narrow = font;
    const int size = QFontInfo(font).pixelSize();
    // For a 15 px font the smallest is 10: while the text is still too wide, steps 1-4 tighten
    // spacing to -0.5, -1, -1.5 and -2 px, steps 5-9 shrink to 14..10 px keeping -2 px, and then
    // the loop stops even if it still does not fit.
    const int smallest = std::max(8, size * 2 / 3);
    for (int step = 1; QFontMetrics(narrow).horizontalAdvance(text) > width; ++step) {
        if (step <= 4) {
            narrow.setLetterSpacing(QFont::AbsoluteSpacing, -0.5 * step);
        } else if (size - (step - 4) >= smallest) {
            narrow.setPixelSize(size - (step - 4));
        } else {
            break;
        }
    }
    return narrow;
}

void TransparentLabel::paintEvent(QPaintEvent* event) {
    const QString full = text();
    const QRect area = contentsRect();
    QFontMetrics metrics(font());
    // No overflow mode, no text, or a text that fits takes QLabel's own drawing and clears a tool
    // tip left by an earlier elided paint.
    if (m_overflow.isEmpty() || full.isEmpty() || metrics.horizontalAdvance(full) <= area.width()) {
        setToolTip(QString());
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    if (m_overflow == QLatin1String("fit")) {
        painter.setFont(FittingFont(font(), full, area.width()));
        painter.drawText(area, static_cast<int>(alignment()), full);
        return;
    }
    // Any non-empty mode other than fit elides.
    setToolTip(full);
    painter.setFont(font());
    painter.drawText(area, static_cast<int>(alignment()), metrics.elidedText(full, Qt::ElideRight, area.width()));
}

void TransparentLabel::setTextColor(int rgb) {
    // Only the low 24 bits count, red in the lowest byte: 0x123456 gives red 0x56, green 0x34 and
    // blue 0x12.
    m_textColor = rgb & 0xFFFFFF;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(m_textColor & 0xFF, (m_textColor >> 8) & 0xFF, (m_textColor >> 16) & 0xFF));
    setPalette(p);
}

void TransparentLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isSignalConnected(QMetaMethod::fromSignal(&TransparentLabel::pressed))) {
        emit pressed();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const Picture& picture) {
    m_picture = picture;
    update();
}

void PaintFocusRing(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x3B, 0x82, 0xF6, 200), 1.5, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // Inset by one pixel so the 1.5 px pen stays inside the rectangle; save and restore keep the
    // caller's painter state.
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 4, 4);
    painter.restore();
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_picture.Paint(painter, rect());
    if (hasFocus()) {
        PaintFocusRing(painter, rect());
    }
}

void PictureBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Only unmodified Space, Return or Enter with a connected pressed() is consumed; anything else
    // goes to QWidget.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && isSignalConnected(QMetaMethod::fromSignal(&PictureBox::pressed))) {
        emit pressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    // A box that nobody listens to (a background) lets the press through, so the window under it
    // can be dragged by it.
    if (event->button() == Qt::LeftButton && isSignalConnected(QMetaMethod::fromSignal(&PictureBox::pressed))) {
        emit pressed();
        event->accept();
        return;
    }
    event->ignore();
}

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so the ring shows when the button is reached by keyboard, not after a click.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void PictureButton::setNormalPicture(const Picture& picture) {
    m_normal = picture;
    update();
}

void PictureButton::setDisabledPicture(const Picture& picture) {
    m_disabled = picture;
    update();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disabled picture is used only while disabled and only when one is set; otherwise the
    // normal one is drawn.
    const Picture& picture = isEnabled() || m_disabled.IsEmpty() ? m_normal : m_disabled;
    if (isEnabled() && (isDown() || m_hover)) {
        // Darken only what the picture covers, so rounded buttons keep their corners.
        const qreal dpr = devicePixelRatioF();
        // The picture is drawn into a transparent layer at the widget's density; SourceAtop then
        // fills only its covered pixels with black at alpha 40 when pressed or 16 when hovered.
        QPixmap shaded(size() * dpr);
        shaded.setDevicePixelRatio(dpr);
        shaded.fill(Qt::transparent);
        QPainter layer(&shaded);
        picture.Paint(layer, rect());
        layer.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        layer.fillRect(rect(), QColor(0, 0, 0, isDown() ? 40 : 16));
        layer.end();
        painter.drawPixmap(0, 0, shaded);
    } else {
        // A button without a picture of its own for the disabled state fades while it is off.
        if (!isEnabled() && m_disabled.IsEmpty()) {
            painter.setOpacity(0.5);
        }
        picture.Paint(painter, rect());
        painter.setOpacity(1.0);
    }
    if (hasFocus()) {
        PaintFocusRing(painter, rect());
    }
}

void PictureButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RichEdit::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        event->modifiers().testFlag(Qt::ControlModifier)) {
        // Backtab, or Tab with Shift held, moves backward; only Tab without Shift moves forward.
        const bool forward = event->key() == Qt::Key_Tab && !event->modifiers().testFlag(Qt::ShiftModifier);
        focusNextPrevChild(forward);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

RichEdit::RichEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab goes on to the next control: an article has no use for tab characters, and a box that
    // kept Tab would leave every control after it out of the keyboard's reach.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Marks belong to the text they were made for: a change after them takes them away. The marks
    // are dropped once the change is over, never inside it (the document is still walking the
    // cursors the marks hold).
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        // Only changes that remove or add characters count; a change of zero and zero leaves the
        // counter alone.
        if (removed != 0 || added != 0) {
            ++m_changes;
        }
    });
    connect(
        document(), &QTextDocument::contentsChange, this,
        [this](int, int, int) {
            // Marks set after the edit but before this queued call runs survive, because
            // setHighlights copied the current count into m_changesAtMarks.
            if (m_changes != m_changesAtMarks && !m_highlights.isEmpty()) {
                setHighlights({});
            }
        },
        Qt::QueuedConnection);
}

void RichEdit::setHighlights(const QVariantList& runs) {
    m_highlights = runs;
    m_changesAtMarks = m_changes;
    QList<QTextEdit::ExtraSelection> selections;
    // end excludes the document's closing paragraph separator: for the text abc, characterCount is
    // 4 and end 3, so run (1,5) covers bc and run (3,1) is skipped.
    const int end = document()->characterCount() - 1;
    for (const QVariant& run : runs) {
        const QPoint r = run.toPoint();
        if (r.x() < 0 || r.y() <= 0 || r.x() >= end) {
            continue;
        }
        QTextEdit::ExtraSelection selection;
        selection.format.setBackground(m_highlightColor);
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(r.x());
        selection.cursor.setPosition(std::min(end, r.x() + r.y()), QTextCursor::KeepAnchor);
        selections.append(selection);
    }
    setExtraSelections(selections);
}

QString RichEdit::text() const {
    // The raw text keeps every character as typed (no-break spaces included); only the paragraph
    // separators between blocks become CR LF.
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    raw.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return raw;
}

void RichEdit::setText(const QString& text) {
    // Each CR LF, lone CR or lone LF is one line break of the box.
    QString plain = text;
    // CR LF goes first so it becomes one break, not two: a\r\nb\rc becomes three lines a, b and c.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(plain);
}

Timer::Timer(QWidget* parent) : QWidget(parent) {
    setVisible(false);
    setAttribute(Qt::WA_DontShowOnScreen);
    connect(&m_timer, &QTimer::timeout, this, &Timer::elapsed);
}

void Timer::setPeriod(int milliseconds) {
    // Negative periods become 0. Before activate() the timer stays stopped; once active, each call
    // restarts the countdown from the full period.
    m_period = milliseconds < 0 ? 0 : milliseconds;
    if (m_active && m_period > 0) {
        m_timer.start(m_period);
    } else {
        m_timer.stop();
    }
}

void Timer::activate() {
    m_active = true;
    // Re-applies the stored period, so a period set before the window was loaded starts the timer
    // now.
    setPeriod(m_period);
}

} // namespace runse
