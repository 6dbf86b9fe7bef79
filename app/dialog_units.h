#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

// Turns the dialog templates' units into pixels for one font, so the layout keeps its
// proportions at any font size and screen density: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
class CDialogUnits final {
public:
    explicit CDialogUnits(const QFont& font);

    [[nodiscard]] QRect MapRect(int x, int y, int width, int height) const;
    [[nodiscard]] QSize MapSize(int width, int height) const;
    [[nodiscard]] int GetBaseX() const { return m_baseX; }
    [[nodiscard]] int GetBaseY() const { return m_baseY; }

private:
    int m_baseX = 1;
    int m_baseY = 1;
};

namespace app {

// The requested family at pointSize when it is installed, else the first installed family
// that can show Korean text, so the captions and the About box never turn into boxes.
[[nodiscard]] QFont DialogFont(const QString& family, int pointSize);

}  // namespace app
