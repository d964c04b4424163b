#pragma once

class AppLocalizations;
class QWidget;

// The app texts of the widget's window, English when none were attached.
const AppLocalizations &settingsTexts(const QWidget *widget);
