// The browser window's page loading against a server on 127.0.0.1.
#include "PageLoader.h"
#include "HttpTestServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qb;
using qbtest::HttpTestServer;

namespace {

// A local HTTP server is started for every test, and Load runs one navigation to its end.
class PageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.Start()); }
    // Loads Path and waits for the page.
    TPage Load(const QString &Path) {
        // The spy is attached before Navigate, so a completion that arrives quickly is not missed.
        QSignalSpy Done(&Loader, &TPageLoader::DownloadComplete);
        Loader.Navigate(Server.Url(Path));
        EXPECT_TRUE(Done.wait(10000)) << Path.toStdString();
        // If the wait timed out, an empty page is returned, so the checks that follow fail rather
        // than index an empty spy.
        return Done.isEmpty() ? TPage() : Done.takeFirst().at(0).value<TPage>();
    }
    HttpTestServer Server;
    TPageLoader Loader;
};

} // namespace

TEST_F(PageLoaderTest, APageWithItsTypeAndText) {
    // The single byte 0xE9 is é in ISO-8859-1 and must come out as the same text as UTF-8 C3 A9.
    Server.Serve("/a.html", {200, "text/html; charset=iso-8859-1", "<p>caf\xE9</p>"});
    Server.Serve("/plain", {200, "text/plain", "just text"});
    const TPage P = Load("/a.html");
    EXPECT_TRUE(P.Error.isEmpty()) << P.Error.toStdString();
    EXPECT_EQ(P.HttpStatus, 200);
    EXPECT_TRUE(P.IsHtml());
    EXPECT_EQ(P.Text, QString::fromUtf8("<p>caf\xC3\xA9</p>")); // decoded as the header says
    EXPECT_EQ(P.Url, Server.Url("/a.html"));
    const TPage T = Load("/plain");
    EXPECT_FALSE(T.IsHtml());
    EXPECT_TRUE(T.IsText());
    EXPECT_EQ(T.Text, "just text");
}

// The HTML page names its encoding in a meta tag while its header names none. The plain text
// follows the charset in its header.
TEST_F(PageLoaderTest, HtmlDeclaresItsOwnEncoding) {
    EXPECT_EQ(DecodeBody("<meta charset=\"utf-8\">\xC3\xA9", "text/html", true),
              QString::fromUtf8("<meta charset=\"utf-8\">\xC3\xA9"));
    EXPECT_EQ(DecodeBody("\xE9", "text/plain; charset=latin1", false),
              QString::fromUtf8("\xC3\xA9"));
}

TEST_F(PageLoaderTest, ProgressArrivesWhileAPageComesInPieces) {
    QByteArray Body(64 * 1024, 'x');
    // Qt reports progress at most every 100 ms: the pieces come slower.
    Server.Serve("/slow", {200, "text/plain", Body, 8 * 1024, 60});
    QSignalSpy Begin(&Loader, &TPageLoader::DownloadBegin);
    QSignalSpy Progress(&Loader, &TPageLoader::ProgressChange);
    const TPage P = Load("/slow");
    EXPECT_EQ(Begin.size(), 1);
    EXPECT_EQ(P.Data.size(), Body.size());
    // A 64 KiB body sent in pieces gives several reports. The last has both of its first two
    // arguments at 65536, and the first is below that.
    ASSERT_GE(Progress.size(), 3);
    const auto Last = Progress.last();
    EXPECT_EQ(Last.at(0).toLongLong(), Body.size());
    EXPECT_EQ(Last.at(1).toLongLong(), Body.size());
    EXPECT_LT(Progress.first().at(0).toLongLong(), Body.size());
}

