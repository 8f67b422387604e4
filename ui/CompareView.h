#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace korvane {

// Two pictures over one another for comparison: side by side, or one picture
// with a split line that the user drags, the source on its left and the
// result on its right. Both are drawn in the same rectangle (the result's
// size at the zoom), so their details meet; at 100 % one result pixel is one
// screen pixel and the mouse pans. A picture held at a smaller scale than
// its full size (one beyond kMaxDisplayPixels) is drawn enlarged at 100 %
// until the tile of its visible part at full size, which the view asks for
// (tilesWanted), has come (SetTiles).
class CCompareView : public QWidget {
    Q_OBJECT

public:
    enum class Mode { SideBySide, Split };

    explicit CCompareView(QWidget* parent = nullptr);

    // The pictures for display, and the sizes of the whole pictures they show
    // (empty: the images' own sizes).
    void SetPictures(const QImage& source, const QImage& result, QSize sourceFull = QSize(),
                     QSize resultFull = QSize());
    // The full-size tiles of what was asked for, each rectangle in its
    // picture's full-size pixels; a null image where none was asked for.
    void SetTiles(const QRect& sourceRect, const QImage& source, const QRect& resultRect,
                  const QImage& result);
    void SetMode(Mode mode);
    // true: fit the window; false: 100 %.
    void SetFit(bool fit);
    Mode GetMode() const { return m_mode; }
    const QImage& SourcePicture() const { return m_source; }
    const QImage& ResultPicture() const { return m_result; }
    bool Fits() const { return m_fit; }
    // Where the split line stands, 0 (left edge) to 1 (right edge).
    double SplitFraction() const { return m_split; }
    const QImage& SourceTile() const { return m_sourceTile.image; }
    QRect SourceTileRect() const { return m_sourceTile.rect; }
    const QImage& ResultTile() const { return m_resultTile.image; }
    QRect ResultTileRect() const { return m_resultTile.rect; }

signals:
    // At 100 %, the parts of the pictures (in their full-size pixels, with a
    // margin) to decode at full size: an empty rectangle for a picture held
    // whole. Asked again only when the view leaves what was asked for.
    void tilesWanted(const QRect& source, const QRect& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One picture: its image for display, the size of the whole picture, and
    // its full-size tile with the tile's place in the whole picture.
    struct Tile {
        QImage image;
        QRect rect;
    };
    struct Picture {
        const QImage& image;
        QSize full;
        const Tile& tile;
    };
    Picture SourcePictureOf() const { return {m_source, m_sourceFull, m_sourceTile}; }
    Picture ResultPictureOf() const { return {m_result, m_resultFull, m_resultTile}; }

    // The rectangle the pictures take in a pane of this size.
    QRectF PictureRect(const QRect& pane) const;
    // Where a picture is drawn in a pane: its own shape inside the result's
    // rectangle.
    QRectF DrawnRect(const QRect& pane, QSize full) const;
    QRect SourcePane() const;
    QRect ResultPane() const;
    // The part of the picture a pane shows, in its full-size pixels, with
    // the margin; empty when the picture is held whole or the view fits.
    QRect WantedRegion(const QRect& pane, QSize full, const QImage& image, int margin) const;
    // Asks for tiles when the view shows what the last ones do not cover.
    void AskForTiles();
    void DrawPane(QPainter& painter, const QRect& pane, const Picture& picture,
                  const QString& caption) const;

    QImage m_source;
    QImage m_result;
    QSize m_sourceFull;
    QSize m_resultFull;
    Tile m_sourceTile;
    Tile m_resultTile;
    QRect m_askedSource;
    QRect m_askedResult;
    Mode m_mode = Mode::Split;
    bool m_fit = true;
    double m_split = 0.5;
    QPointF m_pan;  // offset of the picture's centre at 100 %
    bool m_draggingSplit = false;
    bool m_panning = false;
    QPoint m_lastMouse;
};

}  // namespace korvane
