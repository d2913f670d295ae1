// The companion panel and the top-bar links on the real main window, with the companion
// product installed and not.
#include "WindowFixture.h"

#include "mainwindow/PMainForm.h"
#include "platform/registry/RegistryStore.h"
#include "update/CompanionProduct.h"
#include "update/WindowFeatures.h"

#include <QLabel>
#include <QTest>

namespace tidewell {

// Qt Test runs the private slots in the order they are declared, on one object. The fixture, the
// list of opened addresses and the environment variable therefore carry over between tests, and
// each test sets the registry before it builds its form.
class WindowFeaturesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TWindowFixture> F;
    // Not cleared between tests. The count of two in the first test holds because nothing has been
    // clicked before it.
    std::vector<std::string> Opened;

    // Builds the real main window with steady load samples, no tray and silent messages, so the
    // outcome does not depend on the machine. The opener keeps a pointer to this object, which
    // outlives the forms. Callers still have to run FormCreate and then show the window.
    std::unique_ptr<TMainForm> MakeForm() {
        TMainForm::TOptions o;
        o.LanguageFolder = TIDEWELL_SOURCE_DIR "/language";
        o.SampleCpu = [] { return 50; };
        o.SampleDisk = [] { return 50; };
        o.TrayAvailable = [] { return false; };
        auto form = std::make_unique<TMainForm>(std::move(o));
        form->Hooks.ShowMessage = [](const QString&) {};
        form->Hooks.CompanionInstalled = update::CompanionInstalled;
        // The link area is worked out from the form's size at this point, before FormCreate and
        // show.
        update::AttachWindowFeatures(
            form->PanelCLM, form.get(), update::LinkAreaAtBottomRight(form->size()),
            [this](const std::string& u) { Opened.push_back(u); },
            [](const std::string&, const std::string& def) { return def; });
        return form;
    }

    // Replaces the machine hive with the given text and points the registry store at its folder.
    // Truncate drops what an earlier test wrote, so an empty string means a registry without
    // entries. The file is closed when the function returns, before a form is built.
    void Registry(const QString& hklm) {
        const QString dir = F->Root->path() + QStringLiteral("/registry");
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/HKLM.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(hklm.toUtf8());
        qputenv(platform::registry::kRegistryDirVariable, dir.toUtf8());
    }

private slots:
    void initTestCase() {
        F = std::make_unique<test::TWindowFixture>();
        F->AddImage('D');
    }

    void panelAndLinksSitOnTheWindowWhenTheCompanionIsMissing() {
        Registry(QString());
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QVERIFY(form->PanelCLM->isVisible());
        for (const char* name : {"ImageNote_Care_Animate", "CareBtn", "Label_Donate", "ImageDonate"})
            QVERIFY2(form->PanelCLM->findChild<QWidget*>(QString::fromLatin1(name)), name);
        auto* bar = form->findChild<QWidget*>(QStringLiteral("PanelLinks"));
        QVERIFY(bar && bar->isVisible());
        // The links cover no visible control of the window (containers aside).
        const QRect barArea(bar->mapTo(form.get(), QPoint(0, 0)), bar->size());
        for (QWidget* w : form->findChildren<QWidget*>()) {
            // Skips the bar, its own labels and widgets that have children: a container may lie
            // beneath the bar without anything being covered.
            if (!w->isVisible() || w == bar || bar->isAncestorOf(w) || !w->findChildren<QWidget*>().isEmpty()) continue;
            const QRect area(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            QVERIFY2(!area.intersects(barArea), qPrintable(w->objectName() + QStringLiteral(" ") + w->metaObject()->className()));
        }
        for (QLabel* l : bar->findChildren<QLabel*>()) QVERIFY(bar->rect().contains(l->geometry()));
        auto* update = form->findChild<QLabel*>(QStringLiteral("LabelCheckUpdate"));
        QVERIFY(update && update->isVisible());
        QTest::mouseClick(update, Qt::LeftButton);
        QTest::mouseClick(form->PanelCLM->findChild<QWidget*>(QStringLiteral("Label_Donate")), Qt::LeftButton);
        // Checked before the indexing below, which needs both entries. They appear in click order:
        // the update link, then the companion panel.
        QCOMPARE(Opened.size(), size_t(2));
        QVERIFY(Opened[0].ends_with("/norvanetidewell.html?Str=download"));
        QVERIFY(Opened[1].ends_with("/clearmoorper.html"));
        QVERIFY(form->grab().save(QStringLiteral(SCREENSHOT_DIR "/window-companion-shown.png")));
    }

    void translatedLinksAreLaidOutAgain() {
        Registry(QString());
        QFile config(F->ConfigFolder + QStringLiteral("/config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("[setting]\nLanguage=Deutsch\n");
        // Closing writes the buffered text to disk, so the form built next can read the language
        // from it.
        config.close();
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->show();
        auto* bar = form->findChild<QWidget*>(QStringLiteral("PanelLinks"));
        const QList<QLabel*> links = {form->findChild<QLabel*>(QStringLiteral("LabelCheckUpdate")),
                                      form->findChild<QLabel*>(QStringLiteral("LabelFeedBack")),
                                      form->findChild<QLabel*>(QStringLiteral("Label_Tell_Friend"))};
        // The lookup passed in MakeForm returns defaults only, so the German text must have been
        // set by the form itself after the links were attached. The labels then need a new layout,
        // because they were first placed for the English words.
        QCOMPARE(links[0]->text(), QStringLiteral("Aktualisieren"));
        QCOMPARE(links[2]->text(), QStringLiteral("Einem Freund empfehlen"));
        // Lets pending events run, so that the geometry checked below is the settled one.
        QTest::qWait(50);
        for (int i = 0; i < links.size(); ++i) {
            QVERIFY(bar->rect().contains(links[i]->geometry()));
            // A label narrower than its text would cut it off. This matters for the last link,
            // whose German text is much longer than "Tell a friend".
            QVERIFY(links[i]->width() >= links[i]->fontMetrics().horizontalAdvance(links[i]->text()));
            if (i > 0) QVERIFY(links[i - 1]->geometry().right() < links[i]->geometry().left());
        }
        QVERIFY(form->grab().save(QStringLiteral(SCREENSHOT_DIR "/window-deutsch.png")));
        // The configuration folder is shared through F, and without the reset the next window
        // would start in German.
        F->ResetConfig();
    }

    void installedCompanionHidesThePanelAndMovesTheTilesUp() {
        const QString icon = F->Root->path() + QStringLiteral("/clearmoor.ico");
        // Opening for writing creates an empty file, and the temporary object closes it at the end
        // of the statement. The uninstall entry below then names an icon that exists.
        QFile(icon).open(QIODevice::WriteOnly);
        Registry(QStringLiteral("[SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1]\nDisplayIcon=") +
                 icon + QStringLiteral("\n"));
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QVERIFY(!form->PanelCLM->isVisible());
        // With the panel hidden the three tiles sit 102 pixels apart: 112, 214 and 316.
        QCOMPARE(form->PanelAutoDefrag->y(), 112);
        QCOMPARE(form->PanelSchedule->y(), 214);
        QCOMPARE(form->PanelOption->y(), 316);
        QVERIFY(form->grab().save(QStringLiteral(SCREENSHOT_DIR "/window-companion-installed.png")));
        qunsetenv(platform::registry::kRegistryDirVariable);
    }
};

}  // namespace tidewell

// Supplies main() with a QApplication. The .moc file is included after it because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(tidewell::WindowFeaturesTest)
#include "WindowFeaturesTest.moc"
