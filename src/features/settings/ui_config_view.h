#pragma once

#include "features/settings/settings_dependencies.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QComboBox;

// The interface page: the app's language and theme. A choice that cannot be
// saved is told on the page, and its box shows the choice in force again.
class UIConfigView : public QWidget
{
    Q_OBJECT
public:
    UIConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent = nullptr);

    QString selectedLanguageCode() const { return _selectedLanguageCode; }
    QString selectedReaderThemeId() const { return _selectedReaderThemeId; }

private:
    QCoro::Task<> _chooseLanguage(QString code);
    QCoro::Task<> _chooseTheme(QString themeId);

    SettingsDependencies _deps;
    QString _selectedLanguageCode;
    QString _selectedReaderThemeId;
    QComboBox *_language = nullptr;
    QComboBox *_theme = nullptr;
};
