/*
 * Supplies window icons: theme icons with a style fallback, file-type icons looked up in the MIME
 * database by file name and cached per lowercase suffix under a mutex, and a printer icon drawn at
 * four sizes when the theme has none.
 */
#include "WindowIcons.h"

#include "Icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QPainter>
#include <QPixmap>

namespace qb {

QIcon ThemeIcon(const QString &Name, QStyle::StandardPixmap Fallback) {
    UseIconThemes();
    return QIcon::fromTheme(Name, QApplication::style()->standardIcon(Fallback));
}

QIcon FileTypeIcon(const QString &Name, const QIcon &Fallback) {
    // Also asked from the file system models' reader threads.
    static QMutex Lock;
    // Keyed by suffix alone, so "A.TXT" and "b.txt" share an entry, and a later call for the same
    // suffix gets the cached icon whatever Fallback it passes.
    static QHash<QString, QIcon> Cache;
    const QString Suffix = QFileInfo(Name).suffix().toLower();
    const QMutexLocker Locked(&Lock);
    if (const auto It = Cache.constFind(Suffix); It != Cache.constEnd()) return *It;
    static const QMimeDatabase Mime;
    // MatchExtension judges by the name only; the file is never opened.
    const QMimeType T = Mime.mimeTypeForFile(Name, QMimeDatabase::MatchExtension);
    const QIcon Icon =
        QIcon::fromTheme(T.iconName(), QIcon::fromTheme(T.genericIconName(), Fallback));
    Cache.insert(Suffix, Icon);
    return Icon;
}

QIcon FileTypeIcon(const QString &Name) {
    UseIconThemes();
    return FileTypeIcon(Name, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
}

QIcon PrintIcon() {
    UseIconThemes();
    if (QIcon::hasThemeIcon(QStringLiteral("document-print")))
        return QIcon::fromTheme(QStringLiteral("document-print"));
    QIcon Icon;
    for (int Size : {16, 22, 24, 32}) {
        QPixmap P(Size, Size);
        P.fill(Qt::transparent);
        QPainter G(&P);
        G.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 16-unit grid scaled to the pixmap, e.g. 24 gives a factor of 1.5; the
        // half-unit coordinates place 1-unit lines on pixel centres.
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
        // The painter is ended before the pixmap is added to the icon.
        G.end();
        Icon.addPixmap(P);
    }
    return Icon;
}

} // namespace qb
