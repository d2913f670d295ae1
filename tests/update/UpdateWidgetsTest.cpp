// The window's side of the update check, the links, the companion panel and the error
// report, on the offscreen platform. The test program's application object is the
// error-reporting one, as in the real program.
#include "update/CarePanel.h"
#include "update/ErrorReportingApplication.h"
#include "update/LinkLabels.h"
#include "update/MakerLinks.h"
#include "update/QtUpdateCheck.h"
#include "update/ShortDate.h"

#include "DesktopTestSupport.h"
#include "TestServer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tidewell::testing {
namespace {

using namespace tidewell::update;

// Creates the application object on the first call and hands the same one to later callers. It is
// not deleted, so a change to its state, such as ReportFolders, carries over from one test to the
// next.
TErrorReportingApplication* App() {
    static TErrorReportingApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The application class keeps a reference to argc and the argv pointer for as long as it
        // lives. Both are static so that they outlast the lambda that sets them up.
        static int argc = 1;
        static char name[] = "update_widgets_test";
        static char* argv[] = {name, nullptr};
        return new TErrorReportingApplication(argc, argv);
    }();
    return app;
}

// Googletest builds a new fixture object for each test, so Opened starts empty, while the
// application behind App() is shared. SetUp creates the application before a test body makes its
// first widget, which Qt requires.
class Widgets : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    std::vector<std::string> Opened;
    // The returned function keeps a pointer to the fixture and must not be called after the test
    // has ended. Several recorders append to the same list, so the order of opened addresses holds
    // across them.
    TOpen Recorder() {
        return [this](const std::string& url) { Opened.push_back(url); };
    }
};

TEST_F(Widgets, CarePanelAnimatesHighlightsAndOpensTheCompanionPage) {
    QWidget panel;
    panel.setObjectName(QStringLiteral("PanelCLM"));
    panel.resize(79, 74);
    auto* care = new TCarePanel(&panel, Recorder());
    panel.show();
    for (const char* name : {"ImageNote_Care_Animate", "CareBtn", "ImageDonate", "Label_Donate"})
        EXPECT_NE(panel.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("CareBtn"))->text(), QStringLiteral("Speed up PC!"));

    // The ten pictures all differ, and the step wraps round after the last.
    const QVector<QPixmap> pictures = CarePictures();
    ASSERT_EQ(pictures.size(), 10);
    // Each picture is compared with its successor, and at i = 9 the modulus compares the last with
    // picture 0, the step at which the animation wraps.
    for (int i = 0; i < 10; ++i) EXPECT_NE(pictures[i].toImage(), pictures[(i + 1) % 10].toImage()) << i;
    const int start = care->ImageIndex();
    // The handler is called directly and no events are processed in between, so the running timer
    // cannot add a step. Ten steps through ten pictures must end where they began.
    for (int i = 0; i < 10; ++i) care->Timer_Care_AnimateTimer();
    EXPECT_EQ(care->ImageIndex(), start);
    care->Timer_Care_AnimateTimer();
    EXPECT_EQ(care->ImageIndex(), (start + 1) % 10);
    // The timer steps it every 200 ms.
    const int before = care->ImageIndex();
    QTest::qWait(700);
    // Adding 10 keeps the difference from going negative when the index wrapped during the wait:
    // from 8 to 1 is (1 - 8 + 10) % 10 = 3 steps. A wait of 700 ms at 200 ms a step gives about
    // three, and the bounds leave one step either way for a late or early tick.
    const int steps = (care->ImageIndex() - before + 10) % 10;
    EXPECT_GE(steps, 2);
    EXPECT_LE(steps, 4);

    auto* cover = panel.findChild<QLabel*>(QStringLiteral("Label_Donate"));
    auto* highlight = panel.findChild<QLabel*>(QStringLiteral("ImageDonate"));
    EXPECT_EQ(cover->cursor().shape(), Qt::PointingHandCursor);
    // The offscreen pointer may rest on the panel when it appears; start from outside.
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and be sent again further down.
    QApplication::sendEvent(cover, &leave);
    EXPECT_FALSE(highlight->isVisible());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(cover, &enter);
    EXPECT_TRUE(highlight->isVisible());
    // Four times the panel's 79 by 74 pixels, taken while the highlight is showing.
    panel.grab().scaled(316, 296).save(QStringLiteral(SCREENSHOT_DIR "/care-panel-hover.png"));
    QApplication::sendEvent(cover, &leave);
    EXPECT_FALSE(highlight->isVisible());

    QTest::mouseClick(cover, Qt::LeftButton, {}, QPoint(40, 60));
    // Comparing the whole list also proves that the hover events before the click opened nothing.
    EXPECT_EQ(Opened, std::vector<std::string>{CompanionPage()});
}

