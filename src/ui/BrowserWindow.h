// "Quarnel Browser": a small web browser for the maker's pages (the about
// box's links, Help > Forum): address field, go, previous, next, stop,
// refresh, a progress gauge and a status line.  Pages are fetched with Qt's
// network access and shown as text and images; nothing on them is run.  A
// button hands the address to the desktop's own browser, for pages that
// need more than this window shows.
//
// Entry point:
//   OpenBrowser(address, parent)  shows the window modally (maximised) on
//                                 the address and returns when it is closed.
#pragma once

#include "PageLoader.h"

#include <QHash>
#include <QMainWindow>
#include <QTextBrowser>

#include <functional>
#include <memory>

class QProgressBar;

namespace Ui {
class TFormBrowse;
}

namespace qb {

// The page view: a text browser whose images come through the window's
// page loader.
class TBrowserView : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    // Asks for a resource that is not there yet (set by the window).
    std::function<void(const QUrl &)> Fetch;
    QUrl Base;
    // Stores an arrived resource and lays the page out again.
    void AddResource(const QUrl &Url, const QByteArray &Data);
    void ClearResources() { Resources_.clear(); }
    QVariant loadResource(int Type, const QUrl &Name) override;

private:
    QHash<QUrl, QByteArray> Resources_;
};

class TFormBrowse : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormBrowse(QWidget *Parent = nullptr);
    ~TFormBrowse() override;

    // Navigate(): loads the address in EdUrl.
    void Navigate();
    void SetAddress(const QString &Address);
    QString Address() const;
    QString StatusText() const;
    // Shows the window modally and returns when it has been closed.
    void Exec();

    // What the desktop-browser button does with the address
    // (QDesktopServices by default).
    std::function<void(const QUrl &)> OpenExternally;

    TPageLoader &Loader() { return Loader_; }
    const TBrowserHistory &History() const { return History_; }
    TBrowserView *View() const;
    QProgressBar *Gauge() const { return CG1_; }

    void ActPreviousExecute();
    void ActNextExecute();
    void ActStopExecute();
    void ActRefreshExecute();

protected:
    bool event(QEvent *Event) override;

private:
    void Load(const QUrl &Url, bool Visit);
    void DownloadBegin(const QUrl &Url);
    void ProgressChange(qint64 Progress, qint64 Maximum);
    void DownloadComplete(const TPage &Page);
    void LinkClicked(const QUrl &Link);
    void UpdateActions();
    void SetStatus(const QString &Text);

    std::unique_ptr<Ui::TFormBrowse> Ui_;
    QProgressBar *CG1_;
    TPageLoader Loader_;
    TBrowserHistory History_;
    QString Status_;
};

void OpenBrowser(const QString &Address, QWidget *Parent = nullptr);

} // namespace qb
