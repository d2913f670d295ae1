/*
 * Wraps Qt's static message boxes as plain functions on std::string; each call blocks until the
 * box is closed.
 */
#include "launchpost/QtPrompts.h"

#include "launchpost/Launchpost.h"

#include <QMessageBox>

namespace tidewell::launchpost {

bool AskInMessageBox(const std::string& text) {
    // Escape or closing the box counts as No.
    return QMessageBox::question(nullptr, kCaption, QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TellInMessageBox(const std::string& text) {
    QMessageBox::information(nullptr, kCaption, QString::fromStdString(text), QMessageBox::Ok);
}

}  // namespace tidewell::launchpost