TEST_F(Widgets, LinksOpenTheirTargetsAndTheMailLinkIsNotEncoded) {
    QWidget bar;
    bar.resize(300, 24);
    // Stands in for the language lookup. The subject gets a space and an ampersand, two characters
    // that URL encoding would change; other keys fall back to their default, which is why the
    // labels below read in English.
    TLinkLabels links(&bar, Recorder(), [](const std::string& key, const std::string& def) {
        return key == "MailSubject" ? std::string("Tom & Jerry") : def;
    });
    bar.show();
    EXPECT_EQ(links.LabelCheckUpdate->text(), QStringLiteral("Update"));
    EXPECT_EQ(links.LabelFeedBack->text(), QStringLiteral("Feedback"));
    EXPECT_EQ(links.Label_Tell_Friend->text(), QStringLiteral("Tell a friend"));
    // QRect::right() is the last column inside the rectangle, so a strict "less than" means that
    // the two labels share no column.
    EXPECT_LT(links.LabelCheckUpdate->geometry().right(), links.LabelFeedBack->geometry().left());
    for (QLabel* l : {links.LabelCheckUpdate, links.LabelFeedBack, links.Label_Tell_Friend}) QTest::mouseClick(l, Qt::LeftButton);
    OpenTrayLink(QStringLiteral("MenuHomePage"), Recorder());
    OpenTrayLink(QStringLiteral("MenuFeedBack"), Recorder());
    // Three clicks and three tray entries make six actions, but five addresses are expected: this
    // entry must open nothing.
    OpenTrayLink(QStringLiteral("MenuExit"), Recorder());
    EXPECT_EQ(Opened, (std::vector<std::string>{DownloadPage(), ForumPage(),
                                                std::string("mailto:?subject=Tom & Jerry&body=") + kMailBodyDefault, HomePage(),
                                                ForumPage()}));
}

// Raises an exception out of event handling for QEvent::User and leaves other events to QObject,
// so a test decides exactly when a handler fails.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::out_of_range("Param Error CClist - DeleteNode");
        return QObject::event(e);
    }
};

TEST_F(Widgets, ExceptionsFromEventHandlersGoToTheReportAndTheProgramGoesOn) {
    TempFolder dir;
    const std::string program = dir.Path() + "/program";
    const std::string config = dir.Path() + "/config";
    fs::create_directories(program);
    fs::create_directories(config);
    // Order matters: the report goes to the first folder that can take it, so the program folder
    // comes before the configuration folder.
    App()->ReportFolders = {program, config};

    Thrower thrower;
    QEvent direct(QEvent::User);
    // The exception must not come back through this call. The application object catches it during
    // delivery, and the sender sees an event that was not handled.
    EXPECT_FALSE(QApplication::sendEvent(&thrower, &direct));
    // A posted event belongs to the queue, which deletes it after delivery, so this one has to
    // come from the heap, unlike the one sent directly.
    QApplication::postEvent(&thrower, new QEvent(QEvent::User));  // through the event loop
    QApplication::processEvents();
    const std::string report = ReadText(program + "/bugreport.txt");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12) << report;
    // The leading newline ties the match to the start of a line, so the same words further along a
    // line would not pass.
    EXPECT_NE(report.find("\nVersion=1.40(65540)\nOS Info=Linux "), std::string::npos) << report;
    EXPECT_NE(report.find("\nException Type=std::out_of_range\nError Message=Param Error CClist - DeleteNode\n\n"),
              std::string::npos)
        << report;

    // A program folder that cannot take the file: the configuration folder gets it.
    fs::remove(program + "/bugreport.txt");
    // A folder with the report's own name makes opening the file fail even for root, whom missing
    // write permission would not stop.
    fs::create_directories(program + "/bugreport.txt");
    QApplication::sendEvent(&thrower, &direct);
    EXPECT_NE(ReadText(config + "/bugreport.txt").find("Exception Type=std::out_of_range"), std::string::npos);
    // Neither can: nothing is written and nothing escapes.
    App()->ReportFolders = {program};
    QApplication::sendEvent(&thrower, &direct);
    // The application object outlives this test, so the folder list is cleared to keep later tests
    // from reporting into this test's folders.
    App()->ReportFolders = {};
}

