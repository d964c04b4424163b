#include "fuzz_support.h"

#include <QGuiApplication>
#include <QLoggingCategory>

void startOffscreenApplication(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Warnings about bad input are expected by the thousand.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    static QGuiApplication app(*argc, *argv);
}
