/*
 * Paints two images with shared geometry and lets the mouse move a split line or pan. The setters
 * store state and request a repaint; paintEvent then chooses the layout by mode and calls
 * DrawPane, which gets the picture's place from PictureRect. A press decides between dragging the
 * line and panning, the moves carry that out, and a release ends it. Those handlers pass their
 * result to painting through m_split and m_pan.
 */
#include "ui/CompareView.h"

#include "ui/Translate.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// How near the split line a press must be to take it, in pixels.
constexpr int kSplitGrip = 8;

}  // namespace

CCompareView::CCompareView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 150);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // on hover.
    setMouseTracking(true);
}

void CCompareView::SetPictures(const QImage& source, const QImage& result) {
    m_source = source;
    m_result = result;
    m_pan = QPointF();
    update();
}

// Leaves m_pan and m_split alone, so switching modes keeps the place being looked at.
void CCompareView::SetMode(Mode mode) {
    m_mode = mode;
    update();
}

void CCompareView::SetFit(bool fit) {
    m_fit = fit;
    m_pan = QPointF();
    update();
}

QRectF CCompareView::PictureRect(const QRect& pane) const {
    const QSizeF size = m_result.isNull() ? QSizeF(m_source.size()) : QSizeF(m_result.size());
    // Two null images end here, which also keeps a zero size out of the divisions below.
    if (size.isEmpty()) return QRectF();
    double scale = 1.0;
    // The smaller ratio lets the whole picture fit: 800x400 in a 400x300 pane gives min(0.5,
    // 0.75), so it is shown at 400x200.
    if (m_fit) scale = std::min(pane.width() / size.width(), pane.height() / size.height());
    const QSizeF shown = size * scale;
    QPointF centre = QRectF(pane).center();
    if (!m_fit) centre += m_pan;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void CCompareView::DrawPane(QPainter& painter, const QRect& pane, const QImage& image,
                            const QString& caption) const {
    painter.save();
    painter.setClipRect(pane);
    const QRectF frame = PictureRect(pane);
    if (!image.isNull() && !frame.isEmpty()) {
        // The source keeps its own shape inside the result's rectangle.
        QSizeF drawn = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        // A 100x100 source in a 400x200 frame is drawn at 200x200, centred, with 100 pixels free
        // on both sides.
        const QRectF target(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_fit);
        painter.drawImage(target, image);
    }
    if (!caption.isEmpty()) {
        const QRect box = painter.fontMetrics().boundingRect(caption).adjusted(-4, -2, 4, 2);
        // A text's bounding box does not start at 0,0, so its own corner is subtracted before the
        // 6 pixel margin is added.
        QRect at = box.translated(pane.topLeft() - box.topLeft() + QPoint(6, 6));
        painter.fillRect(at, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(at, Qt::AlignCenter, caption);
    }
    painter.restore();
}

void CCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QString source = TrQ("원본");
    const QString result = TrQ("결과");
    if (m_mode == Mode::SideBySide) {
        // At width 401 half is 200: the left pane covers 0 to 198, the divider 199 and 200, and
        // the right pane 201 to 400.
        const int half = width() / 2;
        DrawPane(painter, QRect(0, 0, half - 1, height()), m_source, source);
        DrawPane(painter, QRect(half + 1, 0, width() - half - 1, height()), m_result, result);
        painter.fillRect(QRect(half - 1, 0, 2, height()), palette().color(QPalette::Window));
        return;
    }
    // The mouse handlers round the same way, so the grip is measured from the painted line.
    const int splitX = static_cast<int>(std::lround(m_split * width()));
    painter.save();
    painter.setClipRect(QRect(0, 0, splitX, height()));
    DrawPane(painter, rect(), m_source, QString());
    painter.restore();
    painter.save();
    painter.setClipRect(QRect(splitX, 0, width() - splitX, height()));
    DrawPane(painter, rect(), m_result, QString());
    painter.restore();
    painter.fillRect(QRect(splitX - 1, 0, 2, height()), Qt::white);
    // Captions on either side of the line.
    const QFontMetrics metrics = painter.fontMetrics();
    auto caption = [&](const QString& text, int x) {
        const QRect box = metrics.boundingRect(text).adjusted(-4, -2, 4, 2);
        const QRect at = box.translated(QPoint(x, 6) - box.topLeft());
        painter.fillRect(at, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(at, Qt::AlignCenter, text);
        return at.width();
    };
    // The 8 is the 4 pixels of padding that the lambda adds on each side.
    const int sourceWidth = metrics.boundingRect(source).width() + 8;
    // Near an edge the captions stop 6 pixels inside it: with splitX 30 and width 40, max(6, -16)
    // gives 6.
    caption(source, std::max(6, splitX - sourceWidth - 6));
    caption(result, std::min(width() - 6 - (metrics.boundingRect(result).width() + 8), splitX + 6));
}

void CCompareView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int splitX = static_cast<int>(std::lround(m_split * width()));
    m_lastMouse = event->position().toPoint();
    // At 100 % with the line at 400, a press at 408 takes it and one at 409 pans.
    if (m_mode == Mode::Split && (std::abs(m_lastMouse.x() - splitX) <= kSplitGrip || m_fit)) {
        // In fit mode there is nothing to pan: anywhere moves the line.
        m_draggingSplit = true;
        m_split = std::clamp(m_lastMouse.x() / double(std::max(1, width())), 0.0, 1.0);
        update();
    } else if (!m_fit) {
        m_panning = true;
    }
}

void CCompareView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_draggingSplit) {
        // Moves keep coming from outside the widget during a drag, so x is clamped: -20 gives 0.
        // The max avoids dividing by a zero width.
        m_split = std::clamp(at.x() / double(std::max(1, width())), 0.0, 1.0);
        update();
    } else if (m_panning) {
        m_pan += QPointF(at - m_lastMouse);
        update();
    } else if (m_mode == Mode::Split) {
        const int splitX = static_cast<int>(std::lround(m_split * width()));
        setCursor(std::abs(at.x() - splitX) <= kSplitGrip || m_fit ? Qt::SplitHCursor
                                                                   : Qt::OpenHandCursor);
    } else {
        setCursor(m_fit ? Qt::ArrowCursor : Qt::OpenHandCursor);
    }
    // Updated on each move, so a pan adds just the latest step rather than the distance from the
    // press.
    m_lastMouse = at;
}

void CCompareView::mouseReleaseEvent(QMouseEvent*) {
    m_draggingSplit = false;
    m_panning = false;
}

}  // namespace korvane
