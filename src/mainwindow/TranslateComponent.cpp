/*
 * Replaces the visible texts of an object tree with those of a language section.
 * TranslateComponent handles the root's own caption, then a TTranslator walks the children depth
 * first and looks up each one by object name. A child marked as its own section sends control back
 * into TranslateComponent, so the two recurse into each other. The present text serves as the
 * default of each lookup in the walk.
 */
#include "mainwindow/TranslateComponent.h"

#include "mainwindow/TImage.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

#include <cstring>
#include <string>

namespace tidewell {

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Compares the exact class name, unlike qobject_cast, which also accepts derived classes. A match
// is what makes the static_casts in One valid.
bool ClassIs(const QObject* object, const char* name) { return std::strcmp(object->metaObject()->className(), name) == 0; }

bool IsCaptioned(const QObject* o) {
    for (const char* name : {"QLabel", "QPushButton", "QCheckBox", "QRadioButton", "QGroupBox", "QToolButton"})
        if (ClassIs(o, name)) return true;
    return false;
}

// Lives for one TranslateComponent call and holds the language by reference, so the language must
// outlive it.
class TTranslator {
public:
    TTranslator(const TLanguage& language, std::string section) : FLanguage(language), FSection(std::move(section)) {}

    // Passes the present text as the default, so a missing key writes the same text back.
    QString Read(const std::string& key, const QString& present) const {
        return FromUtf8(FLanguage.ReadText(FSection, key, Utf8(present)));
    }

    // Descends through unnamed objects too: One skips them, but named widgets inside a plain
    // container are still reached.
    void Walk(QObject* parent) {
        for (QObject* child : parent->children()) {
            if (child->property("translateSection").toBool()) {
                TranslateComponent(FLanguage, child);
                // The nested call has already covered this child and everything below it; walking
                // on would look the same objects up again under the outer section.
                continue;
            }
            One(child);
            Walk(child);
        }
    }

private:
    void One(QObject* o) {
        const std::string name = Utf8(o->objectName());
        if (name.empty()) return;  // keys would begin with the suffix alone: never found
        if (IsCaptioned(o)) {
            const std::string key = name + ".Caption";
            // The button cast covers push, tool, radio and check box buttons through their common
            // base.
            if (auto* label = qobject_cast<QLabel*>(o))
                label->setText(Read(key, label->text()));
            else if (auto* button = qobject_cast<QAbstractButton*>(o))
                button->setText(Read(key, button->text()));
            else if (auto* group = qobject_cast<QGroupBox*>(o))
                group->setTitle(Read(key, group->title()));
        } else if (ClassIs(o, "QAction")) {
            auto* action = static_cast<QAction*>(o);
            action->setText(Read(name + ".Caption", action->text()));
        } else if (ClassIs(o, "tidewell::TImage")) {
            auto* image = static_cast<TImage*>(o);
            image->Hint = Read(name + ".hint", image->Hint);
        } else if (ClassIs(o, "QTreeWidget")) {
            auto* list = static_cast<QTreeWidget*>(o);
            QTreeWidgetItem* header = list->headerItem();
            for (int i = 0; i < list->columnCount(); ++i)
                header->setText(i, Read(name + ".Column[" + std::to_string(i) + "].Caption", header->text(i)));
        } else if (ClassIs(o, "QComboBox")) {
            auto* combo = static_cast<QComboBox*>(o);
            // The index is taken before the items are rewritten and set again afterwards.
            const int selected = combo->currentIndex();
            for (int i = 0; i < combo->count(); ++i)
                combo->setItemText(i, Read(name + ".Items[" + std::to_string(i) + "].Caption", combo->itemText(i)));
            combo->setCurrentIndex(selected);
        }
    }

    const TLanguage& FLanguage;
    std::string FSection;
};

}  // namespace

// The object name serves both as section and as key prefix: a component named Form1 reads its
// title from Form1.Caption in section Form1.
void TranslateComponent(const TLanguage& language, QObject* component) {
    const std::string section = Utf8(component->objectName());
    TTranslator translator(language, section);
    // The key is checked first because the read below has an empty default, which would blank the
    // title if the key were missing.
    if (!section.empty() && language.KeyExists(section, section + ".Caption")) {
        const QString caption = translator.Read(section + ".Caption", QString());
        if (auto* widget = qobject_cast<QWidget*>(component)) {
            // A top-level window takes the caption as its title; of the embedded widgets only
            // group boxes and labels use it.
            if (widget->isWindow())
                widget->setWindowTitle(caption);
            else if (auto* group = qobject_cast<QGroupBox*>(widget))
                group->setTitle(caption);
            else if (auto* label = qobject_cast<QLabel*>(widget))
                label->setText(caption);
        }
    }
    // Runs even when the component has no caption or no name, because nested sections have names
    // of their own.
    translator.Walk(component);
}

}  // namespace tidewell