// Runs the check on a second thread while the test's own thread plays the window thread, and
// follows one update from the served file through the prompt to the opened address, the saved date
// and the emptied temporary folder.
TEST_F(Widgets, UpdatePromptIsAMessageBoxOnTheWindowThreadWhileTheCheckWaits) {
    TempFolder dir;
    fs::create_directories(dir.Path() + "/served/infofiles/tidewell");
    WriteText(dir.Path() + "/served/infofiles/tidewell/ntwupdate.upt",
              "[ntw]\nappver=141\nUpdateInfo=<b>1.41</b> is out\nApp_Url=https://dl.example/141\n");
    fs::create_directories(dir.Path() + "/program");
    fs::create_directories(dir.Path() + "/tmp");
    TestServer server({"files", dir.Path() + "/served", dir.Path() + "/log"});

    QWidget owner;
    // Starts from the window's real environment, so the prompt is the real one. The assignments
    // below replace the folders, the address, the date format and the opener, which keeps the
    // check on the local server and away from a browser.
    TUpdateEnvironment env = WindowUpdateEnvironment(&owner);
    env.ProgramFolder = dir.Path() + "/program";
    env.TempFolder = dir.Path() + "/tmp";
    env.InfoUrl = server.Url() + "/infofiles/tidewell/ntwupdate.upt";
    env.DateLocale = std::locale::classic();
    env.Open = Recorder();

    std::vector<std::string> seen;
    QTimer bot;
    // The modal box runs its own event loop on this thread, and timers still fire inside it. That
    // lets the bot find the box and answer it; ticks before the box is visible do nothing.
    QObject::connect(&bot, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // Recorded before the click, since the click closes the box. The trailing 1 says that the
        // text format is plain, so the markup in the served text is shown as typed and not
        // rendered.
        seen.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString() + "|" +
                       std::to_string(box->textFormat() == Qt::PlainText));
        box->button(QMessageBox::Yes)->click();
    });
    bot.start(10);
    // Written by the checking thread and read by the window thread, hence atomic.
    std::atomic<bool> finished = false;
    std::thread check([&] {
        TUpdateThread(env).Execute();
        finished = true;
    });
    // Waits up to about ten seconds, 1000 rounds of 10 ms. qWait processes events, which the
    // prompt and the bot both need; a plain sleep would leave the checking thread waiting for an
    // answer that could not come.
    for (int i = 0; i < 1000 && !finished; ++i) QTest::qWait(10);
    check.join();  // when the check hangs, this hangs and the suite's time-out reports it
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, std::vector<std::string>{"Norvane Tidewell Update Info|<b>1.41</b> is out|1"});
    EXPECT_EQ(Opened, std::vector<std::string>{"https://dl.example/141"});
    // The whole file is compared, so the check may write nothing but the date. The expected text
    // uses the same classic locale as the environment, which makes it independent of the machine's
    // settings.
    EXPECT_EQ(ReadText(dir.Path() + "/program/config.ini"),
              "[update]\nlastcheckupdate=" + FormatShortDate(Today(), std::locale::classic()) + "\n");
    EXPECT_TRUE(fs::is_empty(dir.Path() + "/tmp"));
}

}  // namespace
}  // namespace tidewell::testing
