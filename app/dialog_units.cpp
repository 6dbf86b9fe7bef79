#include "app/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace {

// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over the Latin letters, not the font's own average: in fonts with Korean
    // glyphs that one counts the wide syllables and would stretch every Latin label.
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(1, (alphabet / 26 + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

QRect CDialogUnits::MapRect(int x, int y, int width, int height) const {
    // Corners are mapped, not sizes, so neighbouring controls meet where the template says.
    const int left = MulDiv(x, m_baseX, 4);
    const int top = MulDiv(y, m_baseY, 8);
    const int right = MulDiv(x + width, m_baseX, 4);
    const int bottom = MulDiv(y + height, m_baseY, 8);
    return {left, top, right - left, bottom - top};
}

QSize CDialogUnits::MapSize(int width, int height) const {
    return MapRect(0, 0, width, height).size();
}

namespace app {

QFont DialogFont(const QString& family, int pointSize) {
    const QStringList installed = QFontDatabase::families();
    QString chosen;
    for (const QString& candidate :
         {family, QStringLiteral("Gulim"), QStringLiteral("NanumGothic"),
          QStringLiteral("Noto Sans CJK KR"), QStringLiteral("UnDotum")}) {
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            chosen = candidate;
            break;
        }
    }
    if (chosen.isEmpty()) {
        for (const QString& candidate : installed) {
            if (QFontDatabase::writingSystems(candidate).contains(QFontDatabase::Korean)) {
                chosen = candidate;
                break;
            }
        }
    }
    QFont font(chosen.isEmpty() ? family : chosen);
    font.setPointSize(pointSize);
    return font;
}

}  // namespace app
