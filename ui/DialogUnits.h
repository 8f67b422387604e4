#pragma once

#include <QFont>
#include <QRect>

namespace korvane {

// The dialogs' font: 9-point Gulim where it is installed, NanumGothic
// otherwise (both carry the Hangul the texts need).
QFont DialogFont();

// Converts dialog-template units to pixels for one font, the way the Windows
// dialog manager does: a horizontal unit is a quarter of the font's average
// letter width, a vertical unit an eighth of its line height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

}  // namespace korvane
