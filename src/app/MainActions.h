// The main window's commands: one entry per action, with the caption (an
// "&" marks the accelerator) and the hint the menus and the toolbar show.
// The window makes one QAction per entry, named as here, and hands its
// triggers to TMainLogic::Execute.
#pragma once

#include <QString>

#include <vector>

namespace qb {

struct TActionInfo {
    const char *Name; // "ActBurn"
    QString Caption;  // "&Burn"
    QString Hint;     // "Burn CD"
};

const std::vector<TActionInfo> &MainActions();
// The entry of Name, or null.
const TActionInfo *FindMainAction(const QString &Name);
// The caption without its accelerator mark ("&Burn" -> "Burn").
QString PlainCaption(const QString &Caption);

} // namespace qb
