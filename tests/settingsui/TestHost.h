/*
 * Lets a test drive the settings pages through real files while the engine, legend and map calls
 * end in plain members. Start writes the language files and config.ini, builds the widgets, loads
 * the settings, connects the callbacks, then applies and shows the window. After that a test acts
 * on the controls in ui and compares three things: the controls, the recorded calls and what Saved
 * reads back from disk. Start has to come before window, setting or ui is used, and registry
 * values that the first apply should see must be written between construction and Start.
 */
#pragma once
// A stand-in main window for the settings pages: the four pages, the tile column, the
// schedule list and the manual page's controls that the re-layout moves, with every host
// call recorded. Each test gets its own configuration, job and registry folders.

#include "settingsui/PSettingsPages.h"

#include "../settings/TempFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tidewell::settingsui::test {

using tidewell::test::readFile;
using tidewell::test::ScopedEnv;
using tidewell::test::TempFolder;
using tidewell::test::writeFile;

// Language files have sections and, for captions, lines of the form Control.Caption=text. A
// control without a line keeps the text it has, so a file can list just the captions a test needs.
inline const char* const kEnglishLng =
    "[MainForm]\n"
    "LabelTotalFiles.Caption=Total Files and Dirs:\n"
    "LabelFragmentedFiles.Caption=Fragmented Files and Dirs:\n"
    "CheckBox_auto_shutdown.Caption=Turn off computer after defragment\n"
    "[M]\n"
    "Idle=Idle\n";

// Every caption far wider, as some languages are.
inline const char* const kWideLng =
    "[MainForm]\n"
    "LabelTotalFiles.Caption=Gesamtzahl aller Dateien und Verzeichnisse auf dem Datenträger:\n"
    "LabelFragmentedFiles.Caption=Fragmentierte Dateien und Verzeichnisse auf dem Datenträger:\n"
    "CheckBox_auto_shutdown.Caption=Computer nach der Defragmentierung automatisch ausschalten\n"
    "Label_Tell_Friend.Caption=Einem Freund weiterempfehlen\n"
    "[M]\n"
    "Idle=Untätig\n"
    "Choosed=Gewählt:\n"
    "[ScheduleTimeForm]\n"
    "Label_Weekday.Caption=Wochentag:\n";

// Members are destroyed in reverse order: ui goes before the settings object it was given, that
// goes before the window, and the variables and the folder go after them. Keep this order when
// adding members.
class TestHost {
public:
    TempFolder dir;
    // The variables hold for the life of the host. When a test creates a second host, the newer
    // one's folders are in force, so the older host should not read or save settings from then on.
    ScopedEnv appdata{"APPDATA", dir / "appdata"};
    ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir / "run"};
    ScopedEnv registry{"TIDEWELL_REGISTRY_DIR", dir / "registry"};

    std::unique_ptr<QWidget> window;
    // The window owns these widgets through their Qt parents, hence plain pointers. They are null
    // until Start has built the window.
    QStackedWidget* pages = nullptr;
    QTreeWidget* scheduleList = nullptr;
    QFrame* bevel = nullptr;
    std::unique_ptr<TSetting> setting;
    std::unique_ptr<TSettingsPages> ui;

    // What the pages handed to the window.
    std::vector<std::int64_t> sizeLimits;
    TSettingColor legend[9] = {};
    // Grows with each apply in the order of the calls, so the latest set is at the end.
    std::vector<std::pair<TSettingColor, std::uint8_t>> mapColours;
    int repaints = 0;
    int introductions = 0;

    std::string configIni() const { return dir / "appdata/Norvane/Norvane Tidewell/config.ini"; }
    std::string languageFolder() const { return dir / "language"; }
    std::string jobFolder() const { return dir / "config/systemd/user"; }

    /// Writes config.ini (when given), builds the window and the pages, loads and applies.
    void Start(const std::string& configText = {}) {
        std::filesystem::create_directories(languageFolder());
        std::filesystem::create_directories(dir / "run");
        writeFile(languageFolder() + "/english.lng", kEnglishLng);
        writeFile(languageFolder() + "/Wide.lng", kWideLng);
        // An empty text counts as none: no config.ini is written and Load has to work with its
        // defaults.
        if (!configText.empty()) {
            std::filesystem::create_directories(dir / "appdata/Norvane/Norvane Tidewell");
            writeFile(configIni(), configText);
        }
        BuildWindow();
        setting = std::make_unique<TSetting>(languageFolder());
        setting->Load();
        // Writes the loaded values straight back, so Saved finds a config.ini even when the test
        // supplied no text.
        setting->Save();
        // The window's own translation: the manual page's captions from section MainForm.
        setting->FLanguage.AddTranslationTarget([this](const TLanguage& language) {
            // The current text is the fallback, so a caption missing from the new language keeps
            // the one from the language before it.
            for (QLabel* l : window->findChildren<QLabel*>())
                if (!l->objectName().isEmpty())
                    l->setText(QString::fromStdString(
                        language.ReadText("MainForm", l->objectName().toStdString() + ".Caption", l->text().toStdString())));
            for (QCheckBox* c : window->findChildren<QCheckBox*>())
                if (!c->objectName().isEmpty())
                    c->setText(QString::fromStdString(
                        language.ReadText("MainForm", c->objectName().toStdString() + ".Caption", c->text().toStdString())));
        });
        TSettingsHost host;
        host.Window = window.get();
        host.PageControl = pages;
        host.TilePanel = window->findChild<QWidget*>("TilePanel");
        host.ScheduleList = scheduleList;
        // The callbacks capture this, so the host must stay at its address while ui can call them.
        host.RefreshMethodIntroduction = [this] { ++introductions; };
        host.SetSizeLimit = [this](std::int64_t bytes) { sizeLimits.push_back(bytes); };
        host.LegendColor = [this](int tag) { return legend[tag]; };
        host.SetLegendColor = [this](int tag, TSettingColor c) { legend[tag] = c; };
        host.SetMapColor = [this](TSettingColor c, std::uint8_t category) { mapColours.emplace_back(c, category); };
        host.RepaintMaps = [this] { ++repaints; };
        // Goes into the job files as the command to run. It is a standard program that does
        // nothing and succeeds, whatever its arguments.
        host.ProgramPath = "/usr/bin/true";
        ui = std::make_unique<TSettingsPages>(*setting, host, [] {
            return std::vector<TVolumeEntry>{{"C:\\", "NTFS", "40.00G"}, {"D:\\", "FAT32", "2.00G"}, {"E:\\", "NTFS", "1.00G"}};
        });
        // This first apply runs before the window is shown, when the size of its frame is not yet
        // known. A test that measures positions against the frame has to apply again.
        ui->ApplyToWindow();
        window->show();
    }

    /// The settings as config.ini holds them now.
    std::unique_ptr<TSetting> Saved() const {
        // A new object is loaded from disk, so changes in setting that were not saved do not show
        // up here.
        auto s = std::make_unique<TSetting>(languageFolder());
        s->Load();
        return s;
    }

