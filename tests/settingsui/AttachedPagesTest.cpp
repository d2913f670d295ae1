// The settings pages inside the real main window: tiles in the window's panels, the pages'
// controls free of overlaps in every shipped language, Apply reaching config.ini and the
// engines, and a screenshot of each page.
#include "settingsui/attach/AttachSettingsPages.h"

#include "mainwindow/PMainForm.h"
#include "settingsui/PSettingsPages.h"

#include "../mainwindow/WindowFixture.h"
#include "../settings/TempFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace tidewell::settingsui {
namespace {

// Geometry is relative to the parent, so siblings are compared with each other and deeper levels
// are reached by calling the function again for a child. Starting j at i + 1 tests a pair once. An
// entry reads "A / B", and an empty vector means no overlap.
std::vector<std::string> overlapping(QWidget* parent) {
    std::vector<std::string> found;
    const auto children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < children.size(); ++i) {
        // isHidden asks for the child's own hidden flag, so controls of a page that is not on
        // screen still count. Child windows have screen positions and cannot be compared with
        // siblings. Skipping a child here also skips what lies inside it, since the recursion
        // comes later in the loop.
        if (children[i]->isHidden() || children[i]->isWindow() || children[i]->objectName().isEmpty()) continue;
        for (int j = i + 1; j < children.size(); ++j)
            if (!children[j]->isHidden() && !children[j]->isWindow() && !children[j]->objectName().isEmpty() &&
                children[i]->geometry().intersects(children[j]->geometry()))
                found.push_back(children[i]->objectName().toStdString() + " / " + children[j]->objectName().toStdString());
        const auto inner = overlapping(children[i]);
        found.insert(found.end(), inner.begin(), inner.end());
    }
    return found;
}

TEST(AttachedPages, PagesLiveInTheMainWindowInEveryLanguage) {
    tidewell::test::TWindowFixture fixture;
    tidewell::test::TempFolder jobs;
    // The folder and the variables are declared before the form, so they outlast it, and the paths
    // stay redirected until the window is gone.
    tidewell::test::ScopedEnv config("XDG_CONFIG_HOME", jobs.path());
    tidewell::test::ScopedEnv registry("TIDEWELL_REGISTRY_DIR", jobs / "registry");
    fixture.AddImage('D');
    TMainForm::TOptions options;
    options.LanguageFolder = TIDEWELL_SOURCE_DIR "/language";
    options.SampleCpu = [] { return 0; };
    options.SampleDisk = [] { return 0; };
    options.TrayAvailable = [] { return false; };
    TMainForm form(std::move(options));
    AttachSettingsPages(form);
    ASSERT_TRUE(form.FormCreate());
    form.show();

    auto* tile = form.PanelOption->findChild<QLabel*>("Label_option");
    ASSERT_NE(tile, nullptr);  // the tile's controls sit in the window's own panel
    auto* exclude = form.findChild<QSlider*>("TrackBar_Exclude_largefile");
    auto* excludeCheck = form.findChild<QCheckBox*>("CheckBox_Exclude_largefile");
    auto* apply = form.findChild<QPushButton*>("SettingApplyBtn");
    auto* language = form.findChild<QComboBox*>("ComboBox_Language");
    ASSERT_TRUE(exclude && excludeCheck && apply && language);

    // Apply from the options page reaches config.ini and the engine's large-file limit.
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(form.PageControl->currentWidget(), form.Option);
    excludeCheck->click();
    exclude->setValue(6);
    apply->click();
    // Slider position 6 stands for 10485760 KB, and the engine counts bytes: 10485760 * 1024 =
    // 10737418240. That is more than 32 bits hold, hence the cast before the multiplication.
    EXPECT_EQ(form.Worker(0)->FDefrag->FSizeLimit.load(), std::int64_t(10485760) * 1024);

    const std::string out = std::string(TIDEWELL_TEST_OUTPUT) + "/window";
    std::filesystem::create_directories(out);
    for (const char* name : {"english", "Deutsch", "Français"}) {
        language->setCurrentIndex(language->findText(QString::fromUtf8(name)));
        // findText gives -1 for a name that is not in the list, and the test ends here rather than
        // going on without a language.
        ASSERT_GE(language->currentIndex(), 0) << name;
        // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user. The
        // signal enables Apply again after the previous apply disabled it; a click on a disabled
        // button would do nothing.
        emit language->activated(language->currentIndex());
        apply->click();
        // The window's own part ran too: the pages' captions are in that language.
        if (std::string(name) == "Deutsch") {
            EXPECT_EQ(form.findChild<QCheckBox*>("EnableTidewellCheck")->text(), QStringLiteral("Auto-Defrag aktivieren"));
        }
        for (QWidget* page : {form.manualdefrag, form.Option, form.autodefrag, form.schedule}) {
            form.PageControl->setCurrentWidget(page);
            SCOPED_TRACE(std::string(name) + " " + page->objectName().toStdString());
            EXPECT_EQ(overlapping(page), std::vector<std::string>{});
            form.grab().save(QString::fromStdString(out + "/" + name + "-" + page->objectName().toStdString() + ".png"));
        }
    }
}

}  // namespace
}  // namespace tidewell::settingsui
