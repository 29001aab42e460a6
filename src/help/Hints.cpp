/*
 * Steps through the numbered hint sections and carries the position between runs in two settings.
 * BeginHintOfTheDay picks the first hint and builds a browser one number before it, the caller's
 * Next() shows that hint, and EndHintOfTheDay stores the hint shown plus one for the next run.
 */
#include "Hints.h"

#include "SettingsStore.h"

namespace qb {

bool THintBrowser::Show(int N) {
    const QStringList Names = File_.LineNames(QString::number(N));
    if (Names.isEmpty()) return false;
    Lines.clear();
    for (const QString &L : Names)
        if (L.compare(HelpRefName, Qt::CaseInsensitive) != 0) Lines << L;
    HelpRef = File_.Value(QString::number(N), HelpRefName);
    return true;
}

void THintBrowser::Next() {
    ++HintNo;
    // LastHintNo is refreshed only here, and Previous wraps to this value when it steps below the
    // first hint.
    LastHintNo = File_.LastHintNumber();
    if (!Show(HintNo)) {
        HintNo = 1;
        Show(HintNo);
    }
}

void THintBrowser::Previous() {
    --HintNo;
    if (!Show(HintNo)) {
        HintNo = LastHintNo;
        Show(HintNo);
    }
}

std::optional<THintBrowser> BeginHintOfTheDay(const TSettingsStore &Settings,
                                              const QString &HintFilePath, bool Forced) {
    const bool ShowHints = Settings.ReadBool(QStringLiteral("Show hint"), true);
    if (!ShowHints && !Forced) return std::nullopt;
    // A forced window with hints off starts from 0, which the check below normally turns into hint
    // 1. A stored "Hint No" of 9 in a file of 7 hints also falls back to 1: the browser starts at
    // 0 and Next shows hint 1.
    int N = ShowHints ? Settings.ReadInt(QStringLiteral("Hint No"), 1) : 0;
    THintFile File = THintFile::Load(HintFilePath);
    if (File.LineNames(QString::number(N)).isEmpty()) {
        N = 1;
        if (File.LineNames(QString::number(N)).isEmpty()) return std::nullopt;
    }
    THintBrowser B(std::move(File), N - 1);
    return B;
}

bool EndHintOfTheDay(TSettingsStore &Settings, const THintBrowser &Shown, bool ShowAtStartup) {
    const bool A = Settings.WriteInt(QStringLiteral("Hint No"), Shown.HintNo + 1);
    const bool B = Settings.WriteBool(QStringLiteral("Show hint"), ShowAtStartup);
    return A && B;
}

} // namespace qb