private:
    template <typename T>
    T* add(QWidget* parent, const char* name, const QString& text = {}) {
        // The parent owns the new widget. setText exists on labels and buttons but not on the
        // other types used here, so the choice is made at compile time, and a text given for
        // another type is ignored.
        auto* w = new T(parent);
        w->setObjectName(name);
        if constexpr (std::is_base_of_v<QLabel, T> || std::is_base_of_v<QAbstractButton, T>) w->setText(text);
        return w;
    }

    void BuildWindow() {
        window = std::make_unique<QWidget>();
        window->setObjectName("MainForm");
        window->resize(1000, 560);
        auto* tiles = add<QWidget>(window.get(), "TilePanel");
        tiles->setGeometry(0, 40, 130, 500);
        pages = add<QStackedWidget>(window.get(), "PageControl");
        pages->setGeometry(140, 40, 860, 510);
        // The order matters: widget(0) and widget(2) below stand for the manual and the schedule
        // page, and QStackedWidget shows the first page added until another is chosen.
        for (const char* name : {"manualdefrag", "autodefrag", "schedule", "Option"}) {
            auto* page = add<QWidget>(pages, name);
            pages->addWidget(page);
        }
        QWidget* manual = pages->widget(0);
        add<QLabel>(window.get(), "Label_version", "1.01")->setGeometry(10, 10, 40, 16);
        add<QLabel>(window.get(), "Label_Tell_Friend", "Tell a friend")->setGeometry(850, 10, 80, 16);
        add<QLabel>(window.get(), "LabelCheckUpdate", "Update")->setGeometry(500, 10, 60, 16);
        add<QLabel>(window.get(), "LabelFeedBack", "Feedback")->setGeometry(400, 10, 60, 16);
        bevel = add<QFrame>(manual, "DiskBevel");
        bevel->setGeometry(10, 300, 850, 80);
        add<QCheckBox>(manual, "CheckBox_auto_shutdown", "Turn off computer after defragment")->setGeometry(300, 390, 250, 20);
        add<QLabel>(manual, "Image_Main_Shutdown")->setGeometry(280, 390, 16, 16);
        add<QLabel>(manual, "LabelTotalFiles", "Total Files and Dirs:")->setGeometry(10, 392, 120, 16);
        add<QLabel>(manual, "TotalFilesDirs", "0")->setGeometry(130, 392, 40, 16);
        add<QLabel>(manual, "LabelFragmentedFiles", "Fragmented Files and Dirs:")->setGeometry(180, 392, 150, 16);
        add<QLabel>(manual, "FragmentedFilesDir", "0")->setGeometry(330, 392, 40, 16);
        add<QComboBox>(manual, "ComboBox_FastOrOptDefrag")->addItems({"Defrag", "Fast Optimize", "Deep Optimize"});
        scheduleList = add<QTreeWidget>(pages->widget(2), "ScheduleList");
        scheduleList->setGeometry(16, 70, 560, 180);
        scheduleList->setHeaderLabels({"Volumes", "FileSystem", "Size", "Defrag method"});
        for (const char* root : {"C:\\", "D:\\", "E:\\"}) {
            auto* row = new QTreeWidgetItem(scheduleList, {root, "NTFS", "1.00G", ""});
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            // Qt draws no check box for a row until a state is set. The pages do not exist yet, so
            // these changes cannot trigger a save.
            row->setCheckState(0, Qt::Unchecked);
        }
    }
};

}  // namespace tidewell::settingsui::test
