// Pictures of the windows for `make screenshots`: each window registers a
// shot (a name and a function that builds the window in the state to show),
// and the quarnel-screenshots program renders every shot to a PNG file.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace qb {

struct TScreenshot {
    QString Name; // file name without ".png"
    // Builds the window (shown by the caller) and returns it; the caller owns
    // it.  Prepare may also start work whose state the picture shows.
    std::function<QWidget *()> Make;
    // Milliseconds of event processing after showing, before the picture.
    int SettleMs = 300;
};

std::vector<TScreenshot> &Screenshots();
void RegisterScreenshot(TScreenshot Shot);

// Shows each shot whose name contains Filter (all when empty), saves it as
// Dir/NAME.png and returns the number of files written.
int TakeScreenshots(const QString &Dir, const QString &Filter = QString());

} // namespace qb
