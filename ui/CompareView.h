#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace korvane {

// Two pictures over one another for comparison: side by side, or one picture
// with a split line that the user drags, the source on its left and the
// result on its right. Both are drawn in the same rectangle (the result's
// size at the zoom), so their details meet; at 100 % one result pixel is one
// screen pixel and the mouse pans.
class CCompareView : public QWidget {
    Q_OBJECT

public:
    enum class Mode { SideBySide, Split };

    explicit CCompareView(QWidget* parent = nullptr);

    void SetPictures(const QImage& source, const QImage& result);
    void SetMode(Mode mode);
    // true: fit the window; false: 100 %.
    void SetFit(bool fit);
    Mode GetMode() const { return m_mode; }
    const QImage& SourcePicture() const { return m_source; }
    const QImage& ResultPicture() const { return m_result; }
    bool Fits() const { return m_fit; }
    // Where the split line stands, 0 (left edge) to 1 (right edge).
    double SplitFraction() const { return m_split; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The rectangle the pictures take in a pane of this size.
    QRectF PictureRect(const QRect& pane) const;
    void DrawPane(QPainter& painter, const QRect& pane, const QImage& image,
                  const QString& caption) const;

    QImage m_source;
    QImage m_result;
    Mode m_mode = Mode::Split;
    bool m_fit = true;
    double m_split = 0.5;
    QPointF m_pan;  // offset of the picture's centre at 100 %
    bool m_draggingSplit = false;
    bool m_panning = false;
    QPoint m_lastMouse;
};

}  // namespace korvane
