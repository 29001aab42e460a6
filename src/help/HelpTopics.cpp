/*
 * Turns help topics into local file URLs under the help folder, and lists the menu items and
 * buttons that open help. ParseHelpTopic checks only the shape of a topic; HelpTopicUrl then also
 * requires the page to exist as a file in the help folder.
 */
#include "HelpTopics.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace qb {

QList<THelpEntryPoint> HelpEntryPoints() {
    // Every entry but the last carries a bare page name; the Find file button's topic uses the
    // full help-file form, which ParseHelpTopic accepts as well.
    return {
        {QStringLiteral("ActHelp"), QStringLiteral("&Help"), TopicContents},
        {QStringLiteral("Archival1"), QStringLiteral("&Archival"), TopicArchival},
        {QStringLiteral("Backupprojects1"), QStringLiteral("&Backup projects"),
         TopicBackupProjects},
        {QStringLiteral("Schedulingbackups1"), QStringLiteral("&Scheduling backups"),
         TopicScheduling},
        {QStringLiteral("Findandrestore1"), QStringLiteral("&Find and restore"),
         TopicFindAndRestore},
        // The Find file window's help button.
        {QStringLiteral("ToolButton1"), QStringLiteral("Help"),
         HelpFileName + QStringLiteral("::/") + TopicSql},
    };
}

QString HelpFolder(const QString &ProgramFolder) {
    QString F = ProgramFolder;
    if (!F.endsWith(QLatin1Char('/'))) F += QLatin1Char('/');
    return F + HelpFolderName + QLatin1Char('/');
}

std::optional<THelpTopic> ParseHelpTopic(const QString &Topic) {
    QString T = Topic.trimmed();
    const qsizetype Sep = T.indexOf(QLatin1String("::"));
    if (Sep >= 0) {
        // Only our own help file: another file's topics are not ours to show.
        if (T.left(Sep).compare(HelpFileName, Qt::CaseInsensitive) != 0) return std::nullopt;
        T = T.mid(Sep + 2);
    }
    // Leading slashes of either kind are dropped, so "::/page.htm" and "/page.htm" both reduce to
    // the page name instead of a rooted path.
    while (T.startsWith(QLatin1Char('/')) || T.startsWith(QLatin1Char('\\')))
        T.remove(0, 1);
    THelpTopic Out;
    // The anchor is split off before the page check: "tut_bp.htm#x" gives page "tut_bp.htm" and
    // anchor "x", while "#x" leaves an empty page that fails the pattern.
    if (const qsizetype Hash = T.indexOf(QLatin1Char('#')); Hash >= 0) {
        Out.Anchor = T.mid(Hash + 1);
        T = T.left(Hash);
    }
    // A plain page name: no folders, nothing hidden, an .htm or .html page.
    static const QRegularExpression Page(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.html?$"));
    // The pattern already rules out slashes and a leading dot; the ".." test also refuses names
    // such as "a..htm".
    if (!Page.match(T).hasMatch() || T.contains(QLatin1String(".."))) return std::nullopt;
    Out.Page = T;
    return Out;
}

std::optional<QUrl> HelpTopicUrl(const QString &Topic, const QString &ProgramFolder) {
    const auto Parsed = ParseHelpTopic(Topic);
    if (!Parsed) return std::nullopt;
    const QFileInfo Page(HelpFolder(ProgramFolder) + Parsed->Page);
    if (!Page.isFile()) return std::nullopt;
    QUrl Url = QUrl::fromLocalFile(Page.absoluteFilePath());
    if (!Parsed->Anchor.isEmpty()) Url.setFragment(Parsed->Anchor);
    return Url;
}

} // namespace qb
