/*
 * Finds icons for the windows: first the desktop's theme under a freedesktop name, then a bundled
 * SVG under :/icons/ of the same name. A one-time setup registers the bundled resource and, when
 * Qt has no real theme, picks an installed one. ProgramIcon and ActionIcon run that setup before
 * any lookup, while BundledIcon only registers the resource, so its drawings load whether or not a
 * theme is in use. ActionIcon turns a main window action's name into a theme name through a fixed
 * table.
 */
#include "Icons.h"

#include <QDir>
#include <QFile>

#include <map>

// The bundled icons live in a static library: their resource is registered
// by hand (outside any namespace, as the resource compiler names it).
static void InitIconResource() {
    Q_INIT_RESOURCE(icons);
}

namespace qb {

QIcon ProgramIcon(const QString &Name) {
    // The resource must be registered before the QFile::exists check below, or the bundled
    // fallback would never be found.
    UseIconThemes();
    if (QIcon::hasThemeIcon(Name)) return QIcon::fromTheme(Name);
    const QString Bundled = QStringLiteral(":/icons/") + Name + QStringLiteral(".svg");
    if (QFile::exists(Bundled)) return QIcon(Bundled);
    // A name found neither in the theme nor among the bundled drawings gives a null icon.
    return QIcon();
}

QIcon BundledIcon(const QString &Name) {
    // The static's initialiser registers the resource on the first call only.
    static const bool Registered = (InitIconResource(), true);
    (void)Registered;
    return QIcon(QStringLiteral(":/icons/") + Name + QStringLiteral(".svg"));
}

void UseIconThemes() {
    // The lambda runs once, on the first call; its result only serves to hold that once.
    static const bool Done = [] {
        InitIconResource();
        // Without a desktop (a bare window manager, Xvfb, a fresh account) Qt
        // knows no icon theme; an installed one is far better than the
        // style's few icons.
        const QString Current = QIcon::themeName();
        // A theme that is already set is kept, unless it is hicolor, the fallback theme with few
        // icons.
        if (!Current.isEmpty() && Current != QLatin1String("hicolor")) return true;
        // Themes are tried in this order and the first with an index.theme in any search path
        // wins: with breeze and Tango installed and no Adwaita, breeze is used.
        for (const char *Theme : {"Adwaita", "breeze", "oxygen", "Tango"})
            for (const QString &Path : QIcon::themeSearchPaths())
                if (QFile::exists(Path + QLatin1Char('/') + QLatin1String(Theme) +
                                  QStringLiteral("/index.theme"))) {
                    QIcon::setThemeName(QLatin1String(Theme));
                    return true;
                }
        // With no theme found the name stays unchanged, and lookups fall back to the bundled
        // drawings.
        return true;
    }();
    (void)Done;
}

QIcon ActionIcon(const QString &ActionName) {
    static const std::map<QString, QString> Names = {
        {QStringLiteral("ActLoad"), QStringLiteral("media-load")},
        {QStringLiteral("ActEject"), QStringLiteral("media-eject")},
        {QStringLiteral("ActReady"), QStringLiteral("dialog-question")},
        {QStringLiteral("ActBurn"), QStringLiteral("media-record")},
        {QStringLiteral("ActPref"), QStringLiteral("preferences-system")},
        {QStringLiteral("ActISO"), QStringLiteral("document-save-as")},
        {QStringLiteral("ActDevCaps"), QStringLiteral("drive-optical")},
        {QStringLiteral("ActSessions"), QStringLiteral("document-open-recent")},
        {QStringLiteral("ActDefProject"), QStringLiteral("document-properties")},
        {QStringLiteral("ActBackup"), QStringLiteral("document-send")},
        {QStringLiteral("ActPrepareBackup"), QStringLiteral("media-optical")},
        {QStringLiteral("ActDbSetup"), QStringLiteral("network-server")},
        {QStringLiteral("ActFind"), QStringLiteral("edit-find")},
        {QStringLiteral("ActLog"), QStringLiteral("text-x-generic")},
        {QStringLiteral("ActErase"), QStringLiteral("edit-clear")},
        {QStringLiteral("ActQuickErase"), QStringLiteral("edit-clear")},
        {QStringLiteral("ActTools"), QStringLiteral("applications-utilities")},
        {QStringLiteral("ActAbout"), QStringLiteral("help-about")},
        {QStringLiteral("ActHelp"), QStringLiteral("help-contents")},
        {QStringLiteral("ActStopPress"), QStringLiteral("dialog-information")},
        {QStringLiteral("ActReadme"), QStringLiteral("text-x-generic")},
        {QStringLiteral("ActClose"), QStringLiteral("application-exit")},
    };
    // An unknown action name gives a null icon; ActErase and ActQuickErase share one.
    const auto It = Names.find(ActionName);
    return It == Names.end() ? QIcon() : ProgramIcon(It->second);
}

} // namespace qb
