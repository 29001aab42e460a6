// The browser window against a server on 127.0.0.1.
#include "BrowserWindow.h"
#include "HttpTestServer.h"
#include "UiTestMain.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace qb;
using qbtest::HttpTestServer;

// One server serves every test; its pages are registered once in initTestCase.
class BrowserWindowTest : public QObject {
    Q_OBJECT
    HttpTestServer Server;

    // Finds an action by object name and returns null when it is missing; QVERIFY2 then reports
    // that name.
    QAction *Act(TFormBrowse &F, const char *Name) { return F.findChild<QAction *>(Name); }

private slots:
    void initTestCase() {
        QVERIFY(Server.Start());
        Server.Serve("/", {200, "text/html",
                           "<html><head><title>Forum</title></head><body><h1>Quarnel forum</h1>"
                           "<p><a href=\"/second.html\">second page</a></p></body></html>"});
        Server.Serve("/second.html",
                     {200, "text/html", "<html><body><p>The second page</p></body></html>"});
        Server.Serve("/slow.txt", {200, "text/plain", QByteArray(96 * 1024, 's'), 8 * 1024, 60});
        Server.Serve("/stall.html", {200, "text/html", QByteArray(200000, 'x'), 1000, 150, 3});
    }

    void LoadsAPageWithStatusAndGauge() {
        TFormBrowse F;
        QCOMPARE(F.windowTitle(), QString("Quarnel Browser"));
        for (const char *Name : {"ActPrevious", "ActNext", "ActStop", "ActRefresh", "ActHelp",
                                 "ActClose", "ActDesktop"})
            QVERIFY2(Act(F, Name), Name);
        QCOMPARE(Act(F, "ActStop")->toolTip(), QString("Stop loading this page"));
        QCOMPARE(F.findChild<QToolButton *>("SpeedGo")->toolTip(), QString("Go !"));
        QSignalSpy Begin(&F.Loader(), &TPageLoader::DownloadBegin);
        const QString Address = Server.Url("/slow.txt").toString();
        F.SetAddress(Address);
        F.Navigate();
        // Navigate emits DownloadBegin once, before returning, and the status shows the address
        // before any data arrives.
        QCOMPARE(Begin.size(), 1);
        QCOMPARE(F.StatusText(), "Downloading " + Address);
        QVERIFY(F.Gauge()->isVisibleTo(&F));
        // The gauge moves while the page comes in.
        QTRY_VERIFY_WITH_TIMEOUT(F.Gauge()->value() > 0 && F.Gauge()->maximum() > 1, 10000);
        QVERIFY(F.Gauge()->value() < F.Gauge()->maximum());
        QTRY_COMPARE_WITH_TIMEOUT(F.StatusText(), QString("Complete"), 10000);
        // Once the page is complete, the gauge is hidden again.
        QVERIFY(!F.Gauge()->isVisibleTo(&F));
        QCOMPARE(F.View()->toPlainText().size(), 96 * 1024);
    }

    void BackForwardAndLinks() {
        TFormBrowse F;
        F.SetAddress(Server.Url("/").toString());
        F.findChild<QLineEdit *>("EdUrl")->setFocus();
        // Pressing Return in the address field starts the load, just as Navigate does.
        QTest::keyClick(F.findChild<QLineEdit *>("EdUrl"), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(F.StatusText(), QString("Complete"), 10000);
        QVERIFY(F.View()->toPlainText().contains("Quarnel forum"));
        QVERIFY(F.windowTitle().startsWith("Forum"));
        // Nothing has been visited before the first page, so Previous stays disabled.
        QVERIFY(!Act(F, "ActPrevious")->isEnabled());
        // A link of the page (relative) is resolved against it.
        emit F.View()->anchorClicked(QUrl("/second.html"));
        QTRY_VERIFY_WITH_TIMEOUT(F.View()->toPlainText().contains("The second page"), 10000);
        QCOMPARE(F.Address(), Server.Url("/second.html").toString());
        QVERIFY(Act(F, "ActPrevious")->isEnabled());
        QVERIFY(!Act(F, "ActNext")->isEnabled());
        Act(F, "ActPrevious")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(F.View()->toPlainText().contains("Quarnel forum"), 10000);
        QCOMPARE(F.Address(), Server.Url("/").toString());
        QVERIFY(Act(F, "ActNext")->isEnabled());
        Act(F, "ActNext")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(F.View()->toPlainText().contains("The second page"), 10000);
        // Refresh asks the server again.
        const int Asked = Server.Requests.count("/second.html");
        Act(F, "ActRefresh")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Server.Requests.count("/second.html"), Asked + 1, 10000);
        // Going back, going forward and refreshing add no entries, so the history holds only the
        // two pages.
        QCOMPARE(F.History().Count(), 2);
    }

    void StopShowsOperationAborted() {
        TFormBrowse F;
        F.SetAddress(Server.Url("/stall.html").toString());
        F.Navigate();
        // Stop is enabled only while a load is running, and is disabled again after it is used.
        QVERIFY(Act(F, "ActStop")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(F.Gauge()->value() > 0, 10000);
        Act(F, "ActStop")->trigger();
        QCOMPARE(F.StatusText(), QString("Operation aborted"));
        QVERIFY(!F.Gauge()->isVisibleTo(&F));
        QVERIFY(!Act(F, "ActStop")->isEnabled());
        // The 300 ms wait gives any data still queued a chance to arrive before the status is
        // checked again.
        QTest::qWait(300);
        QCOMPARE(F.StatusText(), QString("Operation aborted")); // no late "Complete"
    }

    void ComingBackNavigatesAgainAndTheDesktopGetsTheAddress() {
        TFormBrowse F;
        const QString Address = Server.Url("/second.html").toString();
        F.SetAddress(Address);
        const int Before = Server.Requests.count("/second.html");
        QEvent Activate(QEvent::WindowActivate);
        // The activation event is sent directly; the rise in the server's request count shows that
        // activating the window loads the address again.
        QApplication::sendEvent(&F, &Activate);
        QTRY_COMPARE_WITH_TIMEOUT(Server.Requests.count("/second.html"), Before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(F.StatusText(), QString("Complete"), 10000);
        QList<QUrl> Handed;
        // The hook receives the URL in place of the system's handler, so the desktop action can be
        // checked without starting anything.
        F.OpenExternally = [&](const QUrl &U) { Handed << U; };
        Act(F, "ActDesktop")->trigger();
        QCOMPARE(Handed, QList<QUrl>{QUrl(Address)});
    }

    void AMissingPageShowsTheServersAnswer() {
        TFormBrowse F;
        F.SetAddress(Server.Url("/nowhere").toString());
        F.Navigate();
        QTRY_COMPARE_WITH_TIMEOUT(F.StatusText(), QString("Complete"), 10000);
        // A missing page still ends as "Complete" and shows the body the server sent.
        QVERIFY(F.View()->toPlainText().contains("Not found"));
        // Port 1 on the loopback address is expected to refuse the connection, so the status
        // reports an error instead of a page.
        F.SetAddress("http://127.0.0.1:1/");
        F.Navigate();
        QTRY_VERIFY_WITH_TIMEOUT(F.StatusText().startsWith("Error - "), 10000);
    }
};

QB_UI_TEST_MAIN(BrowserWindowTest)
#include "BrowserWindowTest.moc"
