// The hint window, the document window, the help viewer and the about box.
#include "AboutBox.h"
#include "AboutInfo.h"
#include "DocumentWindow.h"
#include "HelpTopics.h"
#include "HelpViewer.h"
#include "HintWindow.h"
#include "ProgramFolder.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "UiTestMain.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

using namespace qb;

// The hint slots each rewrite the hint file themselves before reading it, so no slot depends on
// the text another slot left behind. Folder is set once by initTestCase, and every path is built
// from it.
class HelpWindowsTest : public QObject {
    Q_OBJECT
    QString Folder;

    // Truncate makes a shorter text replace the whole file rather than leave the tail of an
    // earlier, longer one. A failing QVERIFY here returns from this helper only, and the calling
    // slot goes on.
    void WriteHints(const QByteArray &Text) {
        QFile F(Folder + HintFileName);
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Text);
    }

private slots:
    // EnsureProgramFolder collects its problems in Errors. The slot needs the list empty and shows
    // them joined line by line when it is not.
    void initTestCase() {
        QStringList Errors;
        Folder = EnsureProgramFolder(&Errors);
        QVERIFY2(Errors.isEmpty(), qPrintable(Errors.join('\n')));
    }

    // Each bracketed number starts a hint, and a "Help Ref=" line gives that hint's page without
    // being shown. The [Notes] section is not a hint. Hint one has no page, so Tell me more starts
    // disabled. Hint two has tut_bp.htm, so the button turns on and opens that page.
    void HintWindowSteps() {
        WriteHints("[1]\nOne\n[2]\nTwo\nHelp Ref=quarnelburn.chm::/tut_bp.htm\n[3]\nThree\n"
                   "[Notes]\nnot a hint\n");
        TSettingsStore Settings;
        // The result is tested before it is dereferenced, so the call may give no hints at all.
        auto Hints = BeginHintOfTheDay(Settings, Folder + HintFileName, false);
        QVERIFY(Hints);
        THintForm Form(std::move(*Hints));
        QCOMPARE(Form.windowTitle(), QString("QuarnelBurn! Hint"));
        Form.show();
        auto *Memo = Form.findChild<QTextEdit *>("Memo1");
        auto *More = Form.findChild<QToolButton *>("ToolMoreHelp");
        auto *Next = Form.findChild<QToolButton *>("ToolNextHint");
        auto *Previous = Form.findChild<QToolButton *>("ToolPrevious");
        QVERIFY(Memo && More && Next && Previous);
        QVERIFY(Form.findChild<QCheckBox *>("CBShow")->isChecked());
        QVERIFY(Form.findChild<QToolButton *>("ToolButton2"));
        QCOMPARE(Memo->toPlainText(), QString("One"));
        QVERIFY(!More->isEnabled());
        QTest::mouseClick(Next, Qt::LeftButton);
        QCOMPARE(Memo->toPlainText(), QString("Two")); // "Help Ref" is not shown
        QVERIFY(More->isEnabled());
        QCOMPARE(More->toolTip(), QString("Tell me more"));
        // Tell me more opens the hint's page in the help viewer.
        QTest::mouseClick(More, Qt::LeftButton);
        QVERIFY(CurrentHelpViewer());
        QCOMPARE(CurrentHelpViewer()->Page().fileName(), QString("tut_bp.htm"));
        CurrentHelpViewer()->close();
        // From hint two, the first Previous goes back to hint one and the second wraps round to
        // the last hint, three.
        QTest::mouseClick(Previous, Qt::LeftButton);
        QTest::mouseClick(Previous, Qt::LeftButton); // from the first to the last
        QCOMPARE(Memo->toPlainText(), QString("Three"));
        QCOMPARE(Form.Hints().HintNo, 3);
    }

    // Removing "Hint No" makes the count start at the first hint. With "Show hint" off, a call
    // with false shows nothing and returns false, while a call with true shows a hint anyway.
    // After hint one is shown, the stored number is 2, the next hint. Unticking the box stores
    // "0".
    void ShowHintOfTheDayRemembers() {
        WriteHints("[1]\nOne\n[2]\nTwo\n");
        TSettingsStore Settings;
        Settings.Remove("Hint No");
        Settings.WriteBool("Show hint", false);
        QVERIFY(!ShowHintOfTheDay(false)); // switched off: nothing
        // The menu shows one anyway; the box is cleared before closing.
        QString Shown;
        qbtest::WhenModalOpens<THintForm>([&](THintForm *F) {
            Shown = F->findChild<QTextEdit *>("Memo1")->toPlainText();
            F->findChild<QCheckBox *>("CBShow")->setChecked(false);
        });
        QVERIFY(ShowHintOfTheDay(true));
        QCOMPARE(Shown, QString("One"));
        TSettingsStore After;
        QCOMPARE(After.ReadInt("Hint No", 0), 2);
        QCOMPARE(After.ReadString("Show hint"), QString("0"));
    }

    // Tell me more, pressed inside the modal hint window, must open the viewer as an
    // application-modal window that becomes the active modal widget. Otherwise the hint window
    // would keep the input.
    void HelpFromTheModalHintWindowTakesInput() {
        WriteHints("[1]\nOne\nHelp Ref=quarnelburn.chm::/tut_schedule.htm\n");
        bool Modal = false, OnTop = false;
        QString Page;
        qbtest::WhenModalOpens<THintForm>([&](THintForm *F) {
            QTest::mouseClick(F->findChild<QToolButton *>("ToolMoreHelp"), Qt::LeftButton);
            THelpViewer *V = CurrentHelpViewer();
            // Without a viewer the captured values keep their defaults, so the checks after the
            // hint window closes fail.
            if (!V) return;
            Page = V->Page().fileName();
            Modal = V->windowModality() == Qt::ApplicationModal;
            OnTop = QApplication::activeModalWidget() == V;
            V->close();
        });
        QVERIFY(ShowHintOfTheDay(true));
        QCOMPARE(Page, QString("tut_schedule.htm"));
        QVERIFY(Modal);
        QVERIFY(OnTop); // the viewer, not the hint window, takes the input
        // Opened again from no modal window, it stands beside the others.
        QTest::qWait(50);
        THelpViewer *V = ShowHelpTopic(TopicContents);
        QVERIFY(V);
        QCOMPARE(V->windowModality(), Qt::NonModal);
        V->close();
    }

    // Each ShowDocument call opens a modal TForm13, and the callback copies its caption and text.
    // The stop-press document is HTML rendered as rich text, so its plain text starts with the
    // title and holds no tags. Neither of the first two documents may ask anything.
    void Documents() {
        qbtest::ScriptedDialogs Dialogs;
        QString Text, Caption;
        qbtest::WhenModalOpens<TForm13>([&](TForm13 *F) {
            Caption = F->windowTitle();
            Text = F->RichEdit1()->toPlainText();
        });
        ShowDocument(nullptr, ReadmeDocument, &Dialogs);
        QCOMPARE(Caption, QString("Readme"));
        QVERIFY2(Text.contains("read me first"), qPrintable(Text));
        qbtest::WhenModalOpens<TForm13>([&](TForm13 *F) {
            Caption = F->windowTitle();
            Text = F->RichEdit1()->toPlainText();
        });
        ShowDocument(nullptr, StopPressDocument, &Dialogs);
        QCOMPARE(Caption, QString("Stop press"));
        QVERIFY(Text.startsWith("Stop press")); // the HTML, shown as a document
        QVERIFY(!Text.contains("<h2>"));
        QVERIFY(Dialogs.Asked.isEmpty());
        // A missing document: told once, the window stays empty.
        qbtest::WhenModalOpens<TForm13>([&](TForm13 *F) { Text = F->RichEdit1()->toPlainText(); });
        // A document that cannot be found gives exactly one message naming its file, and the
        // window opens with nothing in it.
        ShowDocument(nullptr, {"Gone", "gone.txt"}, &Dialogs);
        QCOMPARE(Dialogs.Asked.size(), 1);
        QVERIFY(Dialogs.Asked[0].Text.contains("gone.txt"));
        QVERIFY(Text.isEmpty());
    }

    // Every entry point must open a local file at the help folder plus the page parsed from its
    // topic, with text in the browser. The title must carry the help prefix.
    void HelpEntryPointsOpenTheirPages() {
        for (const THelpEntryPoint &E : HelpEntryPoints()) {
            THelpViewer *V = ShowHelpTopic(E.Topic);
            QVERIFY2(V, qPrintable(E.Topic));
            const QUrl Page = V->Page();
            QVERIFY(Page.isLocalFile());
            QCOMPARE(Page.toLocalFile(), HelpFolder(Folder) + ParseHelpTopic(E.Topic)->Page);
            QVERIFY2(!V->Browser()->toPlainText().isEmpty(), qPrintable(E.Topic));
            QVERIFY(V->windowTitle().startsWith("QuarnelBurn! Help - "));
        }
        // One viewer for all of them, with its history.
        THelpViewer *V = CurrentHelpViewer();
        // All topics went to one viewer, so Back is enabled. One step back returns to the previous
        // entry point's page, which is expected to be TopicFindAndRestore.
        QVERIFY(V->findChild<QAction *>("ActBack")->isEnabled());
        V->Browser()->backward();
        QCOMPARE(V->Page().fileName(), QString(TopicFindAndRestore));
        // A link of the page is followed inside the viewer.
        V->Browser()->setSource(V->Page().resolved(QUrl("sql.htm#nowhere")));
        QCOMPARE(V->Page().fileName(), QString("sql.htm"));
        // A page that is not there is reported.
        qbtest::ScriptedDialogs Dialogs;
        // A topic whose page is missing gives a null viewer and one message that names the page.
        QVERIFY(!ShowHelpTopic("quarnelburn.chm::/missing.htm", &Dialogs));
        QCOMPARE(Dialogs.Asked.size(), 1);
        QVERIFY(Dialogs.Asked[0].Text.contains("missing.htm"));
        V->close();
    }

    void AboutBoxShowsTheVersionAndLinks() {
        const TWebAddresses Web{"https://quarnel.test/burn/", "https://quarnel.test/", {}};
        TAboutBox Box(nullptr, QDate(2030, 2, 3), Web);
        QCOMPARE(Box.windowTitle(), QString("About"));
        const auto Label = [&](const char *Name) { return Box.findChild<QLabel *>(Name)->text(); };
        QCOMPARE(Label("ProductName"), QString("Product Name QuarnelBurn!"));
        QCOMPARE(Label("FileVersion"), QString("File version ") + QString(QB_VERSION));
        QVERIFY(Label("Copyright").endsWith("2030"));
        QVERIFY(!Label("Comments").isEmpty());
        QCOMPARE(Label("Label1"), QString("Web"));
        QVERIFY(Label("LabWeb").contains(Web.Program));
        QVERIFY(Label("LabWeb2").contains(Web.Maker));
        QVERIFY(Box.findChild<QPushButton *>("OKButton")->isDefault());
        QStringList Opened;
        // Replacing OpenLink makes an activated link record its address instead of opening it, so
        // the two emits can be checked in order.
        Box.OpenLink = [&](const QString &A) { Opened << A; };
        emit Box.findChild<QLabel *>("LabWeb")->linkActivated(Web.Program);
        emit Box.findChild<QLabel *>("LabWeb2")->linkActivated(Web.Maker);
        QCOMPARE(Opened, (QStringList{Web.Program, Web.Maker}));
    }

    // Without pages on the web the box shows no link that leads nowhere,
    // and keeps the rest.
    void AboutBoxLeavesOutLinksWithoutAnAddress() {
        // With an empty TWebAddresses, the web label and both links stay hidden and every other
        // label stays visible. show() is needed because isVisible is false for any widget that was
        // never shown.
        TAboutBox Box(nullptr, QDate(2030, 2, 3), TWebAddresses{});
        Box.show();
        for (const char *Name : {"Label1", "LabWeb", "LabWeb2"})
            QVERIFY2(Box.findChild<QLabel *>(Name)->isHidden(), Name);
        for (const char *Name : {"ProductName", "Version", "FileVersion", "Copyright", "Comments"})
            QVERIFY2(Box.findChild<QLabel *>(Name)->isVisible(), Name);
        QStringList Opened;
        Box.OpenLink = [&](const QString &A) { Opened << A; };
        // Called directly, the click handlers must open nothing when the box has no address.
        Box.LabWebClick();
        Box.LabWeb2Click();
        QVERIFY(Opened.isEmpty());
    }

    // Esc and Ctrl+W close the help viewer.
    void HelpViewerClosesWithEscapeAndCtrlW() {
        // Each key gets a fresh viewer. A QPointer becomes null only when the viewer is deleted,
        // so QTRY_VERIFY waits until the key has closed the viewer and it has also been destroyed.
        for (const QKeySequence &Key :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            QPointer<THelpViewer> V = ShowHelpTopic(TopicContents);
            QVERIFY(V && QTest::qWaitForWindowActive(V));
            QTest::keySequence(V->Browser(), Key);
            QTRY_VERIFY2(!V, qPrintable(Key.toString()));
        }
    }
};

QB_UI_TEST_MAIN(HelpWindowsTest)
#include "HelpWindowsTest.moc"
