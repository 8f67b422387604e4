/*
 * Draws a source and a result picture in one shared rectangle and lets the mouse move the split
 * line or pan. PictureRect sizes and places that rectangle, DrawnRect fits each picture into it,
 * and both painting and tile requests rest on this geometry. New pictures, mode, zoom, pan and
 * widget size all lead to AskForTiles, which emits tilesWanted when full-size pixels are needed.
 * The answer comes in through SetTiles and is painted over the enlarged smaller image.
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
// The full-size pixels asked for around what a pane shows at 100 %, on
// each side, so that a short pan needs no new tile.
constexpr int kTileMargin = 256;

}  // namespace

CCompareView::CCompareView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 150);
    // Without tracking, Qt sends move events only while a button is held, and the hover cursors
    // set in mouseMoveEvent would not follow the mouse.
    setMouseTracking(true);
}

void CCompareView::SetPictures(const QImage& source, const QImage& result, QSize sourceFull,
                               QSize resultFull) {
    m_source = source;
    m_result = result;
    m_sourceFull = sourceFull.isEmpty() ? source.size() : sourceFull;
    m_resultFull = resultFull.isEmpty() ? result.size() : resultFull;
    m_sourceTile = Tile();
    m_resultTile = Tile();
    // Must be cleared before AskForTiles: rectangles left from the former pictures could cover the
    // new view and hold back its first request.
    m_askedSource = m_askedResult = QRect();
    m_pan = QPointF();
    AskForTiles();
    update();
}

void CCompareView::SetTiles(const QRect& sourceRect, const QImage& source, const QRect& resultRect,
                            const QImage& result) {
    // DrawPane stretches the image over its rectangle, so the two must describe the same part of
    // the picture. A null image leaves the enlarged display picture in view.
    m_sourceTile = {source, sourceRect};
    m_resultTile = {result, resultRect};
    update();
}

void CCompareView::SetMode(Mode mode) {
    m_mode = mode;
    // The panes differ between the modes, so the visible part changes although zoom and pan stay
    // as they are.
    AskForTiles();
    update();
}

void CCompareView::SetFit(bool fit) {
    m_fit = fit;
    m_pan = QPointF();
    AskForTiles();
    update();
}

void CCompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No update() is needed here, since Qt repaints a visible widget after a resize.
    AskForTiles();
}

QRect CCompareView::SourcePane() const {
    if (m_mode == Mode::Split) return rect();
    // Leaves a two-pixel gap for the divider. At width 801 the source takes x 0 to 398, the
    // divider 399 and 400, and the result 401 to 800.
    return QRect(0, 0, width() / 2 - 1, height());
}

QRect CCompareView::ResultPane() const {
    if (m_mode == Mode::Split) return rect();
    const int half = width() / 2;
    return QRect(half + 1, 0, width() - half - 1, height());
}

QRectF CCompareView::DrawnRect(const QRect& pane, QSize full) const {
    const QRectF frame = PictureRect(pane);
    // A source of another shape keeps its proportions. For a 4000x3000 source and a 1000x1000
    // result at 100 %, it is drawn 1000x750, with 125 pixels free above and below.
    const QSizeF drawn = QSizeF(full).scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
}

QRect CCompareView::WantedRegion(const QRect& pane, QSize full, const QImage& image,
                                 int margin) const {
    // An image as large as the full picture has no more detail to fetch, and in fit mode no tile
    // is drawn.
    if (m_fit || image.isNull() || full.isEmpty() || image.size() == full) return QRect();
    const QRectF drawn = DrawnRect(pane, full);
    if (drawn.isEmpty()) return QRect();
    // Full-size pixels per screen pixel. An 8000x6000 source beside a 4000x3000 result is drawn
    // 4000 wide, so the scale is 2. An 800x600 pane without pan then shows drawn pixels from
    // (1600, 1200), which is the source region (3200, 2400) sized 1600x1200.
    const double scale = full.width() / drawn.width();
    const QRectF shown = QRectF(pane).intersected(drawn).translated(-drawn.topLeft());
    const QRect region = QRectF(shown.topLeft() * scale, shown.size() * scale).toAlignedRect();
    // The margin is counted in full-size pixels and cut at the picture's edges.
    return region.adjusted(-margin, -margin, margin, margin).intersected(QRect(QPoint(), full));
}

void CCompareView::AskForTiles() {
    const QRect sourceShown = WantedRegion(SourcePane(), m_sourceFull, m_source, 0);
    const QRect resultShown = WantedRegion(ResultPane(), m_resultFull, m_result, 0);
    if (sourceShown.isEmpty() && resultShown.isEmpty()) return;
    if (m_askedSource.contains(sourceShown) && m_askedResult.contains(resultShown)) return;
    // The check above uses the bare visible parts, while the request adds the margin. That
    // difference is what lets a short pan stay inside the asked rectangles.
    m_askedSource = WantedRegion(SourcePane(), m_sourceFull, m_source, kTileMargin);
    m_askedResult = WantedRegion(ResultPane(), m_resultFull, m_result, kTileMargin);
    emit tilesWanted(m_askedSource, m_askedResult);
}

QRectF CCompareView::PictureRect(const QRect& pane) const {
    // The result sets the size for both pictures; the source's own size serves while there is no
    // result.
    const QSizeF size = m_result.isNull() ? QSizeF(m_sourceFull) : QSizeF(m_resultFull);
    if (size.isEmpty()) return QRectF();
    double scale = 1.0;
    // The tighter side decides: a 4000x3000 result in an 800x800 pane gets min(0.2, 0.267) and is
    // shown 800x600. Small pictures are enlarged the same way.
    if (m_fit) scale = std::min(pane.width() / size.width(), pane.height() / size.height());
    const QSizeF shown = size * scale;
    QPointF centre = QRectF(pane).center();
    if (!m_fit) centre += m_pan;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void CCompareView::DrawPane(QPainter& painter, const QRect& pane, const Picture& picture,
                            const QString& caption) const {
    painter.save();
    // Within the clip already set: the split line's side.
    painter.setClipRect(pane, Qt::IntersectClip);
    const QRectF target = DrawnRect(pane, picture.full);
    if (!picture.image.isNull() && !target.isEmpty()) {
        // Smoothing is for fitted pictures only, so that single pixels stay distinct at 100 %.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_fit);
        painter.drawImage(target, picture.image);
        // At 100 % the full-size tile over the enlarged picture.
        const Tile& tile = picture.tile;
        if (!m_fit && !tile.image.isNull()) {
            const double scale = target.width() / picture.full.width();
            // The reverse of the scaling in WantedRegion: with a scale of 0.5, a tile starting at
            // x 2944 is drawn 1472 pixels right of the picture's left edge.
            const QRectF at(target.topLeft() + QPointF(tile.rect.topLeft()) * scale,
                            QSizeF(tile.rect.size()) * scale);
            painter.drawImage(at, tile.image);
        }
    }
    if (!caption.isEmpty()) {
        const QRect box = painter.fontMetrics().boundingRect(caption).adjusted(-4, -2, 4, 2);
        // Text bounds are relative to the baseline and start above it, so their own corner is
        // subtracted before the box is moved into place.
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
        const int half = width() / 2;
        DrawPane(painter, SourcePane(), SourcePictureOf(), source);
        DrawPane(painter, ResultPane(), ResultPictureOf(), result);
        painter.fillRect(QRect(half - 1, 0, 2, height()), palette().color(QPalette::Window));
        return;
    }
    const int splitX = static_cast<int>(std::lround(m_split * width()));
    painter.save();
    // Both pictures are drawn over the whole widget and only the clip separates them, so a detail
    // keeps its place while the line moves across it.
    painter.setClipRect(QRect(0, 0, splitX, height()));
    DrawPane(painter, rect(), SourcePictureOf(), QString());
    painter.restore();
    painter.save();
    painter.setClipRect(QRect(splitX, 0, width() - splitX, height()));
    DrawPane(painter, rect(), ResultPictureOf(), QString());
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
    const int sourceWidth = metrics.boundingRect(source).width() + 8;
    // The captions follow the line but stop 6 pixels from the widget's edges. The 8 added to the
    // text width is the box's padding, 4 on each side.
    caption(source, std::max(6, splitX - sourceWidth - 6));
    caption(result, std::min(width() - 6 - (metrics.boundingRect(result).width() + 8), splitX + 6));
}

void CCompareView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int splitX = static_cast<int>(std::lround(m_split * width()));
    m_lastMouse = event->position().toPoint();
    if (m_mode == Mode::Split && (std::abs(m_lastMouse.x() - splitX) <= kSplitGrip || m_fit)) {
        // In fit mode there is nothing to pan: anywhere moves the line.
        m_draggingSplit = true;
        // Stored as a fraction, so the line keeps its relative place on resize: x 200 of 800 gives
        // 0.25. The clamp matters because a drag can continue outside the widget.
        m_split = std::clamp(m_lastMouse.x() / double(std::max(1, width())), 0.0, 1.0);
        update();
    } else if (!m_fit) {
        m_panning = true;
    }
}

void CCompareView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_draggingSplit) {
        m_split = std::clamp(at.x() / double(std::max(1, width())), 0.0, 1.0);
        update();
    } else if (m_panning) {
        // Adds only the step since the last event, which is why m_lastMouse is renewed at the end
        // of every move.
        m_pan += QPointF(at - m_lastMouse);
        AskForTiles();
        update();
    } else if (m_mode == Mode::Split) {
        const int splitX = static_cast<int>(std::lround(m_split * width()));
        setCursor(std::abs(at.x() - splitX) <= kSplitGrip || m_fit ? Qt::SplitHCursor
                                                                   : Qt::OpenHandCursor);
    } else {
        setCursor(m_fit ? Qt::ArrowCursor : Qt::OpenHandCursor);
    }
    m_lastMouse = at;
}

void CCompareView::mouseReleaseEvent(QMouseEvent*) {
    m_draggingSplit = false;
    m_panning = false;
}

}  // namespace korvane