TEST_F(PageLoaderTest, StopAbortsAndReportsNoPage) {
    Server.Serve("/stall", {200, "text/html", QByteArray(100000, 'y'), 1000, 150, 3});
    QSignalSpy Done(&Loader, &TPageLoader::DownloadComplete);
    QSignalSpy Aborted(&Loader, &TPageLoader::Aborted);
    QSignalSpy Progress(&Loader, &TPageLoader::ProgressChange);
    Loader.Navigate(Server.Url("/stall"));
    // The first progress report shows that the load is under way before Stop is called.
    ASSERT_TRUE(Progress.wait(10000));
    EXPECT_TRUE(Loader.Loading());
    Loader.Stop();
    EXPECT_EQ(Aborted.size(), 1);
    EXPECT_FALSE(Loader.Loading());
    // A 300 ms wait shows that no late completion follows the abort.
    EXPECT_FALSE(Done.wait(300));
    Loader.Stop(); // nothing loads: no second abort
    EXPECT_EQ(Aborted.size(), 1);
}

// A 404 still delivers the server's page as the text. A body over MaxBytes (4096 against 1000)
// gives no data but an error, and a refused connection gives an error too.
TEST_F(PageLoaderTest, ErrorsAndLimits) {
    const TPage Missing = Load("/nowhere");
    EXPECT_EQ(Missing.HttpStatus, 404);
    EXPECT_TRUE(Missing.Text.contains("Not found")); // the server's own page is shown
    Server.Serve("/big", {200, "text/plain", QByteArray(4096, 'z')});
    Loader.MaxBytes = 1000;
    const TPage Big = Load("/big");
    EXPECT_TRUE(Big.Data.isEmpty());
    EXPECT_FALSE(Big.Error.isEmpty());
    // A port nobody listens on.
    QSignalSpy Done(&Loader, &TPageLoader::DownloadComplete);
    Loader.Navigate(QUrl("http://127.0.0.1:1/"));
    ASSERT_TRUE(Done.wait(10000));
    EXPECT_FALSE(Done.first().at(0).value<TPage>().Error.isEmpty());
}

TEST_F(PageLoaderTest, RedirectsEndAtTheirTarget) {
    Server.Serve("/old", {302, "text/html", "", 0, 0, 0, "/new"});
    Server.Serve("/new", {200, "text/html", "<p>moved</p>"});
    const TPage P = Load("/old");
    EXPECT_EQ(P.Url, Server.Url("/new"));
    EXPECT_EQ(P.Text, "<p>moved</p>");
}

// Visiting the current page again adds nothing. Visiting after going back drops the forward pages,
// so a, b, c, then back twice, forward once and visiting d leaves a, b, d.
TEST(BrowserHistory, BackForwardAndNewPagesDropTheForwardOnes) {
    TBrowserHistory H;
    EXPECT_FALSE(H.CanGoBack());
    H.Visit(QUrl("http://a/"));
    H.Visit(QUrl("http://b/"));
    H.Visit(QUrl("http://b/")); // the same page again adds nothing
    H.Visit(QUrl("http://c/"));
    EXPECT_EQ(H.Count(), 3);
    EXPECT_EQ(H.Back(), QUrl("http://b/"));
    EXPECT_EQ(H.Back(), QUrl("http://a/"));
    EXPECT_FALSE(H.CanGoBack());
    // At the first page, Back returns that page again.
    EXPECT_EQ(H.Back(), QUrl("http://a/"));
    EXPECT_EQ(H.Forward(), QUrl("http://b/"));
    H.Visit(QUrl("http://d/"));
    EXPECT_FALSE(H.CanGoForward());
    EXPECT_EQ(H.Count(), 3);
    EXPECT_EQ(H.Back(), QUrl("http://b/"));
}

TEST(BrowserAddress, WhatTheUserTypes) {
    EXPECT_EQ(UrlFromUserText("example.org"), QUrl("http://example.org"));
    EXPECT_EQ(UrlFromUserText(" https://x.example/a?b=1 "), QUrl("https://x.example/a?b=1"));
    EXPECT_EQ(UrlFromUserText("/tmp/page.html"), QUrl::fromLocalFile("/tmp/page.html"));
    EXPECT_TRUE(UrlFromUserText("  ").isEmpty());
}
