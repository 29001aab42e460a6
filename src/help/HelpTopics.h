// The program's help: HTML pages in the "help" folder of the program folder,
// shown by the program's own help viewer.
//
// Topics keep the address form the program has always used,
// "quarnelburn.chm::/page.htm" (hint files carry it in their "Help Ref"
// lines); a bare "page.htm" works as well, and either may end in
// "#anchor".  Only pages inside the help folder are ever opened: a topic is
// a page name, never a path.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace qb {

inline const QString HelpFileName = QStringLiteral("quarnelburn.chm");
inline const QString HelpFolderName = QStringLiteral("help");

// The pages the program opens by name.
inline const QString TopicContents = QStringLiteral("contents.htm");
inline const QString TopicArchival = QStringLiteral("tut_archive.htm");
inline const QString TopicBackupProjects = QStringLiteral("tut_bp.htm");
inline const QString TopicScheduling = QStringLiteral("tut_schedule.htm");
inline const QString TopicFindAndRestore = QStringLiteral("tut_restore.htm");
inline const QString TopicSql = QStringLiteral("sql.htm");

// Where the program opens help: the menu item or button (by the program's
// control name) and its topic.  The main window's Help menu, the Find file
// window's help button and the hint window's "Tell me more" use these.
struct THelpEntryPoint {
    QString Control; // "ActHelp", "Archival1", ...
    QString Caption; // the menu caption ("&Help", "&Archival", ...)
    QString Topic;
};
QList<THelpEntryPoint> HelpEntryPoints();

// The help folder below the program folder (with a trailing "/").
QString HelpFolder(const QString &ProgramFolder);

// The page name and anchor of a topic: "quarnelburn.chm::/tut_bp.htm#x"
// gives ("tut_bp.htm", "x").  nullopt when the topic names no page, names
// another help file, or tries to leave the help folder.
struct THelpTopic {
    QString Page;
    QString Anchor;
};
std::optional<THelpTopic> ParseHelpTopic(const QString &Topic);

// The local file URL of the topic's page (with its anchor), or nullopt when
// the topic is not a page name or the page is not in the help folder.
std::optional<QUrl> HelpTopicUrl(const QString &Topic, const QString &ProgramFolder);

} // namespace qb
