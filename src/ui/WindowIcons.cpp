#include "WindowIcons.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace qb {

namespace {
// Without a desktop (a bare window manager, a fresh account) Qt knows no
// icon theme; an installed one is far better than the style's few icons.
void ChooseIconTheme() {
    static bool Chosen = false;
    if (Chosen) return;
    Chosen = true;
    const QString Current = QIcon::themeName();
    if (!Current.isEmpty() && Current != QLatin1String("hicolor")) return;
    for (const char *Theme : {"Adwaita", "breeze", "oxygen", "Tango"})
        for (const QString &Path : QIcon::themeSearchPaths())
            if (QFileInfo::exists(Path + QLatin1Char('/') + QLatin1String(Theme) +
                                  QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(QLatin1String(Theme));
                return;
            }
}
} // namespace

QIcon ThemeIcon(const QString &Name, QStyle::StandardPixmap Fallback) {
    ChooseIconTheme();
    return QIcon::fromTheme(Name, QApplication::style()->standardIcon(Fallback));
}

QIcon PrintIcon() {
    ChooseIconTheme();
    if (QIcon::hasThemeIcon(QStringLiteral("document-print")))
        return QIcon::fromTheme(QStringLiteral("document-print"));
    QIcon Icon;
    for (int Size : {16, 22, 24, 32}) {
        QPixmap P(Size, Size);
        P.fill(Qt::transparent);
        QPainter G(&P);
        G.setRenderHint(QPainter::Antialiasing);
        const qreal U = Size / 16.0;
        G.scale(U, U);
        G.setPen(QPen(QColor(60, 60, 60), 1.0));
        G.setBrush(Qt::white);
        G.drawRect(QRectF(4.5, 1.5, 7, 5)); // the sheet going in
        G.setBrush(QColor(150, 150, 160));
        G.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5); // the body
        G.setBrush(Qt::white);
        G.drawRect(QRectF(4.5, 9.5, 7, 5)); // the printed sheet
        G.setPen(QPen(QColor(90, 90, 90), 0.8));
        G.drawLine(QPointF(6, 11.5), QPointF(10, 11.5));
        G.drawLine(QPointF(6, 13), QPointF(9, 13));
        G.end();
        Icon.addPixmap(P);
    }
    return Icon;
}

} // namespace qb
