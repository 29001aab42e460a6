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
// Dir/NAME.png (Dir/NAME-SUFFIX.png with a suffix) and returns the number of
// files written.
int TakeScreenshots(const QString &Dir, const QString &Filter = QString(),
                    const QString &Suffix = QString());

// A screen to render on: its size in pixels and the scale factor
// (QT_SCALE_FACTOR), and the suffix its pictures carry ("1024x768", "200").
struct TScreenVariant {
    int Width = 1600;
    int Height = 1000;
    double Scale = 1.0;
    QString Suffix;
};
// The screens the main window is also shown on: a 1024x768 screen, and a
// 1600x1000 one at 150 % and 200 %.
const std::vector<TScreenVariant> &ScreenVariants();
// Makes the next QApplication draw on the offscreen platform with one
// screen of that size and scale; ConfigDir receives the platform's screen
// description.  Call before the QApplication exists.
void UseScreenVariant(const TScreenVariant &V, const QString &ConfigDir);

} // namespace qb
